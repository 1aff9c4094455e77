// A reply's deadline: --reply-wait after its last progress, and, from the
// rate's grace on (or --reply-wait, if shorter), as soon as the bytes sent
// fall under the least rate since the reply began.
#include "event_loop/reply_pace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnpoll {
namespace {

using std::chrono::milliseconds;
using time_point = std::chrono::steady_clock::time_point;

const time_point start{};
time_point at(long long ms) { return start + milliseconds(ms); }

TEST(ReplyPace, TheDeadlineIsTheEarlierOfNoProgressAndTheLeastRate) {
    struct pace_case {
        std::string what;
        long long last_progress_ms;
        std::uint64_t sent;
        std::uint64_t min_rate;
        long long deadline_ms;
        long long rate_checked_ms;  // a time the deadline has run out at
        bool under_rate;
    };
    const milliseconds wait{10'000};
    const std::vector<pace_case> cases = {
        {"no least rate: only the wait for progress", 50'000, 100, 0, 60'000, 60'000, false},
        {"a reader that stopped: the wait for progress", 2'000, 1'000'000, 4096, 12'000, 12'000,
         false},
        {"a byte now and then: due when its bytes were due at the rate", 30'000, 81'920, 4096,
         20'000, 20'000, true},
        {"the rate is first looked at after the wait", 1'000, 4096, 4096, 10'000, 10'000, true},
        {"a fast reader: its bytes are due long after", 3'000, 100'000'000, 4096, 13'000, 13'000,
         false},
    };
    for (const pace_case& c : cases) {
        reply_pace pace{start, at(c.last_progress_ms), c.sent};
        EXPECT_EQ(reply_deadline(pace, wait, c.min_rate), at(c.deadline_ms)) << c.what;
        EXPECT_EQ(under_rate(pace, at(c.rate_checked_ms), wait), c.under_rate) << c.what;
    }
    // With a longer wait the rate is judged from its grace on.
    reply_pace slow{start, at(50'000), 8192};
    EXPECT_EQ(reply_deadline(slow, milliseconds(60'000), 4096), start + rate_grace);
    // Bytes far beyond any run at a rate of one a second stay in range.
    reply_pace huge{start, at(0), std::uint64_t{1} << 62};
    EXPECT_EQ(reply_deadline(huge, wait, 1), at(10'000));
}

}  // namespace
}  // namespace tarnpoll
