// How long tarnpoll-master lets a reply take: a client must take some of
// it in every --reply-wait, and, once the reply has been on its way
// rate_grace (or --reply-wait, if that is shorter), must have taken it at
// --min-reply-rate bytes a second on average since it began. The first
// bound is for a client that has stopped; the second for one that keeps
// taking a little now and then, which would otherwise hold its connection
// and its reply's memory for as long as it likes.
#pragma once

#include <chrono>
#include <cstdint>

namespace tarnpoll {

// Long enough for TCP's slow start and a retransmission or two, so that a
// reply's first seconds don't count alone; short enough that a reader
// that takes next to nothing lets go of its reply's memory soon.
constexpr std::chrono::milliseconds rate_grace{10'000};

struct reply_pace {
    std::chrono::steady_clock::time_point began;
    std::chrono::steady_clock::time_point
        last_progress;  // began, or the last send that moved bytes
    std::uint64_t sent = 0;
};

// When the reply is cut off if it makes no more progress (min_rate 0: no
// least rate).
std::chrono::steady_clock::time_point reply_deadline(const reply_pace& pace,
                                                     std::chrono::milliseconds reply_wait,
                                                     std::uint64_t min_rate);

// Whether a deadline that has run out at now is the rate's, not the wait
// for progress.
bool under_rate(const reply_pace& pace, std::chrono::steady_clock::time_point now,
                std::chrono::milliseconds reply_wait);

}  // namespace tarnpoll
