// Fuzz target for the command line: the input is an argument vector, its
// arguments separated by zero bytes (argv[0] is always "tarnpoll").
// parse_command_line runs with its end_program hook throwing, so the help
// texts and errors that end the program come back here with their exit
// status, and with the standard streams pointed at /dev/null. The outcome
// (the exit status, or the settings when reading ends normally, and the file
// of -o) must match a model of the option rules.
//
// Files named with -o are created in a temporary directory that is the
// working directory only while the arguments are read (libFuzzer's own
// relative paths stay valid), and are removed after each input. Two rules
// keep the file system safe and the process bounded: a '/' in an -o file
// name becomes '_', and the vector is cut before a second -o that would open
// a file (every file of -o stays open for the whole run by design, so a long
// fuzzing run would run out of descriptors).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/query_settings.h"
#include "common/grow_buffer.h"
#include "common/messages.h"
#include "fuzz_support.h"
#include "support/child_process.h"

namespace tarnpoll {
namespace {

constexpr std::size_t most_arguments = 128;
// The longest file name the file system takes.
constexpr std::size_t longest_file_name = 255;

struct program_ended {
    int status;
};

[[noreturn]] void throw_instead_of_exit(int status) { throw program_ended{status}; }

struct environment {
    std::filesystem::path home = std::filesystem::current_path();
    std::string files = make_temp_directory("tarnpoll-fuzz-command-line");  // for -o

