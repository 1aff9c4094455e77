// What tarnpoll-watch needs of the system: clocks, the stop signals and a
// wait that they end, waiting on a socket, reading a file, syncing and
// cutting one, and the sockets of the web server's connections. (Commands
// start through the programs' one process starter, tool_platform/process.h.)
// watch_platform_posix.cpp has them for Linux; nothing else in the
// recorder makes a system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace tarnpoll::watch {

double wall_seconds();    // Unix time
double steady_seconds();  // for waits and durations

// SIGTERM and SIGINT are counted (stop_requests), SIGHUP is noted
// (take_hangup), SIGPIPE is ignored. Each of them also wakes a wait below.
void install_signal_handlers();
int stop_requests();
bool take_hangup();

// Sleeps until the steady clock reaches deadline; returns early (false)
// when a signal came.
bool sleep_until(double deadline);

enum class socket_wait { ready, timed_out, signalled, failed };
// Waits up to timeout_ms for fd to be readable (read) or writable (write),
// or for a signal.
socket_wait wait_socket(int fd, bool read, bool write, int timeout_ms);

// What is written to file reaches the disk (fsync); false with the
// system's reason.
bool sync_file(std::FILE* file, std::string& error);
// Cuts the file at path to size bytes; false with the system's reason.
bool cut_file(const std::string& path, std::uint64_t size, std::string& error);

// The whole file; false with the system's reason in text.
bool read_text_file(const std::string& path, std::string& text);

// This process's resident memory in KiB, -1 when unknown.
long resident_kib();

// A connection of the web server (an accepted socket). These calls are
// made by the server's threads: no signal ends their waits.
enum class connection_wait { ready, timed_out, failed };
connection_wait wait_connection(int fd, bool write, int timeout_ms);
// Bytes received (0: the peer closed), or -1 on an error.
long receive_some(int fd, char* buffer, std::size_t size);
// Bytes sent, or -1 on an error (a peer that went away is one; no SIGPIPE).
long send_some(int fd, const char* buffer, std::size_t size);
// Ends the connection: both directions shut, the descriptor closed.
void close_connection(int fd);
// The addresses of the two ends as text ("127.0.0.1") and port.
void connection_ends(int fd, bool remote, std::string& ip, int& port);

}  // namespace tarnpoll::watch
