// The system calls of tarnpoll-master beyond the client's own socket layer:
// the listening side of TCP, the stop signals, and its log on standard
// error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/socket.h"

namespace tarnpoll {

// Listens on address:port (port 0: an ephemeral one). Returns no_socket on
// failure, with errno set.
socket_handle listen_tcp(std::uint32_t address, std::uint16_t port, int backlog);
socket_handle accept_connection(socket_handle listener);
std::uint16_t local_port(socket_handle s);
// Sends everything (loops over short sends). Returns 0, or -1.
int send_all(socket_handle s, const void* data, std::size_t n);

// SIGTERM and SIGINT only raise a flag, which the master looks at between
// its waits, so it closes its sockets and frees its lists before it exits.
// Interrupted waits return early (no restart), so the flag is seen within
// one wait.
void install_stop_signal_handlers();
bool stop_requested();

// One line (or more) on standard error, unbuffered.
void master_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tarnpoll
