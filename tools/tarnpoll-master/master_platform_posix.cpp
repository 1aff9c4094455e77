#include "master_platform.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>

namespace tarnpoll {

namespace {

volatile std::sig_atomic_t stop_flag = 0;

void note_stop_signal(int) { stop_flag = 1; }

}  // namespace

socket_handle listen_tcp(std::uint32_t address, std::uint16_t port, int backlog) {
    socket_handle s = open_tcp_socket();
    if (s == no_socket) return no_socket;
    int fd = static_cast<int>(s);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0 ||
        ::listen(fd, backlog) < 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return no_socket;
    }
    return s;
}

socket_handle accept_connection(socket_handle listener) {
    int s;
    do {
        s = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    return s < 0 ? no_socket : s;
}

std::uint16_t local_port(socket_handle s) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&local), &size) < 0)
        return 0;
    return ntohs(local.sin_port);
}

int send_all(socket_handle s, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        long sent = send_bytes(s, p, n);
        if (sent <= 0) return -1;
        p += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return 0;
}

void install_stop_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

bool stop_requested() { return stop_flag != 0; }

void master_log(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

}  // namespace tarnpoll
