// The client's socket calls, one file per operating system behind this
// header (socket_posix.cpp, socket_win32.cpp).
//
// Every failed call records the last socket error in Windows Sockets
// numbering (10061 for a refused connection, ...), which is what the fatal
// error table is keyed on. Successful calls, file opens and allocations leave
// it alone, so a later file or memory failure never overwrites it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnpoll {

// A socket descriptor (int on POSIX, SOCKET on Windows).
using socket_handle = std::intptr_t;
constexpr socket_handle no_socket = -1;

// A connection attempt that gets no answer gives up after this long with
// 10060 ("Connection timed out"), as Windows' own connect does.
constexpr int connect_timeout_ms = 21'000;

// Starts the socket library (Windows Sockets 1.0 is asked for; the result is
// not looked at). Nothing to start on POSIX.
void socket_startup();

// An IPv4 TCP stream socket, not inherited by child processes, or no_socket.
socket_handle open_tcp_socket();

// address in network byte order. Gives up after timeout_ms without an
// answer. Returns 0, or -1.
int connect_socket(socket_handle s, std::uint32_t address, std::uint16_t port,
                   int timeout_ms = connect_timeout_ms);

// One send call; a send to a closed peer fails, it does not end the process.
// Returns the count taken, or -1.
long send_bytes(socket_handle s, const void* data, std::size_t n);

// One recv call. Returns the count, 0 when the peer closed, -1 on error.
long recv_bytes(socket_handle s, void* buffer, std::size_t n);

// Waits up to milliseconds for s to have data to read (an error or hang-up
// counts: the recv that follows reports it). Returns 0 when readable, -1
// when the time ran out or the wait failed.
int wait_readable_ms(socket_handle s, int milliseconds);

void close_socket(socket_handle s);

// The classic numeric forms (dotted decimal and the shorter a, a.b, a.b.c
// forms with octal and hexadecimal parts). address in network byte order.
bool parse_numeric_ipv4(const char* text, std::uint32_t* address);

// IPv4 name lookup; the first address of the answer. A failure records
// 11001 to 11004 as the last socket error.
bool lookup_ipv4(const char* name, std::uint32_t* address);

// The code of the last failed socket call, Windows Sockets numbering; 0 when
// none failed yet or the failure had no code.
int last_socket_error();
void set_last_socket_error(int code);

constexpr std::uint32_t loopback_address = 0x0100007Fu;  // 127.0.0.1, network order

}  // namespace tarnpoll
