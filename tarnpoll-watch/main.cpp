// tarnpoll-watch: records the server lists of games over time and serves
// them as web pages, JSON and metrics (see tarnpoll-watch(1)). This file
// reads the settings, runs the command they name, and for `record --serve`
// starts the server beside the recorder.
#include <tarnpoll/tarnpoll.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/watch_platform.h"
#include "recording/games.h"
#include "recording/lib_source.h"
#include "recording/recorder.h"
#include "recording/status.h"
#include "serving/serve.h"
#include "settings/settings.h"

namespace tarnpoll::watch {
namespace {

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
    int status = run_record(
        settings, games, *source,
        [&] {
            server = start_serving(settings, true);
            return server ? exit_ok : exit_listen;
        },
        [&](const std::vector<event>& events) {
            if (server) server->count_events(events);
        });
    if (server) server->stop();
    return status;
}

}  // namespace
}  // namespace tarnpoll::watch

int main(int argc, char** argv) { return tarnpoll::watch::run(argc, argv); }
