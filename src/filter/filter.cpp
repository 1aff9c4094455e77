#include "filter/filter.h"

#include <string>
#include <vector>

#include "common/number.h"
#include "common/stristr.h"

namespace tarnpoll {

namespace {

bool is_delimiter(unsigned char c) {
    return c <= 0x20 || c == ',' || c == ';' || c == '|' || c == '(' || c == ')' || c == '"' ||
           c == '\'';
}

bool is_operator(unsigned char c) { return c == ':' || c == '=' || c == '<' || c == '>'; }

// v + 1 and v - 1 with the wrap-around of 32-bit two's complement.
std::int32_t plus(std::int32_t v, std::uint32_t d) {
    return to_signed32(static_cast<std::uint32_t>(v) + d);
}

server_condition condition(std::string_view value) {
    return read_number(value) == 0 ? server_condition::without : server_condition::with;
}

constexpr filter_key key_table[] = {
    {"mod", filter_field::mod},
    {"map", filter_field::map},
    {"mapname", filter_field::map},
    {"country", filter_field::country},
    {"version", filter_field::version},
    {"players", filter_field::players},
    {"slots", filter_field::slots},
    {"freeslots", filter_field::freeslots},
    {"free_slots", filter_field::freeslots},
    {"password", filter_field::password},
    {"tv", filter_field::tvproxy},
    {"tvproxy", filter_field::tvproxy},
    {"tv_proxy", filter_field::tvproxy},
};

const filter_key* find_filter_key(std::string_view key) {
    for (const filter_key& known : key_table)
        if (ascii_iequals(key, known.key)) return &known;
    return nullptr;
}

void apply_token(query_filter& filter, std::string_view key, range_operator op,
                 std::string_view value) {
    if (const filter_key* found = find_filter_key(key)) {
        const filter_key& known = *found;
        switch (known.field) {
            case filter_field::mod: filter.mod = value; break;
            case filter_field::map: filter.map = value; break;
            case filter_field::country: filter.country = value; break;
            case filter_field::version: filter.version = value; break;
            case filter_field::players:
                apply_range(op, filter.players_min, filter.players_max, value);
                break;
            case filter_field::slots:
                apply_range(op, filter.slots_min, filter.slots_max, value);
                break;
            case filter_field::freeslots:
                apply_range(op, filter.freeslots_min, filter.freeslots_max, value);
                break;
            case filter_field::password: filter.password = condition(value); break;
            case filter_field::tvproxy: filter.tvproxy = condition(value); break;
        }
    }
}

// The text up to the first terminator at or after from (a terminator is a
// byte that the tokenizer has overwritten), or up to the end.
std::string_view piece(const std::string& text, const std::string& terminated, std::size_t from) {
    std::size_t to = from;
    while (to < text.size() && !terminated[to]) ++to;
    return std::string_view(text).substr(from, to - from);
}

}  // namespace

std::span<const filter_key> filter_keys() { return key_table; }

std::string_view filter_field_name(filter_field field) {
    switch (field) {
        case filter_field::mod: return "mod";
        case filter_field::map: return "map";
        case filter_field::country: return "country";
        case filter_field::version: return "version";
        case filter_field::players: return "players";
        case filter_field::slots: return "slots";
        case filter_field::freeslots: return "freeslots";
        case filter_field::password: return "password";
        case filter_field::tvproxy: return "tvproxy";
    }
    return {};
}

range_operator range_operator_of(char first, bool or_equal) {
    switch (first) {
        case '=': return range_operator::equal;
        case '>': return or_equal ? range_operator::greater_equal : range_operator::greater;
        case '<': return or_equal ? range_operator::less_equal : range_operator::less;
        default: return range_operator::colon;
    }
}

void apply_range(range_operator op, std::int32_t& min, std::int32_t& max, std::string_view value) {
    std::int32_t v = read_number(value);
    switch (op) {
        case range_operator::equal:
            min = v;
            max = v;
            break;
        case range_operator::greater: min = plus(v, 1u); break;
        case range_operator::greater_equal: min = v; break;
        case range_operator::less: max = plus(v, 0xFFFFFFFFu); break;
        case range_operator::less_equal: max = v; break;
        case range_operator::colon: break;
    }
}

namespace {

// One token as the tokenizer ends it: its key, its operator and value if it
// has them, and where it lies in the text.
struct filter_token {
    std::string_view key;
    bool has_value = false;
    range_operator op = range_operator::colon;
    std::string_view value;
    std::size_t begin = 0;  // the key's first byte
    std::size_t end = 0;    // after the token's last byte that is not a delimiter
};

// Runs the tokenizer over text and calls emit(const filter_token&) for every
// token that has a key, in the order in which they end.
template <class Emit>
void tokenize_filter(std::string_view text, Emit&& emit) {
    const std::string source(text);
    // Which bytes the tokenizer has overwritten with a terminator; the text
    // itself is kept so the pieces can be cut from it.
    std::string terminated(source.size(), '\0');
    const std::size_t none = std::string::npos;

    std::size_t key = none;
    char op = 0;  // the first operator character, 0 for none
    bool or_equal = false;
    std::size_t value = none;
    bool value_begun = false;
    std::size_t last = 0;  // after the last byte of the token that is not a delimiter

    auto end_token = [&] {
        if (key != none) {
            // The key runs to the first terminator after its first byte (that
            // byte may itself be an operator character).
            std::size_t key_end = key + 1;
            while (key_end < source.size() && !terminated[key_end]) ++key_end;
            filter_token token;
            token.key = text.substr(key, key_end - key);
            token.begin = key;
            token.end = last;
            if (value != none) {
                token.has_value = true;
                token.op = range_operator_of(op, or_equal);
                std::string_view piece_text = piece(source, terminated, value);
                token.value = text.substr(value, piece_text.size());
            }
            emit(static_cast<const filter_token&>(token));
        }
        key = none;
        op = 0;
        or_equal = false;
        value = none;
        value_begun = false;
    };

    for (std::size_t i = 0; i < source.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(source[i]);
        if (is_delimiter(c)) {
            terminated[i] = 1;
            if (value_begun) {
                end_token();
            } else if (op != 0) {
                value = i + 1;
            }
            continue;
        }
        last = i + 1;
        if (key == none) {
            key = i;
            continue;
        }
        if (op != 0 && !value_begun) value_begun = true;
        if (is_operator(c)) {
            terminated[i] = 1;
            if (op == 0)
                op = static_cast<char>(c);
            else if (c == '=')
                or_equal = true;
            value = i + 1;
        }
    }
    end_token();
}

}  // namespace

void parse_filters(query_filter& filter, std::optional<std::string_view> text) {
    filter = query_filter{};
    if (!text) return;
    tokenize_filter(*text, [&](const filter_token& token) {
        if (token.has_value) apply_token(filter, token.key, token.op, token.value);
    });
}

std::vector<filter_part> check_filters(std::string_view text, query_filter& filter) {
    filter = query_filter{};
    std::vector<filter_part> parts;
    tokenize_filter(text, [&](const filter_token& token) {
        filter_part part;
        part.begin = token.begin;
        part.length = token.end - token.begin;
        if (!token.has_value) {
            part.dropped = filter_drop::no_operator;
        } else if (const filter_key* known = find_filter_key(token.key)) {
            part.field = known->field;
            apply_token(filter, token.key, token.op, token.value);
        } else {
            part.dropped = filter_drop::unknown_key;
        }
        parts.push_back(part);
    });
    return parts;
}

const std::string_view filter_help =
    "  Filters:\n"
    "    mod, map, country, version, players, slots, freeslots, password, tv_proxy\n"
    "\n"
    "  Examples:\n"
    "    only passworded servers: -f password=1\n"
    "    no passworded servers:   -f password=0\n"
    "    italian servers:         -f country=IT\n"
    "    no empty servers:        -f players>0\n"
    "    players > 3 and < 5:     -f \"players>3 players<5\"\n"
    "    CoD Original mod:        -f mod=Original\n"
    "    mix:                     -f \"players>0 country=IT password=0\"\n"
    "    mix:                     -f \"password=1,map=bloodgulch,mod=CTF\"\n"
    "\n";

}  // namespace tarnpoll
