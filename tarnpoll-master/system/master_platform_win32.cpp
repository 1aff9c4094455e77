// Windows behind master_platform.h: Windows Sockets in non-blocking mode, an
// event set on WSAPoll, a loopback UDP socket that wakes the loop by sending
// itself a byte (WSAPoll waits on sockets only), and the console's Ctrl-C,
// Ctrl-Break and close as the stop signals, delivered the same way.
//
// WSAPoll has no event for the peer's end of its sending side alone: where
// the loop asks for it, the set waits for reading and looks with MSG_PEEK.
// Bytes (a next request sent early) end that watch until the interest
// changes again, so that they never make the wait return at once, over and
// over; the client's going away then shows when its reply is sent. A
// client that shuts down its sending side while it still takes a reply
// that does not fit the socket's buffer is cut off: WSAPoll reports that as
// a hang-up.

// winsock2.h brings windows.h along, after its own declarations.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/socket.h"
#include "system/master_platform.h"

namespace tarnpoll {

namespace {

SOCKET native(master_descriptor d) { return static_cast<SOCKET>(d); }
master_descriptor handle(SOCKET s) { return static_cast<master_descriptor>(s); }

// Windows Sockets start once, before main, and stay up until the process
// ends.
struct sockets_started {
    sockets_started() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
};
const sockets_started started;

bool set_non_blocking(SOCKET s) {
    u_long yes = 1;
    return ioctlsocket(s, FIONBIO, &yes) == 0;
}

// A non-blocking UDP socket on 127.0.0.1 that other threads wake by sending
// it a datagram of one byte.
SOCKET open_self_socket(int& error) {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        error = WSAGetLastError();
        return INVALID_SOCKET;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        !set_non_blocking(s)) {
        error = WSAGetLastError();
        closesocket(s);
        return INVALID_SOCKET;
    }
    error = 0;
    return s;
}

void send_self(SOCKET s, unsigned char byte) {
    sockaddr_in self{};
    int size = sizeof self;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&self), &size) != 0) return;
    sendto(s, reinterpret_cast<const char*>(&byte), 1, 0, reinterpret_cast<const sockaddr*>(&self),
           size);
}

// --- the event set ---------------------------------------------------------

struct watched {
    std::uint64_t key = 0;
    bool read = false;
    bool write = false;
    bool peer_end = false;
    bool peeking = false;  // watching for reading only to see the peer's end
};

struct event_set {
    std::vector<SOCKET> order;  // the sockets in the order they were added
    std::unordered_map<SOCKET, watched> sockets;
    std::vector<WSAPOLLFD> polled;  // rebuilt for each wait
};

event_set* set_of(master_descriptor set) { return reinterpret_cast<event_set*>(set); }

// --- the stop signals ------------------------------------------------------

// The console handler runs on a thread of its own: it finds the socket here.
std::mutex stop_mutex;
SOCKET stop_socket = INVALID_SOCKET;

BOOL WINAPI console_stop(DWORD kind) {
    unsigned char signal_number;
    switch (kind) {
        case CTRL_C_EVENT: signal_number = SIGINT; break;
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: signal_number = SIGTERM; break;
        default: return FALSE;
    }
    std::lock_guard<std::mutex> lock(stop_mutex);
    if (stop_socket == INVALID_SOCKET) return FALSE;
    send_self(stop_socket, signal_number);
    return TRUE;
}

}  // namespace

void close_master_descriptor(master_descriptor d) {
    if (d != no_master_descriptor) closesocket(native(d));
}

std::string error_text(int error) {
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             text, sizeof text, nullptr);
    // The system's texts end in a full stop and a line break.
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) --n;
    if (n == 0) return "error " + std::to_string(error);
    return std::string(text, n);
}

int last_system_error() { return WSAGetLastError(); }

bool parse_listen_address(const std::string& text, std::uint32_t& address) {
    return parse_numeric_ipv4(text.c_str(), &address);
}

master_descriptor listen_nonblocking(std::uint32_t address, std::uint16_t port, int backlog,
                                     int& error) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        error = WSAGetLastError();
        return no_master_descriptor;
    }
    // Not SO_REUSEADDR, which on Windows lets another program take the port
    // from under this one: a port in use is refused, as on Linux.
    BOOL yes = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = address;
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        listen(s, backlog) != 0 || !set_non_blocking(s)) {
        error = WSAGetLastError();
        closesocket(s);
        return no_master_descriptor;
    }
    error = 0;
    return handle(s);
}

