// The watch of the newest cycle on both databases: the cycles it sees
// after its first look counted by result, the slots of the schedule that
// no cycle filled counted as lost, the interval as the recorder keeps it,
// and a database that cannot be read noted, not thrown.
#include <gtest/gtest.h>

#include "recording/cycle.h"
#include "serving/cycle_watch.h"
#include "serving/events_endpoint.h"
#include "storing/store.h"
#include "testing/fake_source.h"
#include "testing/test_databases.h"

namespace tarnpoll::watch {
namespace {

constexpr std::int64_t t0 = 1699920000;
const std::vector<std::string> masters = {"m1"};
const std::vector<std::string> games = {"UT2004", "Q3"};

class cycle_watch_test : public both_databases {
  protected:
    void SetUp() override {
        both_databases::SetUp();
        if (IsSkipped()) return;
        st_ = std::make_unique<store>(*db_, store_settings{});
        st_->prepare(masters, games);
        database_options read_only;
        read_only.read_only = true;
        reader_ = open_database(target_, read_only);
        test_server s;
        source_.set("m1", "UT2004", {{s}});
        source_.set("m1", "Q3", {{}});
    }
    void cycle(std::int64_t at) {
        cycle_clock clock{[at] { return static_cast<double>(at); }, [] { return 0.0; }};
        cycle_result r =
            run_cycle(source_, masters, health_, games, "", 60, clock, [] { return false; });
        r.time = at;
        st_->write_cycle(r, masters, [] { return false; });
    }
    std::string counted(const serve_counters& c, const std::string& line) {
        std::string text = "\n" + c.text();
        std::size_t at = text.find("\n" + line + " ");
        if (at == std::string::npos) return "<none>";
        std::size_t end = text.find('\n', at + 1);
        return text.substr(at + line.size() + 2, end - at - line.size() - 2);
    }

    fake_source source_;
    std::vector<master_health> health_;
    std::unique_ptr<store> st_;
    std::unique_ptr<database> reader_;
};
TARNPOLL_BOTH_DATABASES(cycle_watch_test);

TEST_P(cycle_watch_test, counts_the_cycles_after_its_first_look_and_the_slots_none_filled) {
    serve_counters counters;
    cycle_watch watch(30, &counters);
    // Nothing yet: the setting's interval, no cycle.
    EXPECT_TRUE(watch.look(*reader_));
    EXPECT_EQ(watch.snapshot().time, 0);
    EXPECT_EQ(watch.snapshot().interval, 30);
    EXPECT_TRUE(watch.snapshot().readable);
    EXPECT_EQ(cycle_event_data(watch.snapshot()),
              "{\"time\":0,\"result\":null,\"interval\":30,\"next\":null,\"readable\":true}");
    for (int i = 0; i < 3; ++i) cycle(t0 + 60 * i);
    EXPECT_TRUE(watch.look(*reader_));
    EXPECT_EQ(watch.snapshot().time, t0 + 120);
    EXPECT_EQ(watch.snapshot().interval, 60);
    EXPECT_EQ(counted(counters, "tarnpoll_watch_cycles_total{result=\"ok\"}"), "3");
    std::uint64_t version = watch.snapshot().version;
    EXPECT_FALSE(watch.look(*reader_));
    EXPECT_EQ(watch.snapshot().version, version);

    // One on time; then one 4 intervals later (3 slots lost, the recorder
    // stopped), one game's list cut short; then one a little late, and the
    // one after an overlong cycle, early: neither loses a slot.
    cycle(t0 + 180);
    source_.set("m1", "Q3", {{}, list_end::truncated});
    cycle(t0 + 420);
    source_.set("m1", "Q3", {{}});
    cycle(t0 + 482);
    cycle(t0 + 510);
    source_.fail("m1", "Connection refused");
    cycle(t0 + 540);
    EXPECT_TRUE(watch.look(*reader_));
    cycle_snapshot s = watch.snapshot();
    EXPECT_EQ(s.time, t0 + 540);
    EXPECT_EQ(s.result, "failed");
    EXPECT_GT(s.version, version);
    EXPECT_EQ(counted(counters, "tarnpoll_watch_cycles_total{result=\"ok\"}"), "6");
    EXPECT_EQ(counted(counters, "tarnpoll_watch_cycles_total{result=\"partial\"}"), "1");
    EXPECT_EQ(counted(counters, "tarnpoll_watch_cycles_total{result=\"failed\"}"), "1");
    EXPECT_EQ(counted(counters, "tarnpoll_watch_lost_cycles_total"), "3");
    EXPECT_EQ(cycle_event_data(s), "{\"time\":" + std::to_string(t0 + 540) +
                                       ",\"result\":\"failed\",\"interval\":60,\"next\":" +
                                       std::to_string(t0 + 600) + ",\"readable\":true}");
}

TEST_P(cycle_watch_test, a_database_that_cannot_be_read_is_noted) {
    cycle(t0);
    cycle_watch watch(60, nullptr);
    ASSERT_TRUE(watch.look(*reader_));
    ASSERT_TRUE(watch.snapshot().readable);
    // A database without the recorder's tables, as one that was replaced.
    std::string skip;
    std::unique_ptr<database> empty = open_database(new_test_database(GetParam(), &skip));
    EXPECT_TRUE(watch.look(*empty));
    EXPECT_FALSE(watch.snapshot().readable);
    EXPECT_EQ(watch.snapshot().time, t0);
    EXPECT_TRUE(watch.look(*reader_));
    EXPECT_TRUE(watch.snapshot().readable);
}

}  // namespace
}  // namespace tarnpoll::watch
