// Shared by the fuzz targets: the way a target reports a broken property,
// stand-in streams for what the code writes, and small reference
// implementations written from the protocol and output rules directly (not
// from the code under test), for differential checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "text/clean_text.h"

namespace tarnpoll {

// A property that must hold for every input. abort() turns a violation into a
// crash that libFuzzer records with its input.
inline void require(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "\nfuzz property violated: %s\n", property);
    std::abort();
}

// An exact-size heap copy, so that AddressSanitizer flags a read one byte
// past what the code was given (a std::vector of size 0 may have no buffer).
inline std::unique_ptr<unsigned char[]> exact_copy(const unsigned char* data, std::size_t n,
                                                   std::size_t extra = 0) {
    std::unique_ptr<unsigned char[]> copy(new unsigned char[n + extra]);
    for (std::size_t i = 0; i < n; ++i) copy[i] = data[i];
    return copy;
}

// What was written to stream since it was last taken (a temporary file that
// stands in for an output stream): the bytes up to the current position.
// The stream is rewound for the next input.
inline std::string take_written(std::FILE* stream) {
    long written = std::ftell(stream);
    require(written >= 0, "ftell failed on a stand-in stream");
    std::string text(static_cast<std::size_t>(written), '\0');
    std::rewind(stream);
    require(std::fread(text.data(), 1, text.size(), stream) == text.size(),
            "could not read a stand-in stream back");
    std::rewind(stream);
    return text;
}

// A temporary file for a stream the code under test writes to.
inline std::FILE* stand_in_stream() {
    std::FILE* stream = std::tmpfile();
    require(stream != nullptr, "no temporary file for a stand-in stream");
    return stream;
}

inline std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Letter case of A to Z only.
inline bool reference_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A number as the user types it: white space, a sign, digits up to the
// first other byte. Out-of-range values wrap modulo 2^32, the project's
// choice for numbers outside the 32-bit range.
inline std::uint32_t reference_number_bits(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
    return negative ? 0u - value : value;
}

inline std::int32_t reference_signed(std::uint32_t bits) {
    return bits <= 0x7FFFFFFFu ? static_cast<std::int32_t>(bits)
                               : -static_cast<std::int32_t>(~bits) - 1;
}

// Replacement bytes for 0x7F to 0xFF in colour mode 2, typed from the
// published transliteration table.
inline unsigned char reference_transliteration(unsigned char c) {
    static const unsigned char low[] = {
        0x20,  // 7F
        0x45, 0x20, 0x2C, 0x66, 0x2C, 0x2E, 0x74, 0x20, 0x5E, 0x25, 0x53, 0x3C, 0x45, 0x20, 0x5A,
        0x20,  // 8x
        0x20, 0x60, 0x60, 0x22, 0x22, 0x2E, 0x2D, 0x2D, 0x7E, 0x60, 0x53, 0x3E, 0x65, 0x20, 0x5A,
        0x59,  // 9x
        0x59, 0x69, 0x63, 0x65, 0x6F, 0x59, 0x49, 0x53, 0x60, 0x63, 0x61, 0x3C, 0x2D, 0x2D, 0x45,
        0x2D,  // Ax
        0x60, 0x2B, 0x32, 0x33, 0x60, 0x75, 0x50, 0x2D, 0x2C, 0x31, 0x60, 0x3E, 0x25, 0x25, 0x25,
        0x3F,  // Bx
    };
    static const char high[] =
        "AAAAAAACEEEEIIII"
        "DNOOOOOx0UUUUYDB"
        "aaaaaaeceeeeiiii"
        "onooooo+ouuuuyby";
    if (c < 0xC0) return low[c - 0x7F];
    return static_cast<unsigned char>(high[c - 0xC0]);
}

// Text cleaning of detail-line values, rule by rule: at most n bytes of s,
// stopping at a zero byte.
inline std::string reference_clean_text(const unsigned char* s, std::size_t n,
                                        colour_mode colours) {
    std::string out;
    std::size_t i = 0;
    while (i < n && s[i] != 0) {
        unsigned char c = s[i];
        if (c == '\\') {
            out += '/';
            ++i;
        } else if (c == '\n' || c == '\r') {
            ++i;
        } else if (colours == colour_mode::keep) {
            out += static_cast<char>(c);
            ++i;
        } else if (c == '^') {
            bool code = i + 1 < n && ((s[i + 1] >= '0' && s[i + 1] <= '9') ||
                                      (s[i + 1] >= 'a' && s[i + 1] <= 'z'));
            if (!code) out += '^';
            i += code ? 2 : 1;
        } else if (c == 0x1B) {
            if (n - i < 4) break;
            i += 4;
        } else if (c < 0x20) {
            ++i;
        } else {
            out += static_cast<char>(c < 0x7F ? c : reference_transliteration(c));
            ++i;
        }
    }
    return out;
}

inline std::string dotted(const unsigned char octets[4]) {
    char text[16];
    int n =
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
    return std::string(text, static_cast<std::size_t>(n));
}

}  // namespace tarnpoll
