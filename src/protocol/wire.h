// Reading and writing the integers and counted lengths of the master-server
// protocol. This is the only place that reads bytes from the wire: every
// read compares its width with the bytes left before it touches them, so no
// length from a peer can move a position past the end of its data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnpoll {

// A position and the end of the data it may look at.
struct wire_reader {
    const unsigned char* pos;
    const unsigned char* end;

    std::size_t left() const { return static_cast<std::size_t>(end - pos); }
};

// Each of these reads at pos and moves pos past what it read, or returns
// false and leaves pos alone when the data holds too few bytes. They are
// inline: the server list walk calls them for every field of every record.
inline bool take_u8(wire_reader& r, std::uint8_t& value) {
    if (r.left() < 1) return false;
    value = r.pos[0];
    r.pos += 1;
    return true;
}

inline bool take_u16le(wire_reader& r, std::uint16_t& value) {
    if (r.left() < 2) return false;
    value = static_cast<std::uint16_t>(r.pos[0] | (r.pos[1] << 8));
    r.pos += 2;
    return true;
}

// The unchecked readers, for callers that have compared the bytes left with
// the width of everything they read.
inline std::uint16_t get_u16le(const unsigned char* in) {
    return static_cast<std::uint16_t>(in[0] | (in[1] << 8));
}

inline std::uint32_t get_u32le(const unsigned char* in) {
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

inline bool take_u32le(wire_reader& r, std::uint32_t& value) {
    if (r.left() < 4) return false;
    value = get_u32le(r.pos);
    r.pos += 4;
    return true;
}

inline bool skip_bytes(wire_reader& r, std::size_t n) {
    if (r.left() < n) return false;
    r.pos += n;
    return true;
}

// Counted length: one byte 0-253, 0xFF and 16 bits, or 0xFE and 32 bits,
// little-endian. Readers accept each form for any value.
constexpr std::uint8_t counted_length_16 = 0xFF;
constexpr std::uint8_t counted_length_32 = 0xFE;
// The longest lengths that writers put in the one-byte and the 16-bit form
// (the byte values 0xFE and 0xFF, and 0xFFFF, are left out).
constexpr std::size_t counted_length_8_max = 253;
constexpr std::size_t counted_length_16_max = 65534;

inline bool take_counted_length(wire_reader& r, std::uint32_t& value) {
    if (r.left() < 1) return false;
    std::uint8_t first = r.pos[0];
    if (first == counted_length_16) {
        if (r.left() < 3) return false;
        value = static_cast<std::uint32_t>(r.pos[1] | (r.pos[2] << 8));
        r.pos += 3;
    } else if (first == counted_length_32) {
        if (r.left() < 5) return false;
        value = get_u32le(r.pos + 1);
        r.pos += 5;
    } else {
        value = first;
        r.pos += 1;
    }
    return true;
}

// Counted string: a counted length and that many bytes, no terminator.
// Written out rather than built on take_counted_length: the server list walk
// reads six of these per record, nearly all in the one-byte form.
inline bool read_counted_string(wire_reader& r, std::string_view& text) {
    const std::size_t left = r.left();
    if (left == 0) return false;
    std::size_t prefix = 1;
    std::size_t length = r.pos[0];
    if (length >= counted_length_32) [[unlikely]] {
        if (length == counted_length_16) {
            if (left < 3) return false;
            length = static_cast<std::size_t>(r.pos[1] | (r.pos[2] << 8));
            prefix = 3;
        } else {
            if (left < 5) return false;
            length = get_u32le(r.pos + 1);
            prefix = 5;
        }
    }
    // Compared with what is left after the prefix, so no length can wrap.
    if (length > left - prefix) return false;
    text = std::string_view(reinterpret_cast<const char*>(r.pos + prefix), length);
    r.pos += prefix + length;
    return true;
}

// The size of the counted-length prefix for length (1, 3 or 5).
std::size_t counted_length_size(std::size_t length);

// Writes the prefix and the bytes of text at out and returns the count
// written. REQUIRES: room for counted_length_size(text.size()) + text.size()
// bytes, and text.size() below 2^32.
std::size_t put_counted_string(unsigned char* out, std::string_view text);

inline void put_u16le(unsigned char* out, std::uint16_t value) {
    out[0] = static_cast<unsigned char>(value & 0xFFu);
    out[1] = static_cast<unsigned char>(value >> 8);
}

inline void put_u32le(unsigned char* out, std::uint32_t value) {
    out[0] = static_cast<unsigned char>(value & 0xFFu);
    out[1] = static_cast<unsigned char>((value >> 8) & 0xFFu);
    out[2] = static_cast<unsigned char>((value >> 16) & 0xFFu);
    out[3] = static_cast<unsigned char>(value >> 24);
}

// Appending forms, for the builders of replies (the local master and the
// tests' fake master).
void append_u8(std::vector<unsigned char>& out, std::uint8_t value);
void append_u16le(std::vector<unsigned char>& out, std::uint16_t value);
void append_u32le(std::vector<unsigned char>& out, std::uint32_t value);
void append_counted_length(std::vector<unsigned char>& out, std::uint32_t value);
void append_counted_string(std::vector<unsigned char>& out, std::string_view text);

}  // namespace tarnpoll
