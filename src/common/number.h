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

namespace detail {
inline constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
}  // namespace detail

// The same for a 16-bit value (a port), two digits at a time: out needs room
// for 5 bytes.
[[gnu::always_inline]] inline std::size_t format_u16(std::uint16_t value, char* out) {
    unsigned v = value;
    std::size_t n = v >= 10000 ? 5 : v >= 1000 ? 4 : v >= 100 ? 3 : v >= 10 ? 2 : 1;
    char* p = out + n;
    while (v >= 100) {
        unsigned pair = v % 100 * 2;
        v /= 100;
        p -= 2;
        p[0] = detail::digit_pairs[pair];
        p[1] = detail::digit_pairs[pair + 1];
    }
    if (v >= 10) {
        p -= 2;
        p[0] = detail::digit_pairs[v * 2];
        p[1] = detail::digit_pairs[v * 2 + 1];
    } else {
        *--p = static_cast<char>('0' + v);
    }
    return n;
}

// Two's complement view of a 32-bit pattern, without implementation-defined
// conversions.
constexpr std::int32_t to_signed32(std::uint32_t bits) {
    return bits <= 0x7FFFFFFFu ? static_cast<std::int32_t>(bits)
                               : -static_cast<std::int32_t>(~bits) - 1;
}

}  // namespace tarnpoll
