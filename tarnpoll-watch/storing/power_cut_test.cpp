// SQLite after a power cut: the files as a power cut at a random instant
// of recording leaves them (testing/sqlite_power_cut.h) open to a whole
// cycle, and hold every cycle the store had reported stored by then.
#include <gtest/gtest.h>

#include <filesystem>

#include "recording/cycle.h"
#include "storing/store.h"
#include "testing/fake_source.h"
#include "testing/sqlite_power_cut.h"
#include "testing/test_databases.h"

namespace tarnpoll::watch {
namespace {

std::int64_t one(database& db, const std::string& sql) {
    std::int64_t n = -1;
    db.query(db.prepare(sql), {}, [&](const row& r) { n = r.integer(0); });
    return n;
}

TEST(sqlite_power_cut, every_cycle_reported_stored_is_there_after_a_power_cut_at_any_instant) {
    std::mt19937 random(::testing::UnitTest::GetInstance()->random_seed());
    const std::string folder = test_folder();
    const std::string path = folder + "/watch.db";
    struct snapshot {
        std::string folder;
        int stored;  // cycles the store had returned from when it was taken
    };
    std::vector<snapshot> snapshots;
    {
        sqlite_power_cut power;
        auto db = open_database(path);
        store_settings settings;
        settings.gone_after = 1;
        store st(*db, settings);
        const std::vector<std::string> masters = {"m1"};
        const std::vector<std::string> games = {"UT2004"};
        st.prepare(masters, games);
        fake_source source;
        std::vector<master_health> health;
        int stored = 0;
        // About one write in 150 is an instant of a power cut.
        power.on_write([&](std::uint64_t) {
            if (std::uniform_int_distribution<int>(0, 149)(random) != 0 || snapshots.size() >= 40)
                return;
            snapshot s{folder + "/cut" + std::to_string(snapshots.size()), stored};
            std::filesystem::create_directory(s.folder);
            power.snapshot(path, s.folder, random);
            snapshots.push_back(s);
        });
        for (int c = 0; c < 30; ++c) {
            // Lists of changing lengths, maps and players: thousands of
            // rows a cycle, and the log's checkpoints among them.
            const int n = 1500 + (c * 977) % 2500;
            source.set("m1", "UT2004", {numbered_servers(n, c)});
            const std::int64_t at = 1000 + 60 * c;
            cycle_clock clock{[at] { return static_cast<double>(at); }, [] { return 0.0; }};
            cycle_result r =
                run_cycle(source, masters, health, games, "", 60, clock, [] { return false; });
            st.write_cycle(r, masters, [] { return false; });
            ++stored;
        }
        power.on_write(nullptr);
    }
    ASSERT_GE(snapshots.size(), 5u);
    for (const snapshot& s : snapshots) {
        SCOPED_TRACE(s.folder + ", after " + std::to_string(s.stored) + " cycles stored");
        auto db = open_database(s.folder + "/watch.db");
        std::string check;
        db->query(db->prepare("PRAGMA integrity_check"), {},
                  [&](const row& r) { check = std::string(r.bytes(0)); });
        EXPECT_EQ(check, "ok");
        // Every cycle reported, and whole: its totals, its servers' states.
        EXPECT_GE(one(*db, "SELECT COUNT(*) FROM cycles"), s.stored);
        EXPECT_EQ(one(*db,
                      "SELECT COUNT(*) FROM cycles c WHERE c.games <> (SELECT COUNT(*) "
                      "FROM totals t WHERE t.cycle_id = c.id)"),
                  0);
        EXPECT_EQ(one(*db,
                      "SELECT COUNT(*) FROM servers s LEFT JOIN profiles p ON p.id = "
                      "s.profile_id WHERE p.id IS NULL"),
                  0);
        EXPECT_EQ(one(*db,
                      "SELECT COUNT(*) FROM servers s LEFT JOIN state_history h ON h.id = "
                      "s.history_head WHERE s.history_head IS NOT NULL AND h.id IS NULL"),
                  0);
        EXPECT_EQ(one(*db, "SELECT COUNT(*) FROM servers WHERE gone = 0"),
                  one(*db,
                      "SELECT COALESCE((SELECT servers FROM totals ORDER BY time DESC "
                      "LIMIT 1), 0)"));
    }
}

}  // namespace
}  // namespace tarnpoll::watch
