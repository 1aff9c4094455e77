// A program of ours that listens on a port, started for one test: started
// on port 0 it picks a free port, gets ready, and prints the port as the
// first line of its standard output (tarnpoll-master does; the recorder and
// its page will). tests/support/tarnpoll_programs.py does the same for
// Python tests and scripts, with the same wait.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace tarnpoll::testing {

// How long a started program may take to print its port; named once, in
// tests/support/tarnpoll_programs.py (PORT_WAIT_SECONDS).
constexpr int port_wait_ms = TARNPOLL_PORT_WAIT_SECONDS * 1000;

// Started by the constructor, which returns once the port is printed (or
// the program has ended, or port_wait_ms has passed: port() is 0 then);
// stopped when it goes out of scope. Standard error goes to a file,
// read by error_output().
class listening_program {
  public:
    explicit listening_program(const std::vector<std::string>& argv,
                               const std::vector<std::string>& environment = {});
    ~listening_program();
    listening_program(const listening_program&) = delete;
    listening_program& operator=(const listening_program&) = delete;

    std::uint16_t port() const { return port_; }
    int pid() const { return child_.pid; }
    // 127.0.0.1:port, as -x takes it.
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string error_output() const;
    // SIGTERM, then SIGKILL after 5 s; the way it ended.
    child_result stop();
    void signal(int signal_number);
    // Waits up to timeout_ms for it to end by itself; false if it still runs.
    bool wait(child_result& result, int timeout_ms);

    // Waits up to timeout_ms for standard error to satisfy done; the last
    // text read either way.
    std::string wait_for_output(const std::function<bool(const std::string&)>& done,
                                int timeout_ms) const;

  private:
    std::string directory_;
    child_handle child_;
    int stdout_fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace tarnpoll::testing
