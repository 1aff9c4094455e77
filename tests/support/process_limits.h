// What the end-to-end tests of the library need of the system beyond the
// socket layer: waiting on many sockets at once, as a caller's event loop
// does, and lowering the test process's own limits, so that the library
// meets a machine out of descriptors or out of memory. The limits are for a
// death test's child: they are not put back.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/socket.h"

namespace tarnpoll::testing {

struct socket_wait {
    socket_handle socket = no_socket;
    int events = 0;      // wait_read, wait_write (platform/socket.h)
    bool ready = false;  // set by wait_any: ready, in error or closed
};

// Waits at most timeout_ms (-1: without a limit) until one of the sockets is
// ready for its events, and marks each that is. The number ready, 0 after
// the time-out, -1 when the wait itself failed.
int wait_any(std::vector<socket_wait>& waits, int timeout_ms);

// No further descriptor can be opened: the soft limit of open descriptors
// becomes the lowest free one. False when the limit could not be set.
bool use_up_descriptors();
// The soft limit of open descriptors back at the hard one.
bool free_descriptors();

// Allocations that would take the process's address space beyond what it
// uses now plus headroom bytes fail. False when the limit could not be set.
bool limit_address_space(std::size_t headroom);

}  // namespace tarnpoll::testing
