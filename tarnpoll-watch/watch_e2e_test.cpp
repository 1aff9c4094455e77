// tarnpoll-watch as a program, against the real tarnpoll-master: exit
// statuses, the stop signals, kill -9 at random instants on both
// databases, and the event command with hostile texts.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "storing/database.h"
#include "storing/schema.h"
#include "support/child_process.h"
#include "support/master_harness.h"
#include "support/test_platform.h"
#include "testing/pg_test_cluster.h"
#include "testing/test_databases.h"

namespace tarnpoll::watch {
namespace {

using tarnpoll::testing::master_process;

// A watcher started for one test, its standard error in a file.
struct watcher {
    explicit watcher(const std::vector<std::string>& args, const std::string& folder,
                     const std::string& log_name = "watch.err") {
        child_options o;
        o.argv = {TARNPOLL_WATCH_BINARY};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.working_directory = folder;
        o.stderr_path = folder + "/" + log_name;
        log = o.stderr_path;
        child = start_child(o, &out);
    }
    ~watcher() {
        stop_child(child, 2000);
        close_descriptor(out);
    }
    child_handle child;
    int out = -1;
    std::string log;
};

child_result run_watch(const std::vector<std::string>& args, const std::string& folder,
                       double timeout = 120, const std::string& name = "") {
    child_options o;
    o.argv = {TARNPOLL_WATCH_BINARY};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.working_directory = folder;
    o.stdout_path = folder + "/out" + name + ".txt";
    o.stderr_path = folder + "/err" + name + ".txt";
    o.timeout_seconds = timeout;
    return run_child(o);
}

std::int64_t count_rows(const std::string& target, const std::string& sql) {
    auto db = open_database(target);
    std::int64_t n = -1;
    db->query(db->prepare(sql), {}, [&](const row& r) { n = r.integer(0); });
    return n;
}

// Waits until sql gives at least n, up to seconds.
bool wait_for(const std::string& target, const std::string& sql, std::int64_t n, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        try {
            if (count_rows(target, sql) >= n) return true;
        } catch (const database_error&) {
            // Not created yet.
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

const std::string sample = std::string(TARNPOLL_SOURCE_DIR) + "/examples/servers.txt";

TEST(watch_program, once_records_a_cycle_and_says_how_it_went) {
    master_process master({"--port", "0", "--servers", sample});
    ASSERT_NE(master.port(), 0);
    std::string folder = test_folder();
    std::string db = folder + "/tarnpoll-watch.db";
    child_result r = run_watch(
        {"record", "--once", "--master", master.address(), "--games", "UT2004,Q3"}, folder);
    EXPECT_EQ(r.exit_status, 0) << read_file(folder + "/err.txt");
    std::int64_t servers = count_rows(db, "SELECT COUNT(*) FROM servers");
    EXPECT_GT(servers, 10);
    // Again: a second cycle, no second copy of anything.
    EXPECT_EQ(run_watch({"record", "--once", "--master", master.address(), "--games", "UT2004,Q3"},
                        folder)
                  .exit_status,
              0);
    EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM server_states"), servers);
    EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM cycles"), 2);

    EXPECT_EQ(run_watch({"status"}, folder).exit_status, 0);
    std::string status = read_file(folder + "/out.txt");
    EXPECT_NE(status.find("games        2: Q3"), std::string::npos) << status;
    EXPECT_NE(status.find("last cycle"), std::string::npos) << status;

    // No master answers: the cycle is stored as an outage, and says so.
    std::string port = std::to_string(tarnpoll::unused_port());
    r = run_watch({"record", "--once", "--master", "127.0.0.1:" + port, "--games", "UT2004,Q3"},
                  folder);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(count_rows(db,
                         "SELECT COUNT(*) FROM totals WHERE outcome = 'error' AND servers IS NULL "
                         "AND error = 'Connection refused'"),
              2);

    struct {
        std::vector<std::string> args;
        int status;
        std::string says;
    } failures[] = {
        {{"record", "--games", "UT2004", "--evry", "5"}, 2, "unknown option '--evry'"},
        {{"record", "--games", "NoSuchGame", "--once"}, 2, "unknown game 'NoSuchGame'"},
        {{"record", "--games", "UT2004", "--filter", "contry=DE"}, 2, "'contry=DE'"},
        {{"record", "--games", "UT2004", "--every", "0"}, 2, "every must be a number from 1"},
        {{"record", "--games", "UT2004", "--config", "/nonexistent.conf"}, 2, "cannot read"},
        {{"record", "--once", "--games", "UT2004", "--db", "/nonexistent/folder/w.db"},
         3,
         "cannot use the database"},
        // status makes no database, and says where the service's is named.
        {{"status", "--db", folder + "/missing.db"},
         3,
         "tarnpoll-watch: no database " + folder +
             "/missing.db (read no configuration file); for the service's: tarnpoll-watch "
             "status --config /etc/tarnpoll-watch.conf\n"},
    };
    for (const auto& f : failures) {
        r = run_watch(f.args, folder);
        EXPECT_EQ(r.exit_status, f.status) << f.says;
        std::string err = read_file(folder + "/err.txt");
        EXPECT_NE(err.find(f.says), std::string::npos) << err;
    }
}

TEST(watch_program, a_configuration_file_and_the_command_line_over_it) {
    master_process master({"--port", "0", "--servers", sample});
    std::string folder = test_folder();
    {
        std::ofstream conf(folder + "/watch.conf");
        conf << "# a test\nmaster = 127.0.0.1:" << tarnpoll::unused_port() << "\ngames = UT2004\n"
             << "db = " << folder << "/from-file.db\nevery = 5\n";
    }
    // The file's master refuses; the command line's wins over it.
    child_result r = run_watch(
        {"record", "--config", folder + "/watch.conf", "--once", "--master", master.address()},
        folder);
    EXPECT_EQ(r.exit_status, 0) << read_file(folder + "/err.txt");
    EXPECT_EQ(count_rows(folder + "/from-file.db", "SELECT COUNT(*) FROM masters"), 1);
    EXPECT_EQ(count_rows(folder + "/from-file.db", "SELECT COUNT(*) FROM games"), 1);

    // status says which file it read, first; and what the file names when
    // it is not there.
    r = run_watch({"status", "--config", folder + "/watch.conf"}, folder);
    EXPECT_EQ(r.exit_status, 0) << read_file(folder + "/err.txt");
    EXPECT_TRUE(
        read_file(folder + "/out.txt").starts_with("config       " + folder + "/watch.conf\n"))
        << read_file(folder + "/out.txt");
    std::filesystem::remove(folder + "/from-file.db");
    r = run_watch({"status", "--config", folder + "/watch.conf"}, folder);
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_EQ(read_file(folder + "/err.txt"), "tarnpoll-watch: no database " + folder +
                                                  "/from-file.db (the db of " + folder +
                                                  "/watch.conf)\n");
    EXPECT_FALSE(std::filesystem::exists(folder + "/from-file.db"));
}

TEST(watch_program, a_stop_signal_ends_it_after_the_cycle_and_a_second_one_at_once) {
    // Each reply takes 1.5 s: a cycle of two games takes 3 s.
    master_process master({"--port", "0", "--servers", sample, "--delay-ms", "1500"});
    std::string folder = test_folder();
    std::string db = folder + "/tarnpoll-watch.db";
    {
        watcher w({"record", "--master", master.address(), "--games", "UT2004,Q3", "--every", "1"},
                  folder);
        ASSERT_TRUE(wait_for(db, "SELECT COUNT(*) FROM cycles", 1, 60));
        // In the middle of the second cycle.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        signal_child(w.child, SIGTERM);
        child_result r;
        ASSERT_TRUE(wait_child(w.child, r, 20000));
        EXPECT_EQ(r.exit_status, 0) << read_file(w.log);
        // The cycle it was in was finished and stored.
        EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM cycles"), 2) << read_file(w.log);
    }
    {
        watcher w({"record", "--master", master.address(), "--games", "UT2004,Q3", "--every", "1"},
                  folder);
        ASSERT_TRUE(wait_for(db, "SELECT COUNT(*) FROM cycles", 3, 60));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        signal_child(w.child, SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        signal_child(w.child, SIGINT);
        auto t0 = std::chrono::steady_clock::now();
        child_result r;
        ASSERT_TRUE(wait_child(w.child, r, 20000));
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_LT(took, 1.4) << "the second signal did not end the wait for the reply";
        EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM cycles"), 3) << read_file(w.log);
        EXPECT_NE(read_file(w.log).find("stopped at once"), std::string::npos);
    }
}

// kill -9 at random instants of cycles that write thousands of rows; after
// each, the database is whole: every cycle with all its totals, every
// server with its newest state, no server with two open states.
class watch_kill : public both_databases {};
TARNPOLL_BOTH_DATABASES(watch_kill);

void expect_whole(const std::string& target, bool sqlite, const std::string& when,
                  bool one_game = true) {
    auto db = open_database(target);
    auto one = [&](const char* sql) {
        std::int64_t n = -1;
        db->query(db->prepare(sql), {}, [&](const row& r) { n = r.integer(0); });
        return n;
    };
    if (sqlite) {
        std::string check;
        db->query(db->prepare("PRAGMA integrity_check"), {},
                  [&](const row& r) { check = std::string(r.bytes(0)); });
        EXPECT_EQ(check, "ok") << when;
    }
    EXPECT_EQ(one("SELECT COUNT(*) FROM cycles c WHERE c.games != (SELECT COUNT(*) FROM totals t "
                  "WHERE t.cycle_id = c.id)"),
              0)
        << when;
    // Every server's state, every ended state's profile, every profile's
    // texts are there; on SQLite every server's newest ended state too.
    EXPECT_EQ(one("SELECT COUNT(*) FROM servers s LEFT JOIN profiles p ON p.id = s.profile_id "
                  "WHERE p.id IS NULL"),
              0)
        << when;
    EXPECT_EQ(one("SELECT COUNT(*) FROM state_history h LEFT JOIN profiles p ON p.id = "
                  "h.profile_id WHERE p.id IS NULL"),
              0)
        << when;
    EXPECT_EQ(one("SELECT COUNT(*) FROM profiles p LEFT JOIN texts t ON t.id = p.hostname "
                  "LEFT JOIN texts m ON m.id = p.mapname WHERE t.id IS NULL OR m.id IS NULL"),
              0)
        << when;
    if (sqlite) {
        EXPECT_EQ(one("SELECT COUNT(*) FROM servers s LEFT JOIN state_history h ON h.id = "
                      "s.history_head WHERE s.history_head IS NOT NULL AND h.id IS NULL"),
                  0)
            << when;
    }
    // The newest cycle's count is the servers present (gone after one miss).
    if (!one_game) return;
    EXPECT_EQ(one("SELECT COUNT(*) FROM servers WHERE gone = 0"),
              one("SELECT COALESCE((SELECT servers FROM totals ORDER BY time DESC LIMIT 1), 0)"))
        << when;
}

TEST_P(watch_kill, kill_9_at_any_instant_leaves_the_last_whole_cycle) {
    std::string folder = test_folder();
    std::mt19937 random(::testing::UnitTest::GetInstance()->random_seed());
    bool sqlite = GetParam() == database::dialect::sqlite;
    migrate(*db_);
    int kills = 0;
    for (int round = 0; round < 6; ++round) {
        // A longer generated list begins with every shorter one: each
        // round's list makes thousands of servers appear or go (no list is
        // held as suspect, however much shorter).
        int n = std::uniform_int_distribution<int>(3000, 30000)(random);
        master_process master({"--port", "0", "--generate", std::to_string(n)});
        ASSERT_NE(master.port(), 0);
        std::int64_t before = count_rows(target_, "SELECT COALESCE(MAX(id), 0) FROM cycles");
        watcher w({"record", "--master", master.address(), "--games", "UT2004", "--every", "1",
                   "--gone-after", "1", "--suspect-share", "0", "--db", target_},
                  folder);
        // Somewhere in the first or second cycle.
        int ms = std::uniform_int_distribution<int>(200, 2500)(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        signal_child(w.child, SIGKILL);
        child_result r;
        ASSERT_TRUE(wait_child(w.child, r, 10000));
        kills += r.signal == SIGKILL;
        expect_whole(target_, sqlite,
                     "round " + std::to_string(round) + ", " + std::to_string(n) +
                         " servers, killed after " + std::to_string(ms) +
                         " ms (cycles before: " + std::to_string(before) + ")");
    }
    EXPECT_GT(kills, 0);
    // And it goes on from there.
    master_process master({"--port", "0", "--generate", "4000"});
    EXPECT_EQ(run_watch({"record", "--once", "--master", master.address(), "--games", "UT2004",
                         "--gone-after", "1", "--suspect-share", "0", "--db", target_},
                        folder)
                  .exit_status,
              0)
        << read_file(folder + "/err.txt");
    expect_whole(target_, sqlite, "after a clean cycle");
    EXPECT_EQ(count_rows(target_, "SELECT COUNT(*) FROM servers WHERE gone = 0"), 4000);
}

TEST(watch_program, the_event_command_gets_hostile_texts_as_values_only) {
    std::string folder = test_folder();
    const std::string hostile = "$(touch pwned) `touch pwned2`; \"'x' #IP & | > y";
    {
        std::ofstream a(folder + "/a.txt");
        a << "192.0.2.1 7777 7778 UT2004 0 16 0 0 DE DM-A dm - DM first\n";
        std::ofstream b(folder + "/b.txt");
        b << "192.0.2.1 7777 7778 UT2004 0 16 0 0 DE DM-B dm - DM first\n"
          << "192.0.2.66 7707 7708 UT2004 9 16 0 0 DE DM-A dm - DM " << hostile << "\n";
    }
    std::string command =
        "printf '%s|%s|%s\\n' \"$TARNPOLL_EVENT\" \"$TARNPOLL_HOSTNAME\" \"$TARNPOLL_NEW\" "
        ">> hook.txt; touch marker-#IP-#PORT";
    for (const char* list : {"a.txt", "b.txt"}) {
        master_process master({"--port", "0", "--servers", folder + "/" + list});
        child_result r =
            run_watch({"record", "--once", "--master", master.address(), "--games", "UT2004",
                       "--events", "events.jsonl", "--on-event", command, "--players-above", "5"},
                      folder);
        ASSERT_EQ(r.exit_status, 0) << read_file(folder + "/err.txt");
    }
    EXPECT_FALSE(file_exists(folder + "/pwned"));
    EXPECT_FALSE(file_exists(folder + "/pwned2"));
    EXPECT_FALSE(file_exists(folder + "/y"));
    EXPECT_TRUE(file_exists(folder + "/marker-192.0.2.66-7707"));
    EXPECT_TRUE(file_exists(folder + "/marker-192.0.2.1-7777"));
    std::string hook = read_file(folder + "/hook.txt");
    EXPECT_NE(hook.find("server_changed|first|DM-B\n"), std::string::npos) << hook;
    EXPECT_NE(hook.find("server_appeared|" + hostile + "|\n"), std::string::npos) << hook;
    EXPECT_NE(hook.find("players_above|" + hostile + "|\n"), std::string::npos) << hook;
    std::string events = read_file(folder + "/events.jsonl");
    EXPECT_NE(events.find("\"event\":\"server_appeared\""), std::string::npos) << events;
    EXPECT_NE(events.find("\"hostname\":\"$(touch pwned) `touch pwned2`; \\\"'x' #IP & | > y\""),
              std::string::npos)
        << events;
}

// Two masters that know different servers of a game: merged, the game has
// them all, and each master's count is kept; as alternatives only the
// first one's.
TEST(watch_program, merged_masters_give_the_union_of_their_lists) {
    std::string folder = test_folder();
    {
        std::ofstream a(folder + "/a.txt");
        std::ofstream b(folder + "/b.txt");
        for (int i = 1; i <= 6; ++i)
            a << "192.0.2." << i << " 7777 7778 UT2004 1 16 0 0 DE DM-A dm - DM a" << i << "\n";
        for (int i = 4; i <= 9; ++i)
            b << "192.0.2." << i << " 7777 7778 UT2004 2 16 0 0 DE DM-B dm - DM b" << i << "\n";
    }
    master_process a({"--port", "0", "--servers", folder + "/a.txt"});
    master_process b({"--port", "0", "--servers", folder + "/b.txt"});
    const std::string db = folder + "/tarnpoll-watch.db";
    child_result r = run_watch({"record", "--once", "--master", a.address(), "--master",
                                b.address(), "--games", "UT2004", "--master-mode", "merge"},
                               folder);
    ASSERT_EQ(r.exit_status, 0) << read_file(folder + "/err.txt");
    EXPECT_EQ(count_rows(db, "SELECT servers FROM totals"), 9);
    // A server both list is the first master's.
    EXPECT_EQ(count_rows(db,
                         "SELECT st.numplayers FROM server_states st JOIN servers s ON s.id = "
                         "st.server_id WHERE s.ip = '192.0.2.5'"),
              1);
    EXPECT_EQ(count_rows(db, "SELECT SUM(servers) FROM master_lists WHERE outcome = 'ok'"), 12);

    // The same masters as alternatives, per game: the first one answers.
    r = run_watch(
        {"record", "--once", "--master", a.address(), "--master", b.address(), "--games", "UT2004",
         "--master-mode", "merge,UT2004:fallback", "--gone-after", "1", "--suspect-share", "0"},
        folder);
    ASSERT_EQ(r.exit_status, 0) << read_file(folder + "/err.txt");
    EXPECT_EQ(count_rows(db, "SELECT servers FROM totals ORDER BY time DESC LIMIT 1"), 6);
    EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM servers WHERE gone = 1"), 3);
}

// A master that suddenly lists nothing, three times, with --gone-after 3:
// no server is taken for gone, the lists are kept as suspect, one event
// says so.
TEST(watch_program, three_empty_lists_in_a_row_are_suspect_not_the_truth) {
    std::string folder = test_folder();
    std::string empty = folder + "/empty.txt";
    { std::ofstream(empty) << "# nothing\n"; }
    const std::string db = folder + "/tarnpoll-watch.db";
    {
        master_process m({"--port", "0", "--servers", sample});
        ASSERT_EQ(
            run_watch({"record", "--once", "--master", m.address(), "--games", "UT2004"}, folder)
                .exit_status,
            0);
    }
    master_process m({"--port", "0", "--servers", empty});
    for (int i = 0; i < 3; ++i) {
        child_result r = run_watch({"record", "--once", "--master", m.address(), "--games",
                                    "UT2004", "--events", "events.jsonl"},
                                   folder);
        EXPECT_EQ(r.exit_status, 0) << read_file(folder + "/err.txt");
    }
    std::string events = read_file(folder + "/events.jsonl");
    EXPECT_EQ(events.find("server_vanished"), std::string::npos) << events;
    EXPECT_NE(events.find("\"event\":\"list_suspect\""), std::string::npos) << events;
    EXPECT_NE(events.find("\"servers\":0,\"expected\":40"), std::string::npos) << events;
    EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM servers WHERE gone = 0 AND missed = 0"), 40);
    EXPECT_EQ(
        count_rows(db, "SELECT COUNT(*) FROM totals WHERE outcome = 'suspect' AND servers = 0"), 3);
}

}  // namespace
}  // namespace tarnpoll::watch

namespace tarnpoll::watch {
namespace {

// The Unix time of a cycle's line in the log ("cycle 2027-01-02T09:48:45Z:
// 1 of 1 games complete, ..."), for those stored; the count of the lines
// that say a cycle was not stored in *lost.
std::vector<std::int64_t> stored_cycles(const std::string& log, int* lost) {
    std::vector<std::int64_t> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::size_t at = line.find("cycle ");
        if (at == std::string::npos || line.find(" games complete") == std::string::npos) continue;
        if (line.find("not stored") != std::string::npos) {
            ++*lost;
            continue;
        }
        std::tm t{};
        if (std::sscanf(line.c_str() + at + 6, "%d-%d-%dT%d:%d:%dZ", &t.tm_year, &t.tm_mon,
                        &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec) != 6) {
            continue;
        }
        t.tm_year -= 1900;
        t.tm_mon -= 1;
        out.push_back(static_cast<std::int64_t>(timegm(&t)));
    }
    return out;
}

std::string postgresql_database(std::string* skip) {
    return new_test_database(database::dialect::postgresql, skip);
}

TEST(watch_recorders, sqlite_takes_one_recorder_and_the_second_names_the_first) {
    master_process master({"--port", "0", "--servers", sample});
    std::string folder = test_folder();
    std::string db = folder + "/tarnpoll-watch.db";
    watcher first({"record", "--master", master.address(), "--games", "UT2004", "--every", "1"},
                  folder, "first.err");
    ASSERT_TRUE(wait_for(db, "SELECT COUNT(*) FROM cycles", 1, 60)) << read_file(first.log);
    // Other games, the same file: refused before anything is written.
    child_result r =
        run_watch({"record", "--once", "--master", master.address(), "--games", "Q3"}, folder);
    EXPECT_EQ(r.exit_status, 3);
    std::string err = read_file(folder + "/err.txt");
    EXPECT_NE(err.find("written by another recorder, pid " + std::to_string(first.child.pid)),
              std::string::npos)
        << err;
    EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM games WHERE name = 'Q3'"), 0);
    // Once the first has stopped, the second records.
    signal_child(first.child, SIGTERM);
    ASSERT_TRUE(wait_child(first.child, r, 20000));
    r = run_watch({"record", "--once", "--master", master.address(), "--games", "Q3"}, folder);
    EXPECT_EQ(r.exit_status, 0) << read_file(folder + "/err.txt");
}

TEST(watch_recorders, a_game_claimed_by_another_running_recorder_is_refused) {
    std::string skip;
    std::string target = postgresql_database(&skip);
    if (target.empty()) GTEST_SKIP() << skip;
    master_process master({"--port", "0", "--servers", sample});
    std::string folder = test_folder();
    watcher first({"record", "--master", master.address(), "--games", "UT2004,Q3", "--every", "1",
                   "--db", target},
                  folder, "first.err");
    ASSERT_TRUE(wait_for(target, "SELECT COUNT(*) FROM cycles", 1, 60)) << read_file(first.log);
    child_result r = run_watch(
        {"record", "--once", "--master", master.address(), "--games", "CoD4,Q3", "--db", target},
        folder);
    EXPECT_EQ(r.exit_status, 3);
    std::string err = read_file(folder + "/err.txt");
    EXPECT_NE(err.find("Q3 is recorded into this database by another recorder, pid " +
                       std::to_string(first.child.pid)),
              std::string::npos)
        << err;
    // Nothing of the refused run stays; a game of its own is recorded.
    EXPECT_EQ(count_rows(target, "SELECT COUNT(*) FROM games WHERE name = 'CoD4'"), 0);
    r = run_watch(
        {"record", "--once", "--master", master.address(), "--games", "CoD4", "--db", target},
        folder);
    EXPECT_EQ(r.exit_status, 0) << read_file(folder + "/err.txt");
    EXPECT_EQ(count_rows(target,
                         "SELECT COUNT(*) FROM servers s JOIN games g ON g.id = "
                         "s.game_id WHERE g.name = 'CoD4'"),
              40);
}

// Every database on its first start: several recorders at once, each
// with a game of its own. On PostgreSQL all of them record; on SQLite
// those that find another one running say so, and nothing else fails.
class watch_start : public both_databases {};
TARNPOLL_BOTH_DATABASES(watch_start);

TEST_P(watch_start, five_recorders_starting_at_once_on_a_new_database) {
    const bool sqlite = GetParam() == database::dialect::sqlite;
    db_.reset();  // not even the schema: each recorder finds a new database
    master_process master({"--port", "0", "--servers", sample});
    std::string folder = test_folder();
    const std::vector<std::string> games = {"UT2004", "Q3", "CoD4", "CoD2", "BF2"};
    std::vector<child_handle> children;
    std::vector<int> outputs(games.size(), -1);
    for (std::size_t i = 0; i < games.size(); ++i) {
        child_options o;
        o.argv = {TARNPOLL_WATCH_BINARY,
                  "record",
                  "--once",
                  "--master",
                  master.address(),
                  "--games",
                  games[i],
                  "--db",
                  target_};
        o.working_directory = folder;
        o.stderr_path = folder + "/err" + std::to_string(i) + ".txt";
        children.push_back(start_child(o, &outputs[i]));
    }
    int recorded = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
        child_result r;
        ASSERT_TRUE(wait_child(children[i], r, 120000));
        close_descriptor(outputs[i]);
        std::string err = read_file(folder + "/err" + std::to_string(i) + ".txt");
        if (r.exit_status == 0) {
            ++recorded;
            continue;
        }
        EXPECT_TRUE(sqlite) << games[i] << ": " << err;
        EXPECT_EQ(r.exit_status, 3) << err;
        EXPECT_NE(err.find("written by another recorder"), std::string::npos) << err;
    }
    EXPECT_EQ(recorded, sqlite ? recorded : 5);
    EXPECT_GE(recorded, 1);
    EXPECT_EQ(count_rows(target_, "SELECT COUNT(*) FROM schema_migrations"),
              static_cast<std::int64_t>(migrations().size()));
    EXPECT_EQ(count_rows(target_, "SELECT COUNT(*) FROM cycles"), recorded);
}

// Three recorders, each with its games, into one PostgreSQL database, each
// killed with SIGKILL at random instants and started again, until each
// has stored 50 cycles: every cycle a recorder said it stored is there
// once, with its totals, and none was lost.
TEST(watch_recorders, three_into_one_postgresql_killed_at_random_store_every_cycle_once) {
    std::string skip;
    std::string target = postgresql_database(&skip);
    if (target.empty()) GTEST_SKIP() << skip;
    master_process master({"--port", "0", "--servers", sample});
    std::string folder = test_folder();
    const std::vector<std::string> games = {"UT2004", "Q3", "CoD4"};
    std::mt19937 random(::testing::UnitTest::GetInstance()->random_seed());
    struct run {
        std::unique_ptr<watcher> w;
        std::chrono::steady_clock::time_point kill_at;
        int starts = 0;
        std::vector<std::int64_t> cycles;
        int lost = 0;
    };
    std::vector<run> runs(games.size());
    auto start = [&](std::size_t i) {
        runs[i].w = std::make_unique<watcher>(
            std::vector<std::string>{"record", "--master", master.address(), "--games", games[i],
                                     "--every", "1", "--db", target},
            folder, games[i] + "." + std::to_string(runs[i].starts++) + ".err");
        runs[i].kill_at =
            std::chrono::steady_clock::now() +
            std::chrono::milliseconds(std::uniform_int_distribution<int>(700, 6000)(random));
    };
    auto finish = [&](std::size_t i, int signal_number) {
        watcher& w = *runs[i].w;
        signal_child(w.child, signal_number);
        child_result r;
        ASSERT_TRUE(wait_child(w.child, r, 20000));
        std::vector<std::int64_t> seen = stored_cycles(read_file(w.log), &runs[i].lost);
        runs[i].cycles.insert(runs[i].cycles.end(), seen.begin(), seen.end());
        runs[i].w.reset();
    };
    for (std::size_t i = 0; i < games.size(); ++i) start(i);
    // Nothing stored while no recorder has made the tables yet (one killed
    // in its migrations leaves none).
    auto stored = [&](std::size_t i) -> std::int64_t {
        try {
            return count_rows(target,
                              "SELECT COUNT(*) FROM totals t JOIN games g ON g.id = "
                              "t.game_id WHERE g.name = '" +
                                  games[i] + "'");
        } catch (const database_error&) {
            return 0;
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(140);
    std::size_t done = 0;
    while (done < games.size() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        done = 0;
        for (std::size_t i = 0; i < games.size(); ++i) {
            if (!runs[i].w) {
                ++done;
                continue;
            }
            if (stored(i) >= 50) {
                finish(i, SIGTERM);
                ++done;
            } else if (std::chrono::steady_clock::now() >= runs[i].kill_at) {
                finish(i, SIGKILL);
                start(i);
            }
        }
    }
    for (std::size_t i = 0; i < games.size(); ++i) {
        if (runs[i].w) finish(i, SIGTERM);
        EXPECT_GE(stored(i), 50) << games[i];
        EXPECT_GT(runs[i].starts, 1) << games[i] << " was never killed";
        EXPECT_EQ(runs[i].lost, 0) << games[i] << ": cycles not stored";
        // Each cycle it said it stored, once, with its game's totals.
        for (std::int64_t t : runs[i].cycles) {
            EXPECT_EQ(count_rows(target,
                                 "SELECT COUNT(*) FROM cycles c JOIN totals t ON "
                                 "t.cycle_id = c.id JOIN games g ON g.id = t.game_id "
                                 "WHERE g.name = '" +
                                     games[i] + "' AND c.time = " + std::to_string(t)),
                      1)
                << games[i] << " at " << t;
        }
    }
    // Each cycle has its recorder's totals and no other's.
    EXPECT_EQ(count_rows(target,
                         "SELECT COUNT(*) FROM cycles c WHERE c.games <> (SELECT COUNT(*) "
                         "FROM totals t WHERE t.cycle_id = c.id)"),
              0);
    EXPECT_EQ(count_rows(target,
                         "SELECT COUNT(*) FROM (SELECT recorder_id, time FROM cycles "
                         "GROUP BY recorder_id, time HAVING COUNT(*) > 1) d"),
              0);
    expect_whole(target, false, "after three recorders", false);
}

// A database the recorder cannot write ends it before its first cycle,
// with the database's message: a role that owns no database on
// PostgreSQL 15 (no right to create in the schema public), and one that
// may only read a database made by its owner, which fails at the
// registration. The first message points to the commands that help.
TEST(watch_recorders, a_database_that_cannot_be_written_ends_the_recorder_before_a_cycle) {
    std::string why;
    pg_test_cluster* cluster = pg_test_cluster::shared(&why);
    if (cluster == nullptr) GTEST_SKIP() << why;
    master_process master({"--port", "0", "--servers", sample});
    std::string folder = test_folder();
    const std::string owned = cluster->new_database();
    // Made, and read, by its owner: a recorder's schema with a cycle.
    ASSERT_EQ(run_watch({"record", "--once", "--master", master.address(), "--games", "Q3", "--db",
                         owned},
                        folder)
                  .exit_status,
              0)
        << read_file(folder + "/err.txt");
    {
        auto admin = open_database(cluster->conninfo("postgres"));
        admin->execute("DROP ROLE IF EXISTS visitor; CREATE ROLE visitor LOGIN");
        auto db = open_database(owned);
        db->execute("GRANT SELECT ON ALL TABLES IN SCHEMA public TO visitor");
        db->execute("REVOKE CREATE ON SCHEMA public FROM PUBLIC");
    }
    const std::string empty = cluster->new_database();
    struct {
        std::string target;
        const char* says;
    } cases[] = {
        {empty + " user=visitor", "permission denied for schema public"},
        {owned + " user=visitor", "permission denied for table"},
    };
    for (const auto& c : cases) {
        child_result r = run_watch({"record", "--master", master.address(), "--games", "UT2004",
                                    "--every", "1", "--db", c.target},
                                   folder, 30);
        std::string err = read_file(folder + "/err.txt");
        EXPECT_EQ(r.exit_status, 3) << err;
        EXPECT_FALSE(r.timed_out) << err;
        EXPECT_NE(err.find("cannot use the database"), std::string::npos) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(err.find("cycle "), std::string::npos) << err;
        EXPECT_NE(err.find("see POSTGRESQL in tarnpoll-watch(1)"), std::string::npos) << err;
    }
    EXPECT_EQ(count_rows(owned, "SELECT COUNT(*) FROM cycles"), 1);
}

// A GET of path on 127.0.0.1:port, HTTP/1.1 with the connection closed
// after it: the status code and the body (as the server sent it).
std::pair<int, std::string> http_get(int port, const std::string& path) {
    socket_handle s = open_tcp_socket();
    if (s == no_socket) return {-1, ""};
    if (connect_socket(s, loopback_address, static_cast<std::uint16_t>(port), 5000) != 0) {
        close_socket(s);
        return {-1, ""};
    }
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    send_all(s, request.data(), request.size());
    std::string reply;
    char buffer[16384];
    while (wait_readable_ms(s, 10000) == 0) {
        long n = recv_bytes(s, buffer, sizeof buffer);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    close_socket(s);
    int status = -1;
    std::sscanf(reply.c_str(), "HTTP/1.%*d %d", &status);
    const std::size_t body = reply.find("\r\n\r\n");
    return {status, body == std::string::npos ? "" : reply.substr(body + 4)};
}

// serve on a streaming replica (pg_basebackup's, in hot standby) shows
// what the recorder stored on the primary, and goes on showing it as the
// recorder stores more.
TEST(watch_replica, serve_on_a_streaming_replica_shows_what_the_primary_stored) {
    std::string why;
    pg_test_cluster* cluster = pg_test_cluster::shared(&why);
    if (cluster == nullptr) GTEST_SKIP() << why;
    const std::string primary = cluster->new_database();
    const std::string dbname = primary.substr(primary.find("dbname=") + 7);
    master_process master({"--port", "0", "--servers", sample});
    std::string folder = test_folder();
    const std::vector<std::string> once = {"record",  "--once",    "--master", master.address(),
                                           "--games", "UT2004,Q3", "--db",     primary};
    ASSERT_EQ(run_watch(once, folder).exit_status, 0) << read_file(folder + "/err.txt");
    const std::string replica = cluster->replica(dbname, &why);
    ASSERT_FALSE(replica.empty()) << why;
    struct replica_stopper {
        pg_test_cluster* c;
        ~replica_stopper() { c->stop_replica(); }
    } stop_replica_at_end{cluster};
    // A standby: nothing can be written there.
    EXPECT_THROW(open_database(replica)->execute("CREATE TABLE t (x INTEGER)"), database_error);

    watcher serve({"serve", "--db", replica, "--listen", "127.0.0.1:0"}, folder, "serve.err");
    std::string port_line;
    ASSERT_TRUE(read_line(serve.out, port_line, 30000)) << read_file(serve.log);
    const int port = std::atoi(port_line.c_str());
    ASSERT_GT(port, 0) << port_line;

    // A cycle more on the primary, streamed to the replica.
    ASSERT_EQ(run_watch(once, folder).exit_status, 0) << read_file(folder + "/err.txt");
    ASSERT_TRUE(wait_for(replica, "SELECT COUNT(*) FROM cycles", 2, 60));

    std::printf("serve on the replica %s (port %d):\n", replica.c_str(), port);
    for (const char* path : {"/api/v1/games", "/api/v1/games/UT2004/servers?limit=1&sort=address",
                             "/api/v1/masters?outages=1", "/metrics"}) {
        auto [status, body] = http_get(port, path);
        EXPECT_EQ(status, 200) << path << ": " << body;
        std::printf("GET %s -> %d, %zu bytes: %.300s%s\n", path, status, body.size(), body.c_str(),
                    body.size() > 300 ? " ..." : "");
    }
    auto [status, games] = http_get(port, "/api/v1/games/UT2004");
    EXPECT_EQ(status, 200);
    EXPECT_NE(games.find("\"servers\":40"), std::string::npos) << games;
    auto [metrics_status, metrics] = http_get(port, "/metrics");
    EXPECT_NE(metrics.find("tarnpoll_watch_servers{game=\"UT2004\"} 40"), std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("tarnpoll_watch_database_size_bytes "), std::string::npos) << metrics;
    (void)metrics_status;
    auto [history_status, history] = http_get(port, "/api/v1/games/Q3/history?step=60");
    EXPECT_EQ(history_status, 200) << history;
    signal_child(serve.child, SIGTERM);
    child_result r;
    ASSERT_TRUE(wait_child(serve.child, r, 20000));
    EXPECT_EQ(r.exit_status, 0) << read_file(serve.log);
}
}  // namespace
}  // namespace tarnpoll::watch
