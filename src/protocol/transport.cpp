#include "protocol/transport.h"

namespace tarnpoll {

namespace {

// recv is asked for at most this much at a time, so a huge length is read
// in ordinary pieces.
constexpr std::size_t largest_single_read = std::size_t{1} << 30;

}  // namespace

void release_frame_buffers(frame_buffers& buffers) {
    release_buffer(buffers.send);
    release_buffer(buffers.receive);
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

}  // namespace tarnpoll
