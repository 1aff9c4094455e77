/*
 * The counted-length format is written here in two ways that give the same bytes.
 * put_counted_string fills a buffer whose size the caller has worked out, and the append functions
 * grow a vector. Both choose the shortest form by the same two limits: 253 takes one prefix byte,
 * 254 takes three and 65535 takes five. A change to those steps has to reach counted_length_size
 * as well, or buffers sized by it stop matching what is written.
 */
#include "protocol/wire.h"

#include <cstring>

namespace tarnpoll {

std::size_t counted_length_size(std::size_t length) {
    if (length <= counted_length_8_max) return 1;
    if (length <= counted_length_16_max) return 3;
    return 5;
}

std::size_t put_counted_string(unsigned char* out, std::string_view text) {
    std::size_t length = text.size();
    std::size_t prefix;
    if (length <= counted_length_8_max) {
        out[0] = static_cast<unsigned char>(length);
        prefix = 1;
    } else if (length <= counted_length_16_max) {
        out[0] = counted_length_16;
        put_u16le(out + 1, static_cast<std::uint16_t>(length));
        prefix = 3;
    } else {
        out[0] = counted_length_32;
        put_u32le(out + 1, static_cast<std::uint32_t>(length));
        prefix = 5;
    }
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (length > 0) std::memcpy(out + prefix, text.data(), length);
    return prefix + length;
}

void append_u8(std::vector<unsigned char>& out, std::uint8_t value) { out.push_back(value); }

void append_u16le(std::vector<unsigned char>& out, std::uint16_t value) {
    unsigned char bytes[2];
    put_u16le(bytes, value);
    out.insert(out.end(), bytes, bytes + 2);
}

void append_u32le(std::vector<unsigned char>& out, std::uint32_t value) {
    unsigned char bytes[4];
    put_u32le(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

void append_counted_length(std::vector<unsigned char>& out, std::uint32_t value) {
    if (value <= counted_length_8_max) {
        append_u8(out, static_cast<std::uint8_t>(value));
    } else if (value <= counted_length_16_max) {
        append_u8(out, counted_length_16);
        append_u16le(out, static_cast<std::uint16_t>(value));
    } else {
        append_u8(out, counted_length_32);
        append_u32le(out, value);
    }
}

void append_counted_string(std::vector<unsigned char>& out, std::string_view text) {
    append_counted_length(out, static_cast<std::uint32_t>(text.size()));
    // text must not point into out, since growing the vector can move its storage.
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace tarnpoll
