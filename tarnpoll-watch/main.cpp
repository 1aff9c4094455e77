// tarnpoll-watch: records the server lists of games over time and serves
// them as web pages, JSON and metrics (see tarnpoll-watch(1)). This file
// reads the settings, checks the game names and the filter against the
// library's catalogue and filter check, and starts the run.
#include <tarnpoll/tarnpoll.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/watch_platform.h"
#include "recording/lib_source.h"
#include "recording/recorder.h"
#include "serving/serve.h"
#include "settings/settings.h"

namespace tarnpoll::watch {
namespace {

// The names to ask for: every name of the catalogue for "all", otherwise
// the names given, each as the catalogue spells it. False with a message
// for a name the catalogue lacks.
bool resolve_games(const std::vector<std::string>& given, std::vector<std::string>& out,
                   std::string& error) {
    out.clear();
    for (const std::string& name : given) {
        if (name == "all") {
            for (std::size_t i = 0; i < tarnpoll_game_count(); ++i)
                out.emplace_back(tarnpoll_game_at(i)->name);
            continue;
        }
        const char* found = nullptr;
        for (std::size_t i = 0; i < tarnpoll_game_count() && found == nullptr; ++i) {
            std::string_view known = tarnpoll_game_at(i)->name;
            if (known.size() != name.size()) continue;
            bool same = true;
            for (std::size_t k = 0; k < known.size() && same; ++k) {
                char a = known[k], b = name[k];
                if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
                if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
                same = a == b;
            }
            if (same) found = tarnpoll_game_at(i)->name;
        }
        if (found == nullptr) {
            error = "unknown game '" + name + "' (tarnpoll -l lists the games, tarnpoll -s " +
                    name + " searches them)";
            return false;
        }
        out.emplace_back(found);
    }
    // A name given twice is asked for once.
    std::vector<std::string> unique;
    for (const std::string& n : out) {
        bool seen = false;
        for (const std::string& u : unique) seen = seen || u == n;
        if (!seen) unique.push_back(n);
    }
    out = std::move(unique);
    return true;
}

// The filter as the master will read it; false with the parts the
// client's parser would drop.
bool check_filter(const std::string& text, std::string& error) {
    tarnpoll_filter* f = tarnpoll_filter_check(text.c_str());
    if (f == nullptr) {
        error = "out of memory";
        return false;
    }
    std::string dropped;
    for (std::size_t i = 0; i < tarnpoll_filter_part_count(f); ++i) {
        const tarnpoll_filter_part* p = tarnpoll_filter_part_at(f, i);
        if (p->applied) continue;
        if (!dropped.empty()) dropped += ", ";
        dropped += "'" + text.substr(p->offset, p->length) + "' (" + p->reason + ")";
    }
    tarnpoll_filter_free(f);
    if (dropped.empty()) return true;
    error = "the filter has parts the master would not get: " + dropped;
    return false;
}

int run(int argc, char** argv) {
    watch_settings settings;
    std::string error;
    if (!read_settings(argc, argv, settings, error, read_text_file)) {
        std::fprintf(stderr, "tarnpoll-watch: %s\nUse --help for the options.\n", error.c_str());
        return exit_usage;
    }
    switch (settings.what) {
        case watch_settings::command::help: std::fputs(usage_text(), stdout); return exit_ok;
        case watch_settings::command::version:
            std::printf("tarnpoll-watch %s\n", tarnpoll_version());
            return exit_ok;
        case watch_settings::command::status: return run_status(settings);
        case watch_settings::command::serve: return run_serve(settings);
        case watch_settings::command::record: break;
    }
    std::vector<std::string> games;
    if (!resolve_games(settings.games, games, error) || !check_filter(settings.filter, error)) {
        std::fprintf(stderr, "tarnpoll-watch: %s\n", error.c_str());
        return exit_usage;
    }
    install_signal_handlers();
    std::unique_ptr<master_source> source =
        make_lib_source({settings.connect_timeout_ms, settings.read_timeout_ms});
    if (!settings.serve) return run_record(settings, games, *source);
    // The server reads through connections of its own, beside the
    // recorder's, and stops when the recording ends.
    std::unique_ptr<web_server> server;
    int status = run_record(settings, games, *source, [&] {
        server = start_serving(settings);
        return server ? exit_ok : exit_listen;
    });
    if (server) server->stop();
    return status;
}

}  // namespace
}  // namespace tarnpoll::watch

int main(int argc, char** argv) { return tarnpoll::watch::run(argc, argv); }
