// Dotted decimal text of an IPv4 address held as four octets, first octet
// first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarnpoll {

using ipv4_octets = std::array<std::uint8_t, 4>;

// Longest dotted text: "255.255.255.255".
constexpr std::size_t ipv4_text_max = 15;
// What format_ipv4 may touch: it copies each octet as four bytes, so up to
// three bytes after a short text, and never more than this from its start.
constexpr std::size_t ipv4_format_room = ipv4_text_max + 1;

namespace detail {

// The digits of every octet value followed by a dot, so an address is four
// fixed-size copies (this runs once per server of every list).
struct octet_text {
    char bytes[4];
    std::uint8_t digits;
};

constexpr std::array<octet_text, 256> make_octet_texts() {
    std::array<octet_text, 256> texts{};
    for (unsigned v = 0; v < 256; ++v) {
        octet_text& t = texts[v];
        unsigned n = 0;
        if (v >= 100) t.bytes[n++] = static_cast<char>('0' + v / 100);
        if (v >= 10) t.bytes[n++] = static_cast<char>('0' + v / 10 % 10);
        t.bytes[n++] = static_cast<char>('0' + v % 10);
        t.bytes[n] = '.';
        t.digits = static_cast<std::uint8_t>(n);
    }
    return texts;
}

inline constexpr std::array<octet_text, 256> octet_texts = make_octet_texts();

}  // namespace detail

// Writes "%u.%u.%u.%u" at out and returns its length (at most 15).
// REQUIRES: room for ipv4_format_room bytes at out; the bytes after the
// text within that room may be overwritten.
[[gnu::always_inline]] inline std::size_t format_ipv4(const ipv4_octets& ip, char* out) {
    char* p = out;
    for (std::size_t i = 0; i < 4; ++i) {
        const detail::octet_text& t = detail::octet_texts[ip[i]];
        std::memcpy(p, t.bytes, 4);
        p += t.digits + 1u;
    }
    return static_cast<std::size_t>(p - out) - 1;
}

// The dotted text held by value, so no call can overwrite another's.
struct ipv4_string {
    char bytes[ipv4_format_room];
    std::size_t length;
    std::string_view view() const { return {bytes, length}; }
};
ipv4_string ipv4_text(const ipv4_octets& ip);

}  // namespace tarnpoll
