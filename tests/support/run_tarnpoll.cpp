#include "support/run_tarnpoll.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "cli/command_line.h"
#include "support/child_process.h"

namespace tarnpoll::testing {

const std::string banner_text = tarnpoll::banner;

std::string run_result::err_after_banner() const {
    // The marker and the whole text are returned, so that a comparison with expected output fails
    // and shows what was written instead.
    if (err.compare(0, banner_text.size(), banner_text) != 0) return "<no banner>" + err;
    return err.substr(banner_text.size());
}

namespace {

std::string from_environment(const char* name, const char* otherwise) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return value != nullptr && *value != '\0' ? value : otherwise;
}

// Text mode's LF -> CR LF undone: exact, since a CR LF the client writes
// itself comes out as CR CR LF.
std::string with_lf_line_ends(const std::string& text) {
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the CR directly before an LF is dropped: in "a\r\r\n" the first CR is followed by
        // another CR and stays, the second goes, which leaves "a\r\n".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        lines += text[i];
    }
    return lines;
}

}  // namespace

std::vector<std::string> tarnpoll_command() {
    std::vector<std::string> command;
    std::string wrapper = from_environment("TARNPOLL_TEST_WRAPPER", "");
    // The wrapper has to come first: it is the program started, and the binary becomes its first
    // argument.
    if (!wrapper.empty()) command.push_back(wrapper);
    command.push_back(from_environment("TARNPOLL_TEST_BINARY", TARNPOLL_BINARY));
    return command;
}

bool windows_client() {
    return from_environment("TARNPOLL_TEST_BINARY", TARNPOLL_BINARY).ends_with(".exe");
}

std::string append_command(const std::string& text, const std::string& file) {
    // cmd.exe's echo keeps quotes and the blank before a redirection, so the
    // redirection comes first there.
    if (windows_client()) return ">>" + file + " echo " + text;
    // The single quotes keep the shell from expanding text, which therefore must not contain a
    // single quote itself.
    return "echo '" + text + "' >> " + file;
}

std::string appended_line(const std::string& text) {
    return text + (windows_client() ? "\r\n" : "\n");
}

run_options merged() {
    run_options options;
    options.merge_streams = true;
    return options;
}

std::string target_line(std::uint16_t port) {
    return "- target   127.0.0.1 : " + std::to_string(port) + "\n";
}

run_result run_tarnpoll(const std::vector<std::string>& args, const run_options& options) {
    std::string dir = make_temp_directory("tarnpoll-e2e");
    std::string scratch = make_temp_directory("tarnpoll-e2e-streams");
    ::tarnpoll::child_options child;
    child.argv = options.command.empty() ? tarnpoll_command() : options.command;
    child.argv.insert(child.argv.end(), args.begin(), args.end());
    child.working_directory = dir;
    for (const auto& [name, content] : options.setup_files) {
        std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    if (options.merge_streams) {
        child.stdout_path = scratch + "/both";
        child.stderr_path = child.stdout_path;
    } else {
        child.stdout_path = scratch + "/out";
        child.stderr_path = scratch + "/err";
    }
    child.stdout_reader_gone = options.stdout_reader_gone;
    child.timeout_seconds = options.timeout_seconds;
    child.one_processor = options.one_processor;
    child.environment = options.environment;
    child_result finished = run_child(child);
    run_result result;
    result.exit_status = finished.exit_status;
    result.timed_out = finished.timed_out;
    result.peak_rss_kib = finished.peak_rss_kib;
    if (options.merge_streams) {
        result.both = read_file(scratch + "/both");
    } else {
        result.out = read_file(scratch + "/out");
        result.err = read_file(scratch + "/err");
    }
    if (windows_client() && options.command.empty()) {
        result.out = with_lf_line_ends(result.out);
        result.err = with_lf_line_ends(result.err);
        result.both = with_lf_line_ends(result.both);
    }
    for (const std::string& name : list_directory(dir)) {
        result.files[name] = read_file(dir + "/" + name);
    }
    remove_tree(dir);
    remove_tree(scratch);
    return result;
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // Taking each byte as unsigned keeps the table index in range: 0xFF gives 15 and 15, where a
    // negative char would index before the table.
    for (unsigned char c : bytes) {
        if (!text.empty()) text += ' ';
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

std::string hex(const std::vector<unsigned char>& bytes) {
    return hex(std::string(bytes.begin(), bytes.end()));
}

std::vector<unsigned char> unhex(const std::string& text) {
    std::vector<unsigned char> bytes;
    // The first digit of a pair waiting for its second, or -1 when there is none.
    int high = -1;
    for (char c : text) {
        // Separators are skipped even inside a pair, so "5A", "5 a" and "5-A" all give the byte 90
        // (5 * 16 + 10). An odd digit left at the end is dropped.
        if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
        int v =
            std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<unsigned char>(high * 16 + v));
            high = -1;
        }
    }
    return bytes;
}

}  // namespace tarnpoll::testing