    environment() {
        require(!files.empty(), "no temporary directory");
        std::FILE* null_out = std::fopen("/dev/null", "w");
        std::FILE* null_err = std::fopen("/dev/null", "w");
        require(null_out != nullptr && null_err != nullptr, "can't open /dev/null");
        redirect_standard_streams(null_out, null_err);
        set_end_program_hook(throw_instead_of_exit);
    }
    ~environment() { remove_tree(files); }
    environment(const environment&) = delete;
    environment& operator=(const environment&) = delete;
};

const environment& setup() {
    static const environment env;
    return env;
}

// What reading the arguments must lead to, by the option rules.
struct expected_outcome {
    int status = -1;  // -1: reading ends normally
    std::optional<std::string> game_names, search_pattern, filter_text, command;
    query_action action = query_action::query;
    std::uint8_t output_mode = 0;
    std::optional<std::string> file_name;  // the file of -o
    bool filter_help_in_file = false;
    bool quiet = false;
    std::string master_host{default_master_host};
    std::uint16_t master_port = default_master_port;
    std::int32_t loop_seconds = 0;
    bool info_lines = false;
    int colour_mode = 2;
};

bool contains_help(std::string_view arg) {
    for (std::size_t i = 0; i + 6 <= arg.size(); ++i)
        if (reference_iequals(arg.substr(i, 6), "--help")) return true;
    return false;
}

bool asks_for_help(std::string_view value) {
    return value == "?" || reference_iequals(value, "help");
}

bool file_name_opens(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= longest_file_name;
}

// Walks the arguments as the rules read them. Rewrites the -o file names and
// may cut the vector (see the top of the file), so it runs first and the
// parser gets the result.
expected_outcome model(std::vector<std::string>& args) {
    expected_outcome e;
    auto end = [&e](int status) {
        e.status = status;
        return e;
    };
    if (args.empty()) return end(1);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (contains_help(arg)) return end(0);
        if (arg.size() != 2 || (arg[0] != '-' && arg[0] != '/')) return end(1);
        bool has_value = i + 1 < args.size();
        std::string* value = has_value ? &args[i + 1] : nullptr;
        switch (arg[1]) {
            case 'n':
            case 'N':
                if (!has_value) return end(1);
                e.game_names = *value;
                ++i;
                break;
            case 'l': e.action = query_action::list; break;
            case 's':
                if (!has_value) return end(1);
                e.search_pattern = *value;
                e.action = query_action::list;
                ++i;
                break;
            case 'u':
            case 'U': e.action = query_action::update; break;
            case 'f':
                if (!has_value || asks_for_help(*value)) {
                    e.filter_help_in_file = e.file_name.has_value();
                    return end(0);
                }
                e.filter_text = *value;
                ++i;
                break;
            case 'r':
                if (!has_value) return end(1);
                e.command = *value;
                ++i;
                break;
            case 'o': {
                if (!has_value || asks_for_help(*value)) return end(0);
                std::uint32_t mode = reference_number_bits(*value) & 0xFFu;
                if (mode >= 1 && mode <= 6) {
                    e.output_mode = static_cast<std::uint8_t>(mode);
                } else {
                    if (e.file_name) {
                        args.resize(i);
                        return e;
                    }
                    for (char& c : *value)
                        if (c == '/') c = '_';
                    if (!file_name_opens(*value)) return end(1);
                    e.file_name = *value;
                    e.output_mode = 0;
                }
                ++i;
                break;
            }
            case 'q': e.quiet = true; break;
            case 'x': {
                if (!has_value) return end(1);
                std::size_t colon = value->find(':');
                if (colon != std::string::npos) {
                    e.master_port = static_cast<std::uint16_t>(
                        reference_number_bits(std::string_view(*value).substr(colon + 1)) &
                        0xFFFFu);
                    e.master_host = value->substr(0, colon);
                } else {
                    e.master_host = *value;
                }
                ++i;
                break;
            }
            case 'L':
                if (!has_value) return end(1);
                e.loop_seconds = reference_signed(reference_number_bits(*value));
                ++i;
                break;
            case 'c': return end(0);
            case 'X':
                if (!has_value) return end(1);
                e.info_lines = true;
                ++i;
                break;
            case 'C': e.colour_mode = 0; break;
            case 'h':
            case '?':
            case '-':
            case '/': return end(0);
            default: return end(1);
        }
    }
    return e;
}

bool same(const std::optional<std::string_view>& got, const std::optional<std::string>& want) {
    return got.has_value() == want.has_value() && (!got || *got == *want);
}

void check_settings(const query_settings& s, const expected_outcome& e) {
    require(same(s.game_names, e.game_names), "game_names differs");
    require(s.action == e.action, "action differs");
    require(same(s.search_pattern, e.search_pattern), "search_pattern differs");
    require(same(s.filter_text, e.filter_text), "filter_text differs");
    require(s.command.has_value() == e.command.has_value() &&
                (!s.command || s.command->text == *e.command),
            "command template differs");
    require(s.output_mode == e.output_mode, "output_mode differs");
    require(s.output_stream == (e.file_name ? s.named_file : standard_output()),
            "output_stream is not the file of -o or standard output");
    require(s.quiet == e.quiet, "quiet differs");
    require(std::string_view(s.master_host) == e.master_host, "master_host differs");
    require(s.master_port == e.master_port, "master_port differs");
    require(s.loop_seconds == e.loop_seconds, "loop_seconds differs");
    require(s.info_lines == e.info_lines, "info_lines differs");
    require(s.colour_mode == e.colour_mode, "colour_mode differs");
}

// Closes the file of -o, checks what the directory holds, and empties it.
void check_and_remove_files(const environment& env, query_settings& settings,
                            const expected_outcome& e) {
    require((settings.named_file != nullptr) == e.file_name.has_value(),
            "the file of -o was not opened, or opened without -o");
    if (settings.named_file != nullptr) std::fclose(settings.named_file);
    std::vector<std::string> names = list_directory(env.files);
    if (!e.file_name) {
        require(names.empty(), "a file was created without -o");
        return;
    }
    require(names.size() == 1 && names[0] == *e.file_name, "the file of -o has another name");
    std::filesystem::path path = std::filesystem::path(env.files) / names[0];
    require((std::filesystem::file_size(path) > 0) == e.filter_help_in_file,
            "the file of -o holds the wrong output");
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace tarnpoll

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnpoll;
    const environment& env = setup();

    std::vector<std::string> args;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty() && args.size() < most_arguments) {
        std::size_t zero = rest.find('\0');
        args.emplace_back(rest.substr(0, zero));
        if (zero == std::string_view::npos) break;
        rest.remove_prefix(zero + 1);
    }
    expected_outcome expected = model(args);

    // The parser may write into the arguments (it cuts -x at the ':').
    std::string program = "tarnpoll";
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    query_settings settings;
    int status = -1;
    std::filesystem::current_path(env.files);
    try {
        parse_command_line(settings, static_cast<int>(argv.size() - 1), argv.data());
    } catch (const program_ended& ended) {
        status = ended.status;
    }
    std::filesystem::current_path(env.home);

    require(status == expected.status, "the command line ended with another status");
    if (status == -1) check_settings(settings, expected);
    check_and_remove_files(env, settings, expected);
    if (settings.command) release_buffer(settings.command->command);
    return 0;
}
