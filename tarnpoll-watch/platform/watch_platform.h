// What tarnpoll-watch needs of the system: clocks, the stop signals and a
// wait that they end, waiting on a socket, running the event command,
// reading a file, and the sockets of the web server's connections.
// watch_platform_posix.cpp has them for Linux; nothing else in the
// recorder makes a system call.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Runs command through /bin/sh -c with extra environment variables and
// input on its standard input, its output going to this process's
// standard error; waits up to timeout_ms, then kills it. False with the
// reason in error when it could not be started, was killed or failed.
bool run_command(const std::string& command,
                 const std::vector<std::pair<std::string, std::string>>& environment,
                 const std::string& input, int timeout_ms, std::string& error);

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
