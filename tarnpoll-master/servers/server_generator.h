// Synthetic game servers, shared by tarnpoll-master (--generate) and the
// micro-benchmarks: server i always has the same fields, so a list of n
// servers is the same in every process and begins with every shorter one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/record.h"

namespace tarnpoll {

// splitmix64's finaliser: every bit of the input reaches every bit out, so
// what is made from it depends on its input alone (a server's index, a seed).
inline std::uint64_t mix_bits(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

struct generated_server {
    server_entry entry;
    // Not in the record: only tarnpoll-master knows a server's country.
    std::string_view country;
};

// Server i of a generated list of game. The host name is written into
// hostname, which, like game, must outlive the entry's views; every other
// text points into constant tables. Addresses come from the documentation
// ranges (192.0.2.0/24, 198.51.100.0/24, 203.0.113.0/24, 233.252.0.0/24),
// then from the reserved block 240.0.0.0/4, so no address is a real host's.
// Players never exceed the slots and every country has two letters.
generated_server generate_server(std::uint32_t i, std::string_view game, std::string& hostname);

}  // namespace tarnpoll
