// The exit statuses of tarnpoll-watch (tarnpoll-watch(1), EXIT STATUS),
// one list for every command: `record` and `status` end with the first
// four, `serve` and `record --serve` also with exit_listen.
#pragma once

namespace tarnpoll::watch {

constexpr int exit_ok = 0;
constexpr int exit_cycle_incomplete = 1;  // --once: not every game got a complete list
constexpr int exit_usage = 2;             // a bad option, setting or configuration file
constexpr int exit_database = 3;          // the database cannot be used
constexpr int exit_listen = 4;            // the address cannot be listened on

}  // namespace tarnpoll::watch
