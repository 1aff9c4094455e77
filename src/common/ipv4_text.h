// Dotted decimal text of an IPv4 address held as four octets, first octet
// first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnpoll {

using ipv4_octets = std::array<std::uint8_t, 4>;

// Longest dotted text: "255.255.255.255".
constexpr std::size_t ipv4_text_max = 15;

// Writes "%u.%u.%u.%u" to out (room for ipv4_text_max bytes, no terminator)
// and returns the length.
std::size_t format_ipv4(const ipv4_octets& ip, char* out);

// The dotted text held by value, so no call can overwrite another's.
struct ipv4_string {
    char bytes[ipv4_text_max];
    std::size_t length;
    std::string_view view() const { return {bytes, length}; }
};
ipv4_string ipv4_text(const ipv4_octets& ip);

}  // namespace tarnpoll
