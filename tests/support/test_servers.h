// The one way the tests make a server record: for the fake master's
// replies, the output tests and whatever else needs one.
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/record.h"

namespace tarnpoll::testing {

// A server for tests: address a.b.c.d, port, texts; every other field
// zero or empty. The texts are views: what they point at must outlive the
// record's use.
server_entry make_server(ipv4_octets ip, std::uint16_t port, std::uint16_t hostport = 0,
                         std::string_view gamename = {}, std::string_view hostname = {},
                         std::uint16_t numplayers = 0, std::uint16_t maxplayers = 0,
                         std::string_view mapname = {});

}  // namespace tarnpoll::testing
