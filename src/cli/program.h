// The whole program after process start-up, as main runs it: the command
// line, the run, and the end of the program with its status. Tests and fuzz
// targets run it in-process with streams of their own.
#pragma once

#include "cli/run_context.h"

namespace tarnpoll {

// Returns the exit status. Whatever ends the run (an option that ends the
// program, a failure, the update action) is caught here: its message, if
// any, goes to standard error after everything still pending on standard
// output, and standard output is flushed.
int run_program(run_context& context, int argc, const char* const* argv);

}  // namespace tarnpoll
