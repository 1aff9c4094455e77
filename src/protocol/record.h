// Server lists and their records: a counted server count, then records back
// to back. The layout is read here and written here (for the local master and
// the tests), so it has one home.
//
// Record: ip (4 bytes, octets in reverse order), hostport (16), port (16),
// gamename, hostname (counted strings), numplayers, maxplayers, 2 bytes
// unused, spectators (16 each), password (8), mapname, gamemode, gamemod,
// gametype (counted strings), 2 bytes unused. Integers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/ipv4_text.h"
#include "protocol/wire.h"

namespace tarnpoll {

// One decoded record. The texts point into the server list they were decoded
// from and stay valid until that buffer is written again (the next reply);
// they are not terminated and may hold any byte, zero included.
struct server_entry {
    ipv4_octets ip{};  // dotted order: ip[0] is the first octet
    std::uint16_t hostport = 0;
    std::uint16_t port = 0;
    std::string_view gamename;
    std::string_view hostname;
    std::uint16_t numplayers = 0;
    std::uint16_t maxplayers = 0;
    std::uint16_t spectators = 0;
    std::uint8_t password = 0;
    std::string_view mapname;
    std::string_view gamemode;
    std::string_view gamemod;
    std::string_view gametype;
};

// A record with all six texts empty.
constexpr std::size_t smallest_record_size = 25;

// Decodes the record at pos. Returns the position after it, or nullptr when
// the record does not fit whole before end. Always inline: it runs once per
// server of every list, and in the walk's loop it costs a third less.
[[gnu::always_inline]] inline const unsigned char* parse_server_entry(const unsigned char* pos,
                                                                      const unsigned char* end,
                                                                      server_entry& entry) {
    wire_reader r{pos, end};
    // The fixed fields are read unchecked after one check of their width.
    if (r.left() < 8) return nullptr;
    const unsigned char* fixed = r.pos;
    entry.ip = {fixed[3], fixed[2], fixed[1], fixed[0]};
    entry.hostport = get_u16le(fixed + 4);
    entry.port = get_u16le(fixed + 6);
    r.pos += 8;
    if (!read_counted_string(r, entry.gamename) || !read_counted_string(r, entry.hostname))
        return nullptr;
    if (r.left() < 9) return nullptr;
    fixed = r.pos;
    entry.numplayers = get_u16le(fixed);
    entry.maxplayers = get_u16le(fixed + 2);
    entry.spectators = get_u16le(fixed + 6);  // bytes 4 and 5 are not used
    entry.password = fixed[8];
    r.pos += 9;
    if (!read_counted_string(r, entry.mapname) || !read_counted_string(r, entry.gamemode) ||
        !read_counted_string(r, entry.gamemod) || !read_counted_string(r, entry.gametype))
        return nullptr;
    if (!skip_bytes(r, 2)) return nullptr;
    return r.pos;
}

// Reads the server count at the start of a list: 0xFF takes 16 bits, 0xFE
// 32 bits taken as signed, any other byte is the count. Returns the position
// after it, or nullptr when the list is too short for the form.
const unsigned char* read_server_count(const unsigned char* pos, const unsigned char* end,
                                       std::int32_t& count);

// Why a walk over a server list stopped.
enum class list_end {
    complete,   // the announced count was reached, or none was announced
    truncated,  // the data ended after a whole record, short of the count
    malformed,  // a record did not fit whole, or the count didn't (an empty list)
};
struct list_walk {
    std::uint32_t found = 0;  // records yielded
    list_end end = list_end::complete;
    std::int32_t announced = 0;  // the count the list gave
};

// Calls consumer(const server_entry&) for every record decoded whole, in list
// order. Stops at the count, at the end of the data, or at the first record
// that does not fit, and says which.
template <class Consumer>
list_walk walk_server_records(const unsigned char* list, std::size_t m, Consumer&& consumer) {
    list_walk walk;
    const unsigned char* end = list + m;
    // No bytes at all: the count can't be read either.
    const unsigned char* pos = m == 0 ? nullptr : read_server_count(list, end, walk.announced);
    if (pos == nullptr) {
        walk.end = list_end::malformed;
        return walk;
    }
    if (walk.announced < 1) return walk;
    const auto count = static_cast<std::uint32_t>(walk.announced);
    server_entry entry;
    while (true) {
        const unsigned char* next = parse_server_entry(pos, end, entry);
        if (next == nullptr) {
            walk.end = pos == end ? list_end::truncated : list_end::malformed;
            return walk;
        }
        pos = next;
        consumer(static_cast<const server_entry&>(entry));
        if (++walk.found == count) return walk;
    }
}

// The same, giving only how many records it yielded.
template <class Consumer>
std::uint32_t walk_server_list(const unsigned char* list, std::size_t m, Consumer&& consumer) {
    return walk_server_records(list, m, static_cast<Consumer&&>(consumer)).found;
}

// Appends the wire form of entry (ip in reverse order, texts as counted
// strings, the unused bytes as zeros).
void append_server_record(std::vector<unsigned char>& out, const server_entry& entry);

// Appends a server count in the shortest counted form.
void append_server_count(std::vector<unsigned char>& out, std::uint32_t count);

}  // namespace tarnpoll
