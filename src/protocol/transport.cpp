#include "protocol/transport.h"

#include <cstdlib>
#include <span>

#include "protocol/frame.h"
#include "protocol/scramble.h"

namespace tarnpoll {

namespace {

// recv is asked for at most this much at a time, so a huge announced length
// is read in ordinary pieces.
constexpr std::size_t largest_single_read = std::size_t{1} << 30;

// recv_exact, telling arrived(received) after every piece how many bytes
// have arrived so far.
template <class Arrived>
long long recv_pieces(socket_handle s, unsigned char* buffer, std::size_t n, int wait_ms,
                      Arrived&& arrived) {
    std::size_t got = 0;
    while (got < n) {
        if (wait_readable_ms(s, wait_ms) != 0) return -1;
        std::size_t want = n - got;
        if (want > largest_single_read) want = largest_single_read;
        long count = recv_bytes(s, buffer + got, want);
        if (count <= 0) return -1;
        got += static_cast<std::size_t>(count);
        arrived(got);
    }
    return static_cast<long long>(n);
}

}  // namespace

void release_frame_buffers(frame_buffers& buffers) {
    release_buffer(buffers.send);
    release_buffer(buffers.receive);
}

long long recv_exact(socket_handle s, unsigned char* buffer, std::size_t n, int wait_ms) {
    return recv_pieces(s, buffer, n, wait_ms, [](std::size_t) {});
}

int send_frame(frame_buffers& buffers, socket_handle s, int mode, const unsigned char* payload,
               std::size_t n) {
    std::size_t total = n + frame_header_size;
    grow_buffer(buffers.send, total);
    // The random byte comes from the process-wide generator that the run
    // seeds from the time; only its low 8 bits count.
    auto random_byte = static_cast<std::uint8_t>(static_cast<unsigned>(std::rand()) & 0xFFu);
    encode_frame(std::span<unsigned char>(buffers.send.data, total),
                 std::span<const unsigned char>(payload, n), mode, random_byte);
    long sent = send_bytes(s, buffers.send.data, total);
    return sent >= 0 && static_cast<std::size_t>(sent) == total ? 0 : -1;
}

frame_payload receive_frame(frame_buffers& buffers, socket_handle s, int wait_ms) {
    unsigned char header[frame_header_size];
    if (recv_exact(s, header, frame_header_size, wait_ms) < 0) return {nullptr, -1};
    std::uint32_t length;
    if (!parse_frame_header(header, length)) return {nullptr, -1};
    grow_buffer(buffers.receive, length);
    unsigned char* payload = buffers.receive.data;
    // Each piece is unscrambled as it arrives, while it is in the cache: a
    // second pass over a reply of many megabytes would cost as much as
    // reading it from memory again.
    unscramble_state state;
    if (recv_pieces(s, payload, length, wait_ms,
                    [&](std::size_t received) { unscramble_piece(state, payload, received); }) < 0)
        return {nullptr, -1};
    finish_unscramble(state, payload, length);
    return {payload, static_cast<long long>(length)};
}

}  // namespace tarnpoll
