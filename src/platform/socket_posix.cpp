#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/errno_codes_posix.h"
#include "platform/socket.h"

namespace tarnpoll {

namespace {

int last_error = 0;

void record_errno() { last_error = socket_error_from_errno(errno); }

}  // namespace

int socket_error_from_errno(int error) {
    switch (error) {
        case EINTR: return 10004;
        case EBADF: return 10009;
        case EACCES: return 10013;
        case EFAULT: return 10014;
        case EINVAL: return 10022;
        case EMFILE: return 10024;
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK: return 10035;
#endif
        case EAGAIN: return 10035;
        case EINPROGRESS: return 10036;
        case EALREADY: return 10037;
        case ENOTSOCK: return 10038;
        case EDESTADDRREQ: return 10039;
        case EMSGSIZE: return 10040;
        case EPROTOTYPE: return 10041;
        case ENOPROTOOPT: return 10042;
        case EPROTONOSUPPORT: return 10043;
        case ESOCKTNOSUPPORT: return 10044;
        case EOPNOTSUPP: return 10045;
        case EPFNOSUPPORT: return 10046;
        case EAFNOSUPPORT: return 10047;
        case EADDRINUSE: return 10048;
        case EADDRNOTAVAIL: return 10049;
        case ENETDOWN: return 10050;
        case ENETUNREACH: return 10051;
        case ENETRESET: return 10052;
        case ECONNABORTED: return 10053;
        case ECONNRESET: return 10054;
        case ENOBUFS: return 10055;
        case EISCONN: return 10056;
        case ENOTCONN: return 10057;
        case EPIPE: return 10058;
        case ESHUTDOWN: return 10058;
        case ETOOMANYREFS: return 10059;
        case ETIMEDOUT: return 10060;
        case ECONNREFUSED: return 10061;
        case ELOOP: return 10062;
        case ENAMETOOLONG: return 10063;
        case EHOSTDOWN: return 10064;
        case EHOSTUNREACH: return 10065;
        case ENOTEMPTY: return 10066;
        case EUSERS: return 10068;
        case EDQUOT: return 10069;
        case ESTALE: return 10070;
        case EREMOTE: return 10071;
        default: return 0;
    }
}

int last_socket_error() { return last_error; }
void set_last_socket_error(int code) { last_error = code; }

void socket_startup() {}

socket_handle open_tcp_socket() {
    // Close-on-exec: the commands of -r must not hold the connection.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) {
        record_errno();
        return no_socket;
    }
    return s;
}

int connect_socket(socket_handle s, std::uint32_t address, std::uint16_t port, int timeout_ms) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    int fd = static_cast<int>(s);
    // Linux retries an unanswered SYN for about two minutes; the connect is
    // made non-blocking for the attempt so that it ends where Windows' own
    // ends, with "Connection timed out".
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        record_errno();
        return -1;
    }
    int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    if (result < 0 && errno != EINPROGRESS) {
        record_errno();
        ::fcntl(fd, F_SETFL, flags);
        return -1;
    }
    if (result < 0) {
        timespec start{};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        while (true) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            long long spent = (static_cast<long long>(now.tv_sec) - start.tv_sec) * 1000 +
                              (now.tv_nsec - start.tv_nsec) / 1000000;
            long long left = static_cast<long long>(timeout_ms) - spent;
            if (left <= 0) {
                last_error = 10060;
                ::fcntl(fd, F_SETFL, flags);
                return -1;
            }
            pollfd entry{};
            entry.fd = fd;
            entry.events = POLLOUT;
            int ready = ::poll(&entry, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) {
                record_errno();
                ::fcntl(fd, F_SETFL, flags);
                return -1;
            }
            if (ready > 0) break;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) error = errno;
        if (error != 0) {
            last_error = socket_error_from_errno(error);
            errno = error;
            ::fcntl(fd, F_SETFL, flags);
            return -1;
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    return 0;
}

long send_bytes(socket_handle s, const void* data, std::size_t n) {
    ssize_t sent;
    do {
        sent = ::send(static_cast<int>(s), data, n, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        record_errno();
        return -1;
    }
    return static_cast<long>(sent);
}

long recv_bytes(socket_handle s, void* buffer, std::size_t n) {
    ssize_t got;
    do {
        got = ::recv(static_cast<int>(s), buffer, n, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        record_errno();
        return -1;
    }
    return static_cast<long>(got);
}

int wait_readable_ms(socket_handle s, int milliseconds) {
    pollfd entry{};
    entry.fd = static_cast<int>(s);
    entry.events = POLLIN;
    int result = ::poll(&entry, 1, milliseconds);
    if (result < 0) {
        record_errno();
        return -1;
    }
    // An error or hang-up also makes the socket "readable": the recv that
    // follows reports it, as select would.
    return result >= 1 ? 0 : -1;
}

void close_socket(socket_handle s) {
    if (s >= 0) ::close(static_cast<int>(s));
}

bool parse_numeric_ipv4(const char* text, std::uint32_t* address) {
    in_addr parsed{};
    if (::inet_aton(text, &parsed) == 0) return false;
    *address = parsed.s_addr;
    return true;
}

bool lookup_ipv4(const char* name, std::uint32_t* address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    int result = ::getaddrinfo(name, nullptr, &hints, &answer);
    if (result != 0 || answer == nullptr) {
        switch (result) {
            case EAI_AGAIN: last_error = 11002; break;
            case EAI_FAIL: last_error = 11003; break;
#ifdef EAI_NODATA
            case EAI_NODATA: last_error = 11004; break;
#endif
            default: last_error = 11001; break;
        }
        if (answer != nullptr) ::freeaddrinfo(answer);
        return false;
    }
    *address = reinterpret_cast<const sockaddr_in*>(answer->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(answer);
    return true;
}

}  // namespace tarnpoll
