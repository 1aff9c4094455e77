/*
 * Starts a child whose first output line is read as a port number, while its standard error
 * collects in a file of a temporary directory. The other methods then act on that one child handle
 * or reread the file.
 */
#include "support/listening_program.h"

#include <chrono>
#include <thread>

namespace tarnpoll::testing {

listening_program::listening_program(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& environment) {
    directory_ = make_temp_directory("tarnpoll-program");
    child_options options;
    options.argv = argv;
    options.stderr_path = directory_ + "/stderr";
    options.environment = environment;
    child_ = start_child(options, &stdout_fd_);
    std::string line;
    // The length and digit checks come before std::stoul, so it can neither throw nor overflow.
    // "70000" passes them but fails the range check below, and port_ stays 0.
    if (child_.pid > 0 && read_line(stdout_fd_, line, port_wait_ms) && !line.empty() &&
        line.size() <= 5 && line.find_first_not_of("0123456789") == std::string::npos) {
        unsigned long port = std::stoul(line);
        if (port > 0 && port <= 65535) port_ = static_cast<std::uint16_t>(port);
    }
}

listening_program::~listening_program() {
    // The child is stopped first, since its standard error file lies in the directory removed
    // last.
    stop();
    if (stdout_fd_ >= 0) close_descriptor(stdout_fd_);
    remove_tree(directory_);
}

std::string listening_program::error_output() const { return read_file(directory_ + "/stderr"); }

child_result listening_program::stop() { return stop_child(child_, 5000); }

void listening_program::signal(int signal_number) { signal_child(child_, signal_number); }

bool listening_program::wait(child_result& result, int timeout_ms) {
    return wait_child(child_, result, timeout_ms);
}

std::string listening_program::wait_for_output(const std::function<bool(const std::string&)>& done,
                                               int timeout_ms) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string text = error_output();
    // done sees the text at least once, even with a timeout_ms of 0.
    while (!done(text) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        text = error_output();
    }
    return text;
}

}  // namespace tarnpoll::testing
