// The connections of tarnpoll-master's event loop that wait for a request
// (between two requests, or in the middle of one), in the order in which
// they make room for new connections at --max-open and --max-per-address:
// the least recently active first, whether or not it has had a reply, so
// that a churn of new connections can't push out the clients that are
// being served, nor the clients being served the new ones.
//
// A connection that has had no reply yet counts as active until its grace
// after it was accepted is over: a client sends its request at once, but it
// may take a round trip or a lost segment to come, and a connection that
// has just come must not be the first to go.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

namespace tarnpoll {

class idle_order {
  public:
    using time_point = std::chrono::steady_clock::time_point;

    // Puts key in the order at rank (idle_rank), or moves it there.
    void add(std::uint64_t key, std::uint32_t address, time_point rank);
    // Takes key out; nothing when it is not in the order.
    void remove(std::uint64_t key);
    // The first to make room, of every address or of one; none when there is
    // no connection (of that address) in the order.
    std::optional<std::uint64_t> first() const;
    std::optional<std::uint64_t> first_of(std::uint32_t address) const;
    std::size_t size() const { return places_.size(); }

  private:
    using ranked = std::set<std::pair<time_point, std::uint64_t>>;
    struct place {
        std::uint32_t address = 0;
        time_point rank;
    };
    std::unordered_map<std::uint64_t, place> places_;
    ranked all_;
    // So that the room one address makes is found at once, however many
    // connections of other addresses rank before its own.
    std::unordered_map<std::uint32_t, ranked> by_address_;
};

// The rank of a connection last active at last_active (accepted, a byte of
// a request, a reply sent): that time, or, for one without a reply yet
// (served false), no earlier than grace after it was accepted.
idle_order::time_point idle_rank(idle_order::time_point last_active,
                                 idle_order::time_point accepted, bool served,
                                 std::chrono::milliseconds grace);

}  // namespace tarnpoll
