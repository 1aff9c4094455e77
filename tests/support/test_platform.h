// What the tests need of the system beyond the client's own platform layer:
// the listening side of TCP and connected pairs (for the fake master and the
// tests of the frame reader) and the environment of a death test's child.
// One file per operating system (test_platform_posix.cpp,
// test_platform_win32.cpp); the client itself never listens.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/socket.h"

namespace tarnpoll {

// Listens on address:port (port 0: an ephemeral one). Returns no_socket on
// failure.
socket_handle listen_tcp(std::uint32_t address, std::uint16_t port, int backlog);
socket_handle accept_connection(socket_handle listener);
std::uint16_t local_port(socket_handle s);
// Closes with an RST instead of an orderly shutdown.
void close_socket_with_reset(socket_handle s);
// Both ends of a connected local stream pair.
bool socket_pair(socket_handle pair[2]);
// Sends everything (loops over short sends). Returns 0, or -1.
int send_all(socket_handle s, const void* data, std::size_t n);

// Sets (or, with a null value, removes) a variable of the process's
// environment.
void set_environment_variable(const char* name, const char* value);

}  // namespace tarnpoll
