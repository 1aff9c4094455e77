// What the event loop of tarnpoll-master gives its clients: how many
// connections it keeps, how much memory it lends them, how long it waits
// for them, and the misbehaviour switches of its replies that the
// end-to-end tests and the benchmarks use. The command line fills it; the
// loop only reads it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tarnpoll {

struct loop_settings {
    std::uint32_t close_after = 0;      // replies per connection; 0: no limit
    std::uint32_t delay_ms = 0;         // before each reply
    std::size_t piece_size = 0;         // 0: each reply as fast as the socket takes it
    std::uint32_t max_connections = 0;  // 0: serve until stopped
    std::uint32_t max_open = 1024;      // connections open at once
    // One address may hold half of the default --max-open, never most of
    // it: a machine with a few hundred clients of its own (the load tests
    // run 200 at once, and connections they have closed count until the
    // master has seen them go) fits, and one address alone never shuts out
    // the others.
    std::uint32_t max_per_address = 512;
    // Requests, replies being built and replies being sent, together.
    std::uint64_t max_memory = std::uint64_t{256} << 20;
    unsigned workers = 0;  // reply threads; 0: by the machine's cores
    // The waits of one connection: for the first byte of its first request,
    // for the rest of a request once it has begun, for the next request
    // after a reply, and for the client to take any byte of its reply.
    std::chrono::milliseconds first_byte_wait{10'000};
    std::chrono::milliseconds request_wait{10'000};
    std::chrono::milliseconds idle_wait{120'000};
    std::chrono::milliseconds reply_wait{60'000};
    // Once a reply has been on its way rate_grace (reply_pace.h), the bytes
    // a second it must have gone at on average since it began; 0: no least
    // rate. Far below what a client on a line that loses one packet in five
    // gets (bench/master-attacks, loss), far above a reader that holds its
    // connection and its reply's memory with a few bytes now and then.
    std::uint64_t min_reply_rate = 4 * 1024;
    // When room is made for a new connection, one that has had no reply yet
    // counts as active this long after it was accepted, for its request to
    // come: a round trip and a lost segment sent again.
    std::chrono::milliseconds new_connection_grace{1'000};
    bool log_requests = false;  // --log
};

// Far above what one process can keep open on an ordinary system.
constexpr std::uint32_t most_open_connections = 1'000'000;
// The least --max-memory: a few requests and small replies.
constexpr std::uint64_t least_memory = std::uint64_t{1} << 20;
// Thread index 0 takes small jobs only, so two is the least that builds
// every reply.
constexpr unsigned least_workers = 2;
constexpr unsigned most_workers = 64;

}  // namespace tarnpoll