std::uint16_t bound_port(master_descriptor listener) {
    sockaddr_in local{};
    int size = sizeof local;
    if (getsockname(native(listener), reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
    return ntohs(local.sin_port);
}

accept_outcome accept_nonblocking(master_descriptor listener, master_descriptor& connection,
                                  peer_address& peer, int& error) {
    sockaddr_in remote{};
    int size = sizeof remote;
    SOCKET s = accept(native(listener), reinterpret_cast<sockaddr*>(&remote), &size);
    if (s == INVALID_SOCKET) {
        error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) return accept_outcome::none_waiting;
        if (error == WSAEMFILE || error == WSAENOBUFS) return accept_outcome::out_of_descriptors;
        return accept_outcome::failed;
    }
    if (!set_non_blocking(s)) {
        error = WSAGetLastError();
        closesocket(s);
        return accept_outcome::failed;
    }
    error = 0;
    connection = handle(s);
    peer.address = remote.sin_addr.s_addr;
    peer.port = ntohs(remote.sin_port);
    return accept_outcome::accepted;
}

void limit_unsent(master_descriptor, bool) {}

master_descriptor open_event_set(int& error) {
    error = 0;
    return reinterpret_cast<master_descriptor>(new event_set);
}

void close_event_set(master_descriptor set) { delete set_of(set); }

bool watch_descriptor(master_descriptor set, master_descriptor d, std::uint64_t key, bool read,
                      bool write, bool peer_end) {
    event_set& events = *set_of(set);
    SOCKET s = native(d);
    if (!events.sockets.emplace(s, watched{key, read, write, peer_end, peer_end}).second)
        return false;
    events.order.push_back(s);
    return true;
}

bool change_interest(master_descriptor set, master_descriptor d, std::uint64_t key, bool read,
                     bool write, bool peer_end) {
    event_set& events = *set_of(set);
    auto found = events.sockets.find(native(d));
    if (found == events.sockets.end()) return false;
    found->second = watched{key, read, write, peer_end, peer_end};
    return true;
}

void unwatch_descriptor(master_descriptor set, master_descriptor d) {
    event_set& events = *set_of(set);
    SOCKET s = native(d);
    if (events.sockets.erase(s) == 0) return;
    // The loop removes a few at a time; the order stays that of arrival.
    for (auto at = events.order.begin(); at != events.order.end(); ++at) {
        if (*at == s) {
            events.order.erase(at);
            break;
        }
    }
}

int wait_for_events(master_descriptor set, master_event* events, int capacity, int timeout_ms) {
    event_set& watched_set = *set_of(set);
    std::vector<WSAPOLLFD>& polled = watched_set.polled;
    polled.clear();
    for (SOCKET s : watched_set.order) {
        const watched& w = watched_set.sockets.at(s);
        WSAPOLLFD entry{};
        entry.fd = s;
        entry.events = static_cast<SHORT>(((w.read || w.peeking) ? POLLRDNORM : 0) |
                                          (w.write ? POLLWRNORM : 0));
        polled.push_back(entry);
    }
    // WSAPoll with nothing to wait on fails at once: the loop always has its
    // listener or its wake-up socket, so this only guards the call.
    if (polled.empty()) {
        Sleep(timeout_ms < 0 ? 1000 : static_cast<DWORD>(timeout_ms));
        return 0;
    }
    int ready = WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), timeout_ms);
    if (ready <= 0) return 0;
    int n = 0;
    for (const WSAPOLLFD& entry : polled) {
        if (n == capacity) break;
        if (entry.revents == 0) continue;
        watched& w = watched_set.sockets.at(entry.fd);
        master_event& event = events[n];
        event = master_event{};
        event.key = w.key;
        bool readable = (entry.revents & (POLLRDNORM | POLLHUP)) != 0;
        event.readable = w.read && readable;
        event.writable = w.write && (entry.revents & POLLWRNORM) != 0;
        // WSAPoll reports a hang-up whatever was asked for, also when the
        // client has only shut down its sending side: the loop ends a reply
        // that cannot go on then, rather than being woken for it again and
        // again.
        event.broken = (entry.revents & (POLLERR | POLLNVAL | POLLHUP)) != 0;
        if (w.peeking && readable && !w.read) {
            char byte;
            int got = recv(entry.fd, &byte, 1, MSG_PEEK);
            if (got == 0) {
                event.peer_ended = true;
            } else {
                // Bytes first: no more looking until the interest changes.
                w.peeking = false;
            }
        }
        if (event.readable || event.writable || event.broken || event.peer_ended) ++n;
    }
    return n;
}

master_descriptor open_wake_descriptor(int& error) {
    SOCKET s = open_self_socket(error);
    return s == INVALID_SOCKET ? no_master_descriptor : handle(s);
}

void wake(master_descriptor d) { send_self(native(d), 1); }

void clear_wake(master_descriptor d) {
    char bytes[64];
    while (recv(native(d), bytes, sizeof bytes, 0) > 0) {
    }
}

master_descriptor open_stop_signals(int& error) {
    SOCKET s = open_self_socket(error);
    if (s == INVALID_SOCKET) return no_master_descriptor;
    {
        std::lock_guard<std::mutex> lock(stop_mutex);
        stop_socket = s;
    }
    if (!SetConsoleCtrlHandler(console_stop, TRUE)) {
        error = static_cast<int>(GetLastError());
        std::lock_guard<std::mutex> lock(stop_mutex);
        stop_socket = INVALID_SOCKET;
        closesocket(s);
        return no_master_descriptor;
    }
    return handle(s);
}

int take_stop_signal(master_descriptor d) {
    unsigned char byte = 0;
    int got = recv(native(d), reinterpret_cast<char*>(&byte), 1, 0);
    return got == 1 ? byte : 0;
}

std::uint64_t raise_descriptor_limit() { return 0; }

void end_process_now(int status) { std::_Exit(status); }

}  // namespace tarnpoll
