// The filter block that every request of a run carries: text conditions,
// bounds on players, slots and free slots, and the password and TV proxy
// conditions. Filled from the user's expression by the filter parser.
#pragma once

#include <cstdint>
#include <string>

namespace tarnpoll {

// The password and TV proxy conditions as the request sends them (their low
// byte). 1 never occurs.
enum class server_condition : std::int32_t {
    any = 0,
    without = 2,
    with = 3,
};

struct query_filter {
    std::string mod;
    std::string map;
    std::string country;
    std::string version;
    std::int32_t players_min = -1;  // -1: no bound
    std::int32_t players_max = -1;
    std::int32_t slots_min = -1;
    std::int32_t slots_max = -1;
    std::int32_t freeslots_min = -1;
    std::int32_t freeslots_max = -1;
    server_condition password = server_condition::any;
    server_condition tvproxy = server_condition::any;
};

}  // namespace tarnpoll
