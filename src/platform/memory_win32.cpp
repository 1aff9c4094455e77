// Windows has no hint for transparent huge pages (its large pages need a
// privilege and a separate allocation), so the hint is a no-op here.
#include "platform/memory.h"

namespace tarnpoll {

void advise_huge_pages(void*, std::size_t) {}

}  // namespace tarnpoll
