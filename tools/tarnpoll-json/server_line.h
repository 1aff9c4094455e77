// One line of what tarnpoll writes about a server, turned into one JSON
// object. Three forms are read:
//   "    192.0.2.158   7778"        the aligned list line (output mode 0)
//   "192.0.2.158:7778"             the ip:port line (output modes 1, 2, 5)
//   "192.0.2.158:7778 \hostport\7779\gamename\UT2004\..."   a detail line (-X)
// A list line gives {"ip":..., "port":...}; a detail line gives every key,
// also those the client leaves out when they are empty or 0, so that every
// object of a detail list has the same members.
#pragma once

#include <string>
#include <string_view>

namespace tarnpoll::json {

// Converts line (its LF or CR LF already removed) and appends the object and
// a line feed to out. On a malformed line it leaves out as it was, sets
// error to the reason and returns false.
bool convert_line(std::string_view line, std::string& out, std::string& error);

}  // namespace tarnpoll::json
