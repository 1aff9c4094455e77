// A heap byte buffer that only grows, for the working buffers that live for
// the whole run (frames, server list, text cleaning, commands).
#pragma once

#include <cstddef>

namespace tarnpoll {

struct byte_buffer {
    unsigned char* data = nullptr;
    std::size_t capacity = 0;
};

// Makes room for at least n bytes. Does nothing when n is 0 or the capacity is
// already at least n; otherwise reallocates to exactly n bytes, keeping the
// contents. When memory can't be had it throws std::bad_alloc, and the
// buffer stays as it was.
void grow_buffer(byte_buffer& buffer, std::size_t n);

// Frees the memory and sets the capacity back to 0.
void release_buffer(byte_buffer& buffer);

}  // namespace tarnpoll
