// The servers' rollups: how an hour is counted (known time, a server that
// goes, players over time), and a recorded day on both databases with its
// uptime checked by hand, rolled up cycle by cycle as the recorder does and
// again at once after a restart.
#include "storing/rollups.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "storing/store.h"
#include "testing/recorded_day.h"
#include "testing/test_databases.h"

namespace tarnpoll::watch {
namespace {

constexpr std::int64_t h = rollup_hour;
constexpr std::int64_t on = held_state::held_on;

TEST(rollups, known_time_is_each_complete_lists_until_the_next_cycle_at_most_max_gap) {
    struct case_ {
        const char* what;
        std::vector<cycle_mark> cycles;
        std::vector<time_span> known;
    };
    const std::vector<case_> cases = {
        {"every list complete, the one before the hour standing into it",
         {{-60, true}, {600, true}, {1200, true}, {1800, true}, {2400, true}, {3000, true}},
         {{0, 3600}}},
        {"a list that was not complete is unknown until the next one",
         {{0, true}, {600, false}, {1200, true}, {2000, true}, {2800, true}},
         {{0, 600}, {1200, 3600}}},
        {"a gap in the recording counts for max_gap after the last list",
         {{0, true}, {2000, true}},
         {{0, 900}, {2000, 2900}}},
        {"no cycle near the hour", {{-7200, true}}, {}},
    };
    for (const case_& c : cases) EXPECT_EQ(known_spans(c.cycles, 900, 0, h), c.known) << c.what;
}

TEST(rollups, a_server_is_counted_over_the_known_time_it_was_listed) {
    // Cycles every 600 s of the hour [0, 3600), complete but the one at
    // 1800 (unknown until 2400).
    const std::vector<cycle_mark> cycles = {{0, true},    {600, true},  {1200, true}, {1800, false},
                                            {2400, true}, {3000, true}, {3600, true}};
    const std::vector<time_span> known = known_spans(cycles, 1200, 0, h);
    struct case_ {
        const char* what;
        std::vector<held_state> states;
        std::int64_t first_seen;
        std::int64_t listed, observed, player_seconds;
        int low, high;
    };
    const std::vector<case_> cases = {
        {"one state through the hour", {{-500, on, 4}}, -500, 3000, 3000, 12000, 4, 4},
        {"players change at 1200 (states given newest first)",
         {{1200, on, 8}, {-500, 1200, 2}},
         -500,
         3000,
         3000,
         1200 * 2 + 1800 * 8,
         2,
         8},
        // Last in the list of 600: listed until the cycle at 1200 lacked it.
        {"it went after the list of 600", {{-500, 600, 5}}, -500, 1200, 3000, 6000, 5, 5},
        {"it went and came back at 3000",
         {{-500, 600, 5}, {3000, on, 1}},
         -500,
         1200 + 600,
         3000,
         6000 + 600,
         1,
         5},
        {"first seen at 2400: known time counts from then",
         {{2400, on, 3}},
         2400,
         1200,
         1200,
         3600,
         3,
         3},
        // First seen in the list of 1800, which was not complete, and not
        // in the next.
        {"listed only in unknown time", {{1800, 1800, 3}}, 0, 0, 3000, 0, 0, 0},
    };
    for (const case_& c : cases) {
        server_period p = roll_server(c.states, known, cycles, 1200, 0, h, c.first_seen);
        EXPECT_EQ(std::tie(p.listed_s, p.observed_s, p.player_seconds),
                  std::tie(c.listed, c.observed, c.player_seconds))
            << c.what;
        if (c.listed > 0) {
            EXPECT_EQ(p.players_min, c.low) << c.what;
            EXPECT_EQ(p.players_max, c.high) << c.what;
        }
    }
}

// The day of testing/recorded_day.h, whose numbers are checked below.
const std::vector<std::string>& masters = recorded_day_masters;
const std::vector<std::string>& games = recorded_day_games;
constexpr std::int64_t day0 = recorded_day;

class rollups_db : public both_databases {
  protected:
    void SetUp() override {
        both_databases::SetUp();
        if (IsSkipped()) return;
        st_ = std::make_unique<store>(*db_, settings_);
        st_->prepare(masters, games);
    }
    void record_the_day(bool roll_each_cycle) { record_day(*st_, roll_each_cycle); }
    std::int64_t id_of(const std::string& ip) {
        return count("SELECT id FROM servers WHERE ip = '" + ip + "'");
    }
    std::int64_t first_seen(const std::string& ip) {
        return count("SELECT first_seen FROM servers WHERE ip = '" + ip + "'");
    }
    std::int64_t game() { return count("SELECT id FROM games WHERE name = 'UT2004'"); }
    using rows_t = std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>,
                            std::tuple<std::int64_t, std::int64_t, std::int64_t, int, int>>;
    rows_t all_rollups() {
        rows_t out;
        db_->query(db_->prepare("SELECT server_id, span, start, listed_s, observed_s, "
                                "player_seconds, players_min, players_max FROM server_rollups"),
                   {}, [&](const row& r) {
                       out[{r.integer(0), r.integer(1), r.integer(2)}] = {
                           r.integer(3), r.integer(4), r.integer(5), static_cast<int>(r.integer(6)),
                           static_cast<int>(r.integer(7))};
                   });
        return out;
    }

