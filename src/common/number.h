// Reading the numbers that users type: option values and filter values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnpoll {

// Reads text the way atoi does: leading white space, one optional sign, then
// decimal digits up to the first other byte; no digits read as 0. Values
// outside the signed 32-bit range wrap modulo 2^32, so the low 8 or 16 bits
// of the result are always the low bits of the number typed.
std::int32_t read_number(std::string_view text);

// Writes value in decimal (no sign, no leading zeros) at out, which needs
// room for 10 bytes, and returns the length.
std::size_t format_decimal(std::uint32_t value, char* out);

// Two's complement view of a 32-bit pattern, without implementation-defined
// conversions.
constexpr std::int32_t to_signed32(std::uint32_t bits) {
    return bits <= 0x7FFFFFFFu ? static_cast<std::int32_t>(bits)
                               : -static_cast<std::int32_t>(~bits) - 1;
}

}  // namespace tarnpoll
