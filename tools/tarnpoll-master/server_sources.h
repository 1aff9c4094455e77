// Where the servers of tarnpoll-master come from: a plain text list file, and
// a deterministic generator of synthetic servers for large lists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server_table.h"

namespace tarnpoll {

// Adds the servers of a list file (format in --help and in
// examples/servers.txt). False, with a message naming the file and the line
// in error, when the file can't be read or a line is malformed.
bool load_server_file(server_table& table, const std::string& path, std::string& error);

// Parses one line of a list file. A comment or blank line is accepted and
// adds nothing. False, with the reason in error, for a malformed line.
bool parse_server_line(server_table& table, std::string_view line, std::string& error);

// Adds count synthetic servers of game. The same count gives the same list,
// and a longer list begins with the shorter one. Addresses come from the
// documentation ranges (192.0.2.0/24, 198.51.100.0/24, 203.0.113.0/24,
// 233.252.0.0/24), then from the reserved block 240.0.0.0/4, so no address
// is a real host's.
void generate_servers(server_table& table, std::string_view game, std::uint32_t count);

}  // namespace tarnpoll
