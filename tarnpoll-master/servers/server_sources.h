// Where the servers of tarnpoll-master come from: a plain text list file, and
// a deterministic generator of synthetic servers for large lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "servers/server_table.h"

namespace tarnpoll {

// The longest line of a server file: far more than the fourteen fields of
// any real server take.
constexpr std::size_t longest_server_line = 65536;

// Adds the servers of a list file (format in --help and in
// examples/servers.txt), read line by line. False, with a message naming
// the file and the line in error, when the file can't be read, a line is
// malformed or longer than longest_server_line, or a server would make the
// table hold more than most_servers. A row that loads but can't be a real
// server's (players above maxplayers, negative spectators, a country that
// is not two letters) adds one "FILE:LINE: what" text to warnings for each
// such fault.
bool load_server_file(server_table& table, const std::string& path, std::uint64_t most_servers,
                      std::vector<std::string>& warnings, std::string& error);

// Parses one line of a list file. A comment or blank line is accepted and
// adds nothing. False, with the reason in error, for a malformed line; each
// doubtful field of a line that loads adds its reason to warnings.
bool parse_server_line(server_table& table, std::string_view line,
                       std::vector<std::string>& warnings, std::string& error);

// Adds count synthetic servers of game (server_generator.h). The same
// count gives the same list, and a longer list begins with the shorter one.
void generate_servers(server_table& table, std::string_view game, std::uint32_t count);

}  // namespace tarnpoll
