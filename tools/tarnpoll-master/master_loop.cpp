#include "master_loop.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "master_log.h"
#include "protocol/frame.h"
#include "protocol/request.h"
#include "reply_workers.h"

namespace tarnpoll {

namespace {

using clock_type = std::chrono::steady_clock;
using time_point = clock_type::time_point;

// Keys of the event set below this are the loop's own descriptors; each
// connection gets the next key above, never reused, so an event or a
// finished reply for a connection that has gone finds nothing.
constexpr std::uint64_t listener_key = 1;
constexpr std::uint64_t wake_key = 2;
constexpr std::uint64_t signal_key = 3;
constexpr std::uint64_t first_connection_key = 16;

// One read takes at most this much: a request is far smaller, and the
// bytes past the current frame wait for the next one.
constexpr std::size_t read_chunk = 64 * 1024;
// After the process ran out of descriptors, the listener rests this long.
constexpr std::chrono::milliseconds accept_pause{100};

enum class phase {
    reading,   // waiting for a whole request frame
    building,  // a worker builds the filtered reply
    delaying,  // --delay-ms before the reply
    sending,
};

struct connection {
    std::uint64_t key = 0;
    master_descriptor socket = no_master_descriptor;
    std::string peer;
    phase state = phase::reading;
    // Bytes read and not yet taken: the current request frame first.
    std::vector<unsigned char> input;
    bool request_begun = false;  // the current request's first byte has come
    shared_request request;      // unscrambled, while it is being answered
    shared_reply reply;
    std::size_t sent = 0;
    std::uint32_t replies = 0;
    bool watching_read = false;
    bool watching_write = false;
    bool has_timer = false;
    time_point timer;  // the deadline, or the end of the delay
};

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

std::string seconds_text(std::chrono::milliseconds wait) {
    return std::to_string(wait.count() / 1000) + " s";
}

class event_loop {
  public:
    event_loop(loop_descriptors descriptors, const master_settings& settings,
               const master_catalog& catalog)
        : settings_(settings),
          catalog_(catalog),
          listener_(descriptors.listener),
          stop_signals_(descriptors.stop_signals) {}

    ~event_loop() {
        // The workers first: they wake through wake_ until they are joined.
        workers_.reset();
        for (auto& [key, c] : connections_) close_master_descriptor(c->socket);
        close_master_descriptor(listener_);
        close_master_descriptor(events_);
        close_master_descriptor(wake_);
    }
    event_loop(const event_loop&) = delete;
    event_loop& operator=(const event_loop&) = delete;

    int run();

  private:
    bool start();
    int wait_timeout(time_point now) const;
    void handle_event(const master_event& event);
    void accept_connections();
    void stop_accepting();
    void begin_stop(int signal_number);

    void read_input(connection& c);
    void take_input(connection& c);
    void start_answer(connection& c, std::vector<unsigned char> payload);
    void begin_reply(connection& c, shared_reply reply);
    void start_sending(connection& c);
    void send_output(connection& c);
    void reply_sent(connection& c);
    void deliver_finished();
    void expire_timers(time_point now);
    void timer_ran_out(connection& c);

    void watch(connection& c, bool read, bool write);
    void set_timer(connection& c, time_point when);
    void clear_timer(connection& c);
    void fault(connection& c, fault_kind kind, const std::string& reason);
    void close_connection(connection& c);

    const master_settings& settings_;
    const master_catalog& catalog_;
    master_descriptor listener_;
    master_descriptor stop_signals_;
    master_descriptor events_ = no_master_descriptor;
    master_descriptor wake_ = no_master_descriptor;
    std::unique_ptr<reply_workers> workers_;

    std::unordered_map<std::uint64_t, std::unique_ptr<connection>> connections_;
    std::uint64_t next_key_ = first_connection_key;
    std::set<std::pair<time_point, std::uint64_t>> timers_;
    // Connections whose input may hold a whole request already: taken after
    // the current batch of events, never from inside the reply that ended.
    std::vector<std::uint64_t> input_waiting_;
    std::vector<finished_reply> finished_;
    // Every read lands here first: a connection keeps only the bytes it got.
    std::vector<unsigned char> scratch_ = std::vector<unsigned char>(read_chunk);

