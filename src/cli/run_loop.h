// The run: action dispatch, host resolution, the cycles over the game names
// on one connection per cycle, and the pause between cycles.
#pragma once

#include "cli/run_context.h"

namespace tarnpoll {

// Runs the action of the context's settings. Returns the exit status of a
// run that ends by itself (0); every failure, and the end of the update
// action, ends the program from inside (end_program).
int run_queries(run_context& context);

}  // namespace tarnpoll
