// Linux behind master_platform.h: an epoll set, an eventfd that wakes the
// loop, SIGTERM and SIGINT through a signalfd, and the limit of open
// files raised to the hard one.
#include "system/master_platform.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnpoll {

namespace {

int fd(master_descriptor d) { return static_cast<int>(d); }

}  // namespace

void close_master_descriptor(master_descriptor d) {
    if (d >= 0) ::close(fd(d));
}

std::string error_text(int error) { return std::strerror(error); }

int last_system_error() { return errno; }

bool parse_listen_address(const std::string& text, std::uint32_t& address) {
    in_addr parsed{};
    if (::inet_aton(text.c_str(), &parsed) == 0) return false;
    address = parsed.s_addr;
    return true;
}

master_descriptor listen_nonblocking(std::uint32_t address, std::uint16_t port, int backlog,
                                     int& error) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) {
        error = errno;
        return no_master_descriptor;
    }
    int yes = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = address;
    if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0 ||
        ::listen(s, backlog) < 0) {
        error = errno;
        ::close(s);
        return no_master_descriptor;
    }
    error = 0;
    return s;
}

std::uint16_t bound_port(master_descriptor listener) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::getsockname(fd(listener), reinterpret_cast<sockaddr*>(&local), &size) < 0) return 0;
    return ntohs(local.sin_port);
}

accept_outcome accept_nonblocking(master_descriptor listener, master_descriptor& connection,
                                  peer_address& peer, int& error) {
    sockaddr_in remote{};
    socklen_t size = sizeof remote;
    int s;
    do {
        s = ::accept4(fd(listener), reinterpret_cast<sockaddr*>(&remote), &size,
                      SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    if (s < 0) {
        error = errno;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return accept_outcome::none_waiting;
        if (errno == EMFILE || errno == ENFILE) return accept_outcome::out_of_descriptors;
        return accept_outcome::failed;
    }
    error = 0;
    connection = s;
    peer.address = remote.sin_addr.s_addr;
    peer.port = ntohs(remote.sin_port);
    return accept_outcome::accepted;
}

void limit_unsent(master_descriptor s, bool limited) {
    // Without the limit: the system's default, no bound of its own.
    unsigned unsent = limited ? static_cast<unsigned>(most_unsent_reply_bytes) : ~0u;
    ::setsockopt(fd(s), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent);
}

master_descriptor open_event_set(int& error) {
    int set = ::epoll_create1(EPOLL_CLOEXEC);
    error = set < 0 ? errno : 0;
    return set;
}

void close_event_set(master_descriptor set) { close_master_descriptor(set); }

namespace {

bool control(master_descriptor set, int operation, master_descriptor d, std::uint64_t key,
             bool read, bool write, bool peer_end) {
    epoll_event event{};
    event.events = (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u) | (peer_end ? EPOLLRDHUP : 0u);
    event.data.u64 = key;
    return ::epoll_ctl(fd(set), operation, fd(d), &event) == 0;
}

}  // namespace

bool watch_descriptor(master_descriptor set, master_descriptor d, std::uint64_t key, bool read,
                      bool write, bool peer_end) {
    return control(set, EPOLL_CTL_ADD, d, key, read, write, peer_end);
}

bool change_interest(master_descriptor set, master_descriptor d, std::uint64_t key, bool read,
                     bool write, bool peer_end) {
    return control(set, EPOLL_CTL_MOD, d, key, read, write, peer_end);
}

void unwatch_descriptor(master_descriptor set, master_descriptor d) {
    epoll_event unused{};
    ::epoll_ctl(fd(set), EPOLL_CTL_DEL, fd(d), &unused);
}

int wait_for_events(master_descriptor set, master_event* events, int capacity, int timeout_ms) {
    constexpr int most = 256;
    epoll_event ready[most];
    int n = ::epoll_wait(fd(set), ready, capacity < most ? capacity : most, timeout_ms);
    if (n < 0) return 0;
    for (int i = 0; i < n; ++i) {
        events[i].key = ready[i].data.u64;
        events[i].readable = (ready[i].events & EPOLLIN) != 0;
        events[i].writable = (ready[i].events & EPOLLOUT) != 0;
        events[i].broken = (ready[i].events & (EPOLLERR | EPOLLHUP)) != 0;
        events[i].peer_ended = (ready[i].events & EPOLLRDHUP) != 0;
    }
    return n;
}

master_descriptor open_wake_descriptor(int& error) {
    int d = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    error = d < 0 ? errno : 0;
    return d;
}

void wake(master_descriptor d) {
    std::uint64_t one = 1;
    // A full counter still leaves the descriptor readable, which is all a
    // wake-up needs.
    [[maybe_unused]] ssize_t written = ::write(fd(d), &one, sizeof one);
}

void clear_wake(master_descriptor d) {
    std::uint64_t count;
    [[maybe_unused]] ssize_t got = ::read(fd(d), &count, sizeof count);
}

master_descriptor open_stop_signals(int& error) {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    if (::pthread_sigmask(SIG_BLOCK, &stops, nullptr) != 0) {
        error = errno;
        return no_master_descriptor;
    }
    int d = ::signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
    error = d < 0 ? errno : 0;
    return d;
}

int take_stop_signal(master_descriptor d) {
    signalfd_siginfo info{};
    ssize_t got = ::read(fd(d), &info, sizeof info);
    if (got != static_cast<ssize_t>(sizeof info)) return 0;
    return static_cast<int>(info.ssi_signo);
}

std::uint64_t raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    // An unlimited hard limit can't be the soft one (the kernel caps open
    // files at nr_open): then a generous fixed figure.
    for (rlim_t wanted : {limit.rlim_max, static_cast<rlim_t>(65536)}) {
        if (limit.rlim_cur >= wanted) break;
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
            break;
        }
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

void end_process_now(int status) { ::_exit(status); }

}  // namespace tarnpoll
