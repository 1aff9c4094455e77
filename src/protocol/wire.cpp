#include "protocol/wire.h"

#include <cstring>

namespace tarnpoll {

bool take_u8(wire_reader& r, std::uint8_t& value) {
    if (r.left() < 1) return false;
    value = r.pos[0];
    r.pos += 1;
    return true;
}

bool take_u16le(wire_reader& r, std::uint16_t& value) {
    if (r.left() < 2) return false;
    value = static_cast<std::uint16_t>(r.pos[0] | (r.pos[1] << 8));
    r.pos += 2;
    return true;
}

bool take_u32le(wire_reader& r, std::uint32_t& value) {
    if (r.left() < 4) return false;
    value = get_u32le(r.pos);
    r.pos += 4;
    return true;
}

bool skip_bytes(wire_reader& r, std::size_t n) {
    if (r.left() < n) return false;
    r.pos += n;
    return true;
}

bool take_bytes(wire_reader& r, std::size_t n, std::string_view& text) {
    if (r.left() < n) return false;
    text = std::string_view(reinterpret_cast<const char*>(r.pos), n);
    r.pos += n;
    return true;
}

bool take_counted_length(wire_reader& r, std::uint32_t& value) {
    wire_reader at = r;
    std::uint8_t first;
    if (!take_u8(at, first)) return false;
    if (first == counted_length_16) {
        std::uint16_t v16;
        if (!take_u16le(at, v16)) return false;
        value = v16;
    } else if (first == counted_length_32) {
        if (!take_u32le(at, value)) return false;
    } else {
        value = first;
    }
    r = at;
    return true;
}

bool take_counted_string(wire_reader& r, std::string_view& text) {
    wire_reader at = r;
    std::uint32_t length;
    if (!take_counted_length(at, length) || !take_bytes(at, length, text)) return false;
    r = at;
    return true;
}

std::size_t counted_length_size(std::size_t length) {
    if (length <= 253) return 1;
    if (length <= 65534) return 3;
    return 5;
}

std::size_t put_counted_string(unsigned char* out, std::string_view text) {
    std::size_t length = text.size();
    std::size_t prefix;
    if (length <= 253) {
        out[0] = static_cast<unsigned char>(length);
        prefix = 1;
    } else if (length <= 65534) {
        out[0] = counted_length_16;
        put_u16le(out + 1, static_cast<std::uint16_t>(length));
        prefix = 3;
    } else {
        out[0] = counted_length_32;
        put_u32le(out + 1, static_cast<std::uint32_t>(length));
        prefix = 5;
    }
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
    if (value <= 253) {
        append_u8(out, static_cast<std::uint8_t>(value));
    } else if (value <= 65534) {
        append_u8(out, counted_length_16);
        append_u16le(out, static_cast<std::uint16_t>(value));
    } else {
        append_u8(out, counted_length_32);
        append_u32le(out, value);
    }
}

void append_counted_string(std::vector<unsigned char>& out, std::string_view text) {
    append_counted_length(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace tarnpoll
