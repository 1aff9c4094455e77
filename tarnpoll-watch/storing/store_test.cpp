// The recorder's store on SQLite and PostgreSQL: what a cycle writes, what
// it does not, and what a restart, a failed transaction and the retention
// leave.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "recording/cycle.h"
#include "storing/outbox.h"
#include "storing/store.h"
#include "testing/fake_source.h"
#include "testing/test_databases.h"

namespace tarnpoll::watch {
namespace {

const std::vector<std::string> masters = {"m1", "m2"};
const std::vector<std::string> games = {"UT2004", "Q3"};

class store_test : public both_databases {
  protected:
    void SetUp() override {
        both_databases::SetUp();
        if (IsSkipped()) return;
        make_store();
    }
    void make_store() {
        st_ = std::make_unique<store>(*db_, settings_);
        st_->prepare(masters, games);
    }
    // One cycle at time now on the fake source; its events.
    std::vector<event> cycle(
        std::int64_t at, const std::function<bool()>& abandon = [] { return false; }) {
        cycle_clock clock{[at] { return static_cast<double>(at); }, [] { return 0.0; }};
        cycle_result r = run_cycle(
            source_, masters, health_, games, "", 60, clock, [] { return false; }, merged_);
        return st_->write_cycle(r, masters, abandon);
    }
    std::vector<std::string> types(const std::vector<event>& events) {
        std::vector<std::string> out;
        for (const event& e : events)
            out.push_back(e.type + " " + e.ip + (e.field.empty() ? "" : " " + e.field));
        return out;
    }
    std::int64_t rows(const char* table) {
        return count(std::string("SELECT COUNT(*) FROM ") + table);
    }

