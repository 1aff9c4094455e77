// The query request that asks the master for one game's servers, and the
// update request of -u, which has the same layout under another command
// header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/grow_buffer.h"
#include "protocol/query_filter.h"

namespace tarnpoll {

// The two requests: a game's server list, and the update of the debug
// action.
enum class request_kind { query, update };

// Every request begins with the command header of its kind.
constexpr std::size_t command_header_size = 8;
constexpr unsigned char query_command_header[command_header_size] = {0x61, 0x80, 0x01, 0x02,
                                                                     0x04, 0,    0,    0};
constexpr unsigned char update_command_header[command_header_size] = {0xC1, 0x80, 0x02, 0x02,
                                                                      0x04, 0,    0,    0};

// With an empty filter the request is this plus the length of the game name.
constexpr std::size_t empty_request_size = 41;

// The request payload for one game name, built in buffer (which only grows
// and is reused by the next call). It is as long as its texts need: long
// names or filter texts take the longer counted-length forms. It ends with
// the zeros that the scrambling needs: two, or three at the lengths where two
// would make the last chain position overlap them (67 and not 66 bytes), so
// that the master gets every byte back.
std::span<const unsigned char> build_query(byte_buffer& buffer, std::string_view game_name,
                                           request_kind action, const query_filter& filter);

// A request as the master reads it back.
struct decoded_request {
    request_kind action = request_kind::query;  // by the command header
    std::string_view game_name;                 // views into the payload
    std::string_view mod;
    std::string_view map;
    std::string_view country;
    std::int32_t players_min = -1;
    std::int32_t players_max = -1;
    std::int32_t slots_min = -1;
    std::int32_t slots_max = -1;
    std::int32_t freeslots_min = -1;
    std::int32_t freeslots_max = -1;
    std::uint8_t password = 0;
    std::uint8_t tvproxy = 0;
    std::string_view version;
};

// Decodes an unscrambled request payload (the two bytes at its end, which the
// scrambling used, are not looked at). False when the header is neither the
// query nor the update header, or a field runs past the end.
bool parse_request(const unsigned char* payload, std::size_t n, decoded_request& request);

}  // namespace tarnpoll
