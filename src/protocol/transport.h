// What both ends of the master-server connection share besides the frame
// codec: the read wait, the frame buffers, and the blocking read of the
// tests' peers and the tools (the client's own exchange is in session.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/grow_buffer.h"
#include "platform/socket.h"

namespace tarnpoll {

// Every read of a frame waits at most this long for the next bytes.
constexpr int frame_read_wait_ms = 10'000;

// The send and receive buffers of a connection: reused by every frame,
// grown only for a larger one.
struct frame_buffers {
    byte_buffer send;
    byte_buffer receive;
};

void release_frame_buffers(frame_buffers& buffers);

// Reads exactly n bytes from a blocking socket, waiting at most wait_ms
// before each single read. Returns n, 0 at once for n == 0, or -1 on a
// time-out, a closed connection or an error.
long long recv_exact(socket_handle s, unsigned char* buffer, std::size_t n,
                     int wait_ms = frame_read_wait_ms);

}  // namespace tarnpoll
