#include "support/test_servers.h"

namespace tarnpoll::testing {

server_entry make_server(ipv4_octets ip, std::uint16_t port, std::uint16_t hostport,
                         std::string_view gamename, std::string_view hostname,
                         std::uint16_t numplayers, std::uint16_t maxplayers,
                         std::string_view mapname) {
    server_entry entry;
    entry.ip = ip;
    entry.port = port;
    entry.hostport = hostport;
    entry.gamename = gamename;
    entry.hostname = hostname;
    entry.numplayers = numplayers;
    entry.maxplayers = maxplayers;
    entry.mapname = mapname;
    return entry;
}

}  // namespace tarnpoll::testing
