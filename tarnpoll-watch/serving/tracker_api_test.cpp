// The tracker's answers on SQLite and PostgreSQL, on a day the recorder's
// own store wrote and rolled up: a server's hours and uptime with an
// outage hour left out, its record and rank, the game's rank table, map
// shares, records and peak times in two zones, a server's rotation, and
// parameters out of bounds.
#include <gtest/gtest.h>

#include "serving/api.h"
#include "storing/store.h"
#include "testing/json_doc.h"
#include "testing/recorded_day.h"
#include "testing/test_databases.h"

namespace tarnpoll::watch {
namespace {

constexpr std::int64_t day0 = recorded_day;  // a Wednesday, 00:00 UTC
constexpr std::int64_t h = 3600;
constexpr std::int64_t now = recorded_day_end;

// The day of testing/recorded_day.h, rolled up as the recorder rolls it.
class tracker_api : public both_databases {
  protected:
    void SetUp() override {
        both_databases::SetUp();
        if (IsSkipped()) return;
        store st(*db_, recorded_day_settings());
        st.prepare(recorded_day_masters, recorded_day_games);
        record_day(st, true);
        database_options read_only;
        read_only.read_only = true;
        reader_ = open_database(target_, read_only);
    }
    api_response answer(const std::string& path,
                        std::vector<std::pair<std::string, std::string>> params = {}) {
        api_request request{path, std::move(params), now};
        return answer_api(*reader_, request);
    }
    json_doc ask(const std::string& path,
                 std::vector<std::pair<std::string, std::string>> params = {}) {
        api_response r = answer(path, std::move(params));
        EXPECT_EQ(r.status, 200) << path << ": " << r.body;
        return json_doc(r.body);
    }
    std::unique_ptr<database> reader_;
};
TARNPOLL_BOTH_DATABASES(tracker_api);

const std::string a = "/api/v1/games/UT2004/servers/10.0.0.1:7777";
const std::string b = "/api/v1/games/UT2004/servers/10.0.0.2:7777";
const std::string c = "/api/v1/games/UT2004/servers/10.0.0.3:7777";

TEST_P(tracker_api, uptime_counts_known_time_only_and_comes_with_record_and_rank) {
    struct expected {
        std::string path;
        double percent_24h;
        std::int64_t observed;
        std::int64_t record;
        std::int64_t rank;
    };
    // 23 of 23 known hours is 100 %, not 95.8 %; B 22 of 23; C from noon.
    for (const expected& e : {expected{a, 100, 23 * h, 2, 2}, expected{b, 95.65, 23 * h, 8, 1},
                              expected{c, 100, 12 * h, 2, 3}}) {
        json_doc u = ask(e.path + "/uptime");
        EXPECT_EQ(u.text("$.windows[0].window"), "24h");
        EXPECT_EQ(u.integer("$.windows[0].to"), day0 + 86400);
        EXPECT_DOUBLE_EQ(u.decimal("$.windows[0].uptime_percent"), e.percent_24h) << e.path;
        EXPECT_EQ(u.integer("$.windows[0].observed_s"), e.observed) << e.path;
        EXPECT_EQ(u.text("$.windows[4].window"), "1y");
        EXPECT_DOUBLE_EQ(u.decimal("$.windows[4].uptime_percent"), e.percent_24h) << e.path;
        EXPECT_EQ(u.integer("$.record.players"), e.record) << e.path;
        EXPECT_EQ(u.integer("$.rank.rank"), e.rank) << e.path;
        EXPECT_TRUE(u.is_null("$.rank.movement"));
    }
}

TEST_P(tracker_api, a_servers_hours_leave_out_unknown_time_and_show_time_down_as_down) {
    json_doc r = ask(b + "/rollups", {{"range", "24h"}});
    EXPECT_EQ(r.integer("$.span"), 3600);
    EXPECT_EQ(r.integer("$.from"), day0);
    // 23 hours: the outage hour is none of them.
    ASSERT_EQ(r.length("$.start"), 23);
    EXPECT_EQ(r.integer("$.start[4]"), day0 + 4 * h);
    EXPECT_EQ(r.integer("$.start[5]"), day0 + 6 * h);
    // Hour 10: known, and B not listed in it: no players, not zero.
    EXPECT_TRUE(r.is_null("$.players_avg[9]"));
    EXPECT_EQ(r.integer("$.listed_s[9]"), 0);
    EXPECT_EQ(r.integer("$.observed_s[9]"), h);
    EXPECT_EQ(r.integer("$.players_avg[11]"), 8);

    json_doc d = ask(b + "/rollups", {{"span", "day"}, {"range", "30d"}});
    ASSERT_EQ(d.length("$.start"), 1);
    EXPECT_DOUBLE_EQ(d.decimal("$.players_avg[0]"), 6.18);  // 136 player-hours over 22
    EXPECT_EQ(d.integer("$.players_min[0]"), 4);
    EXPECT_EQ(d.integer("$.players_max[0]"), 8);

    api_response csv = answer(b + "/rollups", {{"range", "24h"}, {"format", "csv"}});
    EXPECT_EQ(csv.content_type, "text/csv; charset=utf-8");
    EXPECT_EQ(csv.body.substr(0, csv.body.find('\n') + 1),
              "start,players_avg,players_min,players_max,listed_s,observed_s\n");
    EXPECT_NE(csv.body.find(std::to_string(day0 + 10 * h) + ",,,,0,3600\n"), std::string::npos);
}

TEST_P(tracker_api, the_game_has_ranks_records_and_map_shares) {
    json_doc rank = ask("/api/v1/games/UT2004/rank");
    EXPECT_EQ(rank.integer("$.day"), day0);
    EXPECT_EQ(rank.column("$.servers", "ip"),
              (std::vector<std::string>{"10.0.0.2", "10.0.0.1", "10.0.0.3"}));
    EXPECT_EQ(rank.text("$.servers[0].hostname"), "server 1");
    EXPECT_DOUBLE_EQ(rank.decimal("$.servers[0].players_avg"), 5.91);  // 136 / 23
    EXPECT_DOUBLE_EQ(rank.decimal("$.servers[0].uptime_percent"), 95.65);
    json_doc page = ask("/api/v1/games/UT2004/rank", {{"offset", "1"}, {"limit", "1"}});
    EXPECT_EQ(page.column("$.servers", "rank"), std::vector<std::string>{"2"});

    // The spike of one list is no record: the game's is 12, from noon.
    json_doc rec = ask("/api/v1/games/UT2004/records");
    EXPECT_EQ(rec.integer("$.record.players"), 12);
    EXPECT_EQ(rec.integer("$.record.time"), day0 + 12 * h);
    EXPECT_EQ(rec.column("$.servers", "players"), (std::vector<std::string>{"8", "2", "2"}));

    json_doc maps = ask("/api/v1/games/UT2004/maps", {{"range", "24h"}});
    EXPECT_EQ(maps.column("$.maps", "map"),
              (std::vector<std::string>{"map1", "map0", "map2", "DM-Rankin"}));
    // 136 of 136 + 55.67 (map0's, 20.67 of them the spike's) + 24 + 11
    // player-hours.
    EXPECT_DOUBLE_EQ(maps.decimal("$.maps[0].player_hours"), 136);
    EXPECT_DOUBLE_EQ(maps.decimal("$.maps[0].players_percent"), 60);
    EXPECT_DOUBLE_EQ(maps.decimal("$.maps[3].server_hours"), 5.5);
}

TEST_P(tracker_api, peak_times_move_with_the_zone_and_leave_unknown_hours_empty) {
    // Wednesday 13:00 UTC (12 players) is 22:00 in Tokyo; the outage hour,
    // 05:00 UTC, 14:00 there.
    json_doc utc = ask("/api/v1/games/UT2004/peak-times", {{"range", "7d"}});
    EXPECT_EQ(utc.text("$.tz"), "UTC");
    EXPECT_EQ(utc.integer("$.players_avg[2][13]"), 12);
    EXPECT_TRUE(utc.is_null("$.players_avg[2][5]"));
    EXPECT_EQ(utc.integer("$.hours[2][5]"), 0);
    json_doc tokyo =
        ask("/api/v1/games/UT2004/peak-times", {{"range", "7d"}, {"tz", "Asia/Tokyo"}});
    EXPECT_EQ(tokyo.integer("$.utc_offset_now"), 9 * h);
    EXPECT_EQ(tokyo.integer("$.players_avg[2][22]"), 12);
    EXPECT_TRUE(tokyo.is_null("$.players_avg[2][14]"));
    EXPECT_EQ(tokyo.integer("$.players_avg[2][9]"), 6);  // 00:00 UTC
}

TEST_P(tracker_api, a_servers_rotation_follows_its_maps) {
    json_doc m = ask(a + "/maps");
    EXPECT_EQ(m.column("$.rotation", "map"), (std::vector<std::string>{"map0", "DM-Rankin"}));
    EXPECT_EQ(m.integer("$.rotation[1].from"), day0 + 18 * h + 1800);
    EXPECT_EQ(m.text("$.maps[0].map"), "map0");
}

// Servers side by side from their rollups: an hour of which nothing is
// known is null for all, time down is none, and before a server was first
// seen it is unknown.
TEST_P(tracker_api, compared_servers_come_from_their_hours_with_unknown_time_null) {
    json_doc r = ask("/api/v1/compare",
                     {{"servers", "UT2004/10.0.0.2:7777,UT2004/10.0.0.3:7777"}, {"range", "24h"}});
    EXPECT_EQ(r.text("$.kind"), "servers");
    EXPECT_EQ(r.integer("$.step"), h);
    EXPECT_EQ(r.integer("$.from"), day0);
    ASSERT_EQ(r.length("$.time"), 24);
    EXPECT_EQ(r.text("$.series[0].name"), "UT2004/10.0.0.2:7777");
    EXPECT_EQ(r.text("$.series[0].hostname"), "server 1");
    EXPECT_EQ(r.integer("$.series[0].players[4]"), 4);
    EXPECT_TRUE(r.is_null("$.series[0].players[5]"));  // no master answered
    EXPECT_TRUE(r.is_null("$.series[1].players[5]"));
    EXPECT_EQ(r.integer("$.series[0].players[10]"), 0);  // known, B not listed
    EXPECT_EQ(r.integer("$.series[0].players[12]"), 8);
    EXPECT_TRUE(r.is_null("$.series[1].players[11]"));  // C not seen yet
    EXPECT_EQ(r.integer("$.series[1].players[12]"), 2);
    // Days: B's one day over its 23 known hours, down time as none.
    json_doc d = ask("/api/v1/compare", {{"servers", "UT2004/10.0.0.2:7777"}, {"range", "30d"}});
    EXPECT_EQ(d.integer("$.step"), 86400);
    ASSERT_EQ(d.length("$.time"), 30);
    EXPECT_DOUBLE_EQ(d.decimal("$.series[0].players[29]"), 5.91);  // 136 / 23
    EXPECT_TRUE(d.is_null("$.series[0].players[28]"));
}

TEST_P(tracker_api, parameters_out_of_bounds_are_a_400_that_says_what_is_allowed) {
    struct case_ {
        std::string path;
        std::vector<std::pair<std::string, std::string>> params;
        int status;
        std::string says;
    };
    const std::vector<case_> cases = {
        {b + "/rollups", {{"span", "hour"}, {"range", "1y"}}, 400, "give span=day"},
        {b + "/rollups", {{"range", "24h"}, {"from", "1"}}, 400, "range or from"},
        {b + "/rollups", {{"span", "week"}}, 400, "span"},
        {"/api/v1/games/UT2004/peak-times", {{"tz", "../../etc/passwd"}}, 400, "tz must be"},
        {"/api/v1/games/UT2004/peak-times", {{"tz", "Mars/Olympus"}}, 400, "tz must be"},
        {"/api/v1/games/UT2004/rank", {{"limit", "0"}}, 400, "limit"},
        {"/api/v1/games/UT2004/maps", {{"range", "2y"}}, 400, "range"},
        {"/api/v1/games/UT2004/servers/10.9.9.9:7777/uptime", {}, 404, ""},
        {"/api/v1/games/Nope/rank", {}, 404, ""},
    };
    for (const case_& x : cases) {
        api_response r = answer(x.path, x.params);
        EXPECT_EQ(r.status, x.status) << x.path << ": " << r.body;
        EXPECT_NE(r.body.find(x.says), std::string::npos) << r.body;
    }
}

}  // namespace
}  // namespace tarnpoll::watch
