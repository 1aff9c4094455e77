// tarnpoll-watch as a program, against the real tarnpoll-master: exit
// statuses, the stop signals, kill -9 at random instants on both
// databases, and the event command with hostile texts.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <random>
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
    explicit watcher(const std::vector<std::string>& args, const std::string& folder) {
        child_options o;
        o.argv = {TARNPOLL_WATCH_BINARY};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.working_directory = folder;
        o.stderr_path = folder + "/watch.err";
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
                       double timeout = 120) {
    child_options o;
    o.argv = {TARNPOLL_WATCH_BINARY};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.working_directory = folder;
    o.stdout_path = folder + "/out.txt";
    o.stderr_path = folder + "/err.txt";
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
        const char* says;
    } failures[] = {
        {{"record", "--games", "UT2004", "--evry", "5"}, 2, "unknown option '--evry'"},
        {{"record", "--games", "NoSuchGame", "--once"}, 2, "unknown game 'NoSuchGame'"},
        {{"record", "--games", "UT2004", "--filter", "contry=DE"}, 2, "'contry=DE'"},
        {{"record", "--games", "UT2004", "--every", "0"}, 2, "every must be a number from 1"},
        {{"record", "--games", "UT2004", "--config", "/nonexistent.conf"}, 2, "cannot read"},
        {{"record", "--once", "--games", "UT2004", "--db", "/nonexistent/folder/w.db"},
         3,
         "cannot use the database"},
        {{"status", "--db", folder + "/missing.db"}, 3, "cannot read the database"},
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

void expect_whole(const std::string& target, bool sqlite, const std::string& when) {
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
    EXPECT_EQ(one("SELECT COUNT(*) FROM servers s LEFT JOIN server_states st ON st.id = "
                  "s.state_id WHERE st.id IS NULL"),
              0)
        << when;
    EXPECT_EQ(one("SELECT COUNT(*) FROM (SELECT server_id FROM server_states WHERE until IS NULL "
                  "GROUP BY server_id HAVING COUNT(*) > 1) d"),
              0)
        << when;
    // The newest cycle's count is the servers present (gone after one miss).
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
                         "SELECT numplayers FROM server_states st JOIN servers s ON s.id = "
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
