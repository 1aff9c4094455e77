// The run: action dispatch, host resolution, the cycles over the game names
// on one connection per cycle, and the pause between cycles.
#pragma once

#include <cstdint>

#include "cli/query_settings.h"

namespace tarnpoll {

// Runs the action of settings. Returns the exit status of a run that ends by
// itself (0); every failure, and the end of the update action, ends the
// process from inside.
int run_queries(query_settings& settings);

// The IPv4 address of host (network byte order): a numeric address as it
// stands, else the first address of a name lookup. Ends the program with the
// resolve message when neither works.
std::uint32_t resolve_host(const char* host);

}  // namespace tarnpoll
