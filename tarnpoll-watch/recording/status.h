// `tarnpoll-watch status`: what the database holds, on standard output:
// its kind and size, the games and their servers, the cycles, each master
// with its outage if it is in one, and each destination of the events.
#pragma once

#include "settings/settings.h"

namespace tarnpoll::watch {

// Prints the report; exit_database (the reason on standard error) when
// the database cannot be read.
int run_status(const watch_settings& settings);

}  // namespace tarnpoll::watch
