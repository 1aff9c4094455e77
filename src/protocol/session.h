// A connection to one master server as the client and the library use it:
// the master's addresses, the socket, the frame buffers and the session's
// own random source, and one exchange at a time (look the name up, connect,
// send a request frame, receive the reply frame) run step by step on a
// non-blocking socket.
//
// The same steps serve a blocking caller (run_exchange waits between them)
// and a caller with an event loop of its own (it waits on session_socket for
// session_events until session_wait_ms, then calls advance_exchange). Every
// wait has its limit: the connect limit for the lookup and for the attempt,
// the send wait without progress, and the read wait before every next piece
// of the reply; those waits start again with every piece that moves. Over
// them, a query may have a deadline for the whole exchange. A step does a
// bounded amount of work, so that it never holds an event loop long.
// Nothing here prints, ends the process or keeps state outside the session.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <vector>

#include "common/grow_buffer.h"
#include "platform/socket.h"
#include "protocol/frame.h"
#include "protocol/lookup.h"
#include "protocol/query_filter.h"
#include "protocol/request.h"
#include "protocol/scramble.h"
#include "protocol/transport.h"

namespace tarnpoll {

// A request that takes none of its bytes for this long ends the exchange
// as a reply that sends nothing for the read wait does.
constexpr int frame_send_wait_ms = 10'000;

// A step reads at most this much of a reply before it hands control back.
constexpr std::size_t step_read_limit = std::size_t{512} << 10;

struct session_limits {
    int connect_ms = connect_timeout_ms;
    int read_ms = frame_read_wait_ms;
    int send_ms = frame_send_wait_ms;
    // Milliseconds a whole exchange may take, from begin_exchange to the
    // reply received whole; 0: no such limit (the client has none).
    int deadline_ms = 0;
    // The largest reply payload taken, in bytes; 0: whatever the header
    // announces. A payload past it is too_large before any of it is read.
    std::size_t max_payload = 0;
};

// The largest payload worth receiving for lists of at most max_list bytes:
// a plain reply carries its list as it is, and bzip2 makes no stream of a
// list much larger than the list, so a payload past twice the list limit
// (and a margin for headers and small lists) holds a list past the limit.
constexpr std::size_t payload_bound_for(std::size_t max_list) {
    constexpr std::size_t margin = std::size_t{64} << 10;
    return max_list > (SIZE_MAX - margin) / 2 ? 0 : 2 * max_list + margin;
}

// How an exchange failed.
enum class exchange_failure : std::uint8_t {
    none,
    memory,           // a buffer could not grow
    too_large,        // the reply announced a payload past limits.max_payload
    resolve,          // the host has no address (or the lookup took the connect limit)
    socket,           // no socket could be had
    connect,          // the attempt failed (refused, unreachable, ...)
    connect_timeout,  // no answer within the connect limit
    send,             // the request could not be sent
    send_timeout,     // the master took none of the request for the send wait
    read_timeout,     // the master sent nothing for the read wait
    closed,           // the master closed before the reply was whole
    receive,          // receiving failed (a reset, ...)
    protocol,         // the reply is not a frame
    deadline,         // the exchange's deadline passed first
};

enum class exchange_phase : std::uint8_t {
    idle,               // nothing in progress
    resolving,          // the host name is being looked up
    connecting,         // the connection attempt is under way
    sending,            // the request frame is going out
    receiving_header,   // the reply's frame header is coming in
    receiving_payload,  // and then its payload
    complete,           // the reply is whole in the receive buffer
};

struct exchange_outcome {
    exchange_failure failure = exchange_failure::none;
    socket_error error;  // of the socket call that failed, if one did
    // Where it failed: the phase then (the session's counters of bytes sent
    // and received still tell how far it got).
    exchange_phase phase = exchange_phase::idle;
    bool ok() const { return failure == exchange_failure::none; }
};

struct master_session {
    // The master. The host is kept for the resolve message; its addresses
    // are looked up once and kept.
    std::string host;
    std::uint16_t port = 0;
    bool resolved = false;
    std::vector<net_address> addresses;  // in the order they are tried
    std::size_t preferred = 0;           // the one tried first: the last that answered

