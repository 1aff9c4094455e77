// The exchange of a master session as steps on a non-blocking socket.
#include "protocol/session.h"

#include <algorithm>
#include <new>

namespace tarnpoll {

namespace {

using clock = std::chrono::steady_clock;

// recv is asked for at most this much at a time, so a huge announced length
// is read in ordinary pieces.
constexpr std::size_t largest_single_read = std::size_t{1} << 30;

void wait_from_now(master_session& session, int milliseconds) {
    session.deadline = clock::now() + std::chrono::milliseconds(milliseconds);
}

bool deadline_passed(const master_session& session) { return clock::now() >= session.deadline; }

// What one phase's step came to: it waits for the socket, it went on to the
// next phase (which may go further at once), or the exchange ended.
enum class progress { waits, moved_on, done, failed };

progress fail(master_session& session, exchange_outcome& outcome, exchange_failure failure,
              socket_error error = {}) {
    outcome.failure = failure;
    outcome.error = error;
    close_connection(session);
    return progress::failed;
}

void start_sending(master_session& session) {
    session.phase = exchange_phase::sending;
    session.sent = 0;
    wait_from_now(session, session.limits.send_ms);
}

void start_receiving(master_session& session) {
    session.phase = exchange_phase::receiving_header;
    session.header_received = 0;
    session.payload_received = 0;
    session.payload_length = 0;
    session.unscramble = unscramble_state{};
    wait_from_now(session, session.limits.read_ms);
}

// The connection is made: the request goes out next, if there is one.
progress connected(master_session& session) {
    if (!session.request_waiting) {
        session.phase = exchange_phase::idle;
        return progress::done;
    }
    session.request_waiting = false;
    start_sending(session);
    return progress::moved_on;
}

progress advance_connect(master_session& session, exchange_outcome& outcome) {
    socket_error error;
    int ready = wait_socket(session.connection, wait_write, 0, &error);
    if (ready < 0) return fail(session, outcome, exchange_failure::connect, error);
    if (ready == 0) {
        if (!deadline_passed(session)) return progress::waits;
        return fail(session, outcome, exchange_failure::connect_timeout,
                    socket_error{timed_out_error, 0});
    }
    if (!connect_finished(session.connection, &error))
        return fail(session, outcome, exchange_failure::connect, error);
    return connected(session);
}

progress advance_send(master_session& session, exchange_outcome& outcome) {
    while (session.sent < session.send_total) {
        io_result r = send_some(session.connection, session.buffers.send.data + session.sent,
                                session.send_total - session.sent);
        if (r.state == io_state::moved) {
            session.sent += r.count;
            wait_from_now(session, session.limits.send_ms);
            continue;
        }
        if (r.state == io_state::would_block) {
            if (!deadline_passed(session)) return progress::waits;
            return fail(session, outcome, exchange_failure::send_timeout);
        }
        return fail(session, outcome, exchange_failure::send, r.error);
    }
    start_receiving(session);
    return progress::moved_on;
}

// What a receive that moved nothing means.
progress receive_stalled(master_session& session, exchange_outcome& outcome, const io_result& r) {
    if (r.state == io_state::would_block) {
        if (!deadline_passed(session)) return progress::waits;
        return fail(session, outcome, exchange_failure::read_timeout);
    }
    if (r.state == io_state::closed) return fail(session, outcome, exchange_failure::closed);
    return fail(session, outcome, exchange_failure::receive, r.error);
}

progress advance_receive(master_session& session, exchange_outcome& outcome) {
    while (session.phase == exchange_phase::receiving_header) {
        io_result r = recv_some(session.connection, session.header + session.header_received,
                                frame_header_size - session.header_received);
        if (r.state != io_state::moved) return receive_stalled(session, outcome, r);
        session.header_received += r.count;
        wait_from_now(session, session.limits.read_ms);
        if (session.header_received < frame_header_size) continue;
        if (!parse_frame_header(session.header, session.payload_length))
            return fail(session, outcome, exchange_failure::protocol);
        // The announced length is taken at its word, as a buffer that can be
        // had; a master that announces more than it sends ends in the read
        // wait.
        try {
            grow_buffer(session.buffers.receive, session.payload_length);
        } catch (const std::bad_alloc&) {
            return fail(session, outcome, exchange_failure::memory);
        }
        session.phase = exchange_phase::receiving_payload;
    }
    unsigned char* payload = session.buffers.receive.data;
    while (session.payload_received < session.payload_length) {
        std::size_t want = std::min<std::size_t>(session.payload_length - session.payload_received,
                                                 largest_single_read);
        io_result r = recv_some(session.connection, payload + session.payload_received, want);
        if (r.state != io_state::moved) return receive_stalled(session, outcome, r);
        session.payload_received += r.count;
        wait_from_now(session, session.limits.read_ms);
        // Each piece is unscrambled as it arrives, while it is in the cache:
        // a second pass over a reply of many megabytes would cost as much as
        // reading it from memory again.
        unscramble_piece(session.unscramble, payload, session.payload_received);
    }
    finish_unscramble(session.unscramble, payload, session.payload_length);
    session.phase = exchange_phase::complete;
    return progress::done;
}

}  // namespace

master_session::~master_session() {
    close_connection(*this);
    release_frame_buffers(buffers);
}

exchange_outcome resolve_master(master_session& session) {
    exchange_outcome outcome;
    if (session.resolved) return outcome;
    std::uint32_t address = 0;
    if (!parse_numeric_ipv4(session.host.c_str(), &address) &&
        !lookup_ipv4(session.host.c_str(), &address, &outcome.error)) {
        outcome.failure = exchange_failure::resolve;
        return outcome;
    }
    session.address = address;
    session.resolved = true;
    return outcome;
}

exchange_outcome begin_connect(master_session& session) {
    exchange_outcome outcome;
    session.phase = exchange_phase::idle;
    if (session.connection != no_socket) {
        if (!session.reconnect_idle || !idle_connection_ended(session.connection)) return outcome;
        close_connection(session);
    }
    outcome = resolve_master(session);
    if (!outcome.ok()) return outcome;
    socket_handle s = open_tcp_socket(&outcome.error);
    if (s == no_socket) {
        outcome.failure = exchange_failure::socket;
        return outcome;
    }
    session.connection = s;
    if (!make_nonblocking(s, &outcome.error)) {
        close_connection(session);
        outcome.failure = exchange_failure::socket;
        return outcome;
    }
    switch (start_connect(s, session.address, session.port, &outcome.error)) {
        case connect_start::connected: break;
        case connect_start::in_progress:
            session.phase = exchange_phase::connecting;
            wait_from_now(session, session.limits.connect_ms);
            break;
        case connect_start::failed:
            close_connection(session);
            outcome.failure = exchange_failure::connect;
            break;
    }
    return outcome;
}

exchange_outcome begin_exchange(master_session& session, std::span<const unsigned char> request) {
    exchange_outcome outcome;
    std::size_t total = request.size() + frame_header_size;
    try {
        grow_buffer(session.buffers.send, total);
    } catch (const std::bad_alloc&) {
        outcome.failure = exchange_failure::memory;
        return outcome;
    }
    encode_frame(std::span<unsigned char>(session.buffers.send.data, total), request, session.mode,
                 next_random_byte(session.random));
    session.send_total = total;
    outcome = begin_connect(session);
    if (!outcome.ok()) return outcome;
    if (session.phase == exchange_phase::connecting) {
        session.request_waiting = true;
    } else {
        start_sending(session);
    }
    return outcome;
}

step_result advance_exchange(master_session& session, exchange_outcome& outcome) {
    outcome = exchange_outcome{};
    progress p = progress::moved_on;
    while (p == progress::moved_on) {
        switch (session.phase) {
            case exchange_phase::idle:
            case exchange_phase::complete: return step_result::done;
            case exchange_phase::connecting: p = advance_connect(session, outcome); break;
            case exchange_phase::sending: p = advance_send(session, outcome); break;
            case exchange_phase::receiving_header:
            case exchange_phase::receiving_payload: p = advance_receive(session, outcome); break;
        }
    }
    switch (p) {
        case progress::waits: return step_result::again;
        case progress::failed: return step_result::failed;
        default: return step_result::done;
    }
}

int session_events(const master_session& session) {
    switch (session.phase) {
        case exchange_phase::connecting:
        case exchange_phase::sending: return wait_write;
        case exchange_phase::receiving_header:
        case exchange_phase::receiving_payload: return wait_read;
        case exchange_phase::idle:
        case exchange_phase::complete: return 0;
    }
    return 0;
}

socket_handle session_socket(const master_session& session) {
    return session_events(session) == 0 ? no_socket : session.connection;
}

int session_wait_ms(const master_session& session) {
    if (session_events(session) == 0) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(session.deadline - clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left.count());
}

exchange_outcome run_exchange(master_session& session) {
    exchange_outcome outcome;
    while (advance_exchange(session, outcome) == step_result::again) {
        socket_error error;
        if (wait_socket(session.connection, session_events(session), session_wait_ms(session),
                        &error) < 0) {
            close_connection(session);
            outcome.failure = exchange_failure::receive;
            outcome.error = error;
            return outcome;
        }
    }
    return outcome;
}

std::span<unsigned char> received_payload(master_session& session) {
    if (session.phase != exchange_phase::complete) return {};
    return {session.buffers.receive.data, session.payload_length};
}

bool use_connection(master_session& session, socket_handle connected, socket_error* error) {
    close_connection(session);
    session.connection = connected;
    if (make_nonblocking(connected, error)) return true;
    close_connection(session);
    return false;
}

void close_connection(master_session& session) {
    close_socket(session.connection);
    session.connection = no_socket;
    session.phase = exchange_phase::idle;
    session.request_waiting = false;
}

}  // namespace tarnpoll
