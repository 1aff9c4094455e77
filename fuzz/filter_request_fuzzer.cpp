// Fuzz target for filter expressions and the query request built from them.
// parse_filters must agree with a reference tokenizer that follows the
// written rules literally (terminators written over the text in place), and
// the request that build_query makes of the filter must decode with
// parse_request to the same game name, action and filter fields, also after
// a trip through mode-2 scrambling as on the wire: every request ends with
// enough zero bytes that the master gets all of it back, whatever its length.
//
// Input: byte 0 holds flags (bit 0: update request; bit 1: no filter text;
// bits 2 to 4 all set: the game name padded past 65534 bytes, for the 32-bit
// counted length, which is rare because it is slow; the high bits the random
// byte for scrambling), then the filter text up to the first zero byte, then
// the game name (which may hold any byte: it goes out as a counted string).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/grow_buffer.h"
#include "filter/filter.h"
#include "fuzz_support.h"
#include "protocol/request.h"
#include "protocol/scramble.h"

namespace tarnpoll {
namespace {

struct reference_filter {
    std::string mod, map, country, version;
    std::int32_t players_min = -1, players_max = -1;
    std::int32_t slots_min = -1, slots_max = -1;
    std::int32_t freeslots_min = -1, freeslots_max = -1;
    std::int32_t password = 0, tvproxy = 0;
};

bool is_delimiter(unsigned char c) {
    return c <= 0x20 || c == ',' || c == ';' || c == '|' || c == '(' || c == ')' || c == '"' ||
           c == '\'';
}

bool is_operator(unsigned char c) { return c == ':' || c == '=' || c == '<' || c == '>'; }

std::int32_t add(std::int32_t v, std::uint32_t d) {
    return reference_signed(static_cast<std::uint32_t>(v) + d);
}

void reference_range(char op, bool or_equal, std::int32_t& min, std::int32_t& max,
                     std::string_view value) {
    std::int32_t v = reference_signed(reference_number_bits(value));
    if (op == '=') {
        min = v;
        max = v;
    } else if (op == '>') {
        min = or_equal ? v : add(v, 1u);
    } else if (op == '<') {
        max = or_equal ? v : add(v, 0xFFFFFFFFu);
    }
}

void reference_apply(reference_filter& f, std::string_view key, char op, bool or_equal,
                     std::string_view value) {
    auto is = [&](const char* name) { return reference_iequals(key, name); };
    auto condition = [&] { return reference_number_bits(value) == 0 ? 2 : 3; };
    if (is("mod"))
        f.mod = value;
    else if (is("map") || is("mapname"))
        f.map = value;
    else if (is("country"))
        f.country = value;
    else if (is("version"))
        f.version = value;
    else if (is("players"))
        reference_range(op, or_equal, f.players_min, f.players_max, value);
    else if (is("slots"))
        reference_range(op, or_equal, f.slots_min, f.slots_max, value);
    else if (is("freeslots") || is("free_slots"))
        reference_range(op, or_equal, f.freeslots_min, f.freeslots_max, value);
    else if (is("password"))
        f.password = condition();
    else if (is("tv") || is("tvproxy") || is("tv_proxy"))
        f.tvproxy = condition();
}

reference_filter reference_parse(std::optional<std::string_view> text) {
    reference_filter f;
    if (!text) return f;
    // The text with a terminator after its end; delimiters and operator
    // characters are overwritten with terminators as they are met.
    std::string t(*text);
    const std::size_t n = t.size();
    t.push_back('\0');
    const std::size_t none = std::string::npos;
    std::size_t key = none, value = none;
    char op = 0;
    bool or_equal = false, value_begun = false;

    auto end_token = [&] {
        if (key != none && value != none)
            reference_apply(f, std::string_view(t.c_str() + key), op, or_equal,
                            std::string_view(t.c_str() + value));
        key = value = none;
        op = 0;
        or_equal = value_begun = false;
    };
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (is_delimiter(c)) {
            t[i] = '\0';
            if (value_begun)
                end_token();
            else if (op != 0)
                value = i + 1;
        } else if (key == none) {
            key = i;
        } else {
            if (op != 0 && !value_begun) value_begun = true;
            if (is_operator(c)) {
                t[i] = '\0';
                if (op == 0)
                    op = static_cast<char>(c);
                else if (c == '=')
                    or_equal = true;
                value = i + 1;
            }
        }
    }
    end_token();
    return f;
}

void check_filter(const query_filter& got, const reference_filter& want) {
    require(got.mod == want.mod && got.map == want.map && got.country == want.country &&
                got.version == want.version,
            "parse_filters set other texts than the reference tokenizer");
    require(got.players_min == want.players_min && got.players_max == want.players_max &&
                got.slots_min == want.slots_min && got.slots_max == want.slots_max &&
                got.freeslots_min == want.freeslots_min && got.freeslots_max == want.freeslots_max,
            "parse_filters set other bounds than the reference tokenizer");
    require(static_cast<std::int32_t>(got.password) == want.password &&
                static_cast<std::int32_t>(got.tvproxy) == want.tvproxy,
            "parse_filters set other conditions than the reference tokenizer");
}

std::size_t counted_size(std::string_view text) {
    std::size_t prefix = text.size() <= 253 ? 1 : text.size() <= 65534 ? 3 : 5;
    return prefix + text.size();
}

void check_decoded(const decoded_request& got, std::string_view game_name, request_kind action,
                   const query_filter& filter, const char* when) {
    bool same = got.action == action && got.game_name == game_name && got.mod == filter.mod &&
                got.map == filter.map && got.country == filter.country &&
                got.version == filter.version && got.players_min == filter.players_min &&
                got.players_max == filter.players_max && got.slots_min == filter.slots_min &&
                got.slots_max == filter.slots_max && got.freeslots_min == filter.freeslots_min &&
                got.freeslots_max == filter.freeslots_max &&
                got.password == static_cast<std::uint8_t>(filter.password) &&
                got.tvproxy == static_cast<std::uint8_t>(filter.tvproxy);
    require(same, when);
}

// The zero bytes a request ends with: two for the pair that mode-2
// scrambling moves to the end, three when two would put the last chain
// position (32, 64, 128, ... below the length less 2) on the first of them.
std::size_t reserved_zeros(std::size_t fields) {
    std::size_t n = fields + 2;
    std::size_t last = 0;
    for (std::size_t d = 32; d + 2 < n; d *= 2) last = d;
    return last != 0 && last + 3 == n ? 3 : 2;
}

// Reused by every input, like the run's request buffer.
byte_buffer request_buffer;

}  // namespace
}  // namespace tarnpoll

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnpoll;
    if (size < 1) return 0;
    const unsigned char flags = data[0];
    const char* rest = reinterpret_cast<const char*>(data + 1);
    std::string_view input(rest, size - 1);
    std::size_t zero = input.find('\0');
    std::string text(input.substr(0, zero));
    std::string game_name(zero == std::string_view::npos ? std::string_view{}
                                                         : input.substr(zero + 1));
    if ((flags & 0x1C) == 0x1C) game_name.resize(65535 + game_name.size() % 7, '#');
    std::optional<std::string_view> filter_text;
    if ((flags & 2) == 0) filter_text = text;
    request_kind action = (flags & 1) != 0 ? request_kind::update : request_kind::query;

    query_filter filter;
    filter.mod = "left over from an earlier parse";
    filter.players_min = 12345;
    parse_filters(filter, filter_text);
    check_filter(filter, reference_parse(filter_text));
    for (server_condition condition : {filter.password, filter.tvproxy})
        require(condition == server_condition::any || condition == server_condition::without ||
                    condition == server_condition::with,
                "password or TV proxy condition outside 0, 2, 3");

    std::span<const unsigned char> request = build_query(request_buffer, game_name, action, filter);
    std::size_t n = request.size();
    std::size_t fields = 8 + counted_size(game_name) + counted_size(filter.mod) +
                         counted_size(filter.map) + counted_size(filter.country) + 6 * 4 + 2 +
                         counted_size(filter.version);
    require(n == fields + reserved_zeros(fields),
            "request length differs from its fields and reserved zeros");
    require(
        std::memcmp(request.data(),
                    action == request_kind::update ? update_command_header : query_command_header,
                    8) == 0,
        "request begins with the wrong command header");
    for (std::size_t i = fields; i < n; ++i)
        require(request[i] == 0, "request does not end with zero bytes");

    decoded_request decoded;
    require(parse_request(request.data(), n, decoded), "parse_request rejected a built request");
    check_decoded(decoded, game_name, action, filter, "request decodes to other fields");

    auto wire = exact_copy(request.data(), n);
    scramble_payload(scramble_mode::rotate_and_xor, wire.get(), n,
                     static_cast<std::uint8_t>(flags >> 3));
    unscramble_payload(wire.get(), n);
    require(std::memcmp(wire.get(), request.data(), fields) == 0,
            "scrambling and unscrambling lost a byte of the request");
    require(parse_request(wire.get(), n, decoded), "parse_request rejected an unscrambled request");
    check_decoded(decoded, game_name, action, filter,
                  "request decodes to other fields after scrambling and unscrambling");
    return 0;
}
