// The per-server command of -r: a template with "#IP" and "#PORT" that is
// prepared once and expanded for every server found.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/grow_buffer.h"
#include "common/output_sink.h"

namespace tarnpoll {

struct server_entry;

struct command_template {
    std::string_view text;  // the template as given (the argument lives for the run)
    bool ip_first = false;  // when both placeholders are present
    bool has_ip = false;
    bool has_port = false;
    std::string_view prefix;
    std::string_view middle;
    std::string_view tail;
    // Holds every expansion: template length + 23 bytes, the prefix already
    // in place at its start.
    byte_buffer command;
};

// Finds the first "#IP" and the first "#PORT" (exact, case-sensitive) and
// cuts the literal pieces. Ends the program through fatal_socket_error when
// the command buffer can't be had.
void prepare_command_template(command_template& prepared, std::string_view text);

// The command for one server, in the prepared command buffer (valid until the
// next expansion).
std::string_view expand_command(command_template& prepared, const server_entry& entry);

// Writes "   Execute: \"%s\"\n" to standard error (also in quiet mode), runs
// the command through the command interpreter and waits for it.
void run_server_command(command_template& prepared, const server_entry& entry, output_sink& sink);

void release_command_template(command_template& prepared);

}  // namespace tarnpoll
