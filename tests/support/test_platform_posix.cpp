#include "support/test_platform.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/errno_codes_posix.h"

namespace tarnpoll {

socket_handle listen_tcp(std::uint32_t address, std::uint16_t port, int backlog) {
    socket_handle s = open_tcp_socket();
    if (s == no_socket) return no_socket;
    int fd = static_cast<int>(s);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0 ||
        ::listen(fd, backlog) < 0) {
        ::close(fd);
        return no_socket;
    }
    return s;
}

int bind_local_address(socket_handle s, std::uint32_t address) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = address;
    return ::bind(static_cast<int>(s), reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0
               ? -1
               : 0;
}

socket_handle listen_tcp_ipv6_loopback(std::uint16_t port, int backlog) {
    socket_handle s = open_tcp_socket(address_family::ipv6, nullptr);
    if (s == no_socket) return no_socket;
    int fd = static_cast<int>(s);
    int yes = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_port = htons(port);
    local.sin6_addr = in6addr_loopback;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0 ||
        ::listen(fd, backlog) < 0) {
        ::close(fd);
        return no_socket;
    }
    return s;
}

socket_handle accept_connection(socket_handle listener) {
    int s;
    do {
        s = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    return s < 0 ? no_socket : s;
}

std::uint16_t local_port(socket_handle s) {
    // The port stands at the same place in IPv4 and IPv6 addresses.
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (::getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&local), &size) < 0)
        return 0;
    return ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
}

bool make_small_receiver(socket_handle listener, int receive_bytes, int segment_bytes) {
    int fd = static_cast<int>(listener);
    // The segment size is announced in the answer to the peer's SYN: taken
    // from the listener when the connection comes, like the buffer.
    ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment_bytes, sizeof segment_bytes);
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_bytes, sizeof receive_bytes) == 0;
}

bool make_blocking(socket_handle s, socket_error* error) {
    int fd = static_cast<int>(s);
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        if (error != nullptr) *error = socket_error{socket_error_from_errno(errno), errno};
        return false;
    }
    return true;
}

void close_socket_with_reset(socket_handle s) {
    linger hard{};
    hard.l_onoff = 1;
    hard.l_linger = 0;
    ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(static_cast<int>(s));
}

bool socket_pair(socket_handle pair[2]) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    pair[0] = fds[0];
    pair[1] = fds[1];
    return true;
}

void set_environment_variable(const char* name, const char* value) {
    if (value == nullptr)
        ::unsetenv(name);
    else
        ::setenv(name, value, 1);
}

}  // namespace tarnpoll
