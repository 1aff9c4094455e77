// What the tests and the benchmarks need of the system beyond the client's
// own platform layer: the listening side of TCP and connected pairs (for the
// fake master and the tests of the frame reader), blocking sends, receives
// and connects for the tests' peers, and the environment of a death test's
// child. What the system does differently is in one file per operating
// system (test_platform_posix.cpp, test_platform_win32.cpp), what is built
// on the socket layer alone in test_platform.cpp; the client itself never
// listens and never blocks on a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/socket.h"
#include "protocol/transport.h"

namespace tarnpoll {

// Listens on address:port (port 0: an ephemeral one). Returns no_socket on
// failure.
socket_handle listen_tcp(std::uint32_t address, std::uint16_t port, int backlog);
// Listens on the IPv6 loopback address ::1 only; no_socket where the
// system has no IPv6.
socket_handle listen_tcp_ipv6_loopback(std::uint16_t port, int backlog);
socket_handle accept_connection(socket_handle listener);
// Binds s to a local address (network order) and a free port, so that a
// connection made from it comes from that address (127.0.0.2, ... are all
// this machine's). Returns 0, or -1.
int bind_local_address(socket_handle s, std::uint32_t address);
std::uint16_t local_port(socket_handle s);
// Makes the connections listener accepts from now on small receivers: a
// receive buffer of receive_bytes and, where the system lets a listener
// choose it (Linux), segments of segment_bytes announced to the peer, which
// keeps the peer's own send buffer small too. A peer then has to wait in
// its sends for a slow reader long before a request of some 100 KB is out.
// False when the receive buffer could not be set.
bool make_small_receiver(socket_handle listener, int receive_bytes, int segment_bytes);
// Blocking forms, for the tests' peers and the benchmarks, built on the
// library's calls. connect_socket gives up after timeout_ms without an
// answer, with "Connection timed out", as Windows' own connect does (Linux
// would retry an unanswered SYN for two minutes, and so would Wine); it
// leaves the socket blocking. Returns 0, or -1.
int connect_socket(socket_handle s, std::uint32_t address, std::uint16_t port,
                   int timeout_ms = connect_timeout_ms, socket_error* error = nullptr);
// One send call. Returns the count taken, or -1.
long send_bytes(socket_handle s, const void* data, std::size_t n, socket_error* error = nullptr);
// One recv call. Returns the count, 0 when the peer closed, -1 on error.
long recv_bytes(socket_handle s, void* buffer, std::size_t n, socket_error* error = nullptr);
// 0 when s has data to read (or an error or hang-up to report), -1 when
// the time ran out or the wait failed.
int wait_readable_ms(socket_handle s, int milliseconds, socket_error* error = nullptr);
// Reads exactly n bytes from a blocking socket, waiting at most wait_ms
// before each single read. Returns n, 0 at once for n == 0, or -1 on a
// time-out, a closed connection or an error.
long long recv_exact(socket_handle s, unsigned char* buffer, std::size_t n,
                     int wait_ms = frame_read_wait_ms);
// Makes a socket block again (the library's calls leave it as it is).
bool make_blocking(socket_handle s, socket_error* error = nullptr);

// Closes with an RST instead of an orderly shutdown.
void close_socket_with_reset(socket_handle s);
// Both ends of a connected local stream pair.
bool socket_pair(socket_handle pair[2]);
// Sends everything (loops over short sends). Returns 0, or -1.
int send_all(socket_handle s, const void* data, std::size_t n);

// A port on 127.0.0.1 on which nothing listens (bound once, then closed);
// 0 when no port could be had.
std::uint16_t unused_port();

// A connected TCP pair on loopback: client and the accepted end (no_socket
// when connecting failed).
struct tcp_pair {
    socket_handle listener = listen_tcp(loopback_address, 0, 1);
    socket_handle client = open_tcp_socket();
    socket_handle server = no_socket;
    tcp_pair() {
        if (connect_socket(client, loopback_address, local_port(listener)) == 0)
            server = accept_connection(listener);
    }
    ~tcp_pair() {
        close_socket(client);
        close_socket(server);
        close_socket(listener);
    }
    tcp_pair(const tcp_pair&) = delete;
    tcp_pair& operator=(const tcp_pair&) = delete;
};

// A loopback listener whose accept queue is full, so that it drops further
// connection attempts without an answer, as a host behind a silent firewall
// does. Attempts are made, each given connect_ms, until one gets no answer:
// filled then, with that attempt's error in error. The queue holds
// one or two before it drops; a few more attempts make sure.
struct full_listener {
    socket_handle listener = listen_tcp(loopback_address, 0, 0);
    std::uint16_t port = listener == no_socket ? 0 : local_port(listener);
    std::vector<socket_handle> queued;
    bool filled = false;
    socket_error error;
    explicit full_listener(int connect_ms) {
        for (int i = 0; i < 8 && listener != no_socket && !filled; ++i) {
            socket_handle s = open_tcp_socket();
            if (s == no_socket) break;
            queued.push_back(s);
            error = socket_error{};
            filled = connect_socket(s, loopback_address, port, connect_ms, &error) != 0;
        }
    }
    ~full_listener() {
        for (socket_handle s : queued) close_socket(s);
        close_socket(listener);
    }
    full_listener(const full_listener&) = delete;
    full_listener& operator=(const full_listener&) = delete;
};

// Sets (or, with a null value, removes) a variable of the process's
// environment.
void set_environment_variable(const char* name, const char* value);

}  // namespace tarnpoll
