#include "text/clean_text.h"

#include <cstring>

namespace tarnpoll {

namespace {

// Entry = byte value - 0x7F: printable look-alikes of the Latin-1 and
// Windows-1252 letters and signs, never a backslash or a line break. One row
// per high digit of the byte, 0x7F alone on the first.
// clang-format off
constexpr unsigned char transliteration[129] = {
    0x20,
    0x45, 0x20, 0x2C, 0x66, 0x2C, 0x2E, 0x74, 0x20, 0x5E, 0x25, 0x53, 0x3C, 0x45, 0x20, 0x5A, 0x20,
    0x20, 0x60, 0x60, 0x22, 0x22, 0x2E, 0x2D, 0x2D, 0x7E, 0x60, 0x53, 0x3E, 0x65, 0x20, 0x5A, 0x59,
    0x59, 0x69, 0x63, 0x65, 0x6F, 0x59, 0x49, 0x53, 0x60, 0x63, 0x61, 0x3C, 0x2D, 0x2D, 0x45, 0x2D,
    0x60, 0x2B, 0x32, 0x33, 0x60, 0x75, 0x50, 0x2D, 0x2C, 0x31, 0x60, 0x3E, 0x25, 0x25, 0x25, 0x3F,
    0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x43, 0x45, 0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0x49,
    0x44, 0x4E, 0x4F, 0x4F, 0x4F, 0x4F, 0x4F, 0x78, 0x30, 0x55, 0x55, 0x55, 0x55, 0x59, 0x44, 0x42,
    0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x65, 0x63, 0x65, 0x65, 0x65, 0x65, 0x69, 0x69, 0x69, 0x69,
    0x6F, 0x6E, 0x6F, 0x6F, 0x6F, 0x6F, 0x6F, 0x2B, 0x6F, 0x75, 0x75, 0x75, 0x75, 0x79, 0x62, 0x79,
};
// clang-format on

constexpr unsigned char escape_byte = 0x1B;

bool starts_colour_code(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

}  // namespace

unsigned char transliterate(unsigned char c) { return c >= 0x7F ? transliteration[c - 0x7F] : c; }

std::size_t clean_text(unsigned char* dest, const unsigned char* source, long long count,
                       colour_mode colours) {
    std::size_t n = count < 0 ? std::strlen(reinterpret_cast<const char*>(source))
                              : static_cast<std::size_t>(count);
    std::size_t in = 0;
    std::size_t out = 0;
    // out never passes in, so cleaning in place reads each byte before it
    // can be overwritten.
    while (in < n) {
        unsigned char c = source[in];
        if (c == 0) break;
        if (c == '\\') {
            dest[out++] = '/';
            ++in;
            continue;
        }
        if (c == '\n' || c == '\r') {
            ++in;
            continue;
        }
        if (colours == colour_mode::keep) {
            dest[out++] = c;
            ++in;
            continue;
        }
        if (c == '^') {
            if (in + 1 < n && starts_colour_code(source[in + 1])) {
                in += 2;
            } else {
                dest[out++] = c;
                ++in;
            }
            continue;
        }
        if (c == escape_byte) {
            if (n - in - 1 < 3) break;
            in += 4;
            continue;
        }
        if (c < 0x20) {
            ++in;
            continue;
        }
        dest[out++] = c < 0x7F ? c : transliteration[c - 0x7F];
        ++in;
    }
    dest[out] = 0;
    return out;
}

}  // namespace tarnpoll