    store_settings settings_ = recorded_day_settings();
    std::unique_ptr<store> st_;
};
TARNPOLL_BOTH_DATABASES(rollups_db);

TEST_P(rollups_db, a_day_with_an_outage_hour_gives_uptime_over_the_known_hours) {
    record_the_day(true);
    const std::int64_t g = game();
    // Hour 5 is unknown, not down; the hours go on to 23:00 and the day
    // is rolled with its last hour.
    EXPECT_EQ(rolled_until(*db_, g), day0 + 23 * h);
    EXPECT_EQ(count("SELECT observed_s FROM rollup_periods WHERE span = 3600 AND start = " +
                    std::to_string(day0 + 5 * h)),
              0);
    EXPECT_EQ(count("SELECT observed_s FROM rollup_periods WHERE span = 86400"), 23 * h);

    struct expected {
        const char* ip;
        std::int64_t listed, observed;
    };
    // 23 of 23 known hours is 100 %, not 95.8 %; B missed hour 10; C
    // counts from noon on.
    for (const expected& e :
         {expected{"10.0.0.1", 23 * h, 23 * h}, expected{"10.0.0.2", 22 * h, 23 * h},
          expected{"10.0.0.3", 12 * h, 12 * h}}) {
        std::vector<uptime_window> up = server_uptime(*db_, g, id_of(e.ip), first_seen(e.ip));
        ASSERT_EQ(up.size(), 5u);
        EXPECT_EQ(up[0].name, "24h");
        EXPECT_EQ(up[0].to, day0 + 86400);
        EXPECT_EQ(std::tie(up[0].listed_s, up[0].observed_s), std::tie(e.listed, e.observed))
            << e.ip;
        // The day in the windows of days.
        EXPECT_EQ(up[2].name, "30d");
        EXPECT_EQ(std::tie(up[2].listed_s, up[2].observed_s), std::tie(e.listed, e.observed))
            << e.ip;
    }

    // B's day: 4 players over its hours to noon (0-4, 6-9, 11), 8 after.
    std::vector<server_rollup_row> b = server_rollups(
        *db_, g, id_of("10.0.0.2"), first_seen("10.0.0.2"), rollup_day, day0, day0 + 86400);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].player_seconds, 10 * h * 4 + 12 * h * 8);
    EXPECT_EQ(b[0].players_min, 4);
    EXPECT_EQ(b[0].players_max, 8);
    // Its hours: the outage hour is left out, hour 10 known and not listed.
    std::vector<server_rollup_row> hours = server_rollups(
        *db_, g, id_of("10.0.0.2"), first_seen("10.0.0.2"), rollup_hour, day0, day0 + 86400);
    ASSERT_EQ(hours.size(), 23u);
    EXPECT_EQ(hours[5].start, day0 + 6 * h);
    EXPECT_FALSE(hours[9].listed());
    EXPECT_EQ(hours[9].observed_s, h);
    EXPECT_EQ(hours[11].player_seconds, 8 * h);

    // Records: the spike of one list is none, the game's is the 12 of two
    // lists in a row from noon on (2 + 8 + 2), B's its 8.
    EXPECT_EQ(stored_record(*db_, g, 0).players, 12);
    EXPECT_EQ(stored_record(*db_, g, 0).time, day0 + 12 * h);
    EXPECT_EQ(stored_record(*db_, g, id_of("10.0.0.1")).players, 2);
    EXPECT_EQ(stored_record(*db_, g, id_of("10.0.0.1")).time, day0);
    EXPECT_EQ(stored_record(*db_, g, id_of("10.0.0.2")).players, 8);
    EXPECT_EQ(stored_record(*db_, g, id_of("10.0.0.2")).time, day0 + 12 * h);
    // A's hour of the spike keeps its peak as it was listed.
    EXPECT_EQ(count("SELECT players_max FROM server_rollups WHERE span = 3600 AND start = " +
                    std::to_string(day0 + 15 * h) +
                    " AND server_id = " + std::to_string(id_of("10.0.0.1"))),
              250);

