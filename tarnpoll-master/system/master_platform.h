// The system calls of tarnpoll-master: non-blocking TCP sockets, an event
// set, a wake-up descriptor for the reply workers, the stop signals as a
// descriptor, and the descriptor limit. One file per system behind this
// header: master_platform_posix.cpp (epoll, eventfd, signalfd) and
// master_platform_win32.cpp (WSAPoll, a socket that wakes itself, the
// console's Ctrl-C). Nothing else in the master calls the system for these;
// its sends and receives are the client's own (platform/socket.h).
//
// Functions that fail give the system's error number in error (0 on
// success), so that the caller can name it with error_text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/socket.h"

namespace tarnpoll {

// A file descriptor, or a socket handle on Windows: the client's
// socket_handle, so that its socket calls take it as it is.
using master_descriptor = socket_handle;
constexpr master_descriptor no_master_descriptor = no_socket;

// Closes a socket, a wake-up or a stop-signal descriptor (not an event set).
void close_master_descriptor(master_descriptor d);

// The system's text for an error number of these functions.
std::string error_text(int error);
// The error number of the last call that failed without giving one.
int last_system_error();

// --- addresses -------------------------------------------------------------

// An IPv4 address in network byte order and a port in host order.
struct peer_address {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

// The classic numeric forms (dotted decimal and the shorter inet_aton forms
// such as 127.1). address in network byte order.
bool parse_listen_address(const std::string& text, std::uint32_t& address);

// "a.b.c.d:port".
std::string peer_text(const peer_address& peer);

// --- sockets ---------------------------------------------------------------

// A non-blocking listening socket on address:port (port 0: a free one),
// with SO_REUSEADDR so a restarted master gets its port back at once.
master_descriptor listen_nonblocking(std::uint32_t address, std::uint16_t port, int backlog,
                                     int& error);
std::uint16_t bound_port(master_descriptor listener);

enum class accept_outcome {
    accepted,
    none_waiting,        // nothing to accept now
    out_of_descriptors,  // EMFILE or ENFILE: the connection waits in the backlog
    failed,              // this attempt failed (the peer went, ...); try again later
};
// Accepts one connection as a non-blocking socket.
accept_outcome accept_nonblocking(master_descriptor listener, master_descriptor& connection,
                                  peer_address& peer, int& error);

// Sends and receives are those of the client's own socket layer
// (send_some and recv_some of platform/socket.h, on a master_descriptor):
// one call that never waits, its partial count or its state in io_result.
//
// While limited, the socket holds at most this much of what is sent beyond
// what is on its way, where the system can bound it (Linux; nothing on
// Windows). For the replies larger than that: a client that takes nothing
// then holds a little of the machine's memory, not the megabytes the
// buffer would grow to, and the loop copies a little at a time. A client
// that reads as fast as its path allows is no slower, as what is in flight
// is not counted. Small replies go without it: on Linux every send of a
// limited socket costs a wait for the peer's acknowledgement, which is
// nothing against a large reply and most of the time of a small one.
constexpr std::size_t most_unsent_reply_bytes = 128 * 1024;
void limit_unsent(master_descriptor s, bool limited);

// --- the event set ---------------------------------------------------------

struct master_event {
    std::uint64_t key = 0;  // as given to watch_descriptor
    bool readable = false;
    bool writable = false;
    bool broken = false;      // an error or a hang-up on the descriptor
    bool peer_ended = false;  // the peer has shut down its sending side
};

master_descriptor open_event_set(int& error);
void close_event_set(master_descriptor set);
// Level-triggered interest in reading and/or writing, and in the peer's end
// of its sending side (peer_ended; without reading the bytes before it);
// none of them still reports errors and hang-ups.
bool watch_descriptor(master_descriptor set, master_descriptor d, std::uint64_t key, bool read,
                      bool write, bool peer_end = false);
bool change_interest(master_descriptor set, master_descriptor d, std::uint64_t key, bool read,
                     bool write, bool peer_end = false);
void unwatch_descriptor(master_descriptor set, master_descriptor d);
// Waits up to timeout_ms (-1: no limit) and fills at most capacity events.
// Returns their count; 0 when the time ran out or a signal interrupted.
int wait_for_events(master_descriptor set, master_event* events, int capacity, int timeout_ms);

// --- waking the loop from another thread -----------------------------------

master_descriptor open_wake_descriptor(int& error);
// Safe from any thread.
void wake(master_descriptor d);
// Takes every wake-up so far; the descriptor is no longer readable.
void clear_wake(master_descriptor d);

// --- signals and limits ----------------------------------------------------

// Blocks SIGTERM and SIGINT in the calling thread (and in every thread it
// starts afterwards) and returns a descriptor that becomes readable when one
// arrives. Call it before any thread is started.
master_descriptor open_stop_signals(int& error);
// Takes the pending stop signal; its number, or 0 when none was pending.
int take_stop_signal(master_descriptor d);

// Raises the soft limit of open descriptors to the hard one, so that the
// connection limit, not the default of 1,024 descriptors, is what a busy
// master meets first. Returns the soft limit now in force, or 0 where the
// system has none (Windows).
std::uint64_t raise_descriptor_limit();

// Ends the process at once with status, without running destructors or exit
// handlers: for a stop whose grace has run out while a worker thread is still
// inside a library call that can't be interrupted.
[[noreturn]] void end_process_now(int status);

}  // namespace tarnpoll
