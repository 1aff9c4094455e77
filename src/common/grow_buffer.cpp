/*
 * Grows a byte buffer with realloc to exactly the size asked for, and leaves it alone when it is
 * already large enough.
 */
#include "common/grow_buffer.h"

#include <cstdlib>
#include <new>

#include "platform/memory.h"

namespace tarnpoll {

namespace {

// Lists of a few hundred thousand servers and more.
constexpr std::size_t large_buffer = std::size_t{8} << 20;

}  // namespace

void grow_buffer(byte_buffer& buffer, std::size_t n) {
    if (n == 0 || (buffer.capacity > 0 && buffer.capacity >= n)) return;
    void* grown = std::realloc(buffer.data, n);
    // The old block is still owned by the buffer here, so the caller can release it after the
    // throw.
    if (grown == nullptr) throw std::bad_alloc();
    buffer.data = static_cast<unsigned char*>(grown);
    buffer.capacity = n;
    if (n >= large_buffer) advise_huge_pages(buffer.data, n);
}

void release_buffer(byte_buffer& buffer) {
    std::free(buffer.data);
    buffer.data = nullptr;
    buffer.capacity = 0;
}

}  // namespace tarnpoll
