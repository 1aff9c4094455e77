/*
 * Sends whole buffers and finds free ports, using only the socket layer's own calls.
 */
#include "support/test_platform.h"

namespace tarnpoll {

int send_all(socket_handle s, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        long sent = send_bytes(s, p, n);
        // Zero counts as failure too, since retrying without progress could loop forever.
        if (sent <= 0) return -1;
        p += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return 0;
}

std::uint16_t unused_port() {
    socket_handle s = listen_tcp(loopback_address, 0, 1);
    if (s == no_socket) return 0;
    std::uint16_t port = local_port(s);
    close_socket(s);
    return port;
}

}  // namespace tarnpoll
