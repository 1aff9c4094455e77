#include "common/grow_buffer.h"

#include <cstdlib>

#include "cli/fatal_error.h"

namespace tarnpoll {

void grow_buffer(byte_buffer& buffer, std::size_t n) {
    if (n == 0 || (buffer.capacity > 0 && buffer.capacity >= n)) return;
    void* grown = std::realloc(buffer.data, n);
    if (grown == nullptr) fatal_socket_error();
    buffer.data = static_cast<unsigned char*>(grown);
    buffer.capacity = n;
}

void release_buffer(byte_buffer& buffer) {
    std::free(buffer.data);
    buffer.data = nullptr;
    buffer.capacity = 0;
}

}  // namespace tarnpoll
