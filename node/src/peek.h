// The first bytes waiting on a socket, left there: how the binding learns a
// reply's length from its frame header before the library reads it.
#pragma once

#include <cstddef>

#include "tarnpoll/tarnpoll.h"

namespace tarnpoll_node {

// Copies up to size waiting bytes to out without taking them off the
// socket, and does not wait: how many (0 at the end of the stream, when
// nothing waits, or on an error).
std::size_t peek_bytes(tarnpoll_socket_t socket, unsigned char* out, std::size_t size);

}  // namespace tarnpoll_node
