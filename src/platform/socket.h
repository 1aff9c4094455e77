// The socket calls of the client and its library, one file per operating
// system behind this header (socket_posix.cpp, socket_win32.cpp). Every call
// that moves bytes returns at once on a non-blocking socket; the blocking
// forms of the tests' peers are theirs (tests/support/test_platform.h).
//
// A failed call gives its reason back to its caller in Windows Sockets
// numbering (10061 for a refused connection, ...), the numbering the error
// table is keyed on, through an out parameter: nothing here keeps a last
// error of its own, so two threads with two connections never share one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnpoll {

// A socket descriptor (int on POSIX, SOCKET on Windows).
using socket_handle = std::intptr_t;
constexpr socket_handle no_socket = -1;

// A connection attempt that gets no answer gives up after this long with
// 10060 ("Connection timed out"), as Windows' own connect does.
constexpr int connect_timeout_ms = 21'000;

constexpr int timed_out_error = 10060;
constexpr int host_not_found_error = 11001;

// The code and, on POSIX, the errno value of a failed call: the code is 0
// when the errno value has no Windows Sockets counterpart, and the message
// then comes from the errno value.
struct socket_error {
    int code = 0;
    int system = 0;
};

// Starts the socket library for the caller (Windows Sockets 1.0 is asked
// for; the result is not looked at; Windows counts the calls). Nothing to
// do on POSIX.
void socket_startup();
// Undoes one socket_startup.
void socket_cleanup();

// The address of a master: IPv4 (what the client knows) or IPv6 (which the
// library also connects to). Network byte order; an IPv4 address fills the
// first four bytes. Server records stay IPv4, as the protocol has them.
enum class address_family : std::uint8_t { ipv4, ipv6 };
struct net_address {
    address_family family = address_family::ipv4;
    std::array<unsigned char, 16> bytes{};
};
net_address ipv4_address(std::uint32_t address);  // network byte order
// Room for the longest text of an address ("ffff:...:255.255.255.255") and
// its terminating zero.
constexpr std::size_t address_text_size = 46;

// An IPv4 TCP stream socket, not inherited by child processes, or no_socket.
// It blocks unless made non-blocking.
socket_handle open_tcp_socket(socket_error* error = nullptr);
// The same for the family of an address.
socket_handle open_tcp_socket(address_family family, socket_error* error);

// For the event-driven connection: every call on s returns at once.
bool make_nonblocking(socket_handle s, socket_error* error = nullptr);

// Starts connecting a non-blocking socket (address in network byte order).
enum class connect_start { connected, in_progress, failed };
connect_start start_connect(socket_handle s, std::uint32_t address, std::uint16_t port,
                            socket_error* error = nullptr);
connect_start start_connect(socket_handle s, const net_address& address, std::uint16_t port,
                            socket_error* error = nullptr);
// After an attempt in progress made s writable: true when it connected,
// false with the attempt's error.
bool connect_finished(socket_handle s, socket_error* error = nullptr);

// One send or recv that never waits on a non-blocking socket. A send to a
// closed peer fails, it does not end the process. io_result is the one
// result type of a partial send or receive, for the programs' own platform
// layers (tarnpoll-master's, tarnpoll-watch's) as well.
enum class io_state { moved, would_block, closed, failed };
struct io_result {
    io_state state = io_state::failed;
    std::size_t count = 0;  // bytes moved
    socket_error error;     // failed only
};
io_result send_some(socket_handle s, const void* data, std::size_t n);
io_result recv_some(socket_handle s, void* buffer, std::size_t n);

// What a wait is for, and what it found.
constexpr int wait_read = 1;
constexpr int wait_write = 2;
// Waits up to milliseconds (0: only looks) for s to be ready for events. An
// error or a hang-up counts as ready for what was asked: the call that
// follows reports it. Returns the ready events, 0 when the time ran out, or
// -1 when the wait itself failed.
int wait_socket(socket_handle s, int events, int milliseconds, socket_error* error = nullptr);

// Whether an idle connection has been closed by its peer (or has bytes no
// request asked for, which is as useless): looks without waiting and
// without taking any byte.
bool idle_connection_ended(socket_handle s);

void close_socket(socket_handle s);

// The classic numeric forms (dotted decimal and the shorter a, a.b, a.b.c
// forms with octal and hexadecimal parts). address in network byte order.
bool parse_numeric_ipv4(const char* text, std::uint32_t* address);

// IPv4 name lookup; the first address of the answer. A failure gives 11001
// to 11004.
bool lookup_ipv4(const char* name, std::uint32_t* address, socket_error* error = nullptr);

// An IPv6 address in its text form ("::1", "2001:db8::7"), without
// brackets.
bool parse_numeric_ipv6(const char* text, net_address* address);

// Name lookup of IPv4 and IPv6 addresses, in the order the system ranks
// them (its address selection policy). Blocks for as long as the system's
// resolver takes. A failure gives 11001 to 11004, as lookup_ipv4.
bool lookup_addresses(const char* name, std::vector<net_address>& out,
                      socket_error* error = nullptr);

// The text of an address: dotted decimal or the IPv6 text form, terminated,
// in out (at least address_text_size bytes). Returns its length.
std::size_t address_text(const net_address& address, char* out);

// Two connected ends of a local stream: closing the second makes the first
// readable. A thread that works for an event loop closes its end when it is
// done, and the loop waits on the other end as on any socket (Windows: a
// loopback TCP pair, since only sockets can be waited on there). Both are
// non-blocking and not inherited by child processes.
bool open_signal_pair(socket_handle ends[2], socket_error* error = nullptr);

// The system's text for an errno value (thread-safe).
void system_error_text(int system, char* out, std::size_t size);

constexpr std::uint32_t loopback_address = 0x0100007Fu;  // 127.0.0.1, network order

}  // namespace tarnpoll
