// The moving sample of --vary: what a step may change, what it must keep,
// and that the pattern moves at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "servers/server_sources.h"
#include "servers/varying_sample.h"

namespace tarnpoll {
namespace {

server_table small_sample() {
    const std::vector<std::string> rows = {
        "192.0.2.1 27960 27961 Q3 3 16 0 0 DE q3dm17 ffa - ffa Alpha",
        "192.0.2.2 27960 27961 Q3 0 8 1 1 FR q3dm6 ctf osp ctf Bravo",
        "192.0.2.3 27960 27961 q3 8 8 0 0 IT q3dm1 ffa - ffa Charlie",
        "198.51.100.4 7777 7778 UT2004 5 32 0 0 UK DM-Antalus DM - xDeathMatch Delta",
        "198.51.100.5 7777 7778 UT2004 0 0 0 0 - DM-Antalus DM - xDeathMatch Echo",
    };
    server_table table;
    for (const std::string& row : rows) {
        std::vector<std::string> warnings;
        std::string error;
        EXPECT_TRUE(parse_server_line(table, row, warnings, error)) << error;
    }
    return table;
}

server_entry entry_of(const server_table& table, std::size_t i) {
    const master_server& server = table.servers[i];
    server_entry entry;
    const unsigned char* record = record_of(table, server);
    EXPECT_NE(parse_server_entry(record, record + server.record_size, entry), nullptr);
    return entry;
}

TEST(VaryingSample, StepsChangePlayersAndMapsOnlyAndKeepThemReal) {
    server_table base = small_sample();
    const std::set<std::string_view> q3_maps = {"q3dm17", "q3dm6", "q3dm1"};
    std::vector<std::set<std::string>> maps_seen(base.servers.size());
    unsigned q3_low = 1000, q3_high = 0;
    for (std::uint64_t step = 0; step < vary_wave_steps; ++step) {
        server_table table = varied_table(base, 7, step);
        ASSERT_EQ(table.servers.size(), base.servers.size());
        unsigned q3_players = 0;
        for (std::size_t i = 0; i < base.servers.size(); ++i) {
            server_entry was = entry_of(base, i);
            server_entry now = entry_of(table, i);
            SCOPED_TRACE("step " + std::to_string(step) + ", server " + std::string(was.hostname));
            EXPECT_EQ(now.ip, was.ip);
            EXPECT_EQ(now.port, was.port);
            EXPECT_EQ(now.hostport, was.hostport);
            EXPECT_EQ(now.gamename, was.gamename);
            EXPECT_EQ(now.hostname, was.hostname);
            EXPECT_EQ(now.maxplayers, was.maxplayers);
            EXPECT_EQ(now.spectators, was.spectators);
            EXPECT_EQ(now.password, was.password);
            EXPECT_EQ(now.gamemode, was.gamemode);
            EXPECT_EQ(now.gamemod, was.gamemod);
            EXPECT_EQ(table.servers[i].country, base.servers[i].country);
            // What the filters look at follows the record.
            EXPECT_EQ(table.servers[i].numplayers, now.numplayers);
            EXPECT_EQ(table.servers[i].mapname, now.mapname);
            EXPECT_LE(now.numplayers, now.maxplayers);
            if (step == 0) {
                EXPECT_EQ(now.mapname, was.mapname);
            }
            if (game_key(was.gamename) == "Q3") {
                EXPECT_TRUE(q3_maps.contains(now.mapname)) << now.mapname;
                q3_players += now.numplayers;
            } else {
                EXPECT_EQ(now.mapname, "DM-Antalus");
            }
            maps_seen[i].emplace(now.mapname);
        }
        q3_low = std::min(q3_low, q3_players);
        q3_high = std::max(q3_high, q3_players);
    }
    // The game's players swell and ebb together: far more than the noise.
    EXPECT_GE(q3_high - q3_low, 12u) << q3_low << " to " << q3_high;
    // Every server of a game with several maps plays more than one of them.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_GE(maps_seen[i].size(), 2u) << i;
}

TEST(VaryingSample, SameSeedAndStepServeTheSameBytes) {
    server_table base = small_sample();
    EXPECT_EQ(varied_table(base, 7, 9).records, varied_table(base, 7, 9).records);
    EXPECT_NE(varied_table(base, 7, 9).records, varied_table(base, 7, 10).records);
    EXPECT_NE(varied_table(base, 7, 9).records, varied_table(base, 8, 9).records);
}

}  // namespace
}  // namespace tarnpoll
