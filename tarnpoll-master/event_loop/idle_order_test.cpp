// The order in which idle connections make room: the least recently active
// first, fresh or served, a fresh one no earlier than its grace after it
// was accepted; and the room one address makes comes from its own.
#include "event_loop/idle_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnpoll {
namespace {

using std::chrono::milliseconds;
using time_point = idle_order::time_point;

const time_point start{};
const milliseconds grace{1000};

time_point at(int ms) { return start + milliseconds(ms); }

// Takes the connections out in the order they make room.
std::vector<std::uint64_t> drained(idle_order& order) {
    std::vector<std::uint64_t> keys;
    while (std::optional<std::uint64_t> first = order.first()) {
        keys.push_back(*first);
        order.remove(*first);
    }
    return keys;
}

TEST(IdleOrder, TheLeastRecentlyActiveGoesFirstFreshOrServed) {
    struct idle_case {
        std::string what;
        struct entry {
            std::uint64_t key;
            int last_active_ms, accepted_ms;
            bool served;
        };
        std::vector<entry> entries;
        std::vector<std::uint64_t> order;
    };
    const std::vector<idle_case> cases = {
        {"served connections idle for long go before one just accepted",
         {{1, 5000, 0, false}, {2, 100, 0, true}, {3, 200, 0, true}},
         {2, 3, 1}},
        {"a fresh connection within its grace goes after served ones active meanwhile",
         {{1, 0, 0, false}, {2, 900, 0, true}, {3, 1100, 0, true}},
         {2, 1, 3}},
        {"fresh connections past their grace go by the time they were accepted",
         {{1, 300, 300, false}, {2, 100, 100, false}, {3, 2000, 0, true}},
         {2, 1, 3}},
        {"a byte of a request after the grace counts, one within it does not",
         {{1, 500, 0, false}, {2, 3000, 0, false}, {3, 1200, 0, true}},
         {1, 3, 2}},
    };
    for (const idle_case& c : cases) {
        idle_order order;
        for (const auto& e : c.entries)
            order.add(e.key, 7,
                      idle_rank(at(e.last_active_ms), at(e.accepted_ms), e.served, grace));
        EXPECT_EQ(drained(order), c.order) << c.what;
    }
}

TEST(IdleOrder, AnAddressMakesRoomFromItsOwnConnections) {
    idle_order order;
    order.add(1, 0x0200007F, at(100));  // 127.0.0.2, first of all
    order.add(2, 0x0100007F, at(300));
    order.add(3, 0x0100007F, at(200));
    EXPECT_EQ(order.first(), 1u);
    EXPECT_EQ(order.first_of(0x0100007F), 3u);
    EXPECT_EQ(order.first_of(0x0300007F), std::nullopt);

    // Moving a connection (a byte came) puts it at its new place only.
    order.add(3, 0x0100007F, at(400));
    EXPECT_EQ(order.size(), 3u);
    EXPECT_EQ(order.first_of(0x0100007F), 2u);
    order.remove(1);
    order.remove(1);
    EXPECT_EQ(order.first_of(0x0200007F), std::nullopt);
    EXPECT_EQ(drained(order), (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(order.first_of(0x0100007F), std::nullopt);
}

}  // namespace
}  // namespace tarnpoll
