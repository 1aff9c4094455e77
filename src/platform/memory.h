// Hints to the kernel about the program's large buffers.
#pragma once

#include <cstddef>

namespace tarnpoll {

// Asks for transparent huge pages over [data, data + n), so that filling a
// buffer of many megabytes costs a few hundred page faults, not tens of
// thousands. A hint only: nothing changes when the kernel declines.
void advise_huge_pages(void* data, std::size_t n);

}  // namespace tarnpoll
