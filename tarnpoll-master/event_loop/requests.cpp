// Reading requests in tarnpoll-master's event loop (loop_state.h): a frame
// at a time, charged to the memory budget once its length is known, then
// answered from the whole lists, the kept replies or a build.
#include "event_loop/loop_state.h"

#include <algorithm>
#include <string>

#include "protocol/frame.h"
#include "protocol/request.h"

namespace tarnpoll::master_loop {

namespace {

// Two upper-case digits a byte with a space between bytes, so 0x0A 0xFF gives "0A FF"; no bytes
// give an empty text.
std::string hex_bytes(const unsigned char* bytes, std::size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

}  // namespace

// Makes one receive a call and adds what came to c.input. Until the frame header is in, it asks
// for header_read bytes; after that only for what the frame still lacks, so a frame with a payload
// of 100 bytes, 30 of them here, asks for 70.
void event_loop::read_input(connection& c) {
    std::size_t want = header_read;
    if (c.input.size() >= frame_header_size) {
        frame_view view = inspect_frame(c.input);
        std::size_t frame = frame_header_size + view.payload_length;
        // The inner min keeps the unsigned subtraction from wrapping when input already holds more
        // than the frame. At least 1 is asked for, as a receive of no bytes could not be told from
        // the client's end.
        want = std::clamp<std::size_t>(frame - std::min(frame, c.input.size()), 1, read_chunk);
    }
    io_result got = recv_some(c.socket, scratch_.data(), want);
    if (got.state == io_state::would_block) return;
    if (got.state != io_state::moved) {
        // A client that goes between requests ends its connection normally.
        if (c.input.empty() && !c.request_begun) {
            close_connection(c);
        } else if (c.input.size() < frame_header_size) {
            fault(c, fault_kind::reset, "request cut short in its frame header");
        } else {
            frame_view view = inspect_frame(c.input);
            fault(c, fault_kind::reset,
                  "request cut short after " + std::to_string(c.input.size() - frame_header_size) +
                      " of " + std::to_string(view.payload_length) + " bytes");
        }
        return;
    }
    c.input.insert(c.input.end(), scratch_.data(), scratch_.data() + got.count);
    // Before take_input, which may go on to start_answer and its leave_idle; the other way round,
    // a connection being answered would be entered as idle.
    enter_idle(c, clock_type::now());
    take_input(c);
}

// Runs again as each piece of a request arrives, so every step up to the complete frame must bear
// repeating. The timer is set at the first byte only: later pieces don't put it off, and the whole
// request has to arrive within request_wait.
void event_loop::take_input(connection& c) {
    if (c.input.empty()) return;
    if (!c.request_begun) {
        c.request_begun = true;
        set_timer(c, clock_type::now() + settings_.request_wait);
    }
    frame_view view = inspect_frame(c.input);
    // Looked at before the header is known to be whole, so the message may have just one byte to
    // show.
    if (view.state == frame_state::bad_magic) {
        fault(c, fault_kind::malformed,
              "request without the frame header (begins " +
                  hex_bytes(c.input.data(), std::min<std::size_t>(c.input.size(), 2)) + ")");
        return;
    }
    // The payload length counts only from here on, with the whole header in.
    if (c.input.size() < frame_header_size) return;
    if (view.payload_length > largest_request) {
        fault(c, fault_kind::too_large,
              "request announces " + std::to_string(view.payload_length) +
                  " bytes, over the limit of " + std::to_string(largest_request));
        return;
    }
    // A charge of 0 means not charged yet, so the announced length is charged once, before the
    // payload has arrived, and not again for later pieces. drop_reply refunds it.
    if (c.request_charge == 0 && view.payload_length > 0) {
        std::uint64_t need = view.payload_length;
        if (!budget_.fits(need, budget_.limit()) && !make_room(need, budget_.limit())) {
            fault(c, fault_kind::too_large,
                  "request of " + std::to_string(need) +
                      " bytes, with the memory budget full (--max-memory)");
            return;
        }
        budget_.charge(need);
        c.request_charge = need;
    }
    if (view.state != frame_state::complete) return;
    auto payload_begin = c.input.begin() + static_cast<std::ptrdiff_t>(frame_header_size);
    auto payload_end = payload_begin + static_cast<std::ptrdiff_t>(view.payload_length);
    // Copied out before the erase, which ends the iterators' validity. Only this frame is erased:
    // bytes of a next request stay in c.input until reply_sent queues the connection for them.
    std::vector<unsigned char> payload(payload_begin, payload_end);
    c.input.erase(c.input.begin(), payload_end);
    // A large request leaves no large buffer behind.
    if (c.input.capacity() > read_chunk) c.input.shrink_to_fit();
    start_answer(c, std::move(payload));
}

// Looks for the cheapest answer first: a fixed reply, a kept one, a build already under way for
// the same query, a build of its own, and last a wait for memory.
void event_loop::start_answer(connection& c, std::vector<unsigned char> payload) {
    decode_frame_payload(payload);
    decoded_request request;
    if (!parse_request(payload.data(), payload.size(), request)) {
        fault(c, fault_kind::malformed,
              "undecodable request of " + std::to_string(payload.size()) + " bytes");
        return;
    }
    // Sent and gone at once: the reply would go to nobody.
    if (c.peer_ended) {
        fault(c, fault_kind::reset, "the client went away before its reply");
        return;
    }
    // The request's own deadline ends here; from now on the timer serves the reply. Clearing
    // request_begun lets the next request start its own deadline.
    clear_timer(c);
    leave_idle(c);
    c.request_begun = false;
    // All before the payload moves: request's texts point into it.
    shared_reply fixed = cached_reply(catalog_, request);
    if (fixed == nullptr) {
        c.query = query_key(request);
        c.small = servers_to_filter(catalog_, request) <= small_job_servers;
        c.estimate = reply_size_bound(catalog_, request);
    }
    // Kept until drop_reply, since reply_sent parses it again for the log line.
    c.request = std::make_shared<const std::vector<unsigned char>>(std::move(payload));
    if (fixed != nullptr) {
        begin_reply(c, std::move(fixed), false);
        return;
    }
    if (shared_reply kept = cache_.find(c.query, clock_type::now())) {
        begin_reply(c, std::move(kept), true);
        return;
    }
    // One request at a time: the next stays unread until this one's reply
    // is out. Only the client's going away is watched for meanwhile.
    watch(c, false, false, true);
    // Connections with equal queries share one build and are listed in it by key. An entry in
    // build_of_query_ must have its build in builds_, or at() throws.
    auto building = build_of_query_.find(c.query);
    if (building != build_of_query_.end()) {
        c.state = phase::building;
        c.build = building->second;
        builds_.at(c.build).waiting.push_back(c.key);
        return;
    }
    if (start_build(c)) return;
    c.state = phase::waiting_memory;
    set_timer(c, clock_type::now() + settings_.reply_wait);
    // Only the first to wait sets the retry time; later ones would otherwise keep putting it off
    // for those already waiting.
    if (memory_waiting_.empty()) memory_retry_at_ = clock_type::now() + memory_retry;
    memory_waiting_.push_back(c.key);
}

}  // namespace tarnpoll::master_loop
