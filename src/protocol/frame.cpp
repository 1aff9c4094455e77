#include "protocol/frame.h"

#include <cstring>

#include "protocol/scramble.h"
#include "protocol/wire.h"

namespace tarnpoll {

void put_frame_header(unsigned char* out, std::uint32_t length) {
    out[0] = frame_magic;
    out[1] = frame_magic;
    out[2] = 0;
    out[3] = 0;
    put_u32le(out + 4, length);
}

bool parse_frame_header(const unsigned char* header, std::uint32_t& length) {
    if (header[0] != frame_magic || header[1] != frame_magic) return false;
    length = get_u32le(header + 4);
    return true;
}

namespace {

// Header and scrambling of the n payload bytes behind frame.
void seal_frame_at(unsigned char* frame, std::size_t n, scramble_mode mode,
                   std::uint8_t random_byte) {
    put_frame_header(frame, static_cast<std::uint32_t>(n));
    scramble_payload(mode, frame + frame_header_size, n, random_byte);
}

}  // namespace

void encode_frame(std::span<unsigned char> out, std::span<const unsigned char> payload,
                  scramble_mode mode, std::uint8_t random_byte) {
    if (!payload.empty())
        std::memcpy(out.data() + frame_header_size, payload.data(), payload.size());
    seal_frame_at(out.data(), payload.size(), mode, random_byte);
}

bool seal_padded_frame(std::vector<unsigned char>& frame, scramble_mode mode,
                       std::uint8_t random_byte) {
    std::size_t data = frame.size() - frame_header_size;
    std::size_t n = data + scramble_room(data);
    if (n > largest_frame_payload) return false;
    frame.resize(frame_header_size + n);  // the padding is zeros
    seal_frame_at(frame.data(), n, mode, random_byte);
    return true;
}

bool append_padded_frame(std::vector<unsigned char>& out, std::span<const unsigned char> payload,
                         scramble_mode mode, std::uint8_t random_byte) {
    std::size_t n = payload.size() + scramble_room(payload.size());
    if (n > largest_frame_payload) return false;
    std::size_t start = out.size();
    out.resize(start + frame_header_size + n);  // the padding is zeros
    if (!payload.empty())
        std::memcpy(out.data() + start + frame_header_size, payload.data(), payload.size());
    seal_frame_at(out.data() + start, n, mode, random_byte);
    return true;
}

frame_view inspect_frame(std::span<const unsigned char> bytes) {
    frame_view view;
    if (bytes.size() >= 1 && bytes[0] != frame_magic) view.state = frame_state::bad_magic;
    if (bytes.size() >= 2 && bytes[1] != frame_magic) view.state = frame_state::bad_magic;
    if (view.state == frame_state::bad_magic || bytes.size() < frame_header_size) return view;
    view.payload_length = get_u32le(bytes.data() + 4);
    if (bytes.size() - frame_header_size >= view.payload_length) view.state = frame_state::complete;
    return view;
}

void decode_frame_payload(std::span<unsigned char> payload) {
    unscramble_payload(payload.data(), payload.size());
}

}  // namespace tarnpoll
