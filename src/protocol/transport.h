// What both ends of the master-server connection share besides the frame
// codec: the read wait and the frame buffers (the client's own exchange is
// in session.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/grow_buffer.h"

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

}  // namespace tarnpoll
