// The deadlines of a reply on its way (reply_pace.h).
#include "event_loop/reply_pace.h"

#include <algorithm>

namespace tarnpoll {

std::chrono::steady_clock::time_point reply_deadline(const reply_pace& pace,
                                                     std::chrono::milliseconds reply_wait,
                                                     std::uint64_t min_rate) {
    auto stalled = pace.last_progress + reply_wait;
    if (min_rate == 0) return stalled;
    // The time by which the bytes sent so far were due at the least rate;
    // far beyond any run for a rate of a byte or so a second.
    constexpr std::uint64_t most_ms = std::uint64_t{1} << 40;
    std::uint64_t due_ms = std::min(pace.sent, most_ms) * 1000 / min_rate;
    auto due = std::max<std::chrono::milliseconds>(
        std::min(reply_wait, rate_grace),
        std::chrono::milliseconds(static_cast<long long>(std::min(due_ms, most_ms))));
    return std::min(stalled, pace.began + due);
}

bool under_rate(const reply_pace& pace, std::chrono::steady_clock::time_point now,
                std::chrono::milliseconds reply_wait) {
    return now < pace.last_progress + reply_wait;
}

}  // namespace tarnpoll
