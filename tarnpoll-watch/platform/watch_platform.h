// What tarnpoll-watch needs of the system: clocks, the stop signals and a
// wait that they end, waiting on a socket, reading a file, syncing and
// cutting one, and the web server's listening socket. (Commands start
// through the programs' one process starter, tool_platform/process.h.)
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
// How many SIGHUPs came so far, for a second reader of them (the web
// server's access log) beside take_hangup's.
long hangup_count();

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

// This process's resident memory in KiB, -1 when unknown; the most it
// has had (its peak), likewise.
long resident_kib();
long peak_resident_kib();

// Who this process is, for the registration of a recorder: the host's
// name, the process id, and the machine as far as a pid means one process
// there (the boot and the process namespace); whether a process of this
// machine is running.
std::string host_name();
int process_id();
std::string machine_identity();
bool process_alive(int pid);

// The bytes free for this user on the file system of path (a file or a
// folder), -1 when unknown.
long long free_disk_bytes(const std::string& path);

// The web server's listening socket: host (a name or an address) and
// port (0: a free one), SO_REUSEADDR but never SO_REUSEPORT, so that a port
// that another program listens on is refused. The descriptor, with the
// port bound in bound_port, or -1 with the system's reason in error.
int listen_tcp(const std::string& host, int port, int backlog, int& bound_port, std::string& error);
void close_socket(int fd);
// Shuts both directions of a connection that the HTTP library owns: the
// library sees it end and closes it itself.
void end_connection(int fd);
// A socket address (a struct sockaddr) as text: "192.0.2.7", "2001:db8::1".
std::string socket_address_text(const void* address);

}  // namespace tarnpoll::watch
