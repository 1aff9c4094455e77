// A command with "#IP" and "#PORT" in it, prepared once and expanded for
// every server: the per-server command of the client's -r, and the one
// home of that substitution for every program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/grow_buffer.h"
#include "common/ipv4_text.h"

namespace tarnpoll {

struct command_template {
    std::string_view text;  // the template as given (it must outlive the template)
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
// cuts the literal pieces; a template prepared before is prepared again in
// the same buffer. Throws std::bad_alloc when the buffer can't be had.
void prepare_command_template(command_template& prepared, std::string_view text);

// The command for one address and port: the first "#IP" replaced by the
// dotted address, the first "#PORT" by the decimal port, nothing else
// touched. In the prepared buffer, zero-terminated, valid until the next
// expansion.
std::string_view expand_command(command_template& prepared, const ipv4_octets& ip,
                                std::uint16_t port);
// The same for an address held as text (the recorder's events, an IPv6
// address): the buffer grows when the text is longer than an IPv4 one.
std::string_view expand_command(command_template& prepared, std::string_view address,
                                std::uint16_t port);

void release_command_template(command_template& prepared);

}  // namespace tarnpoll
