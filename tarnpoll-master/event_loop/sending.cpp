// The replies on their way in tarnpoll-master's event loop (loop_state.h):
// the delay of --delay-ms, the sends as fast as the client takes them, and
// the connection's return to reading once its reply is out.
#include "event_loop/loop_state.h"

#include <algorithm>
#include <string>

#include "protocol/request.h"

namespace tarnpoll::master_loop {

// charged says whether the reply counts against the memory budget: kept replies do, the fixed ones
// don't. It is remembered in the connection so that drop_reply lets go of just what was held here.
void event_loop::begin_reply(connection& c, shared_reply reply, bool charged) {
    c.reply = std::move(reply);
    c.reply_charged = charged;
    if (charged) budget_.hold(c.reply);
    if (settings_.delay_ms > 0) {
        watch(c, false, false, true);
        c.state = phase::delaying;
        set_timer(c, clock_type::now() + std::chrono::milliseconds(settings_.delay_ms));
        return;
    }
    start_sending(c);
}

// Starts the counts afresh, as a connection carries one reply after another. With last_progress
// equal to the beginning, a reply_wait of 60 s and a least rate set, the first deadline is
// rate_grace, 10 s from now.
void event_loop::start_sending(connection& c) {
    c.state = phase::sending;
    c.sent = 0;
    c.reply_began = clock_type::now();
    c.last_progress = c.reply_began;
    bool large = c.reply->frame.size() > most_unsent_reply_bytes;
    // unsent_limited outlives the reply, so the socket's limit is changed only when a large reply
    // follows a small one or the reverse.
    if (large != c.unsent_limited) {
        limit_unsent(c.socket, large);
        c.unsent_limited = large;
    }
    // The interest changes only if the reply doesn't go at once.
    set_timer(c, reply_deadline(pace_of(c), settings_.reply_wait, settings_.min_reply_rate));
    send_output(c);
}

// Sends from c.sent on until the frame is out or the socket is full, and picks up at the same
// place when called again. With broken set, a full socket is not waited for but ends the reply as
// a reset.
void event_loop::send_output(connection& c, bool broken) {
    const reply_frame& frame = c.reply->frame;
    bool progressed = false;
    while (c.sent < frame.size()) {
        std::size_t n = frame.size() - c.sent;
        // A piece_size of 0 sets no limit; with 4, a frame of 10 bytes goes as 4, 4 and 2.
        if (settings_.piece_size != 0) n = std::min(n, settings_.piece_size);
        io_result put = send_some(c.socket, frame.data() + c.sent, n);
        if (put.state == io_state::moved && put.count > 0) {
            c.sent += put.count;
            progressed = true;
            continue;
        }
        // A send that takes nothing is a full socket too.
        bool full = put.state == io_state::would_block || put.state == io_state::moved;
        if (full && !broken) {
            // The deadline moves only if this call sent something. A wake-up that moves no bytes
            // must not give the client more time.
            if (progressed) {
                c.last_progress = clock_type::now();
                set_timer(
                    c, reply_deadline(pace_of(c), settings_.reply_wait, settings_.min_reply_rate));
            }
            watch(c, false, true);
            return;
        }
        fault(c, fault_kind::reset,
              "the client went away during a reply (" + std::to_string(c.sent) + " of " +
                  std::to_string(frame.size()) + " bytes sent)");
        return;
    }
    reply_sent(c);
}

// Tells the two bounds apart by the last progress: if reply_wait has not yet passed since then, it
// was the rate that ran out.
void event_loop::reply_too_slow(connection& c) {
    time_point now = clock_type::now();
    std::string progress =
        std::to_string(c.sent) + " of " + std::to_string(c.reply->frame.size()) + " bytes sent";
    if (!under_rate(pace_of(c), now, settings_.reply_wait)) {
        fault(c, fault_kind::too_slow,
              "the client took no reply bytes for " + seconds_text(settings_.reply_wait) + " (" +
                  progress + ")");
        return;
    }
    double seconds = std::chrono::duration<double>(now - c.reply_began).count();
    // Rounded down: 8192 bytes in 10 s are reported as 819 a second.
    auto rate = static_cast<std::uint64_t>(static_cast<double>(c.sent) / seconds);
    fault(c, fault_kind::too_slow,
          "the client took its reply at " + std::to_string(rate) +
              " bytes a second, under --min-reply-rate " +
              std::to_string(settings_.min_reply_rate) + " (" + progress + " in " +
              tenths_text(now - c.reply_began) + ")");
}

// Gives back both charges, the reply's and the request's, and clears their marks, so a second call
// refunds nothing. let_go needs the pointer and so comes before the reset. memory_freed_ notes
// that there may now be room for others.
void event_loop::drop_reply(connection& c) {
    if (c.reply_charged) {
        budget_.let_go(c.reply.get());
        memory_freed_ = true;
    }
    c.reply.reset();
    c.reply_charged = false;
    if (c.request_charge != 0) {
        budget_.refund(c.request_charge);
        c.request_charge = 0;
        memory_freed_ = true;
    }
    c.request.reset();
}

void event_loop::reply_sent(connection& c) {
    ++c.replies;
    ++replies_sent_;
    if (settings_.log_requests) {
        decoded_request request;
        // start_answer has parsed these same bytes with success, so the result isn't looked at.
        // The log line must be written before drop_reply, which frees both the request and the
        // reply it reads.
        parse_request(c.request->data(), c.request->size(), request);
        reply_facts facts;
        facts.servers = c.reply->servers;
        facts.bytes = c.reply->frame.size();
        facts.compressed = c.reply->compressed;
        write_error_text(
            request_log_line(log_time(std::chrono::system_clock::now()), c.peer, request, facts));
    }
    drop_reply(c);
    // A close_after of 0 sets no limit; 1 closes after the first reply.
    if (stopping_ || (settings_.close_after != 0 && c.replies >= settings_.close_after)) {
        close_connection(c);
        return;
    }
    c.state = phase::reading;
    watch(c, true, false, true);
    time_point now = clock_type::now();
    enter_idle(c, now);
    set_timer(c, now + settings_.idle_wait);
    // These bytes are already off the socket, so it won't report them as readable. Taking them
    // here would nest a whole answer inside this one for each request sent ahead.
    if (!c.input.empty()) input_waiting_.push_back(c.key);
}

}  // namespace tarnpoll::master_loop