    // Rank on the day by players over known time: B (136 player-hours in
    // 23 known hours), A (2 a second over 23 hours and 248 more for the
    // 300 s of the spike), C (2 over its 12).
    std::vector<rank_row> ranks = game_ranks(*db_, g, 0, 1, 10);
    ASSERT_EQ(ranks.size(), 3u);
    EXPECT_EQ(ranks[0].server_id, id_of("10.0.0.2"));
    EXPECT_EQ(ranks[0].player_seconds, 136 * h);
    EXPECT_EQ(ranks[0].observed_s, 23 * h);
    EXPECT_EQ(ranks[1].server_id, id_of("10.0.0.1"));
    EXPECT_EQ(ranks[1].player_seconds, 2 * 23 * h + 248 * 300);
    EXPECT_EQ(ranks[2].server_id, id_of("10.0.0.3"));
    EXPECT_EQ(ranks[2].rank, 3);
    EXPECT_EQ(ranks[2].observed_s, 12 * h);
    std::vector<rank_row> c = server_ranks(*db_, id_of("10.0.0.3"), day0, day0 + 86400);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].rank, 3);

    // Map shares of the day, by player-seconds: B's map1, A's map0 (17.5
    // known hours and the spike), C's map2, A's DM-Rankin (5.5 hours).
    std::vector<map_share> maps = map_shares(*db_, g, rollup_day, day0, day0 + 86400);
    ASSERT_EQ(maps.size(), 4u);
    EXPECT_EQ(maps[0].map, "map1");
    EXPECT_EQ(maps[0].listed_s, 22 * h);
    EXPECT_EQ(maps[0].player_seconds, 136 * h);
    EXPECT_EQ(maps[1].map, "map0");
    EXPECT_EQ(maps[1].listed_s, 17 * h + 1800);
    EXPECT_EQ(maps[1].player_seconds, 2 * (17 * h + 1800) + 248 * 300);
    EXPECT_EQ(maps[2].map, "map2");
    EXPECT_EQ(maps[3].map, "DM-Rankin");
    EXPECT_EQ(maps[3].listed_s, 5 * h + 1800);
    // The same from the hours.
    std::vector<map_share> by_hours = map_shares(*db_, g, rollup_hour, day0, day0 + 86400);
    ASSERT_EQ(by_hours.size(), 4u);
    EXPECT_EQ(by_hours[1].player_seconds, maps[1].player_seconds);

    // After a restart the same rows are made at once from what is stored.
    const rows_t made = all_rollups();
    db_->execute(
        "DELETE FROM server_rollups; DELETE FROM rollup_periods; DELETE FROM server_ranks; "
        "DELETE FROM player_records; DELETE FROM map_rollups");
    st_ = std::make_unique<store>(*db_, settings_);
    st_->prepare(masters, games);
    EXPECT_EQ(st_->roll_up(day0 + 86400 + 1800, 10), 10);
    st_ = std::make_unique<store>(*db_, settings_);
    st_->prepare(masters, games);
    EXPECT_EQ(st_->roll_up(day0 + 86400 + 1800, 100), 14);
    EXPECT_EQ(st_->roll_up(day0 + 86400 + 1800, 100), 0);
    EXPECT_EQ(all_rollups(), made);
}

TEST_P(rollups_db, retention_keeps_hours_and_days_apart) {
    record_the_day(false);
    st_->roll_up(day0 + 86400 + 1800, 100);
    settings_.keep_hourly_days = 1;
    settings_.keep_daily_days = 0;
    st_ = std::make_unique<store>(*db_, settings_);
    st_->prepare(masters, games);
    // A day and twelve hours later: the hours of the first half go, the
    // day stays.
    st_->apply_retention(day0 + 86400 + 12 * h);
    EXPECT_EQ(count("SELECT MIN(start) FROM rollup_periods WHERE span = 3600"), day0 + 12 * h);
    EXPECT_EQ(count("SELECT MIN(start) FROM server_rollups WHERE span = 3600"), day0 + 12 * h);
    EXPECT_EQ(count("SELECT COUNT(*) FROM server_rollups WHERE span = 86400"), 3);
}

}  // namespace
}  // namespace tarnpoll::watch
