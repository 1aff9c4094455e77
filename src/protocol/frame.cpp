#include "protocol/frame.h"

#include <cstring>

#include "common/grow_buffer.h"
#include "protocol/scramble.h"
#include "protocol/wire.h"

namespace tarnpoll {

namespace {

byte_buffer send_buffer;
byte_buffer receive_buffer;

// recv is asked for at most this much at a time, so a huge announced length
// is read in ordinary pieces.
constexpr std::size_t largest_single_read = std::size_t{1} << 30;

}  // namespace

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

void encode_frame(std::span<unsigned char> out, std::span<const unsigned char> payload, int mode,
                  std::uint8_t random_byte) {
    put_frame_header(out.data(), static_cast<std::uint32_t>(payload.size()));
    if (!payload.empty()) std::memcpy(out.data() + frame_header_size, payload.data(), payload.size());
    scramble_payload(mode, out.data() + frame_header_size, payload.size(), random_byte);
}

bool append_padded_frame(std::vector<unsigned char>& out, std::span<const unsigned char> payload,
                         int mode, std::uint8_t random_byte) {
    std::size_t n = payload.size() + scramble_room(payload.size());
    if (n > 0xFFFFFFFFu) return false;
    std::size_t start = out.size();
    out.resize(start + frame_header_size + n);
    std::span<unsigned char> frame(out.data() + start, frame_header_size + n);
    put_frame_header(frame.data(), static_cast<std::uint32_t>(n));
    if (!payload.empty())
        std::memcpy(frame.data() + frame_header_size, payload.data(), payload.size());
    // The padding is zero already (resize).
    scramble_payload(mode, frame.data() + frame_header_size, n, random_byte);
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

int wait_readable(socket_handle s, int seconds) {
    long long ms = static_cast<long long>(seconds) * 1000;
    if (ms < 0) ms = 0;
    if (ms > 0x7FFFFFFF) ms = 0x7FFFFFFF;
    return wait_readable_ms(s, static_cast<int>(ms));
}

long long recv_exact(socket_handle s, unsigned char* buffer, std::size_t n, int wait_ms) {
    std::size_t got = 0;
    while (got < n) {
        if (wait_readable_ms(s, wait_ms) != 0) return -1;
        std::size_t want = n - got;
        if (want > largest_single_read) want = largest_single_read;
        long count = recv_bytes(s, buffer + got, want);
        if (count <= 0) return -1;
        got += static_cast<std::size_t>(count);
    }
    return static_cast<long long>(n);
}

int send_frame(socket_handle s, int mode, const unsigned char* payload, std::size_t n) {
    std::size_t total = n + frame_header_size;
    grow_buffer(send_buffer, total);
    put_frame_header(send_buffer.data, static_cast<std::uint32_t>(n));
    if (n > 0) std::memcpy(send_buffer.data + frame_header_size, payload, n);
    scramble_payload(mode, send_buffer.data + frame_header_size, n);
    long sent = send_bytes(s, send_buffer.data, total);
    return sent >= 0 && static_cast<std::size_t>(sent) == total ? 0 : -1;
}

frame_payload receive_frame(socket_handle s, int wait_ms) {
    unsigned char header[frame_header_size];
    if (recv_exact(s, header, frame_header_size, wait_ms) < 0) return {nullptr, -1};
    std::uint32_t length;
    if (!parse_frame_header(header, length)) return {nullptr, -1};
    grow_buffer(receive_buffer, length);
    if (recv_exact(s, receive_buffer.data, length, wait_ms) < 0) return {nullptr, -1};
    unscramble_payload(receive_buffer.data, length);
    return {receive_buffer.data, static_cast<long long>(length)};
}

void release_frame_buffers() {
    release_buffer(send_buffer);
    release_buffer(receive_buffer);
}

}  // namespace tarnpoll
