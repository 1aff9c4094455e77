#include "protocol/request.h"

#include <cstring>

#include "common/number.h"
#include "protocol/scramble.h"
#include "protocol/wire.h"

namespace tarnpoll {

namespace {

std::size_t counted_size(std::string_view text) {
    return counted_length_size(text.size()) + text.size();
}

unsigned char condition_byte(server_condition condition) {
    return static_cast<unsigned char>(static_cast<std::uint32_t>(condition) & 0xFFu);
}

unsigned char* put_bound(unsigned char* out, std::int32_t value) {
    put_u32le(out, static_cast<std::uint32_t>(value));
    return out + 4;
}

}  // namespace

std::span<const unsigned char> build_query(byte_buffer& buffer, std::string_view game_name,
                                           request_kind action, const query_filter& filter) {
    std::size_t data = command_header_size + counted_size(game_name) + counted_size(filter.mod) +
                       counted_size(filter.map) + counted_size(filter.country) + 6 * 4 + 2 +
                       counted_size(filter.version);
    std::size_t reserved = scramble_room(data);
    grow_buffer(buffer, data + reserved);
    unsigned char* out = buffer.data;
    std::memcpy(out, action == request_kind::update ? update_command_header : query_command_header,
                command_header_size);
    out += command_header_size;
    out += put_counted_string(out, game_name);
    out += put_counted_string(out, filter.mod);
    out += put_counted_string(out, filter.map);
    out += put_counted_string(out, filter.country);
    out = put_bound(out, filter.players_min);
    out = put_bound(out, filter.players_max);
    out = put_bound(out, filter.slots_min);
    out = put_bound(out, filter.slots_max);
    out = put_bound(out, filter.freeslots_min);
    out = put_bound(out, filter.freeslots_max);
    *out++ = condition_byte(filter.password);
    *out++ = condition_byte(filter.tvproxy);
    out += put_counted_string(out, filter.version);
    std::memset(out, 0, reserved);
    out += reserved;
    return {buffer.data, static_cast<std::size_t>(out - buffer.data)};
}

bool parse_request(const unsigned char* payload, std::size_t n, decoded_request& request) {
    request = decoded_request{};
    if (n < command_header_size) return false;
    if (std::memcmp(payload, query_command_header, command_header_size) == 0)
        request.action = request_kind::query;
    else if (std::memcmp(payload, update_command_header, command_header_size) == 0)
        request.action = request_kind::update;
    else
        return false;
    wire_reader r{payload + command_header_size, payload + n};
    if (!read_counted_string(r, request.game_name) || !read_counted_string(r, request.mod) ||
        !read_counted_string(r, request.map) || !read_counted_string(r, request.country))
        return false;
    std::int32_t* bounds[] = {&request.players_min, &request.players_max,   &request.slots_min,
                              &request.slots_max,   &request.freeslots_min, &request.freeslots_max};
    for (std::int32_t* bound : bounds) {
        std::uint32_t bits;
        if (!take_u32le(r, bits)) return false;
        *bound = to_signed32(bits);
    }
    if (!take_u8(r, request.password) || !take_u8(r, request.tvproxy) ||
        !read_counted_string(r, request.version))
        return false;
    return true;
}

}  // namespace tarnpoll
