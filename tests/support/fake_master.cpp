#include "support/fake_master.h"

#include <algorithm>
#include <chrono>

#include "platform/socket.h"
#include "protocol/frame.h"
#include "protocol/reply.h"
#include "protocol/transport.h"
#include "support/test_platform.h"
#include "tool_platform/system.h"

namespace tarnpoll::testing {

namespace {

// A request frame, once begun, is read with its own short waits, so a
// client that stops halfway never holds the master for long.
constexpr int read_wait_ms = 15000;
// Between requests a client may take its time: running its -r commands
// takes many seconds under Wine on a busy machine. One that goes away
// closes the connection, which ends the wait at once, as does the end of
// the test.
constexpr int next_request_wait_ms = 60000;

bool send_in_pieces(socket_handle s, const std::vector<unsigned char>& bytes, std::size_t piece,
                    int pause_ms) {
    // Zero means everything at once. Otherwise 10 bytes in pieces of 4 go out as 4, 4 and 2, with
    // the pause before the second and third.
    if (piece == 0) piece = bytes.size();
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        if (at > 0 && pause_ms > 0) sleep_milliseconds(pause_ms);
        std::size_t n = std::min(piece, bytes.size() - at);
        if (send_all(s, bytes.data() + at, n) != 0) return false;
    }
    return true;
}

}  // namespace

bool fake_master::wait_for_request(socket_handle s) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(next_request_wait_ms);
    // Waits in slices of 50 ms, so the end of the test is noticed long before the deadline.
    while (!stopping_) {
        if (wait_readable_ms(s, 50) == 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    return false;
}

// False means no complete frame was read, and the caller closes the connection. A complete frame
// whose payload does not parse still returns true, with request.decoded false.
bool fake_master::read_request(socket_handle s, recorded_request& request) {
    if (!wait_for_request(s)) return false;
    // The slow reader's pause begins once the client has begun.
    if (reading_.first_pause_ms > 0) sleep_milliseconds(reading_.first_pause_ms);
    unsigned char header[frame_header_size];
    if (recv_exact(s, header, sizeof header, read_wait_ms) < 0) return false;
    std::uint32_t length;
    // The length comes from the client, so it is held to 16 MiB before the payload is resized to
    // it.
    if (!parse_frame_header(header, length) || length > (1u << 24)) return false;
    request.frame.assign(header, header + sizeof header);
    request.payload.resize(length);
    std::size_t piece = reading_.piece_size == 0 ? length : reading_.piece_size;
    for (std::size_t at = 0; at < length; at += piece) {
        if (at > 0 && reading_.pause_ms > 0) sleep_milliseconds(reading_.pause_ms);
        std::size_t n = std::min(piece, length - at);
        if (recv_exact(s, request.payload.data() + at, n, read_wait_ms) < 0) return false;
    }
    // The frame is completed before decoding, so it keeps the bytes as they came over the
    // connection.
    request.frame.insert(request.frame.end(), request.payload.begin(), request.payload.end());
    decode_frame_payload(request.payload);
    decoded_request fields;
    request.decoded = parse_request(request.payload.data(), request.payload.size(), fields);
    if (request.decoded) {
        request.game_name = fields.game_name;
        request.mod = fields.mod;
        request.map = fields.map;
        request.country = fields.country;
        request.version = fields.version;
        // The texts now live in the request's own members; they are emptied here so that
        // request.fields carries only the others.
        fields.game_name = fields.mod = fields.map = fields.country = fields.version = {};
        request.fields = fields;
    }
    return true;
}

fake_master::fake_master(std::vector<fake_step> steps, fake_reading reading, fake_address address)
    : steps_(std::move(steps)), reading_(reading), ipv6_(address == fake_address::ipv6_loopback) {
    listener_ = ipv6_ ? listen_tcp_ipv6_loopback(0, 16) : listen_tcp(loopback_address, 0, 16);
    if (listener_ == no_socket) return;
    if (reading_.receive_buffer > 0)
        make_small_receiver(listener_, reading_.receive_buffer, reading_.segment_size);
    port_ = local_port(listener_);
    thread_ = std::thread([this] { serve(); });
}

fake_master::~fake_master() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    close_socket(listener_);
}

std::string fake_master::address() const {
    return (ipv6_ ? "[::1]:" : "127.0.0.1:") + std::to_string(port_);
}

// Returns a copy made under the lock, because the serving thread may be appending meanwhile.
std::vector<recorded_request> fake_master::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void fake_master::serve() {
    while (!stopping_) {
        if (wait_readable_ms(listener_, 50) != 0) continue;
        socket_handle s = accept_connection(listener_);
        if (s == no_socket) continue;
        // Counts accepted connections, even those that never send a request.
        ++connections_;
        serve_connection(s);
    }
}

