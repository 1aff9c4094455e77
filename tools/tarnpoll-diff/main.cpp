// tarnpoll-diff: the change events between two saved server lists, for
// scripts that keep files instead of a database (see tarnpoll-diff in
// tarnpoll-watch(1)).
#include <tarnpoll/tarnpoll.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/watch_platform.h"
#include "snapshot.h"

namespace tarnpoll::watch {
namespace {

constexpr const char* usage =
    "Usage: tarnpoll-diff [options] OLD NEW\n"
    "\n"
    "Prints, as JSON Lines, the events that turn the server list OLD into NEW:\n"
    "server_appeared, server_vanished, server_changed (mapname, hostname,\n"
    "gametype) and, with --players-above, players_above and players_below.\n"
    "OLD and NEW are saved `tarnpoll -X` output or tarnpoll-json's JSON Lines.\n"
    "\n"
    "  --game NAME          the game of every server (default: each record's\n"
    "                       gamename)\n"
    "  --players-above N    events when a server's players go above N and back\n"
    "  --time SECONDS       the events' time, Unix seconds (default: NEW's\n"
    "                       modification time; OLD's for the last_seen of\n"
    "                       vanished servers)\n"
    "  -h, --help           this text\n"
    "  --version            the version\n"
    "\n"
    "NEW with no server, or with an error line of tarnpoll (its standard error\n"
    "saved with it), is the list of a query that failed, not of servers that all\n"
    "went: it is refused, and nothing is written.\n"
    "\n"
    "Exit status: 0, 1 when a line was not a server (reported, skipped), 2 for\n"
    "a bad option or a file that cannot be read, 3 when NEW is refused.\n";

std::int64_t modified(const std::string& path) {
    std::error_code ec;
    auto t = std::filesystem::last_write_time(path, ec);
    if (ec) return 0;
    auto sys = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

// Reads OLD and NEW into lists, each bad line reported as it is met: 2
// when a file cannot be read (the rest is not read), else 1 when a line
// was not a server, else 0.
int read_lists(const std::vector<std::string>& files, const std::string& game,
               snapshot (&lists)[2]) {
    int status = 0;
    for (int i = 0; i < 2; ++i) {
        std::string text;
        if (!read_text_file(files[i], text)) {
            std::fprintf(stderr, "tarnpoll-diff: cannot read %s: %s\n", files[i].c_str(),
                         text.c_str());
            return 2;
        }
        lists[i] = read_snapshot(text, game);
        for (const std::string& e : lists[i].errors) {
            std::fprintf(stderr, "tarnpoll-diff: %s:%s\n", files[i].c_str(), e.c_str());
            status = 1;
        }
    }
    return status;
}

int run(int argc, char** argv) {
    std::string game;
    int players_above = -1;
    std::int64_t time = 0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("tarnpoll-diff %s\n", tarnpoll_version());
            return 0;
        } else if (arg == "--game") {
            if (!value(game)) goto missing;
        } else if (arg == "--players-above" || arg == "--time") {
            if (!value(v)) goto missing;
            char* end = nullptr;
            long long n = std::strtoll(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || n < 0 || (arg == "--players-above" && n > 65535)) {
                std::fprintf(stderr, "tarnpoll-diff: %s takes a number, not '%s'\n", arg.c_str(),
                             v.c_str());
                return 2;
            }
            if (arg == "--time")
                time = n;
            else
                players_above = static_cast<int>(n);
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr,
                         "tarnpoll-diff: unknown option '%s'\nUse --help for the options.\n",
                         arg.c_str());
            return 2;
        } else {
            files.push_back(arg);
        }
        continue;
    missing:
        std::fprintf(stderr, "tarnpoll-diff: %s needs a value\n", arg.c_str());
        return 2;
    }
    if (files.size() != 2) {
        std::fprintf(stderr, "tarnpoll-diff: give OLD and NEW\nUse --help for the options.\n");
        return 2;
    }
    snapshot lists[2];
    const int status = read_lists(files, game, lists);
    if (status == 2) return 2;
    // A failed query leaves an empty file (or its error in it): every server
    // would be reported gone, where the recorder records an outage.
    if (std::string why = refusal(lists[1]); !why.empty()) {
        std::fprintf(stderr, "tarnpoll-diff: %s %s: no events written\n", files[1].c_str(),
                     why.c_str());
        return 3;
    }
    std::int64_t now = time != 0 ? time : modified(files[1]);
    std::int64_t last_seen = time != 0 ? time : modified(files[0]);
    std::string out;
    for (const event& e : diff_snapshots(lists[0], lists[1], now, last_seen, players_above))
        append_event_json(e, out);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? status : 2;
}

}  // namespace
}  // namespace tarnpoll::watch

int main(int argc, char** argv) { return tarnpoll::watch::run(argc, argv); }
