// Addresses and the packed form of a state.
#include <gtest/gtest.h>

#include "model/server_state.h"

namespace tarnpoll::watch {
namespace {

TEST(server_state, packs_every_field_and_unpacks_it_whole) {
    const std::string long_text(70000, 'x');
    server_view s;
    s.hostport = 65535;
    s.numplayers = 1;
    s.maxplayers = 2;
    s.spectators = 65535;
    s.password = 1;
    s.gamename = std::string_view("a\0b", 3);
    s.hostname = std::string_view(long_text).substr(0, 200);
    s.mapname = "\xff\x80";
    s.gametype = std::string_view(long_text).substr(0, 65534);
    std::string packed;
    pack_state(s, packed);
    server_view u = unpack_state(packed);
    EXPECT_EQ(u.hostport, 65535);
    EXPECT_EQ(u.numplayers, 1);
    EXPECT_EQ(u.maxplayers, 2);
    EXPECT_EQ(u.spectators, 65535);
    EXPECT_EQ(u.password, 1);
    EXPECT_EQ(u.gamename, s.gamename);
    EXPECT_EQ(u.hostname, s.hostname);
    EXPECT_EQ(u.mapname, s.mapname);
    EXPECT_EQ(u.gamemode, "");
    EXPECT_EQ(u.gamemod, "");
    EXPECT_EQ(u.gametype, s.gametype);
    // Every cut of the packed form reads without going past its end.
    for (std::size_t n = 0; n < 300; ++n) unpack_state(std::string_view(packed).substr(0, n));
}

TEST(server_state, addresses_as_text) {
    std::uint32_t ip = 0;
    EXPECT_TRUE(parse_ip("192.0.2.255", ip));
    EXPECT_EQ(ip, 0xc00002ffu);
    EXPECT_EQ(ip_text(ip), "192.0.2.255");
    for (const char* bad :
         {"", "1.2.3", "1.2.3.4.", "256.1.1.1", "1.2.3.4x", "1..2.3", "0001.2.3.4"})
        EXPECT_FALSE(parse_ip(bad, ip)) << bad;
}

}  // namespace
}  // namespace tarnpoll::watch
