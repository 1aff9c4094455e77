// peek_bytes on POSIX systems.
#include <sys/socket.h>
#include <sys/types.h>

#include "peek.h"

namespace tarnpoll_node {

std::size_t peek_bytes(tarnpoll_socket_t socket, unsigned char* out, std::size_t size) {
    ssize_t got = recv(socket, out, size, MSG_PEEK | MSG_DONTWAIT);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

}  // namespace tarnpoll_node