void fake_master::serve_connection(socket_handle s) {
    while (!stopping_) {
        recorded_request request;
        if (!read_request(s, request)) break;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Recorded before the answer goes out, so a client that has its reply can count on its
            // request being listed.
            requests_.push_back(request);
        }
        fake_step step;
        // The position in the script runs on across connections: with two steps, two connections
        // of one request each get one step apiece. Once the script is used up, each further
        // request gets an empty list.
        if (next_step_ < steps_.size()) {
            step = steps_[next_step_++];
        } else {
            step = reply_step(plain_reply(server_list({})));
        }
        // answer has already closed the socket when it returns false, so the close below must be
        // skipped.
        if (!answer(s, step)) return;
    }
    close_socket(s);
}

// False when the connection is gone (closed here or by the step).
bool fake_master::answer(socket_handle s, const fake_step& step) {
    if (step.delay_ms > 0) sleep_milliseconds(step.delay_ms);
    switch (step.what) {
        case fake_step::action::reply: {
            std::vector<unsigned char> frame;
            // Modes 1 and 2 send a padded frame in that mode; any other value sends a plain frame
            // of exactly header plus payload.
            if (step.scramble_mode == 1 || step.scramble_mode == 2) {
                append_padded_frame(frame, step.bytes,
                                    static_cast<scramble_mode>(step.scramble_mode), 0x5A);
            } else {
                frame.resize(frame_header_size + step.bytes.size());
                encode_frame(frame, step.bytes, scramble_mode::plain, 0);
            }
            // A break leads to the close after the switch; only returning true keeps the
            // connection open for another request.
            if (!send_in_pieces(s, frame, step.piece_size, step.pause_ms)) break;
            if (!step.close_after) return true;
            break;
        }
        // The bytes go out without a frame header being added, so a step can send a broken or
        // partial frame.
        case fake_step::action::raw:
            if (!send_in_pieces(s, step.bytes, step.piece_size, step.pause_ms)) break;
            if (!step.close_after) return true;
            break;
        case fake_step::action::close: break;
        case fake_step::action::reset: close_socket_with_reset(s); return false;
        case fake_step::action::stay_silent: {
            // Until the client gives up (it closes) or the test ends.
            unsigned char sink[256];
            // Whatever the client still sends is read and dropped; a result of 0 or less from
            // recv_bytes ends the wait.
            while (!stopping_) {
                if (wait_readable_ms(s, 50) != 0) continue;
                if (recv_bytes(s, sink, sizeof sink) <= 0) break;
            }
            break;
        }
    }
    close_socket(s);
    return false;
}

// The count is written as given, whatever the number of entries, so a list can announce 5 servers
// and hold 1.
std::vector<unsigned char> server_list(const std::vector<server_entry>& entries,
                                       std::uint32_t count) {
    std::vector<unsigned char> list;
    append_server_count(list, count);
    for (const server_entry& entry : entries) append_server_record(list, entry);
    return list;
}

std::vector<unsigned char> server_list(const std::vector<server_entry>& entries) {
    return server_list(entries, static_cast<std::uint32_t>(entries.size()));
}

std::vector<unsigned char> plain_reply(const std::vector<unsigned char>& list) {
    std::vector<unsigned char> payload;
    append_plain_reply(payload, list.data(), list.size());
    return payload;
}

// announced is passed on beside the real size, so a reply can state a length that differs from its
// list; the overload below states the true one.
std::vector<unsigned char> compressed_reply(const std::vector<unsigned char>& list,
                                            std::uint32_t announced) {
    std::vector<unsigned char> payload;
    append_compressed_reply(payload, list.data(), list.size(), announced);
    return payload;
}

std::vector<unsigned char> compressed_reply(const std::vector<unsigned char>& list) {
    return compressed_reply(list, static_cast<std::uint32_t>(list.size()));
}

fake_step reply_step(std::vector<unsigned char> payload, int scramble_mode) {
    fake_step step;
    step.bytes = std::move(payload);
    step.scramble_mode = scramble_mode;
    return step;
}

fake_step plain_step(std::vector<unsigned char> payload) {
    return reply_step(std::move(payload), 0);
}

// With close_after set, the connection ends right after these bytes; otherwise the master goes on
// to wait for another request.
fake_step raw_step(std::vector<unsigned char> bytes, bool close_after) {
    fake_step step;
    step.what = fake_step::action::raw;
    step.bytes = std::move(bytes);
    step.close_after = close_after;
    return step;
}

fake_step close_step() {
    fake_step step;
    step.what = fake_step::action::close;
    return step;
}

fake_step reset_step() {
    fake_step step;
    step.what = fake_step::action::reset;
    return step;
}

std::string target(const fake_master& master) { return master.address(); }

}  // namespace tarnpoll::testing
