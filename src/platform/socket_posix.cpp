// POSIX sockets behind platform/socket.h, with errno turned into Windows
// Sockets numbering where the error is made.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/errno_codes_posix.h"
#include "platform/socket.h"
#include "platform/socket_addresses.h"

namespace tarnpoll {

// The mapping cannot be run backwards, since EPIPE and ESHUTDOWN share 10058. give_errno therefore
// stores the errno value beside the code, and a result of 0 still leaves that value to describe
// the failure.
int socket_error_from_errno(int error) {
    switch (error) {
        case EINTR: return 10004;
        case EBADF: return 10009;
        case EACCES: return 10013;
        case EFAULT: return 10014;
        case EINVAL: return 10022;
        case EMFILE: return 10024;
#if EWOULDBLOCK != EAGAIN
        // Where the two names have one value, a second case label would be a duplicate and not
        // compile.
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

namespace {

// Called on failure paths only, so a successful call leaves whatever the caller's error held
// before. A null error drops the reason.
void give(socket_error* error, int code, int system) {
    if (error != nullptr) *error = socket_error{code, system};
}

// errno comes in as an argument, so it is read before another call can change it.
void give_errno(socket_error* error, int system) {
    give(error, socket_error_from_errno(system), system);
}

int fd_of(socket_handle s) { return static_cast<int>(s); }

// 11001 to 11004 for a failed getaddrinfo, as Windows numbers them.
int lookup_error_code(int result) {
    switch (result) {
        case EAI_AGAIN: return 11002;
        case EAI_FAIL: return 11003;
#ifdef EAI_NODATA
        case EAI_NODATA: return 11004;
#endif
        default: return host_not_found_error;
    }
}

}  // namespace

net_address ipv4_address(std::uint32_t address) {
    net_address a;
    std::memcpy(a.bytes.data(), &address, 4);
    return a;
}

void socket_startup() {}
void socket_cleanup() {}

socket_handle open_tcp_socket(socket_error* error) {
    return open_tcp_socket(address_family::ipv4, error);
}

socket_handle open_tcp_socket(address_family family, socket_error* error) {
    // Close-on-exec: the commands of -r must not hold the connection.
    int domain = family == address_family::ipv6 ? AF_INET6 : AF_INET;
    int s = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) {
        give_errno(error, errno);
        return no_socket;
    }
    return s;
}

bool make_nonblocking(socket_handle s, socket_error* error) {
    int flags = ::fcntl(fd_of(s), F_GETFL);
    // F_SETFL replaces all the status flags, so O_NONBLOCK is added to those just read.
    if (flags < 0 || ::fcntl(fd_of(s), F_SETFL, flags | O_NONBLOCK) < 0) {
        give_errno(error, errno);
        return false;
    }
    return true;
}

connect_start start_connect(socket_handle s, std::uint32_t address, std::uint16_t port,
                            socket_error* error) {
    return start_connect(s, ipv4_address(address), port, error);
}

connect_start start_connect(socket_handle s, const net_address& address, std::uint16_t port,
                            socket_error* error) {
    auto peer = socket_addresses::peer_of<socklen_t>(address, port);
    int result;
    do {
        result = ::connect(fd_of(s), reinterpret_cast<const sockaddr*>(&peer.storage), peer.size);
    } while (result < 0 && errno == EINTR);
    if (result == 0) return connect_start::connected;
    if (errno == EINPROGRESS) return connect_start::in_progress;
    give_errno(error, errno);
    return connect_start::failed;
}

// Reading SO_ERROR also clears it, so the outcome can be fetched once: a second call after a
// failed attempt would find 0 and return true. A failure of getsockopt itself is reported the same
// way as a failed attempt.
bool connect_finished(socket_handle s, socket_error* error) {
    int pending = 0;
    socklen_t size = sizeof pending;
    if (::getsockopt(fd_of(s), SOL_SOCKET, SO_ERROR, &pending, &size) < 0) pending = errno;
    if (pending == 0) return true;
    give_errno(error, pending);
    return false;
}

// The count may be less than n when the socket's buffer is nearly full; sending the rest is up to
// the caller. result starts out as failed, so the last branch fills in only the error.
io_result send_some(socket_handle s, const void* data, std::size_t n) {
    io_result result;
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns the SIGPIPE of a closed peer into EPIPE, which is given back as
        // 10058.
        sent = ::send(fd_of(s), data, n, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent >= 0) {
        result.state = io_state::moved;
        result.count = static_cast<std::size_t>(sent);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        result.state = io_state::would_block;
    } else {
        give_errno(&result.error, errno);
    }
    return result;
}

io_result recv_some(socket_handle s, void* buffer, std::size_t n) {
    io_result result;
    ssize_t got;
    do {
        got = ::recv(fd_of(s), buffer, n, 0);
    } while (got < 0 && errno == EINTR);
    // A recv of 0 bytes means the peer closed only if bytes were asked for. With n == 0 it says
    // nothing about the peer and counts as moved.
    if (got > 0 || (got == 0 && n == 0)) {
        result.state = io_state::moved;
        result.count = static_cast<std::size_t>(got);
    } else if (got == 0) {
        result.state = io_state::closed;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        result.state = io_state::would_block;
    } else {
        give_errno(&result.error, errno);
    }
    return result;
}

int wait_socket(socket_handle s, int events, int milliseconds, socket_error* error) {
    pollfd entry{};
    entry.fd = fd_of(s);
    if ((events & wait_read) != 0) entry.events |= POLLIN;
    if ((events & wait_write) != 0) entry.events |= POLLOUT;
    // The deadline is fixed once, so signals that interrupt poll cannot stretch the wait.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    int left = milliseconds;
    while (true) {
        int result = ::poll(&entry, 1, left);
        if (result > 0) break;
        if (result == 0) return 0;
        if (errno != EINTR) {
            give_errno(error, errno);
            return -1;
        }
        auto now = std::chrono::steady_clock::now();
        // Rounded up, because poll takes whole milliseconds: with 0.4 ms left, rounding down would
        // pass 0 and end the wait early. A 100 ms wait interrupted after 30.4 ms goes on for 70.
        left = now >= until
                   ? 0
                   : static_cast<int>(
                         std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
    }
    // An error or hang-up also makes the socket ready, as select would: the
    // call that follows reports it.
    int ready = 0;
    short failed = POLLERR | POLLHUP | POLLNVAL;
    // Masking with events keeps the answer to what was asked: a hang-up gives 3 when both were
    // asked for, but 2 for wait_write alone.
    if ((entry.revents & (POLLIN | failed)) != 0) ready |= events & wait_read;
    if ((entry.revents & (POLLOUT | failed)) != 0) ready |= events & wait_write;
    // Falling back to events keeps a positive poll result from looking like a timeout, which is
    // what 0 means to callers.
    return ready != 0 ? ready : events;
}

// A failed wait (-1) also goes on to the recv, whose own error then decides.
bool idle_connection_ended(socket_handle s) {
    if (wait_socket(s, wait_read, 0) == 0) return false;
    char byte;
    ssize_t got;
    do {
        // MSG_PEEK leaves the byte in place, and MSG_DONTWAIT keeps a blocking socket from waiting
        // here if the readiness turns out to be gone.
        got = ::recv(fd_of(s), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    // Only "would block" means still idle. An orderly close (0), an unrequested byte (1) and other
    // errors count as ended.
    return !(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

void close_socket(socket_handle s) {
    // no_socket is negative and is skipped. close is not repeated after EINTR: Linux has released
    // the descriptor by then, and its number may already belong to a socket opened by another
    // thread.
    if (s >= 0) ::close(fd_of(s));
}

bool parse_numeric_ipv4(const char* text, std::uint32_t* address) {
    in_addr parsed{};
    // inet_aton gives 0 for failure, and *address then keeps its old value. Its result is already
    // in network byte order: "127.1" is stored as the bytes 127, 0, 0, 1.
    if (::inet_aton(text, &parsed) == 0) return false;
    *address = parsed.s_addr;
    return true;
}

bool lookup_ipv4(const char* name, std::uint32_t* address, socket_error* error) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    int result = ::getaddrinfo(name, nullptr, &hints, &answer);
    if (result != 0 || answer == nullptr) {
        give(error, lookup_error_code(result), 0);
        if (answer != nullptr) ::freeaddrinfo(answer);
        return false;
    }
    *address = reinterpret_cast<const sockaddr_in*>(answer->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(answer);
    return true;
}

bool parse_numeric_ipv6(const char* text, net_address* address) {
    in6_addr parsed{};
    if (::inet_pton(AF_INET6, text, &parsed) != 1) return false;
    address->family = address_family::ipv6;
    std::memcpy(address->bytes.data(), &parsed, 16);
    return true;
}

bool lookup_addresses(const char* name, std::vector<net_address>& out, socket_error* error) {
    out.clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    int result = ::getaddrinfo(name, nullptr, &hints, &answer);
    if (result == 0) socket_addresses::collect_addresses(answer, out);
    if (answer != nullptr) ::freeaddrinfo(answer);
    if (out.empty()) {
        give(error, result == 0 ? 11004 : lookup_error_code(result), 0);
        return false;
    }
    return true;
}

std::size_t address_text(const net_address& address, char* out) {
    int family = address.family == address_family::ipv6 ? AF_INET6 : AF_INET;
    if (::inet_ntop(family, address.bytes.data(), out, address_text_size) == nullptr) out[0] = '\0';
    return std::strlen(out);
}

bool open_signal_pair(socket_handle ends[2], socket_error* error) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
        give_errno(error, errno);
        return false;
    }
    ends[0] = fds[0];
    ends[1] = fds[1];
    return true;
}

void system_error_text(int system, char* out, std::size_t size) {
    // With no room even for the terminator, out is left untouched.
    if (size == 0) return;
    // The GNU strerror_r gives back a pointer that need not be out.
    const char* text = ::strerror_r(system, out, size);
    if (text != out) {
        std::size_t n = std::strlen(text);
        // Cuts a long text to fit: with size 8, a text of 20 characters keeps 7 and the terminator
        // goes to out[7].
        if (n >= size) n = size - 1;
        std::memcpy(out, text, n);
        out[n] = '\0';
    }
}

}  // namespace tarnpoll
