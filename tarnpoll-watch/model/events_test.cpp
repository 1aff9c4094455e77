// The events' JSON Lines form and the comparison of two states.
#include <gtest/gtest.h>

#include "model/events.h"

namespace tarnpoll::watch {
namespace {

server_view sample() {
    server_view s;
    s.hostport = 7778;
    s.numplayers = 3;
    s.maxplayers = 16;
    s.gamename = "UT2004";
    s.hostname = "^1Caf\xe9 \"<b>\"";
    s.mapname = "DM-Rankin";
    s.gametype = "xDeathMatch";
    return s;
}

event base() {
    event e;
    e.time = 1767225600;  // 2026-01-01T00:00:00Z
    e.game = "UT2004";
    e.ip = "192.0.2.7";
    e.port = 7777;
    return e;
}

TEST(events, each_kind_as_one_json_line_with_tarnpoll_json_field_names) {
    std::string out;
    append_event_json(server_event("server_appeared", base(), sample()), out);
    EXPECT_EQ(
        out,
        "{\"event\":\"server_appeared\",\"time\":\"2026-01-01T00:00:00Z\",\"game\":\"UT2004\","
        "\"ip\":\"192.0.2.7\",\"port\":7777,\"hostport\":7778,\"gamename\":\"UT2004\","
        "\"hostname\":\"^1Caf\xc3\xa9 \\\"<b>\\\"\",\"numplayers\":3,\"maxplayers\":16,"
        "\"spectators\":0,\"password\":0,\"mapname\":\"DM-Rankin\",\"gamemode\":\"\","
        "\"gamemod\":\"\",\"gametype\":\"xDeathMatch\"}\n");

    event down = base();
    down.type = "master_down";
    down.master = "master.example:12451";
    down.error = "Connection refused";
    event up = down;
    up.type = "master_up";
    up.down_since = 1767225540;
    up.failures = 4;
    out.clear();
    append_event_json(down, out);
    append_event_json(up, out);
    EXPECT_EQ(out,
              "{\"event\":\"master_down\",\"time\":\"2026-01-01T00:00:00Z\",\"game\":\"UT2004\","
              "\"ip\":\"192.0.2.7\",\"port\":7777,\"master\":\"master.example:12451\","
              "\"error\":\"Connection refused\"}\n"
              "{\"event\":\"master_up\",\"time\":\"2026-01-01T00:00:00Z\",\"game\":\"UT2004\","
              "\"ip\":\"192.0.2.7\",\"port\":7777,\"master\":\"master.example:12451\","
              "\"down_since\":\"2025-12-31T23:59:00Z\",\"failures\":4}\n");

    event gone = server_event("server_vanished", base(), sample());
    gone.last_seen = 1767225000;
    out.clear();
    append_event_json(gone, out);
    EXPECT_NE(out.find(",\"last_seen\":\"2025-12-31T23:50:00Z\"}"), std::string::npos) << out;
}

TEST(events, changes_of_map_host_name_and_game_type_and_player_crossings) {
    server_view before = sample();
    server_view after = sample();
    after.mapname = "DM-Deck16";
    after.gametype = std::string_view("CTF\0x", 5);
    after.numplayers = 9;
    after.maxplayers = 20;  // not an event of its own
    std::vector<event> out;
    compare_states(base(), before, after, 5, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].type, "server_changed");
    EXPECT_EQ(out[0].field, "mapname");
    EXPECT_EQ(out[0].old_value, "DM-Rankin");
    EXPECT_EQ(out[0].new_value, "DM-Deck16");
    EXPECT_EQ(out[1].field, "gametype");
    std::string line;
    append_event_json(out[1], line);
    EXPECT_NE(line.find("\"new\":\"CTF\\u0000x\""), std::string::npos) << line;
    EXPECT_EQ(out[2].type, "players_above");
    EXPECT_EQ(out[2].threshold, 5);

    out.clear();
    compare_states(base(), after, before, 5, out);
    EXPECT_EQ(out.back().type, "players_below");
    out.clear();
    compare_states(base(), before, before, 5, out);
    EXPECT_TRUE(out.empty());
    // At the threshold is not above it.
    after = before;
    after.numplayers = 5;
    compare_states(base(), before, after, 5, out);
    EXPECT_TRUE(out.empty());
}

TEST(events, times_in_utc) {
    EXPECT_EQ(iso_time(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(iso_time(951782400), "2000-02-29T00:00:00Z");
    EXPECT_EQ(iso_time(4102444799), "2099-12-31T23:59:59Z");
}

}  // namespace
}  // namespace tarnpoll::watch