    // The client's way: IPv4 only, and a name looked up in the calling
    // thread. The library's: IPv6 too, and names looked up on a thread of
    // their own, which session_socket gives to wait on meanwhile.
    bool allow_ipv6 = false;
    bool lookup_apart = false;

    session_limits limits;
    scramble_mode mode = scramble_mode::rotate_and_xor;
    // Before an exchange on a connection that has sat idle: when the master
    // has closed it meanwhile, open a new one instead of failing.
    bool reconnect_idle = false;
    random_source random;

    socket_handle connection = no_socket;
    frame_buffers buffers;

    // The exchange in progress.
    exchange_phase phase = exchange_phase::idle;
    bool request_waiting = false;  // looking up or connecting, with a request to send after
    pending_lookup lookup;
    std::size_t attempts = 0;  // addresses tried by the connection in progress
    std::chrono::steady_clock::time_point deadline{};        // of the current wait
    std::chrono::steady_clock::time_point whole_deadline{};  // of the exchange, if it has one
    bool has_whole_deadline = false;
    // The last step stopped at its bound with more to do at once.
    bool more_ready = false;
    std::size_t send_total = 0;
    std::size_t sent = 0;
    unsigned char header[frame_header_size] = {};
    std::size_t header_received = 0;
    std::uint32_t payload_length = 0;
    std::size_t payload_received = 0;
    unscramble_state unscramble;

    master_session() = default;
    ~master_session();
    master_session(const master_session&) = delete;
    master_session& operator=(const master_session&) = delete;
};

// Looks the host up unless that was done: a numeric address as it stands,
// else the addresses of a name lookup, in the calling thread.
exchange_outcome resolve_master(master_session& session);

// The address the session connects to first: the last one that answered,
// or else the first of the lookup. REQUIRES: session.resolved.
const net_address& master_address(const master_session& session);

// Starts connecting unless the session is connected (or, with
// reconnect_idle, connected on a connection the master has not closed).
// The phase is then resolving (lookup_apart, a name not yet looked up) or
// connecting, or idle when there was nothing to wait for. An address that
// refuses or cannot be reached makes way for the next one of the lookup.
exchange_outcome begin_connect(master_session& session);

// Starts one exchange: the request payload is framed (header, scrambled in
// the session's mode with its next random byte) into the send buffer, and
// sent once the session is connected. The caller's bytes are not changed.
// The exchange's deadline, if the limits have one, counts from here.
exchange_outcome begin_exchange(master_session& session, std::span<const unsigned char> request);

// Waits for a frame without sending one, on the session's connection: for
// a peer that speaks first (a test's, a fuzzer's stream of frames).
// REQUIRES: the session is connected.
void begin_receive(master_session& session);

enum class step_result { again, done, failed };

// Does what can be done without waiting. again: wait for session_events on
// session_socket, at most session_wait_ms, then call it again. done: the
// phase is idle after a connect, complete after an exchange. failed: the
// connection is closed, the phase idle, outcome says why.
step_result advance_exchange(master_session& session, exchange_outcome& outcome);

int session_events(const master_session& session);  // wait_read, wait_write or 0
// The connection, or while a name is looked up the socket that becomes
// readable when the answer is there.
socket_handle session_socket(const master_session& session);
// Milliseconds until the deadline of the current wait or of the whole
// exchange, whichever comes first (0 once it passed, and 0 when the last
// step stopped at its bound with more to do), or -1 when nothing is in
// progress.
int session_wait_ms(const master_session& session);

// Advances to the end, waiting in between: the blocking form.
exchange_outcome run_exchange(master_session& session);

// The reply payload, unscrambled, once the phase is complete. Valid until
// the next exchange or until the receive buffer is taken.
std::span<unsigned char> received_payload(master_session& session);

// Takes over a connected socket as the session's connection (made
// non-blocking; the session closes it), for peers made otherwise: a test's
// socket pair, a transport of the caller's own.
bool use_connection(master_session& session, socket_handle connected, socket_error* error);

// Closes the connection; an exchange in progress is abandoned (a lookup too:
// its answer is dropped when it comes).
void close_connection(master_session& session);

}  // namespace tarnpoll
