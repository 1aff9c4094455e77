// Starting programs with their standard streams redirected and waiting for
// them with a time limit: used by the end-to-end tests, the benchmarks and
// the demo, never by the client itself.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarnpoll {

struct child_options {
    std::vector<std::string> argv;         // argv[0] is the program's path
    std::string working_directory;         // empty: the current one
    std::string stdout_path;               // empty: /dev/null
    std::string stderr_path;               // empty: /dev/null; equal to stdout_path: one file, 2>&1
    double timeout_seconds = 60;           // then the child is killed
    std::vector<std::string> environment;  // NAME=value entries added to the inherited ones
    // Standard output a pipe whose reader has gone before the child starts
    // (as with | head once head has ended); stdout_path is not used.
    bool stdout_reader_gone = false;
    // The child may run on one processor only (the first of the caller's).
    bool one_processor = false;
};

struct child_result {
    int exit_status = -1;  // -1 when it did not exit normally
    int signal = 0;        // the signal that ended it, or 0
    bool timed_out = false;
    // The most memory it had resident (and the children it waited for), in
    // KiB, or -1 when unknown.
    long peak_rss_kib = -1;
};

child_result run_child(const child_options& options);

// A running child, for servers started by a test.
struct child_handle {
    int pid = -1;
};
// Starts the child with standard output into a pipe read by the caller
// (*stdout_fd) and standard error into stderr_path (empty: /dev/null).
child_handle start_child(const child_options& options, int* stdout_fd);
// Reads one line (up to '\n') from fd, waiting at most timeout_ms.
bool read_line(int fd, std::string& line, int timeout_ms);
// Reads what is there (waiting at most timeout_ms for something): the count,
// 0 at the end of the stream, -1 on a time-out or error.
long read_some(int fd, char* buffer, std::size_t n, int timeout_ms);
// Stops the child (SIGTERM, then SIGKILL after grace_ms) and reaps it.
child_result stop_child(child_handle& child, int grace_ms = 2000);
// Sends a signal without waiting.
void signal_child(const child_handle& child, int signal_number);
// Waits for the child to end by itself, up to timeout_ms; false when it
// is still running.
bool wait_child(child_handle& child, child_result& result, int timeout_ms);

// A new empty directory under the system's temporary directory.
std::string make_temp_directory(const std::string& prefix);
void remove_tree(const std::string& path);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
std::vector<std::string> list_directory(const std::string& path);
// Open file descriptors of process pid (Linux /proc), -1 when unknown.
int count_open_descriptors(int pid);
// Resident set size of process pid in KiB (Linux /proc), -1 when unknown.
long resident_kib(int pid);
// Whether process pid has stopped (SIGSTOP) by now (Linux /proc): a
// signal is delivered after kill() has returned.
bool process_stopped(int pid);
void close_descriptor(int fd);

}  // namespace tarnpoll
