// How many processors the process may use, for the work that a library
// call may spread over threads of its own (decompressing a large list). One
// file per operating system behind this header.
#pragma once

namespace tarnpoll {

// The processors this process may run on (its affinity, which taskset and
// containers narrow), at least 1.
unsigned usable_processors();

}  // namespace tarnpoll
