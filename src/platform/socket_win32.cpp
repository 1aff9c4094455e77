// Windows Sockets behind platform/socket.h.
//
// The error numbers are Windows' own: WSAGetLastError() is read right after
// each failed call and handed to the caller. Windows keeps it in the same
// per-thread slot as GetLastError(), so the next file or memory call of the
// runtime could overwrite it before anyone reads it.

// winsock2.h brings windows.h along, after its own declarations;
// ws2tcpip.h has IPv6 and getaddrinfo.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <climits>
#include <cstring>

#include "platform/socket.h"
#include "platform/socket_addresses.h"

namespace tarnpoll {

namespace {

void give(socket_error* error, int code) {
    if (error != nullptr) *error = socket_error{code, 0};
}

void give_last(socket_error* error) { give(error, WSAGetLastError()); }

SOCKET native(socket_handle s) { return static_cast<SOCKET>(s); }

int clamp_length(std::size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

// A set of one socket, filled directly: FD_SET's loop trips -Wconversion
// and buys nothing for a single entry.
fd_set just(SOCKET s) {
    fd_set set;
    set.fd_count = 1;
    set.fd_array[0] = s;
    return set;
}

timeval to_timeval(int milliseconds) {
    timeval limit{};
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = (milliseconds % 1000) * 1000;
    return limit;
}

bool set_blocking(SOCKET s, bool blocking, socket_error* error) {
    u_long non_blocking = blocking ? 0 : 1;
    if (ioctlsocket(s, FIONBIO, &non_blocking) == SOCKET_ERROR) {
        give_last(error);
        return false;
    }
    return true;
}

// Wine 8 reports a reset that select has already seen as an orderly end:
// recv gives 0. A send of no bytes tells the two apart: it fails with the
// reset's own number, and succeeds after an orderly close. On Windows the
// recv itself fails with 10054, so only an orderly close gets here, where
// the probe changes nothing.
bool reset_behind_end(SOCKET s) {
    char none = 0;
    return send(s, &none, 0, 0) == SOCKET_ERROR && WSAGetLastError() == WSAECONNRESET;
}

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit_value(char c) {
    if (is_decimal_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One part of a numeric address, read as C's strtoul with base 0 reads it
// from a digit: 0x and a hex digit start hexadecimal, another leading 0
// octal (which stops at 8 or 9), else decimal. Values past 32 bits come
// back as a value past 32 bits.
std::uint64_t read_part(const char*& p) {
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit_value(p[2]) >= 0) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    std::uint64_t value = 0;
    constexpr std::uint64_t too_big = std::uint64_t{1} << 32;
    while (true) {
        int digit = hex_digit_value(*p);
        if (digit < 0 || digit >= base) break;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        if (value > too_big) value = too_big;
        ++p;
    }
    return value;
}

bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

net_address ipv4_address(std::uint32_t address) {
    net_address a;
    std::memcpy(a.bytes.data(), &address, 4);
    return a;
}

void socket_startup() {
    WSADATA data;
    WSAStartup(MAKEWORD(1, 0), &data);
}

void socket_cleanup() { WSACleanup(); }

socket_handle open_tcp_socket(socket_error* error) {
    return open_tcp_socket(address_family::ipv4, error);
}

socket_handle open_tcp_socket(address_family family, socket_error* error) {
    SOCKET s =
        socket(family == address_family::ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        give_last(error);
        return no_socket;
    }
    // Sockets are inheritable by default; the commands of -r must not hold
    // the master's connection open.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<socket_handle>(s);
}

bool make_nonblocking(socket_handle s, socket_error* error) {
    return set_blocking(native(s), false, error);
}

connect_start start_connect(socket_handle s, std::uint32_t address, std::uint16_t port,
                            socket_error* error) {
    return start_connect(s, ipv4_address(address), port, error);
}

connect_start start_connect(socket_handle s, const net_address& address, std::uint16_t port,
                            socket_error* error) {
    auto peer = socket_addresses::peer_of<int>(address, port);
    if (connect(native(s), reinterpret_cast<const sockaddr*>(&peer.storage), peer.size) == 0)
        return connect_start::connected;
    int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK) return connect_start::in_progress;
    give(error, code);
    return connect_start::failed;
}

bool connect_finished(socket_handle s, socket_error* error) {
    int pending = 0;
    int size = sizeof pending;
    if (getsockopt(native(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &size) ==
        SOCKET_ERROR) {
        give_last(error);
        return false;
    }
    if (pending != 0) {
        give(error, pending);
        return false;
    }
    return true;
}

io_result send_some(socket_handle s, const void* data, std::size_t n) {
    io_result result;
    int sent = send(native(s), static_cast<const char*>(data), clamp_length(n), 0);
    if (sent != SOCKET_ERROR) {
        result.state = io_state::moved;
        result.count = static_cast<std::size_t>(sent);
        return result;
    }
    int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK) {
        result.state = io_state::would_block;
    } else {
        give(&result.error, code);
    }
    return result;
}

io_result recv_some(socket_handle s, void* buffer, std::size_t n) {
    io_result result;
    int got = recv(native(s), static_cast<char*>(buffer), clamp_length(n), 0);
    if (got == SOCKET_ERROR) {
        int code = WSAGetLastError();
        if (code == WSAEWOULDBLOCK) {
            result.state = io_state::would_block;
        } else {
            give(&result.error, code);
        }
        return result;
    }
    if (got == 0 && n > 0) {
        if (reset_behind_end(native(s))) {
            give(&result.error, WSAECONNRESET);
        } else {
            result.state = io_state::closed;
        }
        return result;
    }
    result.state = io_state::moved;
    result.count = static_cast<std::size_t>(got);
    return result;
}

int wait_socket(socket_handle s, int events, int milliseconds, socket_error* error) {
    // A failed connect shows in the exception set; a reset or an orderly
    // close makes the socket readable. Either way the call that follows
    // reports it.
    fd_set readable = just(native(s));
    fd_set writable = just(native(s));
    fd_set failed = just(native(s));
    timeval limit = to_timeval(milliseconds < 0 ? 0 : milliseconds);
    int ready = select(0, (events & wait_read) != 0 ? &readable : nullptr,
                       (events & wait_write) != 0 ? &writable : nullptr, &failed, &limit);
    if (ready == SOCKET_ERROR) {
        give_last(error);
        return -1;
    }
    if (ready == 0) return 0;
    if (failed.fd_count != 0) return events;
    int found = 0;
    if ((events & wait_read) != 0 && readable.fd_count != 0) found |= wait_read;
    if ((events & wait_write) != 0 && writable.fd_count != 0) found |= wait_write;
    return found != 0 ? found : events;
}

bool idle_connection_ended(socket_handle s) {
    // An idle connection that is readable has been closed or reset by its
    // peer, or holds bytes no request asked for: either way it is done.
    return wait_socket(s, wait_read, 0) != 0;
}

void close_socket(socket_handle s) {
    if (s != no_socket) closesocket(native(s));
}

// By hand rather than with inet_addr: inet_addr gives INADDR_NONE both for
// errors and for 255.255.255.255, and Windows' parser differs from the
// POSIX build's inet_aton at the edges (trailing blanks, octal parts). This
// follows inet_aton: one to four parts, each part but the last at most 255,
// the last filling the remaining bytes, then only white space.
bool parse_numeric_ipv4(const char* text, std::uint32_t* address) {
    static constexpr std::uint64_t last_part_limit[4] = {0xFFFFFFFFu, 0xFFFFFFu, 0xFFFFu, 0xFFu};
    unsigned char leading[4] = {};
    int parts = 0;
    const char* p = text;
    std::uint64_t value = 0;
    while (true) {
        if (!is_decimal_digit(*p)) return false;
        value = read_part(p);
        if (*p != '.') break;
        if (parts > 2 || value > 0xFF) return false;
        leading[parts++] = static_cast<unsigned char>(value);
        ++p;
    }
    if (*p != '\0' && !is_c_space(*p)) return false;
    if (value > last_part_limit[parts]) return false;
    unsigned char bytes[4] = {leading[0], leading[1], leading[2], leading[3]};
    for (int i = 3; i >= parts; --i) {
        bytes[i] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
    std::memcpy(address, bytes, 4);
    return true;
}

bool lookup_ipv4(const char* name, std::uint32_t* address, socket_error* error) {
    // Windows answers an empty name with this machine's own addresses; it
    // names no host, as on POSIX.
    if (*name == '\0') {
        give(error, WSAHOST_NOT_FOUND);
        return false;
    }
    const hostent* answer = gethostbyname(name);
    if (answer == nullptr) {
        give_last(error);
        return false;
    }
    if (answer->h_addrtype != AF_INET || answer->h_length != 4 ||
        answer->h_addr_list[0] == nullptr) {
        give(error, WSANO_DATA);
        return false;
    }
    std::memcpy(address, answer->h_addr_list[0], 4);
    return true;
}

bool parse_numeric_ipv6(const char* text, net_address* address) {
    in6_addr parsed{};
    if (inet_pton(AF_INET6, text, &parsed) != 1) return false;
    address->family = address_family::ipv6;
    std::memcpy(address->bytes.data(), &parsed, 16);
    return true;
}

bool lookup_addresses(const char* name, std::vector<net_address>& out, socket_error* error) {
    out.clear();
    // As lookup_ipv4: an empty name names no host.
    if (*name == '\0') {
        give(error, WSAHOST_NOT_FOUND);
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    // getaddrinfo's results are Windows Sockets codes (EAI_NONAME is
    // WSAHOST_NOT_FOUND, ...).
    int result = getaddrinfo(name, nullptr, &hints, &answer);
    if (result == 0) socket_addresses::collect_addresses(answer, out);
    if (answer != nullptr) freeaddrinfo(answer);
    if (out.empty()) {
        give(error, result == 0 ? WSANO_DATA : result);
        return false;
    }
    return true;
}

std::size_t address_text(const net_address& address, char* out) {
    int family = address.family == address_family::ipv6 ? AF_INET6 : AF_INET;
    // inet_ntop takes a non-const pointer in older MinGW headers.
    unsigned char bytes[16];
    std::memcpy(bytes, address.bytes.data(), 16);
    if (inet_ntop(family, bytes, out, address_text_size) == nullptr) out[0] = '\0';
    return std::strlen(out);
}

bool open_signal_pair(socket_handle ends[2], socket_error* error) {
    // Windows waits only on sockets, and has no socketpair: a loopback TCP
    // connection to a listener of its own, which is closed at once.
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        give_last(error);
        return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof local;
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
    bool made = false;
    if (bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
        listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
        client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (client != INVALID_SOCKET &&
            connect(client, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) {
            server = accept(listener, nullptr, nullptr);
        }
        // Another program could have connected to the port first: the
        // accepted end must be this client's.
        sockaddr_in peer{};
        sockaddr_in mine{};
        int peer_size = sizeof peer;
        int mine_size = sizeof mine;
        made = server != INVALID_SOCKET &&
               getpeername(server, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0 &&
               getsockname(client, reinterpret_cast<sockaddr*>(&mine), &mine_size) == 0 &&
               peer.sin_port == mine.sin_port;
    }
    if (!made) give_last(error);
    closesocket(listener);
    if (made) {
        SetHandleInformation(reinterpret_cast<HANDLE>(client), HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(reinterpret_cast<HANDLE>(server), HANDLE_FLAG_INHERIT, 0);
        made = set_blocking(client, false, error) && set_blocking(server, false, error);
    }
    if (!made) {
        if (client != INVALID_SOCKET) closesocket(client);
        if (server != INVALID_SOCKET) closesocket(server);
        return false;
    }
    ends[0] = static_cast<socket_handle>(server);
    ends[1] = static_cast<socket_handle>(client);
    return true;
}

void system_error_text(int system, char* out, std::size_t size) {
    if (size == 0) return;
    if (strerror_s(out, size, system) != 0) out[0] = '\0';
}

}  // namespace tarnpoll
