// The tests' socket calls that are the same on every system, built on the
// library's own.
#include "support/test_platform.h"

namespace tarnpoll {

namespace {

// A blocking socket never gives would_block; should one be given a socket
// that does not block, it is a failure like any other.
constexpr int would_block_error = 10035;

// recv is asked for at most this much at a time, so a huge length is read
// in ordinary pieces.
constexpr std::size_t largest_single_read = std::size_t{1} << 30;

long moved_or_failed(const io_result& r, socket_error* error) {
    switch (r.state) {
        case io_state::moved: return static_cast<long>(r.count);
        case io_state::closed: return 0;
        case io_state::would_block:
            if (error != nullptr) *error = socket_error{would_block_error, 0};
            return -1;
        case io_state::failed: break;
    }
    if (error != nullptr) *error = r.error;
    return -1;
}

}  // namespace

int connect_socket(socket_handle s, std::uint32_t address, std::uint16_t port, int timeout_ms,
                   socket_error* error) {
    if (!make_nonblocking(s, error)) return -1;
    int result = 0;
    switch (start_connect(s, address, port, error)) {
        case connect_start::connected: break;
        case connect_start::failed: result = -1; break;
        case connect_start::in_progress: {
            int ready = wait_socket(s, wait_write, timeout_ms, error);
            if (ready == 0 && error != nullptr) *error = socket_error{timed_out_error, 0};
            if (ready <= 0 || !connect_finished(s, error)) result = -1;
            break;
        }
    }
    if (!make_blocking(s, result == 0 ? error : nullptr)) result = -1;
    return result;
}

long send_bytes(socket_handle s, const void* data, std::size_t n, socket_error* error) {
    return moved_or_failed(send_some(s, data, n), error);
}

long recv_bytes(socket_handle s, void* buffer, std::size_t n, socket_error* error) {
    return moved_or_failed(recv_some(s, buffer, n), error);
}

int wait_readable_ms(socket_handle s, int milliseconds, socket_error* error) {
    return wait_socket(s, wait_read, milliseconds, error) > 0 ? 0 : -1;
}

long long recv_exact(socket_handle s, unsigned char* buffer, std::size_t n, int wait_ms) {
    std::size_t got = 0;
    while (got < n) {
        if (wait_readable_ms(s, wait_ms) != 0) return -1;
        std::size_t want = n - got;
        if (want > largest_single_read) want = largest_single_read;
        long count = recv_bytes(s, buffer + got, want);
        if (count <= 0) return -1;
        got += static_cast<std::size_t>(count);
    }
    return static_cast<long long>(n);
}

int send_all(socket_handle s, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        long sent = send_bytes(s, p, n);
        // Zero counts as failure too, since retrying without progress could loop forever.
        if (sent <= 0) return -1;
        p += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return 0;
}

std::uint16_t unused_port() {
    socket_handle s = listen_tcp(loopback_address, 0, 1);
    if (s == no_socket) return 0;
    std::uint16_t port = local_port(s);
    close_socket(s);
    return port;
}

}  // namespace tarnpoll
