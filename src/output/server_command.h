// The per-server command of -r: its "#IP"/"#PORT" template expanded for a
// server found, shown, and run through the command interpreter.
#pragma once

#include "output/output_sink.h"
#include "tool/command_template.h"

namespace tarnpoll {

struct server_entry;

// Writes "   Execute: \"%s\"\n" to standard error (also in quiet mode), hands
// on standard output, runs the command through the command interpreter and
// waits for it; its status is not looked at, and nothing is reported when it
// can't be started.
void run_server_command(command_template& prepared, const server_entry& entry, output_sink& sink);

}  // namespace tarnpoll
