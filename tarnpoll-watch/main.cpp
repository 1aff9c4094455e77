// tarnpoll-watch: records the server lists of games over time and serves
// them as web pages, JSON and metrics (see tarnpoll-watch(1)). This file
// reads the settings, runs the command they name, starts the delivery of
// the events beside the recorder and, for `record --serve`, the server.
#include <tarnpoll/tarnpoll.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "notifying/http_client.h"
#include "notifying/notifier.h"
#include "platform/watch_log.h"
#include "platform/watch_platform.h"
#include "recording/games.h"
#include "recording/lib_source.h"
#include "recording/recorder.h"
#include "recording/status.h"
#include "serving/serve.h"
#include "settings/settings.h"
#include "storing/database.h"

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
    http_global_init();
    std::unique_ptr<master_source> source =
        make_lib_source({settings.connect_timeout_ms, settings.read_timeout_ms});
    // The server and the destinations read through connections of their
    // own, beside the recorder's, and stop when the recording ends.
    std::unique_ptr<web_server> server;
    notifier events(settings);
    record_hooks hooks;
    hooks.ready = [&] {
        if (settings.serve) {
            server = start_serving(settings, true);
            if (!server) return exit_listen;
        }
        std::string why;
        try {
            if (!events.start(why)) {
                log_line("%s", why.c_str());
                return exit_usage;
            }
        } catch (const database_error& e) {
            log_line("the destinations of the events cannot use the database: %s", e.what());
            return exit_database;
        }
        return exit_ok;
    };
    hooks.stored = [&](const std::vector<event>& stored) {
        if (server) server->count_events(stored);
        events.wake(stored.empty() ? 0 : stored.back().id);
    };
    hooks.hangup = [&] { events.reopen(); };
    int status = run_record(settings, games, *source, hooks);
    // One cycle: what its events' destinations take now goes with it.
    if (settings.once) events.settle();
    events.stop();
    if (server) server->stop();
    return status;
}

}  // namespace
}  // namespace tarnpoll::watch

int main(int argc, char** argv) { return tarnpoll::watch::run(argc, argv); }
