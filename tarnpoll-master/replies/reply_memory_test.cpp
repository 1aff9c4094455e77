// The memory budget counts a shared reply once, whoever holds it; the reply
// cache keeps replies by their time and their size, the least recently
// asked for going first.
#include "replies/reply_memory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarnpoll {
namespace {

shared_reply reply_of(std::size_t bytes) {
    auto reply = std::make_shared<prepared_reply>();
    reply->frame = reply_frame(bytes, 0xAB);
    return reply;
}

TEST(MemoryBudget, ASharedReplyIsChargedOnceUntilItsLastHolderLetsGo) {
    memory_budget budget(1000);
    shared_reply a = reply_of(300);
    shared_reply b = reply_of(200);
    budget.hold(a);
    budget.hold(a);
    budget.hold(b);
    EXPECT_EQ(budget.used(), 500u);
    EXPECT_EQ(budget.holders(a.get()), 2u);
    budget.let_go(a.get());
    EXPECT_EQ(budget.used(), 500u);
    budget.let_go(a.get());
    EXPECT_EQ(budget.used(), 200u);
    EXPECT_EQ(budget.holders(a.get()), 0u);
    // Letting go of what is not held changes nothing.
    budget.let_go(a.get());
    EXPECT_EQ(budget.used(), 200u);
    budget.charge(50);
    EXPECT_EQ(budget.used(), 250u);
    budget.refund(50);
    budget.let_go(b.get());
    EXPECT_EQ(budget.used(), 0u);
}

TEST(MemoryBudget, FitsWithinTheCeilingOnly) {
    memory_budget budget(1000);
    budget.charge(600);
    EXPECT_TRUE(budget.fits(400, 1000));
    EXPECT_FALSE(budget.fits(401, 1000));
    EXPECT_TRUE(budget.fits(275, 875));
    EXPECT_FALSE(budget.fits(276, 875));
    // Over a ceiling already: nothing fits, and nothing wraps around.
    EXPECT_FALSE(budget.fits(0, 500));
    EXPECT_FALSE(budget.fits(~std::uint64_t{0}, 1000));
}

using time_point = reply_cache::time_point;
const time_point start{};

TEST(ReplyCache, KeepsAReplyForItsTimeAfterItWasLastAskedFor) {
    reply_cache cache(10'000, std::chrono::milliseconds(60'000));
    std::vector<shared_reply> dropped;
    shared_reply a = reply_of(100);
    ASSERT_TRUE(cache.put("a", a, start, dropped));
    EXPECT_EQ(cache.find("a", start + std::chrono::seconds(59)), a);
    // Asked for at 59 s: kept until 119 s.
    EXPECT_EQ(cache.next_expiry(), start + std::chrono::seconds(119));
    cache.expire(start + std::chrono::seconds(118), dropped);
    EXPECT_TRUE(dropped.empty());
    EXPECT_EQ(cache.find("b", start), nullptr);
    EXPECT_EQ(cache.find("a", start + std::chrono::seconds(119)), nullptr);
    cache.expire(start + std::chrono::seconds(119), dropped);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0], a);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.bytes(), 0u);
    EXPECT_EQ(cache.next_expiry(), time_point::max());
}

TEST(ReplyCache, DropsTheLeastRecentlyAskedForToStayWithinItsSize) {
    reply_cache cache(1000, std::chrono::milliseconds(60'000));
    std::vector<shared_reply> dropped;
    shared_reply a = reply_of(400), b = reply_of(400), c = reply_of(400);
    ASSERT_TRUE(cache.put("a", a, start, dropped));
    ASSERT_TRUE(cache.put("b", b, start + std::chrono::seconds(1), dropped));
    // a asked for again: b is now the older one.
    EXPECT_EQ(cache.find("a", start + std::chrono::seconds(2)), a);
    ASSERT_TRUE(cache.put("c", c, start + std::chrono::seconds(3), dropped));
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0], b);
    EXPECT_EQ(cache.bytes(), 800u);
    // Too large to keep at all: refused, and nothing else goes for it.
    dropped.clear();
    EXPECT_FALSE(cache.put("d", reply_of(1001), start, dropped));
    EXPECT_TRUE(dropped.empty());
    EXPECT_EQ(cache.size(), 2u);
    // A reply put again under its key replaces the one kept.
    shared_reply a2 = reply_of(100);
    ASSERT_TRUE(cache.put("a", a2, start + std::chrono::seconds(4), dropped));
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0], a);
    EXPECT_EQ(cache.bytes(), 500u);
    dropped.clear();
    // Those in use stay; the oldest of the others goes.
    EXPECT_TRUE(cache.keeps(c.get()));
    EXPECT_FALSE(cache.keeps(a.get()));
    auto all_in_use = [](const prepared_reply*) { return true; };
    EXPECT_FALSE(cache.drop_oldest_unused(all_in_use, dropped));
    auto c_in_use = [&](const prepared_reply* r) { return r == c.get(); };
    EXPECT_TRUE(cache.drop_oldest_unused(c_in_use, dropped));
    EXPECT_EQ(dropped, std::vector<shared_reply>{a2});
    cache.put("a", a2, start + std::chrono::seconds(5), dropped);
    cache.forget(a2.get(), dropped);
    EXPECT_FALSE(cache.keeps(a2.get()));
    EXPECT_EQ(cache.size(), 1u);
    dropped.clear();
    EXPECT_TRUE(cache.drop_oldest(dropped));
    EXPECT_EQ(dropped, std::vector<shared_reply>{c});
    EXPECT_FALSE(cache.drop_oldest(dropped));
    EXPECT_EQ(cache.bytes(), 0u);
}

}  // namespace
}  // namespace tarnpoll
