/*
 * Serves one connection in strict turns: a whole request is read, its reply frame obtained, an
 * optional delay waited out and the frame sent before the next request is read. All reading goes
 * through one loop that tells silence, a lost peer and a stop signal apart, and read_request turns
 * these into log lines or a quiet end. The decoded texts point into buffers.request, so that
 * buffer must stay untouched until the reply has been made. Every break from the serving loop
 * leads to the single close at its end.
 */
#include "master_session.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "master_platform.h"
#include "platform/system.h"
#include "protocol/frame.h"
#include "protocol/request.h"
#include "protocol/scramble.h"

namespace tarnpoll {

namespace {

using clock_type = std::chrono::steady_clock;

// A receive error counts as closed, just like an orderly end. For stopped no reason is logged.
enum class read_end { done, closed, timed_out, stopped };

// Reads exactly n bytes before deadline. Each wait is short enough that a
// stop signal is seen soon even when the peer stays silent.
read_end read_until(socket_handle s, unsigned char* out, std::size_t n,
                    clock_type::time_point deadline, std::size_t& got) {
    got = 0;
    while (got < n) {
        if (stop_requested()) return read_end::stopped;
        // The cast drops fractions, so less than a whole millisecond left already counts as timed
        // out. With 600 ms left and a silent peer, the waits are at most 250, 250 and about 100
        // ms.
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
        if (left.count() <= 0) return read_end::timed_out;
        int wait = static_cast<int>(std::min<long long>(left.count(), 250));
        // Any result but 0 goes back to the top, where the stop signal and the deadline are
        // checked again.
        if (wait_readable_ms(s, wait) != 0) continue;
        long count = recv_bytes(s, out + got, n - got);
        if (count <= 0) return read_end::closed;
        got += static_cast<std::size_t>(count);
    }
    return read_end::done;
}

// Only writes the line; the caller still has to leave the serving loop for the socket to be
// closed.
void drop(const std::string& reason) {
    master_log("tarnpoll-master: %s; connection closed\n", reason.c_str());
}

std::string hex_pair(const unsigned char* bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 2; ++i) {
        if (i > 0) text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The next request, unscrambled and decoded into request (its texts point
// into buffer). False when the connection is to be closed; a reason has then
// been logged unless the client simply went away.
bool read_request(socket_handle s, std::vector<unsigned char>& buffer, decoded_request& request) {
    unsigned char header[frame_header_size];
    std::size_t got;
    // The first byte is read alone so that waiting for a request and receiving one are timed
    // apart. A client that leaves before this byte has finished normally, so nothing is logged.
    read_end end = read_until(s, header, 1,
                              clock_type::now() + std::chrono::milliseconds(request_wait_ms), got);
    if (end == read_end::timed_out)
        drop("no request for " + std::to_string(request_wait_ms / 1000) + " s");
    if (end != read_end::done) return false;
    // One deadline covers the rest of the header and the payload together: if the header takes 4
    // of the 10 seconds, 6 are left for the payload.
    auto deadline = clock_type::now() + std::chrono::milliseconds(request_wait_ms);
    end = read_until(s, header + 1, frame_header_size - 1, deadline, got);
    if (end == read_end::closed) drop("request cut short in its frame header");
    if (end == read_end::timed_out) drop("request frame header not complete in time");
    if (end != read_end::done) return false;
    std::uint32_t length;
    if (!parse_frame_header(header, length)) {
        drop("request without the frame header (begins " + hex_pair(header) + ")");
        return false;
    }
    // Checked before the resize, so an announced length can't make the buffer grow past 1048576
    // bytes; exactly that many are still accepted.
    if (length > largest_request) {
        drop("request announces " + std::to_string(length) + " bytes, over the limit of " +
             std::to_string(largest_request));
        return false;
    }
    buffer.resize(length);
    end = read_until(s, buffer.data(), length, deadline, got);
    if (end == read_end::closed)
        drop("request cut short after " + std::to_string(got) + " of " + std::to_string(length) +
             " bytes");
    if (end == read_end::timed_out)
        drop("request not complete in time (" + std::to_string(got) + " of " +
             std::to_string(length) + " bytes)");
    if (end != read_end::done) return false;
    // Works in place and has to come before parsing, which reads the plain bytes.
    unscramble_payload(buffer.data(), buffer.size());
    if (!parse_request(buffer.data(), buffer.size(), request)) {
        drop("undecodable request of " + std::to_string(length) + " bytes");
        return false;
    }
    return true;
}

// Sleeps in short slices so that a stop signal ends the wait.
void pause_before_reply(std::uint32_t milliseconds) {
    // A stop signal ends the wait but not the reply, which is still sent. A delay of 120 ms is
    // slept as 50, 50 and 20.
    while (milliseconds > 0 && !stop_requested()) {
        std::uint32_t slice = std::min<std::uint32_t>(milliseconds, 50);
        sleep_milliseconds(static_cast<int>(slice));
        milliseconds -= slice;
    }
}

bool send_reply(socket_handle s, const reply_frame& frame, std::size_t piece_size) {
    // A piece size of 0 sends the whole frame in one call. Otherwise the last piece is whatever
    // remains: 10 bytes in pieces of 4 go as 4, 4 and 2.
    std::size_t piece = piece_size == 0 ? frame.size() : piece_size;
    for (std::size_t at = 0; at < frame.size(); at += piece) {
        std::size_t n = std::min(piece, frame.size() - at);
        if (send_all(s, frame.data() + at, n) != 0) return false;
    }
    return true;
}

}  // namespace

void serve_connection(socket_handle s, const master_settings& settings,
                      const master_catalog& catalog, session_buffers& buffers) {
    std::uint32_t replies = 0;
    decoded_request request;
    while (!stop_requested() && read_request(s, buffers.request, request)) {
        std::string error;
        const reply_frame* frame =
            answer_request(catalog, request, buffers.list, buffers.scratch, error);
        if (frame == nullptr) {
            drop(error);
            break;
        }
        pause_before_reply(settings.delay_ms);
        if (!send_reply(s, *frame, settings.piece_size)) {
            drop("the client went away during a reply");
            break;
        }
        ++replies;
        // Tested after the reply has gone out, so a limit of 1 still answers one request.
        if (settings.close_after != 0 && replies >= settings.close_after) break;
    }
    close_socket(s);
}

}  // namespace tarnpoll
