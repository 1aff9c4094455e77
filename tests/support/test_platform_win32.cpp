// The tests' own system calls on Windows: the listening side of TCP over
// Windows Sockets, a connected pair over loopback (Windows has no
// socketpair), and the process environment through the runtime.

// winsock2.h brings windows.h along, after its own declarations.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>

#include "support/test_platform.h"

namespace tarnpoll {

namespace {

SOCKET native(socket_handle s) { return static_cast<SOCKET>(s); }

sockaddr_in ipv4(std::uint32_t address, std::uint16_t port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = address;
    return where;
}

}  // namespace

socket_handle listen_tcp(std::uint32_t address, std::uint16_t port, int backlog) {
    socket_handle s = open_tcp_socket();
    if (s == no_socket) return no_socket;
    // No SO_REUSEADDR: on Windows it would let a second listener take the
    // same port.
    sockaddr_in local = ipv4(address, port);
    if (bind(native(s), reinterpret_cast<const sockaddr*>(&local), sizeof local) == SOCKET_ERROR ||
        listen(native(s), backlog) == SOCKET_ERROR) {
        closesocket(native(s));
        return no_socket;
    }
    return s;
}

int bind_local_address(socket_handle s, std::uint32_t address) {
    sockaddr_in local = ipv4(address, 0);
    return bind(native(s), reinterpret_cast<const sockaddr*>(&local), sizeof local) == SOCKET_ERROR
               ? -1
               : 0;
}

socket_handle listen_tcp_ipv6_loopback(std::uint16_t port, int backlog) {
    socket_handle s = open_tcp_socket(address_family::ipv6, nullptr);
    if (s == no_socket) return no_socket;
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_port = htons(port);
    local.sin6_addr = in6addr_loopback;
    if (bind(native(s), reinterpret_cast<const sockaddr*>(&local), sizeof local) == SOCKET_ERROR ||
        listen(native(s), backlog) == SOCKET_ERROR) {
        closesocket(native(s));
        return no_socket;
    }
    return s;
}

socket_handle accept_connection(socket_handle listener) {
    SOCKET s = accept(native(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) return no_socket;
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<socket_handle>(s);
}

std::uint16_t local_port(socket_handle s) {
    // The port stands at the same place in IPv4 and IPv6 addresses.
    sockaddr_storage local{};
    int size = sizeof local;
    if (getsockname(native(s), reinterpret_cast<sockaddr*>(&local), &size) == SOCKET_ERROR)
        return 0;
    return ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
}

bool make_small_receiver(socket_handle listener, int receive_bytes, int /*segment_bytes*/) {
    // Windows announces the segment size of the route, whatever is asked.
    return setsockopt(native(listener), SOL_SOCKET, SO_RCVBUF,
                      reinterpret_cast<const char*>(&receive_bytes),
                      sizeof receive_bytes) != SOCKET_ERROR;
}

bool make_blocking(socket_handle s, socket_error* error) {
    u_long non_blocking = 0;
    if (ioctlsocket(native(s), FIONBIO, &non_blocking) == SOCKET_ERROR) {
        if (error != nullptr) *error = socket_error{WSAGetLastError(), 0};
        return false;
    }
    return true;
}

void close_socket_with_reset(socket_handle s) {
    linger hard{};
    hard.l_onoff = 1;
    hard.l_linger = 0;
    setsockopt(native(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
    closesocket(native(s));
}

bool socket_pair(socket_handle pair[2]) {
    socket_handle listener = listen_tcp(loopback_address, 0, 1);
    if (listener == no_socket) return false;
    socket_handle client = open_tcp_socket();
    socket_handle server = no_socket;
    if (client != no_socket && connect_socket(client, loopback_address, local_port(listener)) == 0)
        server = accept_connection(listener);
    close_socket(listener);
    // Another program could have connected to the port first; the accepted
    // end must be this client's.
    sockaddr_in peer{};
    int size = sizeof peer;
    bool ours = server != no_socket &&
                getpeername(native(server), reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
                ntohs(peer.sin_port) == local_port(client);
    if (!ours) {
        close_socket(client);
        close_socket(server);
        return false;
    }
    pair[0] = client;
    pair[1] = server;
    return true;
}

void set_environment_variable(const char* name, const char* value) {
    // An empty value removes the variable; _putenv_s updates the runtime's
    // copy and the process environment children inherit.
    _putenv_s(name, value == nullptr ? "" : value);
}

}  // namespace tarnpoll
