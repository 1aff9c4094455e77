/*
 * Asks Linux to back the whole 2 MiB pages inside a buffer with huge pages.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/memory.h"

namespace tarnpoll {

void advise_huge_pages(void* data, std::size_t n) {
    constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
    std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
    std::uintptr_t end = start + n;
    std::uintptr_t aligned_start = (start + huge_page - 1) & ~(huge_page - 1);
    std::uintptr_t aligned_end = end & ~(huge_page - 1);
    // A 3 MiB buffer starting at 1 MiB leaves 2 to 4 MiB.
    if (aligned_end <= aligned_start) return;
    ::madvise(reinterpret_cast<void*>(aligned_start), aligned_end - aligned_start, MADV_HUGEPAGE);
}

}  // namespace tarnpoll
