// The cycle over the masters: fallback, the rest of a failed master, and
// stopping.
#include <gtest/gtest.h>

#include "recording/cycle.h"
#include "testing/fake_source.h"

namespace tarnpoll::watch {
namespace {

TEST(rest_seconds, doubles_from_one_interval_up_to_fifteen_minutes_or_one_interval) {
    struct {
        int failures;
        double every;
        double rest;
    } cases[] = {
        {0, 60, 0},    {1, 60, 60}, {2, 60, 120}, {3, 60, 240}, {4, 60, 480},    {5, 60, 900},
        {40, 60, 900}, {1, 10, 10}, {7, 10, 640}, {8, 10, 900}, {1, 3600, 3600}, {3, 3600, 3600},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rest_seconds(c.failures, c.every), c.rest) << c.failures << " " << c.every;
    }
}

class cycle_test : public testing::Test {
  protected:
    cycle_result cycle(
        double at, std::function<bool()> stop = [] { return false; }) {
        source_.asked.clear();
        cycle_clock clock{[at] { return at; }, [] { return 0.0; }};
        return run_cycle(source_, masters_, health_, games_, "", 60, clock, stop, merged_);
    }
    std::vector<bool> merged_;
    std::vector<std::string> masters_ = {"a", "b", "c"};
    std::vector<std::string> games_ = {"G1", "G2", "G3"};
    std::vector<master_health> health_;
    fake_source source_;
};

TEST_F(cycle_test, one_connection_asks_every_game_of_the_first_master) {
    for (const std::string& m : masters_) source_.set(m, "G1", {numbered_servers(2)});
    cycle_result r = cycle(1000);
    EXPECT_EQ(source_.asked, (std::vector<std::string>{"a:G1", "a:G2", "a:G3"}));
    EXPECT_EQ(source_.connections, 1);
    ASSERT_EQ(r.attempts.size(), 1u);
    EXPECT_TRUE(r.attempts[0].ok);
    EXPECT_EQ(r.time, 1000);
    EXPECT_EQ(r.games[0].reply.servers.size(), 2u);
    EXPECT_TRUE(r.games[1].reply.answered);
}

TEST_F(cycle_test, a_failing_master_hands_the_missing_games_to_the_next_and_rests) {
    source_.set("a", "G1", {numbered_servers(1)});
    source_.set("a", "G2", {{}, list_end::complete, "connection lost, no reply received"});
    source_.set("b", "G1", {});
    source_.fail("b", "Connection timed out");
    source_.set("c", "G1", {});
    cycle_result r = cycle(1000);
    EXPECT_EQ(source_.asked, (std::vector<std::string>{"a:G1", "a:G2", "b:G2", "c:G2", "c:G3"}));
    EXPECT_EQ(r.games[0].master, 0);
    EXPECT_EQ(r.games[1].master, 2);
    EXPECT_EQ(r.games[2].master, 2);
    ASSERT_EQ(r.attempts.size(), 3u);
    EXPECT_EQ(r.attempts[0].game, "G2");
    EXPECT_EQ(r.attempts[1].error, "Connection timed out");
    EXPECT_TRUE(r.attempts[2].ok);

    // a and b rest one interval: the next cycle at 1030 goes to c alone.
    cycle(1030);
    EXPECT_EQ(source_.asked, (std::vector<std::string>{"c:G1", "c:G2", "c:G3"}));
    // At 1060 a is asked again, fails again and rests two intervals.
    cycle(1060);
    EXPECT_EQ(source_.asked.front(), "a:G1");
    EXPECT_EQ(health_[0].failures, 2);
    EXPECT_EQ(health_[0].rest_until, 1180);
    // An answer ends the rest and the count.
    source_.set("a", "G2", {});
    cycle(1180);
    EXPECT_EQ(source_.asked, (std::vector<std::string>{"a:G1", "a:G2", "a:G3"}));
    EXPECT_EQ(health_[0].failures, 0);
}

TEST_F(cycle_test, a_resting_master_is_probed_every_minute_and_used_again_once_back) {
    // The preferred master fails for long enough to rest far more than a
    // minute; the second answers meanwhile.
    for (const std::string& m : masters_) source_.set(m, "G1", {numbered_servers(1)});
    source_.fail("a", "Connection refused");
    const double every = 10;
    double t = 1000;
    std::vector<double> asked_a, probes;
    auto run = [&] {
        source_.asked.clear();
        source_.probed.clear();
        cycle_clock clock{[t] { return t; }, [] { return 0.0; }};
        cycle_result r =
            run_cycle(source_, masters_, health_, games_, "", every, clock, [] { return false; });
        if (!source_.asked.empty() && source_.asked.front().starts_with("a:")) asked_a.push_back(t);
        if (!source_.probed.empty()) probes.push_back(t);
        t += every;
        return r;
    };
    while (t < 1400) run();
    EXPECT_GT(health_[0].rest_until, t + 100);  // its rest: minutes more
    // Within its rest it was asked about once a minute, each time a probe.
    for (std::size_t i = 1; i < asked_a.size(); ++i)
        EXPECT_LE(asked_a[i] - asked_a[i - 1], probe_every + every) << asked_a[i];
    EXPECT_FALSE(probes.empty());
    // Back: within a minute and a cycle its answers are the cycle's again.
    source_.heal("a");
    const double back = t;
    cycle_result r;
    do {
        r = run();
    } while (r.games[0].master != 0 && t < back + 300);
    EXPECT_LE(t - every - back, probe_every + every);
    EXPECT_EQ(health_[0].failures, 0);
}

TEST_F(cycle_test, when_every_master_rests_the_one_whose_rest_ends_first_is_asked) {
    for (const std::string& m : masters_) source_.fail(m, "Connection refused");
    cycle_result r = cycle(1000);
    EXPECT_EQ(r.attempts.size(), 3u);
    for (const game_result& g : r.games) {
        EXPECT_FALSE(g.reply.answered);
        EXPECT_EQ(g.reply.error, "Connection refused");
    }
    health_[1].rest_until = 1010;  // b's rest ends first
    r = cycle(1005);
    EXPECT_EQ(source_.asked, std::vector<std::string>{"b:G1"});
    EXPECT_EQ(r.attempts.size(), 1u);
}

TEST_F(cycle_test, stopping_gives_the_cycle_up_between_queries) {
    source_.set("a", "G1", {});
    int asked = 0;
    cycle_result r = cycle(1000, [&] { return ++asked > 1; });
    EXPECT_TRUE(r.interrupted);
    EXPECT_EQ(source_.asked, std::vector<std::string>{"a:G1"});
    // Giving up says nothing about the master.
    EXPECT_EQ(health_[0].failures, 0);
}

// Merged: every master asked for the game on its one connection, beside
// the fallback games; the lists joined by address, the first master's state
// winning; partial while one fails or rests, an outage when all do.
TEST_F(cycle_test, a_merged_game_is_asked_of_every_master_and_its_lists_joined) {
    merged_ = {true, false, false};
    std::vector<test_server> all = numbered_servers(8);
    std::vector<test_server> from_a(all.begin(), all.begin() + 5);
    std::vector<test_server> from_b(all.begin() + 3, all.end());
    from_b[0].mapname = "b's map";  // server 3, which a lists too
    source_.set("a", "G1", {from_a});
    source_.set("b", "G1", {from_b});
    source_.set("c", "G1", {});
    source_.set("a", "G2", {numbered_servers(1)});
    cycle_result r = cycle(1000);
    // G2 and G3 from a alone, as before; G1 from all three.
    EXPECT_EQ(source_.asked, (std::vector<std::string>{"a:G2", "a:G3", "a:G1", "b:G1", "c:G1"}));
    const game_result& g = r.games[0];
    ASSERT_TRUE(g.reply.answered);
    EXPECT_EQ(g.reply.end, list_end::complete);
    ASSERT_EQ(g.reply.servers.size(), 8u);
    EXPECT_EQ(g.reply.servers.at(3).state.mapname, from_a[3].mapname);
    ASSERT_EQ(g.by_master.size(), 3u);
    EXPECT_EQ(g.by_master[0].servers, 5);
    EXPECT_EQ(g.by_master[1].servers, 5);
    EXPECT_EQ(g.by_master[2].servers, 0);
    EXPECT_EQ(r.attempts.size(), 3u);

    source_.fail("b", "Connection refused");
    r = cycle(1060);
    EXPECT_EQ(r.games[0].reply.end, list_end::partial);
    EXPECT_EQ(r.games[0].reply.servers.size(), 5u);
    EXPECT_EQ(r.games[0].reply.error, "merged from 2 of 3 masters (b: Connection refused)");
    // b rests: the next cycle does not ask it, and the list stays partial.
    r = cycle(1090);
    EXPECT_EQ(source_.asked, (std::vector<std::string>{"a:G2", "a:G3", "a:G1", "c:G1"}));
    EXPECT_FALSE(r.games[0].by_master[1].asked);
    EXPECT_EQ(r.games[0].reply.end, list_end::partial);

    for (const std::string& m : masters_) source_.fail(m, "Connection refused");
    health_.clear();
    r = cycle(2000);
    EXPECT_FALSE(r.games[0].reply.answered);
    EXPECT_EQ(r.games[0].reply.error, "Connection refused");
}

}  // namespace
}  // namespace tarnpoll::watch