    store_settings settings_;
    std::vector<bool> merged_;
    fake_source source_;
    std::vector<master_health> health_;
    std::unique_ptr<store> st_;
};
TARNPOLL_BOTH_DATABASES(store_test);

TEST_P(store_test, a_cycle_writes_totals_and_only_the_states_that_changed) {
    source_.set("m1", "UT2004", {numbered_servers(100)});
    source_.set("m1", "Q3", {numbered_servers(3)});
    // The first list of a game starts the record: no appearances.
    EXPECT_TRUE(cycle(1000).empty());
    EXPECT_EQ(rows("servers"), 103);
    EXPECT_EQ(rows("server_states"), 103);
    EXPECT_EQ(count("SELECT servers FROM totals WHERE time = 1000 AND game_id = "
                    "(SELECT id FROM games WHERE name = 'UT2004')"),
              100);
    EXPECT_EQ(count("SELECT SUM(players) FROM totals WHERE time = 1000"),
              count("SELECT SUM(numplayers) FROM server_states"));

    // The same lists again: a cycle and its totals, nothing per server.
    EXPECT_TRUE(cycle(1060).empty());
    EXPECT_EQ(rows("server_states"), 103);
    EXPECT_EQ(rows("totals"), 4);

    // Ten servers change: the map of one, the host name of another, the
    // players of eight (no event); one new server.
    std::vector<test_server> next = numbered_servers(100);
    next[3].mapname = "CTF-Face";
    next[4].hostname = "renamed";
    for (int i = 10; i < 18; ++i) next[i].numplayers = 3;
    next.push_back(numbered_servers(101).back());
    source_.set("m1", "UT2004", {next});
    std::vector<event> events = cycle(1120);
    EXPECT_EQ(types(events), (std::vector<std::string>{"server_changed 10.0.0.4 mapname",
                                                       "server_changed 10.0.0.5 hostname",
                                                       "server_appeared 10.0.0.101"}));
    EXPECT_EQ(events[0].old_value, "map3");
    EXPECT_EQ(events[0].new_value, "CTF-Face");
    // New states for the changed servers, the old ones ended at this cycle.
    EXPECT_EQ(rows("server_states"), 103 + 10 + 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM server_states WHERE until = 1120"), 10);
    EXPECT_EQ(count("SELECT COUNT(*) FROM server_states WHERE until IS NULL"), 104);
    EXPECT_EQ(count("SELECT COUNT(*) FROM current_states WHERE until IS NULL"), 104);
    // Stored once each: a map name of many servers; a profile for each
    // combination of fields (Q3's three are UT2004's first three), none
    // for a change of players: 100, then the new map, the new name and
    // the new server.
    EXPECT_EQ(count("SELECT COUNT(*) FROM texts WHERE bytes = " +
                    std::string(GetParam() == database::dialect::sqlite ? "X'6D617030'"
                                                                        : "'map0'::bytea")),
              1);
    EXPECT_EQ(rows("profiles"), 100 + 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cycles WHERE result = 'ok'"), 3);
}

TEST_P(store_test, a_server_vanishes_after_gone_after_complete_lists_and_comes_back) {
    source_.set("m1", "UT2004", {numbered_servers(5)});
    source_.set("m1", "Q3", {});
    cycle(1000);
    std::vector<test_server> fewer = numbered_servers(4);
    source_.set("m1", "UT2004", {fewer});
    EXPECT_TRUE(cycle(1060).empty());
    // A truncated list does not count as a miss.
    source_.set("m1", "UT2004", {fewer, list_end::truncated});
    EXPECT_TRUE(cycle(1120).empty());
    source_.set("m1", "UT2004", {fewer});
    EXPECT_TRUE(cycle(1180).empty());
    EXPECT_EQ(count("SELECT missed FROM servers WHERE ip = '10.0.0.5'"), 2);
    EXPECT_EQ(count("SELECT last_seen FROM servers WHERE ip = '10.0.0.5'"), 1000);
    std::vector<event> events = cycle(1240);
    ASSERT_EQ(types(events), std::vector<std::string>{"server_vanished 10.0.0.5"});
    EXPECT_EQ(events[0].last_seen, 1000);
    EXPECT_EQ(count("SELECT gone FROM servers WHERE ip = '10.0.0.5'"), 1);
    EXPECT_EQ(count("SELECT until FROM server_states st JOIN servers s ON s.id = st.server_id "
                    "WHERE s.ip = '10.0.0.5'"),
              1000);

    source_.set("m1", "UT2004", {numbered_servers(5)});
    EXPECT_EQ(types(cycle(1300)), std::vector<std::string>{"server_appeared 10.0.0.5"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM servers"), 5);
    EXPECT_EQ(count("SELECT COUNT(*) FROM server_states st JOIN servers s ON s.id = "
                    "st.server_id WHERE s.ip = '10.0.0.5'"),
              2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM servers WHERE gone = 0 AND missed = 0 AND last_seen "
                    "IS NULL"),
              5);
}

TEST_P(store_test, an_outage_is_no_zero_and_opens_and_ends_an_outage_of_its_master) {
    source_.set("m1", "UT2004", {numbered_servers(5)});
    source_.set("m2", "UT2004", {numbered_servers(5)});
    source_.set("m1", "Q3", {numbered_servers(2)});
    source_.set("m2", "Q3", {numbered_servers(2)});
    cycle(1000);
    source_.fail("m1", "Connection refused");
    source_.fail("m2", "connection lost, no reply received");
    std::vector<event> events = cycle(1060);
    ASSERT_EQ(types(events),
              (std::vector<std::string>{"master_down 127.0.0.1", "master_down 127.0.0.1"}));
    EXPECT_EQ(events[0].master, "m1");
    EXPECT_EQ(events[0].error, "Connection refused");
    EXPECT_EQ(events[0].game, "UT2004");
    EXPECT_EQ(count("SELECT COUNT(*) FROM totals WHERE time = 1060 AND outcome = 'error' AND "
                    "servers IS NULL AND players IS NULL AND error = 'connection lost, no reply "
                    "received'"),
              2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cycles WHERE result = 'failed'"), 1);
    // Not a miss of any server.
    EXPECT_EQ(count("SELECT SUM(missed) FROM servers"), 0);
    EXPECT_EQ(rows("outages"), 2);

    // Their rest of one interval is over: both are asked and fail again.
    cycle(1120);
    EXPECT_EQ(count("SELECT failures FROM outages o JOIN masters m ON m.id = o.master_id WHERE "
                    "m.address = 'm1'"),
              2);
    source_.heal("m1");
    source_.heal("m2");
    health_.assign(2, master_health{});
    events = cycle(1180);
    ASSERT_EQ(types(events), std::vector<std::string>{"master_up 127.0.0.1"});
    EXPECT_EQ(events[0].down_since, 1060);
    EXPECT_EQ(events[0].failures, 2);
    EXPECT_EQ(count("SELECT ended FROM outages o JOIN masters m ON m.id = o.master_id WHERE "
                    "m.address = 'm1'"),
              1180);
    EXPECT_EQ(count("SELECT COUNT(*) FROM outages WHERE ended IS NULL"), 1);
}

TEST_P(store_test, a_restart_goes_on_from_the_database_without_duplicates) {
    std::vector<test_server> list = numbered_servers(50);
    list[7].hostname = std::string("zero\0byte \xe9\xff", 12);
    source_.set("m1", "UT2004", {list});
    source_.set("m1", "Q3", {numbered_servers(1)});
    cycle(1000);
    list.pop_back();
    source_.set("m1", "UT2004", {list});
    cycle(1060);

    db_ = reopen();
    make_store();
    EXPECT_EQ(st_->last_cycle_time(), 1060);
    EXPECT_EQ(st_->known_servers(), 51u);
    // The same list: nothing new per server, and the miss counts on.
    EXPECT_TRUE(cycle(1120).empty());
    EXPECT_EQ(types(cycle(1180)), std::vector<std::string>{"server_vanished 10.0.0.50"});
    EXPECT_EQ(rows("server_states"), 51);
    EXPECT_EQ(count("SELECT gone FROM servers WHERE ip = '10.0.0.50'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM (SELECT game_id, time FROM totals GROUP BY game_id, "
                    "time HAVING COUNT(*) > 1) d"),
              0);
}

TEST_P(store_test, a_cycle_given_up_leaves_the_database_and_the_memory_as_before) {
    source_.set("m1", "UT2004", {numbered_servers(5000)});
    source_.set("m1", "Q3", {});
    cycle(1000);
    source_.set("m1", "UT2004", {numbered_servers(5000, 1)});
    EXPECT_THROW(cycle(1060, [] { return true; }), cycle_abandoned);
    EXPECT_EQ(rows("cycles"), 1);
    EXPECT_EQ(rows("server_states"), 5000);
    // The next cycle writes what the given-up one would have.
    std::vector<event> events = cycle(1120);
    EXPECT_EQ(events.size(), 5000u);  // every map changed
    EXPECT_EQ(rows("server_states"), 10000);
    EXPECT_EQ(count("SELECT COUNT(*) FROM server_states WHERE until = 1120"), 5000);
}

TEST_P(store_test, rollups_sum_complete_lists_and_count_the_others) {
    source_.set("m1", "Q3", {numbered_servers(2)});
    source_.set("m1", "UT2004", {numbered_servers(10)});
    cycle(7200);
    source_.set("m1", "UT2004", {numbered_servers(20)});
    cycle(7260);
    source_.set("m1", "UT2004", {{}, list_end::complete, "Connection refused"});
    cycle(7320);
    source_.set("m1", "UT2004", {numbered_servers(15)});
    cycle(10800);  // the next hour
    const std::string ut = "(SELECT id FROM games WHERE name = 'UT2004')";
    EXPECT_EQ(
        count("SELECT cycles FROM rollups WHERE span = 3600 AND start = 7200 AND game_id = " + ut),
        2);
    EXPECT_EQ(
        count("SELECT missing FROM rollups WHERE span = 3600 AND start = 7200 AND game_id = " + ut),
        1);
    EXPECT_EQ(
        count("SELECT servers_sum FROM rollups WHERE span = 3600 AND start = 7200 AND game_id = " +
              ut),
        30);
    EXPECT_EQ(
        count("SELECT servers_min FROM rollups WHERE span = 3600 AND start = 7200 AND game_id = " +
              ut),
        10);
    EXPECT_EQ(
        count("SELECT servers_max FROM rollups WHERE span = 86400 AND start = 0 AND game_id = " +
              ut),
        20);
    EXPECT_EQ(
        count("SELECT cycles FROM rollups WHERE span = 86400 AND start = 0 AND game_id = " + ut),
        3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM rollups WHERE span = 3600"), 4);
}

TEST_P(store_test, retention_drops_old_states_gone_servers_and_totals) {
    // Days, not hours: states that ended thirty and two hours ago stay,
    // those that ended three days ago go (SQLite by the rows before a
    // cycle's mark; PostgreSQL by whole days).
    settings_.keep_raw_days = 2;
    settings_.keep_totals_days = 3;
    settings_.gone_after = 1;
    make_store();
    const std::int64_t day = 86400;
    source_.set("m1", "UT2004", {numbered_servers(10)});
    source_.set("m1", "Q3", {});
    cycle(10 * day);
    source_.set("m1", "UT2004", {numbered_servers(8, 1)});  // 2 gone, 8 changed
    cycle(10 * day + 60);
    source_.set("m1", "UT2004", {numbered_servers(8, 2)});
    cycle(12 * day - 6 * 3600);
    source_.set("m1", "UT2004", {numbered_servers(8, 3)});
    cycle(13 * day - 2 * 3600);
    cycle(13 * day);
    EXPECT_EQ(rows("state_history"), 10 + 8 + 8);
    st_->apply_retention(13 * day + 61);
    EXPECT_EQ(rows("state_history"), 8 + 8);
    EXPECT_EQ(count("SELECT MIN(until) FROM state_history"), 12 * day - 6 * 3600);
    EXPECT_EQ(rows("server_states"), 16 + 8);
    EXPECT_EQ(rows("servers"), 8);  // the two that went for good
    EXPECT_EQ(rows("totals"), 6);   // the three cycles of the last three days
    EXPECT_EQ(rows("cycles"), 3);
    EXPECT_EQ(rows("rollups"), 16);  // rollups stay: 2 games, 4 hours and 4 days
    // Gone for good: a server back after it appears as new.
    source_.set("m1", "UT2004", {numbered_servers(10, 3)});
    EXPECT_EQ(cycle(13 * day + 200).size(), 2u);
    EXPECT_EQ(rows("servers"), 10);
}

TEST_P(store_test, a_server_back_after_one_miss_starts_its_count_of_misses_again) {
    settings_.gone_after = 2;
    make_store();
    source_.set("m1", "Q3", {});
    std::vector<test_server> all = numbered_servers(3), fewer = numbered_servers(2);
    const std::vector<std::vector<test_server>*> lists = {&all, &fewer, &all, &fewer};
    std::int64_t t = 1000;
    for (std::vector<test_server>* list : lists) {
        source_.set("m1", "UT2004", {*list});
        EXPECT_TRUE(cycle(t += 60).empty()) << "at " << t;
    }
    EXPECT_EQ(count("SELECT missed FROM servers WHERE ip = '10.0.0.3'"), 1);
    // Also after a restart, from what the database holds.
    db_ = reopen();
    make_store();
    EXPECT_EQ(types(cycle(t += 60)), std::vector<std::string>{"server_vanished 10.0.0.3"});
}

TEST_P(store_test, a_server_named_twice_in_a_list_counts_once) {
    std::vector<test_server> list = numbered_servers(3);
    list.push_back(list[1]);
    list.back().mapname = "other";
    source_.set("m1", "UT2004", {list});
    source_.set("m1", "Q3", {});
    cycle(1000);
    cycle(1060);
    EXPECT_EQ(rows("servers"), 3);
    EXPECT_EQ(rows("server_states"), 3);
}

TEST_P(store_test, players_events_on_crossing_the_threshold) {
    settings_.players_above = 5;
    make_store();
    std::vector<test_server> list = numbered_servers(2);
    list[0].numplayers = 5;
    list[1].numplayers = 9;
    source_.set("m1", "UT2004", {list});
    source_.set("m1", "Q3", {});
    cycle(1000);
    list[0].numplayers = 6;
    list[1].numplayers = 2;
    source_.set("m1", "UT2004", {list});
    std::vector<event> events = cycle(1060);
    ASSERT_EQ(types(events),
              (std::vector<std::string>{"players_above 10.0.0.1", "players_below 10.0.0.2"}));
    EXPECT_EQ(events[0].threshold, 5);
}

// Three complete but empty lists of a game that had 40 servers: stored as
// they came, but no server is taken for gone; one event says so. Only once
// the short list has lasted suspect_cycles is it the truth.
TEST_P(store_test, a_list_far_shorter_than_the_last_trusted_one_is_suspect) {
    settings_.suspect_cycles = 5;
    make_store();
    const std::string ut = "(SELECT id FROM games WHERE name = 'UT2004')";
    source_.set("m1", "UT2004", {numbered_servers(40)});
    source_.set("m1", "Q3", {numbered_servers(3)});
    cycle(1000);
    source_.set("m1", "UT2004", {numbered_servers(0)});
    std::vector<std::string> seen;
    for (std::int64_t t : {1060, 1120}) {
        for (const std::string& e : types(cycle(t))) seen.push_back(e);
    }
    // A restart in the middle keeps the count of the run.
    db_ = reopen();
    make_store();
    for (const std::string& e : types(cycle(1180))) seen.push_back(e);
    EXPECT_EQ(seen, std::vector<std::string>{"list_suspect 127.0.0.1"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM totals WHERE outcome = 'suspect' AND servers = 0 AND "
                    "game_id = " +
                    ut),
              3);
    EXPECT_EQ(count("SELECT SUM(missed) FROM servers"), 0);
    EXPECT_EQ(count("SELECT last_listed FROM games WHERE id = " + ut), 1000);
    EXPECT_EQ(count("SELECT missing FROM rollups WHERE span = 3600 AND game_id = " + ut), 3);
    std::vector<event> first = outbox_after(*db_, 0, 10);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].servers, 0);
    EXPECT_EQ(first[0].expected, 40);
    EXPECT_EQ(first[0].master, "m1");

    // The fifth in a row is trusted: from then on the servers are missed,
    // and gone after gone_after lists.
    EXPECT_TRUE(cycle(1240).empty());
    EXPECT_TRUE(cycle(1300).empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM totals WHERE time = 1300 AND outcome = 'ok' AND "
                    "game_id = " +
                    ut),
              1);
    EXPECT_EQ(count("SELECT MIN(missed) FROM servers WHERE game_id = " + ut), 1);
    cycle(1360);
    EXPECT_EQ(cycle(1420).size(), 40u);

    // A list as long as half the trusted one is no suspect; a shorter one
    // after it starts a run of its own.
    source_.set("m1", "Q3", {numbered_servers(2)});
    EXPECT_TRUE(cycle(1480).empty());
    source_.set("m1", "Q3", {numbered_servers(0)});
    EXPECT_EQ(types(cycle(1540)), std::vector<std::string>{"list_suspect 127.0.0.1"});
}

// A cycle's events are in the outbox when, and only when, the cycle is:
// each with its id, read back as it was made, texts of any bytes included.
// The ids increase; PostgreSQL's sequence may skip the ids of a cycle that
// was rolled back.
TEST_P(store_test, events_go_into_the_outbox_in_the_cycle_transaction) {
    source_.set("m1", "UT2004", {numbered_servers(3)});
    source_.set("m1", "Q3", {});
    cycle(1000);
    std::vector<test_server> next = numbered_servers(4);
    next[0].hostname = std::string("zero\0byte \xe9\xff <b>", 16);
    next[1].mapname = "CTF-Face";
    source_.set("m1", "UT2004", {next});
    EXPECT_THROW(cycle(1060, [] { return true; }), cycle_abandoned);
    EXPECT_EQ(rows("outbox_events"), 0);
    std::vector<event> made = cycle(1120);
    ASSERT_EQ(made.size(), 3u);  // a host name, a map, a new server
    std::vector<event> stored = outbox_after(*db_, 0, 100);
    ASSERT_EQ(stored.size(), made.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(made[i].id, made[0].id + static_cast<std::int64_t>(i));
        std::string a, b;
        append_event_json(made[i], a);
        append_event_json(stored[i], b);
        EXPECT_EQ(a, b);
    }
    source_.fail("m1", "Connection refused");
    std::vector<event> down = cycle(1180);
    ASSERT_EQ(types(down),
              (std::vector<std::string>{"master_down 127.0.0.1", "master_down 127.0.0.1"}));
    EXPECT_GT(down[0].id, made.back().id);
    EXPECT_EQ(down[1].id, down[0].id + 1);
    EXPECT_EQ(outbox_after(*db_, made.back().id, 100).front().error, "Connection refused");

    // What every destination has taken goes; the newest one stays, so that
    // no id is given twice.
    open_cursor(*db_, "a", "events", "n1", 1200);
    db_->begin();
    cursor_row c = list_cursors(*db_).front();
    c.delivered_id = down[1].id;
    save_cursor(*db_, c, 1200);
    db_->commit();
    st_->apply_retention(1000000);
    EXPECT_EQ(rows("outbox_events"), 1);
    source_.heal("m1");
    health_.clear();
    EXPECT_GT(cycle(1240).front().id, down[1].id);
}

// Merged lists: the union of every master's, each master's part kept; one
// that fails makes the list partial, which counts no server as missed.
TEST_P(store_test, a_merged_list_without_one_of_its_masters_misses_nobody) {
    merged_ = {true, false};
    settings_.gone_after = 1;
    make_store();
    std::vector<test_server> a = numbered_servers(6);
    std::vector<test_server> b(a.begin() + 3, a.end());
    for (int i = 0; i < 4; ++i) b.push_back(numbered_servers(10)[6 + i]);
    source_.set("m1", "UT2004", {std::vector<test_server>(a.begin(), a.begin() + 4)});
    source_.set("m2", "UT2004", {b});
    source_.set("m1", "Q3", {});
    cycle(1000);
    const std::string ut = "(SELECT id FROM games WHERE name = 'UT2004')";
    EXPECT_EQ(count("SELECT servers FROM totals WHERE time = 1000 AND game_id = " + ut), 10);
    EXPECT_EQ(count("SELECT COUNT(*) FROM master_lists WHERE time = 1000 AND outcome = 'ok'"), 2);
    EXPECT_EQ(count("SELECT SUM(servers) FROM master_lists WHERE time = 1000"), 4 + 7);

    source_.fail("m2", "Connection refused");
    EXPECT_EQ(types(cycle(1060)), std::vector<std::string>{"master_down 127.0.0.1"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM totals WHERE time = 1060 AND outcome = 'partial' AND "
                    "game_id = " +
                    ut),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM servers WHERE gone = 1 OR missed > 0"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM master_lists WHERE time = 1060 AND outcome = 'error' "
                    "AND error = 'Connection refused'"),
              1);
    // Both gone: an outage of the game.
    source_.fail("m1", "Connection refused");
    health_.clear();
    cycle(1120);
    EXPECT_EQ(count("SELECT COUNT(*) FROM totals WHERE time = 1120 AND outcome = 'error' AND "
                    "game_id = " +
                    ut),
              1);
}

// PostgreSQL with several recorders: a cycle's outbox ids become visible in
// their order, so that a destination past the newest one never misses a
// smaller one committed later. Another recorder in the middle of its
// outbox write holds the cycle back until it commits.
TEST_P(store_test, outbox_ids_are_committed_in_their_order) {
    if (GetParam() != database::dialect::postgresql) GTEST_SKIP() << "SQLite: one recorder a file";
    source_.set("m1", "UT2004", {numbered_servers(3)});
    source_.set("m1", "Q3", {});
    cycle(1000);
    source_.set("m1", "UT2004", {numbered_servers(4)});
    std::unique_ptr<database> other = reopen();
    other->begin();
    other->execute("SELECT pg_advisory_xact_lock(4242424246)");
    std::vector<event> made;
    std::thread recorder([&] { made = cycle(1060); });
    // Long enough for a cycle that does not wait to have committed.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::unique_ptr<database> reader = reopen();
    std::int64_t seen = -1;
    reader->query(reader->prepare("SELECT COUNT(*) FROM outbox_events"), {},
                  [&](const row& r) { seen = r.integer(0); });
    other->commit();
    recorder.join();
    EXPECT_EQ(seen, 0);
    ASSERT_EQ(types(made), std::vector<std::string>{"server_appeared 10.0.0.4"});
    EXPECT_EQ(rows("outbox_events"), 1);
}

}  // namespace
}  // namespace tarnpoll::watch
