// Filter expressions (-f): the text the user types, such as
// "players>0 country=IT password=0", turned into the filter block that every
// request of the run carries. The parser never fails: what it does not
// understand it drops.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnpoll {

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
    std::int32_t password = 0;  // 0 any, 2 without, 3 with
    std::int32_t tvproxy = 0;   // the same coding
};

// The fields a filter key sets, and every key the parser knows (compared
// ignoring the case of A to Z), in the order of the filter help.
enum class filter_field { mod, map, country, version, players, slots, freeslots, password, tvproxy };
struct filter_key {
    std::string_view key;
    filter_field field;
};
std::span<const filter_key> filter_keys();

// Sets every field to its default, then applies the expression, if any.
void parse_filters(query_filter& filter, std::optional<std::string_view> text);

// The range handling of players, slots and freeslots. op is the character of
// the token's first operator (':', '=', '<' or '>'), negated when the token
// has the or-equal form. Values are read like atoi; v + 1 and v - 1 wrap at
// the ends of the 32-bit range.
void apply_range(int op, std::int32_t& min, std::int32_t& max, std::string_view value);

// The help text of -f, written to out.
void print_filter_help(std::FILE* out);

}  // namespace tarnpoll
