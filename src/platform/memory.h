// Hints to the operating system about the program's large buffers.
#pragma once

#include <cstddef>

namespace tarnpoll {

// Asks for transparent huge pages over [data, data + n), so that filling a
// buffer of many megabytes costs a few hundred page faults, not tens of
// thousands. A hint only: nothing changes when the system declines (and
// Windows has no such hint).
void advise_huge_pages(void* data, std::size_t n);

}  // namespace tarnpoll
