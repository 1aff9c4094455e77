// Cleaning the texts that game servers report before they go into a detail
// line: colour codes, escape sequences, control bytes and accented letters.
#pragma once

#include <cstddef>

namespace tarnpoll {

// How much of a server's text survives. No other value occurs.
enum class colour_mode : int {
    keep = 0,    // -C: only backslashes and line breaks are touched
    filter = 2,  // colour codes, escapes and control bytes go, accents become letters
};

// Cleans at most count bytes of source into dest, ends dest with a zero byte
// and returns the bytes written before it. A negative count means source is
// zero-terminated. It stops at a zero byte (except the three bytes dropped
// after an escape byte). At most one byte is written per byte read, so dest
// needs count + 1 bytes and may be source itself.
std::size_t clean_text(unsigned char* dest, const unsigned char* source, long long count,
                       colour_mode colours);

// The replacement for a byte from 0x7F to 0xFF in the default mode.
unsigned char transliterate(unsigned char c);

}  // namespace tarnpoll
