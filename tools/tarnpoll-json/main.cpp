// tarnpoll-json: reads what tarnpoll writes about servers (aligned list
// lines, ip:port lines, detail lines) from files or standard input and
// prints one JSON object per server (JSON Lines), for scripts and jq.
//
// Plain standard C++ only, so that the same source builds for Windows,
// whose client ends its lines with CR LF.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "server_line.h"

namespace tarnpoll::json {

namespace {

constexpr const char* program = "tarnpoll-json";

constexpr const char* help_text =
    "Usage: tarnpoll-json [FILE]...\n"
    "\n"
    "Reads the server lines that tarnpoll writes and prints one JSON object a\n"
    "server, one a line. With no FILE, or when FILE is -, reads standard input.\n"
    "\n"
    "  tarnpoll -n Q3 -X none -q | tarnpoll-json | jq -r 'select(.numplayers > 0) | .hostname'\n"
    "\n"
    "Lines read:\n"
    "  the aligned list lines of output mode 0   {\"ip\":\"192.0.2.1\",\"port\":7777}\n"
    "  ip:port lines (output modes 1, 2 and 5)   the same\n"
    "  detail lines (-X)                         ip, port and every key: hostport,\n"
    "      gamename, hostname, numplayers, maxplayers, spectators, password,\n"
    "      mapname, gamemode, gamemod, gametype; numbers as numbers, keys the\n"
    "      line leaves out as \"\" or 0; other keys as texts after them (a key\n"
    "      named ip or port as _ip or _port)\n"
    "Lines may end in LF or CR LF; empty lines are skipped. Texts are read as\n"
    "Latin-1 and written as UTF-8, control characters as \\u00XX.\n"
    "\n"
    "Options:\n"
    "  -h, --help     this text\n"
    "  --version      the version\n"
    "\n"
    "A line that is not a server line is reported on standard error with its\n"
    "line number, and the rest is read on. Exit status: 0 when every line was\n"
    "read, 1 when a line was malformed, 2 for a bad option, a file that cannot\n"
    "be read or output that cannot be written.\n";

constexpr std::size_t chunk_size = 1 << 16;

struct run_state {
    std::string out;  // objects waiting to be written
    bool malformed = false;
};

void write_pending(run_state& state) {
    if (state.out.empty()) return;
    std::fwrite(state.out.data(), 1, state.out.size(), stdout);
    state.out.clear();
}

void convert_one(run_state& state, std::string_view line, const std::string& name,
                 unsigned long long line_number) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    std::string error;
    if (convert_line(line, state.out, error)) return;
    state.malformed = true;
    // The objects before the message go out first, so that on a terminal
    // the message stands after the line before the malformed one.
    write_pending(state);
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s:%llu: %s\n", program, name.c_str(), line_number, error.c_str());
}

// Converts every line of in; false on a read error.
bool convert_stream(run_state& state, std::FILE* in, const std::string& name) {
    std::vector<char> chunk(chunk_size);
    std::string partial;  // a line that runs past the end of a chunk
    unsigned long long line_number = 0;
    std::size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
        std::string_view rest(chunk.data(), got);
        std::size_t end;
        while ((end = rest.find('\n')) != std::string_view::npos) {
            if (partial.empty()) {
                convert_one(state, rest.substr(0, end), name, ++line_number);
            } else {
                partial.append(rest.substr(0, end));
                convert_one(state, partial, name, ++line_number);
                partial.clear();
            }
            rest.remove_prefix(end + 1);
        }
        partial.append(rest);
        if (state.out.size() >= chunk_size) write_pending(state);
    }
    // A last line without its line feed still counts.
    if (!partial.empty()) convert_one(state, partial, name, ++line_number);
    write_pending(state);
    return std::ferror(in) == 0;
}

int run(int argc, char** argv) {
    std::vector<std::string> files;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!options_ended && arg.size() > 1 && arg.front() == '-') {
            if (arg == "--") {
                options_ended = true;
            } else if (arg == "-h" || arg == "--help") {
                std::fputs(help_text, stdout);
                return 0;
            } else if (arg == "--version") {
                std::printf("%s %s\n", program, TARNPOLL_VERSION_TEXT);
                return 0;
            } else {
                std::fprintf(stderr, "%s: unknown option '%s'\nUse --help for the options.\n",
                             program, argv[i]);
                return 2;
            }
            continue;
        }
        files.emplace_back(arg);
    }
    if (files.empty()) files.emplace_back("-");

    run_state state;
    bool failed = false;
    for (const std::string& file : files) {
        if (file == "-") {
            if (!convert_stream(state, stdin, "(standard input)")) {
                std::fprintf(stderr, "%s: cannot read standard input\n", program);
                failed = true;
            }
            continue;
        }
        std::FILE* in = std::fopen(file.c_str(), "rb");
        if (in == nullptr) {
            std::fprintf(stderr, "%s: cannot open %s: %s\n", program, file.c_str(),
                         std::strerror(errno));
            failed = true;
            continue;
        }
        if (!convert_stream(state, in, file)) {
            std::fprintf(stderr, "%s: cannot read %s: %s\n", program, file.c_str(),
                         std::strerror(errno));
            failed = true;
        }
        std::fclose(in);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "%s: cannot write standard output\n", program);
        return 2;
    }
    if (failed) return 2;
    return state.malformed ? 1 : 0;
}

}  // namespace

}  // namespace tarnpoll::json

int main(int argc, char** argv) { return tarnpoll::json::run(argc, argv); }
