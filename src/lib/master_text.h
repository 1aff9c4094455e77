// The text that names a master to the library: "host", "host:port",
// "[IPv6 address]:port", "[IPv6 address]" or a bare IPv6 address. The port
// is checked, unlike the command line's -x, which reads it as atoi would and
// keeps its low 16 bits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnpoll {

struct master_text {
    bool ok = false;
    std::string host;
    std::uint16_t port = 0;
    std::string error;  // why not, when not ok
};

// default_port for a text without a port.
master_text parse_master_text(std::string_view text, std::uint16_t default_port);

}  // namespace tarnpoll
