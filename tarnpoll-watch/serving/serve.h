// `tarnpoll-watch serve`: the web pages, the JSON API and the metrics on
// a database that `record` writes (see web_server.h), until a stop signal;
// and the same server beside the recorder for `record --serve`.
#pragma once

#include <memory>

#include "serving/web_server.h"
#include "settings/exit_status.h"
#include "settings/settings.h"

namespace tarnpoll::watch {

// Runs `serve`: checks that the database can be read and holds the
// recorder's schema (exit status 3 when not), listens (4 when it cannot),
// writes the port as the first line of standard output, and serves until
// SIGTERM or SIGINT (0).
int run_serve(const watch_settings& settings);

// The server of `record --serve`, started; null (the reason logged) when
// the address cannot be listened on. The port goes to standard output as
// with `serve`. counts_events: the recorder beside it gives it the change
// events of each cycle (web_server::count_events).
std::unique_ptr<web_server> start_serving(const watch_settings& settings,
                                          bool counts_events = false);

}  // namespace tarnpoll::watch
