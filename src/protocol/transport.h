// Frames over the master-server connection: one send per frame, and reads
// that wait at most 10 seconds for every next piece.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/grow_buffer.h"
#include "platform/socket.h"

namespace tarnpoll {

// Every read of a frame waits at most this long for the next bytes.
constexpr int frame_read_wait_ms = 10'000;

// The send and receive buffers of a run: reused by every frame, grown only
// for a larger one.
struct frame_buffers {
    byte_buffer send;
    byte_buffer receive;
};

void release_frame_buffers(frame_buffers& buffers);

// Reads exactly n bytes, waiting at most wait_ms before each single read.
// Returns n, 0 at once for n == 0, or -1 on a time-out, a closed
// connection or an error.
long long recv_exact(socket_handle s, unsigned char* buffer, std::size_t n,
                     int wait_ms = frame_read_wait_ms);

// Sends one frame with the payload scrambled in mode (the caller's bytes stay
// plain), with one send call from the send buffer. 0 when the whole frame was
// taken, else -1.
int send_frame(frame_buffers& buffers, socket_handle s, int mode, const unsigned char* payload,
               std::size_t n);

struct frame_payload {
    unsigned char* data;  // in the receive buffer
    long long length;     // -1 on failure
};

// Receives one frame and unscrambles its payload. The bytes stay valid until
// the next receive_frame with the same buffers. An empty payload is a valid
// result.
frame_payload receive_frame(frame_buffers& buffers, socket_handle s,
                            int wait_ms = frame_read_wait_ms);

}  // namespace tarnpoll
