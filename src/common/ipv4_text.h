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

// The dotted text in one process-wide buffer; the view stays valid until the
// next call.
std::string_view ipv4_text(const ipv4_octets& ip);

}  // namespace tarnpoll
