// The recorder's system calls on Linux (see watch_platform.h). Signals are
// counted in the handler and reported through a pipe, so that a wait in
// poll ends when one comes; nothing else happens in the handler.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/watch_platform.h"

namespace tarnpoll::watch {

namespace {

std::atomic<int> stops{0};
std::atomic<bool> hangup{false};
int wake_pipe[2] = {-1, -1};

void on_signal(int number) {
    int saved = errno;
    if (number == SIGHUP) {
        hangup = true;
    } else {
        ++stops;
    }
    char byte = 1;
    if (wake_pipe[1] >= 0) {
        ssize_t ignored = write(wake_pipe[1], &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

void drain_wake_pipe() {
    char buffer[64];
    while (wake_pipe[0] >= 0 && read(wake_pipe[0], buffer, sizeof buffer) > 0) {
    }
}

double clock_seconds(clockid_t id) {
    timespec t{};
    clock_gettime(id, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// poll on fds plus the wake pipe; the index of the ready wake pipe is
// fds.size().
int poll_with_wake(pollfd* fds, nfds_t n, int timeout_ms, bool& woken) {
    pollfd all[2];
    for (nfds_t i = 0; i < n; ++i) all[i] = fds[i];
    all[n] = pollfd{wake_pipe[0], POLLIN, 0};
    int rc = poll(all, n + (wake_pipe[0] >= 0 ? 1 : 0), timeout_ms);
    woken = rc > 0 && wake_pipe[0] >= 0 && (all[n].revents & POLLIN) != 0;
    if (woken) drain_wake_pipe();
    for (nfds_t i = 0; i < n; ++i) fds[i] = all[i];
    return rc;
}

}  // namespace

double wall_seconds() { return clock_seconds(CLOCK_REALTIME); }
double steady_seconds() { return clock_seconds(CLOCK_MONOTONIC); }

void install_signal_handlers() {
    if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake_pipe[0] = wake_pipe[1] = -1;
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
}

int stop_requests() { return stops.load(); }

bool take_hangup() { return hangup.exchange(false); }

bool sleep_until(double deadline) {
    for (;;) {
        double left = deadline - steady_seconds();
        if (left <= 0) return true;
        bool woken = false;
        int ms = static_cast<int>(std::ceil(std::min(left, 3600.0) * 1000));
        poll_with_wake(nullptr, 0, ms, woken);
        if (woken) return false;
    }
}

socket_wait wait_socket(int fd, bool read, bool write, int timeout_ms) {
    pollfd p{fd, static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0};
    bool woken = false;
    int rc = poll_with_wake(&p, 1, timeout_ms, woken);
    if (woken) return socket_wait::signalled;
    if (rc < 0) return errno == EINTR ? socket_wait::signalled : socket_wait::failed;
    return rc == 0 ? socket_wait::timed_out : socket_wait::ready;
}

bool sync_file(std::FILE* file, std::string& error) {
    if (::fsync(fileno(file)) == 0 || errno == EINVAL || errno == EROFS) return true;
    error = std::strerror(errno);
    return false;
}

bool cut_file(const std::string& path, std::uint64_t size, std::string& error) {
    if (::truncate(path.c_str(), static_cast<off_t>(size)) == 0) return true;
    error = path + ": " + std::strerror(errno);
    return false;
}

bool read_text_file(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        text = std::strerror(errno);
        return false;
    }
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

connection_wait wait_connection(int fd, bool write, int timeout_ms) {
    pollfd p{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    for (;;) {
        int rc = poll(&p, 1, timeout_ms);
        if (rc > 0)
            return connection_wait::ready;  // also a hang-up or an error: the
                                            // next receive or send tells
        if (rc == 0) return connection_wait::timed_out;
        if (errno != EINTR) return connection_wait::failed;
    }
}

long receive_some(int fd, char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = recv(fd, buffer, size, 0);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

long send_some(int fd, const char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = send(fd, buffer, size, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

void close_connection(int fd) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

void connection_ends(int fd, bool remote, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int rc = remote ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                    : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ip.clear();
    port = 0;
    if (rc != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

}  // namespace tarnpoll::watch
