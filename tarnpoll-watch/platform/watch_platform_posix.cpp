// The recorder's system calls on Linux (see watch_platform.h). Signals are
// counted in the handler and reported through a pipe, so that a wait in
// poll ends when one comes; nothing else happens in the handler.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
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
std::atomic<long> hangups{0};
int wake_pipe[2] = {-1, -1};

void on_signal(int number) {
    int saved = errno;
    if (number == SIGHUP) {
        hangup = true;
        ++hangups;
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

long hangup_count() { return hangups.load(); }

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

namespace {

// A figure in KiB of /proc/self/status ("VmRSS:"), -1 when unknown.
long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    }
    return -1;
}

}  // namespace

long resident_kib() { return status_kib("VmRSS:"); }

long peak_resident_kib() { return status_kib("VmHWM:"); }

std::string host_name() {
    char name[256] = {0};
    if (gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

int process_id() { return static_cast<int>(getpid()); }

std::string machine_identity() {
    std::string boot;
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::getline(in, boot);
    char ns[128] = {0};
    ssize_t n = readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
    if (boot.empty() || n <= 0) return "";
    return boot + " " + std::string(ns, static_cast<std::size_t>(n));
}

bool process_alive(int pid) {
    if (pid <= 0) return false;
    // EPERM: it runs, as another user.
    return kill(pid, 0) == 0 || errno == EPERM;
}

long long free_disk_bytes(const std::string& path) {
    struct statvfs s {};
    if (statvfs(path.c_str(), &s) != 0) return -1;
    return static_cast<long long>(s.f_bavail) * static_cast<long long>(s.f_frsize);
}

int listen_tcp(const std::string& host, int port, int backlog, int& bound_port,
               std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    error = "no address";
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            error = std::strerror(errno);
            continue;
        }
        // SO_REUSEADDR lets a restarted server bind while its old
        // connections wait in TIME_WAIT; SO_REUSEPORT is never set, so that
        // a second server cannot share the port and answer in turn.
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (a->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, backlog) != 0) {
            error = std::strerror(errno);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) return -1;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    bound_port = address.ss_family == AF_INET6
                     ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)
                     : ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    return fd;
}

void close_socket(int fd) {
    if (fd >= 0) close(fd);
}

void end_connection(int fd) { shutdown(fd, SHUT_RDWR); }

std::string socket_address_text(const void* address) {
    char text[INET6_ADDRSTRLEN] = {};
    const auto* a = static_cast<const sockaddr*>(address);
    if (a == nullptr) return "";
    if (a->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
    } else if (a->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        // An IPv4 peer of a dual socket, as the address it is.
        if (std::strncmp(text, "::ffff:", 7) == 0 && std::strchr(text + 7, '.') != nullptr)
            return text + 7;
    }
    return text;
}

}  // namespace tarnpoll::watch
