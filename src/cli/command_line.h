// The command line: the banner, every option into query_settings,
// the usage text, and the help outputs and errors that end the program while
// the options are read.
#pragma once

#include <string>

#include "cli/run_context.h"

namespace tarnpoll {

// The banner, written to standard error on every start.
extern const char* const banner;

// The banner to standard error, as every start begins.
void write_banner(output_sink& sink);

// Reads all arguments (argv[0] is the program) into the context's settings,
// preparing the command of -r. Options that end the program (help texts,
// -c, every error) do so through end_program and do not return. The
// arguments are only read.
void parse_command_line(run_context& context, int argc, const char* const* argv);

// The usage text, with the master of the settings.
std::string usage(const query_settings& settings);

}  // namespace tarnpoll
