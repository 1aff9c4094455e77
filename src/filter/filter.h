// Filter expressions (-f): the text the user types, such as
// "players>0 country=IT password=0", turned into the filter block that every
// request of the run carries. The parser never fails: what it does not
// understand it drops.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "protocol/query_filter.h"

namespace tarnpoll {

// The fields a filter key sets, and every key the parser knows (compared
// ignoring the case of A to Z), in the order of the filter help.
enum class filter_field {
    mod,
    map,
    country,
    version,
    players,
    slots,
    freeslots,
    password,
    tvproxy
};
struct filter_key {
    std::string_view key;
    filter_field field;
};
std::span<const filter_key> filter_keys();

// Sets every field to its default, then applies the expression, if any.
void parse_filters(query_filter& filter, std::optional<std::string_view> text);

// A token's operator: its first operator character, and whether a later "="
// turned it into the or-equal form.
enum class range_operator {
    colon,          // ':' and ":=" name no bound
    equal,          // '=' and "==": both bounds
    greater,        // min := v + 1
    greater_equal,  // min := v
    less,           // max := v - 1
    less_equal,     // max := v
};
range_operator range_operator_of(char first, bool or_equal);

// The range handling of players, slots and freeslots. Values are read like
// atoi; v + 1 and v - 1 wrap at the ends of the 32-bit range.
void apply_range(range_operator op, std::int32_t& min, std::int32_t& max, std::string_view value);

// What the parser made of one token of an expression.
enum class filter_drop {
    none,         // applied
    unknown_key,  // a key the table does not have
    no_operator,  // a key with no operator after it
};
struct filter_part {
    std::size_t begin = 0;   // where the token lies in the text
    std::size_t length = 0;  // from its key to its last byte that is not a delimiter
    filter_drop dropped = filter_drop::none;
    filter_field field = filter_field::mod;  // when applied
};

// parse_filters, telling what became of each token: the parts in the order
// of the text, and the filter block it gives.
std::vector<filter_part> check_filters(std::string_view text, query_filter& filter);

// The canonical name of a field ("mod", ..., "tvproxy").
std::string_view filter_field_name(filter_field field);

// The help text of -f.
extern const std::string_view filter_help;

}  // namespace tarnpoll
