// The list line forms of a server, the same for the client's output modes
// and the library's list texts:
//   "%15s   %hu\n"  the aligned line (output mode 0)
//   "%s:%hu\n"      the plain line (output modes 1, 2 and 5)
//   6 bytes         the address record: the address, then the port high
//                   byte first (output modes 3 and 4)
// Inline: the list loops call them once per server of every list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/ipv4_text.h"
#include "common/number.h"
#include "protocol/record.h"

namespace tarnpoll {

// Room a line needs at out: the longest address, three spaces, the longest
// port and the line feed.
constexpr std::size_t list_line_max = 15 + 3 + 5 + 1;
constexpr std::size_t address_record_size = 6;

// Each writes at out, which needs room for list_line_max bytes, and returns
// the length.
[[gnu::always_inline]] inline std::size_t format_aligned_line(const server_entry& entry,
                                                              char* out) {
    std::size_t length = 3;
    for (std::uint8_t octet : entry.ip) length += detail::octet_texts[octet].digits;
    // The address is written in place, right-aligned; the bytes it may touch
    // after itself are the three spaces, written next.
    std::memset(out, ' ', ipv4_text_max);
    format_ipv4(entry.ip, out + (ipv4_text_max - length));
    std::memset(out + ipv4_text_max, ' ', 3);
    std::size_t n = ipv4_text_max + 3;
    n += format_u16(entry.port, out + n);
    out[n++] = '\n';
    return n;
}

[[gnu::always_inline]] inline std::size_t format_plain_line(const server_entry& entry, char* out) {
    std::size_t n = format_ipv4(entry.ip, out);
    out[n++] = ':';
    n += format_u16(entry.port, out + n);
    out[n++] = '\n';
    return n;
}

[[gnu::always_inline]] inline void format_address_record(const server_entry& entry,
                                                         unsigned char out[6]) {
    std::memcpy(out, entry.ip.data(), 4);
    out[4] = static_cast<unsigned char>(entry.port >> 8);
    out[5] = static_cast<unsigned char>(entry.port & 0xFFu);
}

}  // namespace tarnpoll
