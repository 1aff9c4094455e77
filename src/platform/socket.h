// The socket operations the program needs, over POSIX sockets.
//
// Every failed call records the last socket error in Windows Sockets
// numbering (10061 for a refused connection, ...), which is what the fatal
// error table is keyed on. Successful calls, file opens and allocations leave
// it alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnpoll {

using socket_handle = int;
constexpr socket_handle no_socket = -1;

// Nothing to start on POSIX; kept so start-up reads as the protocol expects.
void socket_startup();

// An IPv4 TCP stream socket, or no_socket.
socket_handle open_tcp_socket();

// address in network byte order. Returns 0, or -1.
int connect_socket(socket_handle s, std::uint32_t address, std::uint16_t port);

// One send call (a send to a closed peer fails, it does not raise SIGPIPE).
// Returns the count taken, or -1.
long send_bytes(socket_handle s, const void* data, std::size_t n);

// One recv call. Returns the count, 0 when the peer closed, -1 on error.
long recv_bytes(socket_handle s, void* buffer, std::size_t n);

// Waits up to milliseconds for data to read. Returns 0 when readable, -1 when
// the time ran out or the wait failed.
int wait_readable_ms(socket_handle s, int milliseconds);

void close_socket(socket_handle s);

// Classic numeric forms (dotted decimal and the shorter inet_aton forms).
// address in network byte order.
bool parse_numeric_ipv4(const char* text, std::uint32_t* address);

// IPv4 name lookup; the first address of the answer.
bool lookup_ipv4(const char* name, std::uint32_t* address);

// The code of the last failed socket call, Windows Sockets numbering; 0 when
// none failed yet or the errno had no counterpart.
int last_socket_error();
void set_last_socket_error(int code);

// The Windows Sockets code for an errno value; 0 when there is none.
int socket_error_from_errno(int error);

// Server side, for the local master and the tests' fake master.
// Listens on address:port (port 0: an ephemeral one). Returns no_socket on
// failure.
socket_handle listen_tcp(std::uint32_t address, std::uint16_t port, int backlog);
socket_handle accept_connection(socket_handle listener);
std::uint16_t local_port(socket_handle s);
// Closes with an RST instead of an orderly shutdown.
void close_socket_with_reset(socket_handle s);
// Both ends of a connected local stream pair, for tests of the frame reader.
bool socket_pair(socket_handle pair[2]);
// Sends everything (loops over short sends). Returns 0, or -1.
int send_all(socket_handle s, const void* data, std::size_t n);

constexpr std::uint32_t loopback_address = 0x0100007Fu;  // 127.0.0.1, network order
// host byte order value -> network byte order, and back
std::uint32_t to_network_order(std::uint32_t host);

}  // namespace tarnpoll
