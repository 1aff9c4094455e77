#include "protocol/transport.h"

namespace tarnpoll {

void release_frame_buffers(frame_buffers& buffers) {
    release_buffer(buffers.send);
    release_buffer(buffers.receive);
}

}  // namespace tarnpoll