    std::uint32_t accepted_ = 0;
    bool accepting_ = true;
    bool accept_paused_ = false;
    time_point accept_resume_;
    bool stopping_ = false;
    time_point stop_deadline_;
};

bool event_loop::start() {
    int error = 0;
    events_ = open_event_set(error);
    if (events_ != no_master_descriptor) wake_ = open_wake_descriptor(error);
    if (events_ == no_master_descriptor || wake_ == no_master_descriptor ||
        !watch_descriptor(events_, listener_, listener_key, true, false) ||
        !watch_descriptor(events_, wake_, wake_key, true, false) ||
        (stop_signals_ != no_master_descriptor &&
         !watch_descriptor(events_, stop_signals_, signal_key, true, false))) {
        if (error == 0) error = errno;
        write_error_text(std::string("Error: cannot set up the event loop: ") +
                         std::strerror(error) + "\n");
        return false;
    }
    workers_ = std::make_unique<reply_workers>(catalog_, default_worker_count(), wake_);
    return true;
}

int event_loop::run() {
    if (!start()) return 1;
    std::vector<master_event> events(256);
    for (;;) {
        time_point now = clock_type::now();
        if (stopping_ && (connections_.empty() || now >= stop_deadline_)) break;
        if (!accepting_ && !stopping_ && connections_.empty()) break;
        if (accept_paused_ && now >= accept_resume_ && listener_ != no_master_descriptor) {
            accept_paused_ = false;
            change_interest(events_, listener_, listener_key, true, false);
        }
        int n = wait_for_events(events_, events.data(), static_cast<int>(events.size()),
                                input_waiting_.empty() ? wait_timeout(now) : 0);
        for (int i = 0; i < n; ++i) handle_event(events[static_cast<std::size_t>(i)]);
        deliver_finished();
        std::vector<std::uint64_t> waiting;
        waiting.swap(input_waiting_);
        for (std::uint64_t key : waiting) {
            auto found = connections_.find(key);
            if (found != connections_.end() && found->second->state == phase::reading)
                take_input(*found->second);
        }
        expire_timers(clock_type::now());
    }
    // Whatever is still open after the grace is cut off here.
    while (!connections_.empty()) close_connection(*connections_.begin()->second);
    if (workers_ != nullptr && !workers_->drop_waiting_jobs()) {
        // A worker is inside bzip2, which can't be interrupted; the stop must
        // not wait for it.
        std::fflush(stderr);
        end_process_now(0);
    }
    workers_.reset();
    return 0;
}

int event_loop::wait_timeout(time_point now) const {
    time_point next = time_point::max();
    if (!timers_.empty()) next = timers_.begin()->first;
    if (stopping_) next = std::min(next, stop_deadline_);
    if (accept_paused_) next = std::min(next, accept_resume_);
    if (next == time_point::max()) return -1;
    if (next <= now) return 0;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::min<long long>(wait, 60'000));
}

void event_loop::handle_event(const master_event& event) {
    if (event.key == listener_key) {
        accept_connections();
        return;
    }
    if (event.key == wake_key) {
        clear_wake(wake_);
        workers_->take_finished(finished_);
        return;
    }
    if (event.key == signal_key) {
        int signal_number = take_stop_signal(stop_signals_);
        if (signal_number != 0 && !stopping_) begin_stop(signal_number);
        return;
    }
    auto found = connections_.find(event.key);
    if (found == connections_.end()) return;
    connection& c = *found->second;
    switch (c.state) {
        case phase::reading:
            if (event.readable || event.broken) read_input(c);
            break;
        case phase::sending:
            if (event.writable || event.broken) send_output(c);
            break;
        case phase::building:
        case phase::delaying:
            if (event.broken) fault(c, fault_kind::reset, "the client went away during a reply");
            break;
    }
}

void event_loop::accept_connections() {
    // A bounded batch, so a flood of connections can't starve the others.
    for (int i = 0; i < 64 && accepting_ && !accept_paused_; ++i) {
        master_descriptor s = no_master_descriptor;
        peer_address peer;
        int error = 0;
        accept_outcome outcome = accept_nonblocking(listener_, s, peer, error);
        if (outcome == accept_outcome::none_waiting) return;
        if (outcome == accept_outcome::failed) continue;
        if (outcome == accept_outcome::out_of_descriptors) {
            write_error_text(std::string("tarnpoll-master: cannot accept a connection: ") +
                             std::strerror(error) + "; waiting for connections to end\n");
            accept_paused_ = true;
            accept_resume_ = clock_type::now() + accept_pause;
            change_interest(events_, listener_, listener_key, false, false);
            return;
        }
        if (connections_.size() >= settings_.max_open) {
            std::string limit = std::to_string(settings_.max_open) + " connections open, the limit";
            if (settings_.log_requests) {
                write_error_text(fault_log_line(log_time(std::chrono::system_clock::now()),
                                                peer_text(peer), fault_kind::over_limit, limit));
            } else {
                write_error_text("tarnpoll-master: " + limit + "; connection from " +
                                 peer_text(peer) + " closed at once\n");
            }
            close_master_descriptor(s);
            continue;
        }
        auto c = std::make_unique<connection>();
        c->key = next_key_++;
        c->socket = s;
        c->peer = peer_text(peer);
        connection& added = *c;
        if (!watch_descriptor(events_, s, added.key, true, false)) {
            close_master_descriptor(s);
            continue;
        }
        added.watching_read = true;
        connections_.emplace(added.key, std::move(c));
        set_timer(added, clock_type::now() + request_wait);
        ++accepted_;
        if (settings_.max_connections != 0 && accepted_ >= settings_.max_connections) {
            stop_accepting();
            return;
        }
    }
}

void event_loop::stop_accepting() {
    accepting_ = false;
    if (listener_ == no_master_descriptor) return;
    unwatch_descriptor(events_, listener_);
    close_master_descriptor(listener_);
    listener_ = no_master_descriptor;
}

void event_loop::begin_stop(int signal_number) {
    stopping_ = true;
    stop_deadline_ = clock_type::now() + stop_grace;
    stop_accepting();
    // Connections between requests have nothing in flight.
    std::vector<connection*> idle;
    for (auto& [key, c] : connections_)
        if (c->state == phase::reading) idle.push_back(c.get());
    for (connection* c : idle) close_connection(*c);
    const char* name = signal_number == SIGINT ? "SIGINT" : "SIGTERM";
    std::size_t in_flight = connections_.size();
    write_error_text(std::string("tarnpoll-master: ") + name + ", stopping (" +
                     std::to_string(in_flight) + (in_flight == 1 ? " reply" : " replies") +
                     " in flight)\n");
}

void event_loop::read_input(connection& c) {
    transfer_result got = receive_some(c.socket, scratch_.data(), scratch_.size());
    if (got.outcome == transfer_outcome::would_block) return;
    if (got.outcome != transfer_outcome::moved) {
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
    take_input(c);
}

void event_loop::take_input(connection& c) {
    if (c.input.empty()) return;
    if (!c.request_begun) {
        c.request_begun = true;
        set_timer(c, clock_type::now() + request_wait);
    }
    frame_view view = inspect_frame(c.input);
    if (view.state == frame_state::bad_magic) {
        fault(c, fault_kind::malformed,
              "request without the frame header (begins " +
                  hex_bytes(c.input.data(), std::min<std::size_t>(c.input.size(), 2)) + ")");
        return;
    }
    if (c.input.size() >= frame_header_size && view.payload_length > largest_request) {
        fault(c, fault_kind::too_large,
              "request announces " + std::to_string(view.payload_length) +
                  " bytes, over the limit of " + std::to_string(largest_request));
        return;
    }
    if (view.state != frame_state::complete) return;
    auto payload_begin = c.input.begin() + static_cast<std::ptrdiff_t>(frame_header_size);
    auto payload_end = payload_begin + static_cast<std::ptrdiff_t>(view.payload_length);
    std::vector<unsigned char> payload(payload_begin, payload_end);
    c.input.erase(c.input.begin(), payload_end);
    start_answer(c, std::move(payload));
}

void event_loop::start_answer(connection& c, std::vector<unsigned char> payload) {
    decode_frame_payload(payload);
    decoded_request request;
    if (!parse_request(payload.data(), payload.size(), request)) {
        fault(c, fault_kind::malformed,
              "undecodable request of " + std::to_string(payload.size()) + " bytes");
        return;
    }
    // One request at a time: the next stays unread until this one's reply
    // is out.
    watch(c, false, false);
    clear_timer(c);
    c.request_begun = false;
    // Both before the payload moves: request's texts point into it.
    shared_reply cached = cached_reply(catalog_, request);
    bool small = servers_to_filter(catalog_, request) <= small_job_servers;
    c.request = std::make_shared<const std::vector<unsigned char>>(std::move(payload));
    if (cached != nullptr) {
        begin_reply(c, std::move(cached));
        return;
    }
    c.state = phase::building;
    workers_->submit({c.key, c.request, small});
}

void event_loop::begin_reply(connection& c, shared_reply reply) {
    c.reply = std::move(reply);
    if (settings_.delay_ms > 0) {
        c.state = phase::delaying;
        set_timer(c, clock_type::now() + std::chrono::milliseconds(settings_.delay_ms));
        return;
    }
    start_sending(c);
}

void event_loop::start_sending(connection& c) {
    c.state = phase::sending;
    c.sent = 0;
    set_timer(c, clock_type::now() + request_wait);
    send_output(c);
}

void event_loop::send_output(connection& c) {
    const reply_frame& frame = c.reply->frame;
    bool progressed = false;
    while (c.sent < frame.size()) {
        std::size_t n = frame.size() - c.sent;
        if (settings_.piece_size != 0) n = std::min(n, settings_.piece_size);
        transfer_result put = send_some(c.socket, frame.data() + c.sent, n);
        if (put.outcome == transfer_outcome::moved) {
            c.sent += put.count;
            progressed = true;
            continue;
        }
        if (put.outcome == transfer_outcome::would_block) {
            if (progressed) set_timer(c, clock_type::now() + request_wait);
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

void event_loop::reply_sent(connection& c) {
    ++c.replies;
    if (settings_.log_requests) {
        decoded_request request;
        parse_request(c.request->data(), c.request->size(), request);
        reply_facts facts;
        facts.servers = c.reply->servers;
        facts.bytes = c.reply->frame.size();
        facts.compressed = c.reply->compressed;
        write_error_text(
            request_log_line(log_time(std::chrono::system_clock::now()), c.peer, request, facts));
    }
    c.reply.reset();
    c.request.reset();
    if (stopping_ || (settings_.close_after != 0 && c.replies >= settings_.close_after)) {
        close_connection(c);
        return;
    }
    c.state = phase::reading;
    watch(c, true, false);
    set_timer(c, clock_type::now() + request_wait);
    if (!c.input.empty()) input_waiting_.push_back(c.key);
}

void event_loop::deliver_finished() {
    for (finished_reply& done : finished_) {
        auto found = connections_.find(done.connection);
        if (found == connections_.end()) continue;  // gone while its reply was built
        connection& c = *found->second;
        if (c.state != phase::building) continue;
        if (done.reply == nullptr) {
            fault(c, fault_kind::no_reply, done.error);
            continue;
        }
        begin_reply(c, std::move(done.reply));
    }
    finished_.clear();
}

void event_loop::expire_timers(time_point now) {
    while (!timers_.empty() && timers_.begin()->first <= now) {
        std::uint64_t key = timers_.begin()->second;
        timers_.erase(timers_.begin());
        auto found = connections_.find(key);
        if (found == connections_.end()) continue;
        found->second->has_timer = false;
        timer_ran_out(*found->second);
    }
}

void event_loop::timer_ran_out(connection& c) {
    switch (c.state) {
        case phase::reading:
            if (!c.request_begun) {
                fault(c, fault_kind::too_slow, "no request for " + seconds_text(request_wait));
            } else if (c.input.size() < frame_header_size) {
                fault(c, fault_kind::too_slow, "request frame header not complete in time");
            } else {
                frame_view view = inspect_frame(c.input);
                fault(c, fault_kind::too_slow,
                      "request not complete in time (" +
                          std::to_string(c.input.size() - frame_header_size) + " of " +
                          std::to_string(view.payload_length) + " bytes)");
            }
            break;
        case phase::delaying: start_sending(c); break;
        case phase::sending:
            fault(c, fault_kind::too_slow,
                  "the client took no reply bytes for " + seconds_text(request_wait) + " (" +
                      std::to_string(c.sent) + " of " + std::to_string(c.reply->frame.size()) +
                      " bytes sent)");
            break;
        case phase::building: break;
    }
}

void event_loop::watch(connection& c, bool read, bool write) {
    if (c.watching_read == read && c.watching_write == write) return;
    change_interest(events_, c.socket, c.key, read, write);
    c.watching_read = read;
    c.watching_write = write;
}

void event_loop::set_timer(connection& c, time_point when) {
    clear_timer(c);
    c.timer = when;
    c.has_timer = true;
    timers_.emplace(when, c.key);
}

void event_loop::clear_timer(connection& c) {
    if (!c.has_timer) return;
    timers_.erase({c.timer, c.key});
    c.has_timer = false;
}

void event_loop::fault(connection& c, fault_kind kind, const std::string& reason) {
    if (settings_.log_requests) {
        write_error_text(
            fault_log_line(log_time(std::chrono::system_clock::now()), c.peer, kind, reason));
    } else {
        write_error_text("tarnpoll-master: " + reason + "; connection closed\n");
    }
    close_connection(c);
}

void event_loop::close_connection(connection& c) {
    clear_timer(c);
    unwatch_descriptor(events_, c.socket);
    close_master_descriptor(c.socket);
    // Last: c is gone after this.
    connections_.erase(c.key);
}

}  // namespace

int run_event_loop(loop_descriptors descriptors, const master_settings& settings,
                   const master_catalog& catalog) {
    event_loop loop(descriptors, settings, catalog);
    return loop.run();
}

}  // namespace tarnpoll
