#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/memory.h"

namespace tarnpoll {

void advise_huge_pages(void* data, std::size_t n) {
    // The whole pages the buffer lies in, not only the huge pages inside
    // it: advice on part of a mapping splits it in pieces, and realloc can
    // then no longer grow it in place (mremap takes one whole mapping), so
    // every later growth would copy the buffer while both copies are held.
    // The kernel uses huge pages wherever they fit in the advised range.
    std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
    std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + n + page - 1) & ~(page - 1);
    if (end <= start) return;
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace tarnpoll
