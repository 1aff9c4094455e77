// The exchange of a master session as steps on a non-blocking socket.
#include "protocol/session.h"

#include <algorithm>
#include <new>

namespace tarnpoll {

namespace {

using clock = std::chrono::steady_clock;

void wait_from_now(master_session& session, int milliseconds) {
    session.deadline = clock::now() + std::chrono::milliseconds(milliseconds);
}

bool whole_deadline_passed(const master_session& session, clock::time_point now) {
    return session.has_whole_deadline && now >= session.whole_deadline;
}

// What one phase's step came to: it waits for the socket, it went on to the
// next phase (which may go further at once), or the exchange ended.
enum class progress { waits, moved_on, done, failed };

progress fail(master_session& session, exchange_outcome& outcome, exchange_failure failure,
              socket_error error = {}) {
    outcome.failure = failure;
    outcome.error = error;
    outcome.phase = session.phase;
    close_connection(session);
    return progress::failed;
}

// Nothing moved: the wait goes on, or its limit has passed (the exchange's
// deadline is looked at before every step).
progress nothing_yet(master_session& session, exchange_outcome& outcome, exchange_failure failure,
                     socket_error error = {}) {
    if (clock::now() < session.deadline) return progress::waits;
    return fail(session, outcome, failure, error);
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

// The numeric forms: IPv4's classic ones, and IPv6's where the session
// takes it.
bool numeric_master(master_session& session) {
    std::uint32_t v4 = 0;
    net_address v6;
    if (parse_numeric_ipv4(session.host.c_str(), &v4)) {
        session.addresses.assign(1, ipv4_address(v4));
    } else if (session.allow_ipv6 && parse_numeric_ipv6(session.host.c_str(), &v6)) {
        session.addresses.assign(1, v6);
    } else {
        return false;
    }
    session.preferred = 0;
    session.resolved = true;
    return true;
}

// The address of the attempt in progress: the attempts go round from the
// preferred one.
std::size_t current_attempt(const master_session& session) {
    return (session.preferred + session.attempts - 1) % session.addresses.size();
}

// The connection is made on the current attempt's address, which is tried
// first from now on.
progress connected_here(master_session& session) {
    session.preferred = current_attempt(session);
    return connected(session);
}

// Attempts a connection to the next address not yet tried, and to the ones
// after it while they fail at once. The connect limit counts from the first
// attempt of the connection.
progress try_next_address(master_session& session, exchange_outcome& outcome,
                          exchange_failure failure, socket_error error) {
    close_socket(session.connection);
    session.connection = no_socket;
    std::size_t count = session.addresses.size();
    while (session.attempts < count) {
        const net_address& address =
            session.addresses[(session.preferred + session.attempts) % count];
        if (session.attempts++ == 0) wait_from_now(session, session.limits.connect_ms);
        socket_handle s = open_tcp_socket(address.family, &error);
        if (s == no_socket) {
            failure = exchange_failure::socket;
            continue;
        }
        session.connection = s;
        if (!make_nonblocking(s, &error)) {
            failure = exchange_failure::socket;
        } else {
            switch (start_connect(s, address, session.port, &error)) {
                case connect_start::connected: return connected_here(session);
                case connect_start::in_progress:
                    session.phase = exchange_phase::connecting;
                    return progress::waits;
                case connect_start::failed: failure = exchange_failure::connect; break;
            }
        }
        close_socket(session.connection);
        session.connection = no_socket;
    }
    session.phase = exchange_phase::connecting;
    return fail(session, outcome, failure, error);
}

progress start_connecting(master_session& session, exchange_outcome& outcome) {
    session.attempts = 0;
    return try_next_address(session, outcome, exchange_failure::connect, socket_error{});
}

progress advance_lookup(master_session& session, exchange_outcome& outcome) {
    bool found = false;
    std::vector<net_address> addresses;
    socket_error error;
    if (!take_lookup_answer(session.lookup, found, addresses, error))
        return nothing_yet(session, outcome, exchange_failure::resolve,
                           socket_error{timed_out_error, 0});
    if (!found) return fail(session, outcome, exchange_failure::resolve, error);
    session.addresses = std::move(addresses);
    session.preferred = 0;
    session.resolved = true;
    return start_connecting(session, outcome);
}

progress advance_connect(master_session& session, exchange_outcome& outcome) {
    socket_error error;
    int ready = wait_socket(session.connection, wait_write, 0, &error);
    if (ready < 0) return try_next_address(session, outcome, exchange_failure::connect, error);
    if (ready == 0)
        return nothing_yet(session, outcome, exchange_failure::connect_timeout,
                           socket_error{timed_out_error, 0});
    if (!connect_finished(session.connection, &error))
        return try_next_address(session, outcome, exchange_failure::connect, error);
    return connected_here(session);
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
        if (r.state == io_state::would_block)
            return nothing_yet(session, outcome, exchange_failure::send_timeout);
        return fail(session, outcome, exchange_failure::send, r.error);
    }
    start_receiving(session);
    return progress::moved_on;
}

// What a receive that moved nothing means.
progress receive_stalled(master_session& session, exchange_outcome& outcome, const io_result& r) {
    if (r.state == io_state::would_block)
        return nothing_yet(session, outcome, exchange_failure::read_timeout);
    if (r.state == io_state::closed) return fail(session, outcome, exchange_failure::closed);
    return fail(session, outcome, exchange_failure::receive, r.error);
}

// The receive buffer's first size for a reply: most replies fit in it.
constexpr std::size_t first_receive_room = std::size_t{64} << 10;

// Makes the receive buffer hold at least n bytes of the payload, growing it
// at least twofold (and never past the announced length) so that a reply
// that arrives in many pieces is copied a few times, not once a piece.
bool room_for(master_session& session, std::size_t n) {
    byte_buffer& buffer = session.buffers.receive;
    if (buffer.data != nullptr && buffer.capacity >= n) return true;
    std::size_t doubled =
        buffer.capacity > session.payload_length / 2 ? session.payload_length : buffer.capacity * 2;
    std::size_t target =
        std::max({n, doubled, std::min<std::size_t>(session.payload_length, first_receive_room)});
    try {
        grow_buffer(buffer, std::max<std::size_t>(target, 1));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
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
        if (session.limits.max_payload != 0 && session.payload_length > session.limits.max_payload)
            return fail(session, outcome, exchange_failure::too_large);
        session.phase = exchange_phase::receiving_payload;
    }
    // Each step reads a bounded share of the reply: a reply of many
    // megabytes that is all there at once would otherwise hold the caller's
    // event loop for as long as it takes to copy and unscramble it.
    std::size_t budget = step_read_limit;
    while (session.payload_received < session.payload_length) {
        if (budget == 0) {
            session.more_ready = true;
            return progress::waits;
        }
        std::size_t want =
            std::min<std::size_t>(session.payload_length - session.payload_received, budget);
        // The buffer grows with what arrives, not to what the header
        // announces: a master that announces gigabytes and sends a few bytes
        // costs a few bytes, then ends in the read wait.
        if (!room_for(session, session.payload_received + want))
            return fail(session, outcome, exchange_failure::memory);
        unsigned char* payload = session.buffers.receive.data;
        io_result r = recv_some(session.connection, payload + session.payload_received, want);
        if (r.state != io_state::moved) return receive_stalled(session, outcome, r);
        session.payload_received += r.count;
        budget -= r.count;
        wait_from_now(session, session.limits.read_ms);
        // Each piece is unscrambled as it arrives, while it is in the cache:
        // a second pass over a reply of many megabytes would cost as much as
        // reading it from memory again.
        unscramble_piece(session.unscramble, payload, session.payload_received);
    }
    if (!room_for(session, session.payload_length))  // an empty payload
        return fail(session, outcome, exchange_failure::memory);
    finish_unscramble(session.unscramble, session.buffers.receive.data, session.payload_length);
    session.phase = exchange_phase::complete;
    session.has_whole_deadline = false;
    return progress::done;
}

}  // namespace

master_session::~master_session() {
    close_connection(*this);
    release_frame_buffers(buffers);
}

exchange_outcome resolve_master(master_session& session) {
    exchange_outcome outcome;
    if (session.resolved || numeric_master(session)) return outcome;
    bool found = false;
    if (session.allow_ipv6) {
        found = lookup_addresses(session.host.c_str(), session.addresses, &outcome.error);
    } else {
        std::uint32_t address = 0;
        found = lookup_ipv4(session.host.c_str(), &address, &outcome.error);
        if (found) session.addresses.assign(1, ipv4_address(address));
    }
    if (!found) {
        outcome.failure = exchange_failure::resolve;
        outcome.phase = exchange_phase::resolving;
        return outcome;
    }
    session.preferred = 0;
    session.resolved = true;
    return outcome;
}

const net_address& master_address(const master_session& session) {
    return session.addresses[session.preferred];
}

exchange_outcome begin_connect(master_session& session) {
    exchange_outcome outcome;
    session.phase = exchange_phase::idle;
    if (session.connection != no_socket) {
        if (!session.reconnect_idle || !idle_connection_ended(session.connection)) return outcome;
        close_connection(session);
    }
    if (!session.resolved && !numeric_master(session)) {
        if (!session.lookup_apart) {
            outcome = resolve_master(session);
            if (!outcome.ok()) return outcome;
        } else {
            if (!start_lookup(session.lookup, session.host, &outcome.error)) {
                outcome.failure = exchange_failure::resolve;
                outcome.phase = exchange_phase::resolving;
                return outcome;
            }
            session.phase = exchange_phase::resolving;
            wait_from_now(session, session.limits.connect_ms);
            return outcome;
        }
    }
    start_connecting(session, outcome);
    return outcome;
}

exchange_outcome begin_exchange(master_session& session, std::span<const unsigned char> request) {
    exchange_outcome outcome;
    session.has_whole_deadline = session.limits.deadline_ms > 0;
    if (session.has_whole_deadline)
        session.whole_deadline =
            clock::now() + std::chrono::milliseconds(session.limits.deadline_ms);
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
    session.sent = 0;
    session.header_received = 0;
    session.payload_received = 0;
    session.payload_length = 0;
    outcome = begin_connect(session);
    if (!outcome.ok()) return outcome;
    if (session.phase == exchange_phase::resolving || session.phase == exchange_phase::connecting) {
        session.request_waiting = true;
    } else {
        start_sending(session);
    }
    return outcome;
}

void begin_receive(master_session& session) { start_receiving(session); }

step_result advance_exchange(master_session& session, exchange_outcome& outcome) {
    outcome = exchange_outcome{};
    session.more_ready = false;
    progress p = progress::moved_on;
    if (session_events(session) != 0 && whole_deadline_passed(session, clock::now()))
        p = fail(session, outcome, exchange_failure::deadline);
    while (p == progress::moved_on) {
        switch (session.phase) {
            case exchange_phase::idle:
            case exchange_phase::complete: return step_result::done;
            case exchange_phase::resolving: p = advance_lookup(session, outcome); break;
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
        case exchange_phase::resolving:
        case exchange_phase::receiving_header:
        case exchange_phase::receiving_payload: return wait_read;
        case exchange_phase::idle:
        case exchange_phase::complete: return 0;
    }
    return 0;
}

socket_handle session_socket(const master_session& session) {
    if (session_events(session) == 0) return no_socket;
    return session.phase == exchange_phase::resolving ? session.lookup.ready : session.connection;
}

int session_wait_ms(const master_session& session) {
    if (session_events(session) == 0) return -1;
    if (session.more_ready) return 0;
    clock::time_point until = session.deadline;
    if (session.has_whole_deadline && session.whole_deadline < until)
        until = session.whole_deadline;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left.count());
}

exchange_outcome run_exchange(master_session& session) {
    exchange_outcome outcome;
    while (advance_exchange(session, outcome) == step_result::again) {
        socket_error error;
        if (wait_socket(session_socket(session), session_events(session), session_wait_ms(session),
                        &error) < 0) {
            outcome.failure = exchange_failure::receive;
            outcome.error = error;
            outcome.phase = session.phase;
            close_connection(session);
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
    abandon_lookup(session.lookup);
    session.phase = exchange_phase::idle;
    session.request_waiting = false;
    session.has_whole_deadline = false;
    session.more_ready = false;
}

}  // namespace tarnpoll
