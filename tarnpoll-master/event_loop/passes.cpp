// The passes of tarnpoll-master's event loop (event_loop.h): waiting for
// events and handing them to their connections, the timers, the stop, and
// the end of a connection.
#include "event_loop/loop_state.h"

#include <algorithm>
#include <csignal>

#include "protocol/frame.h"

namespace tarnpoll::master_loop {

bool event_loop::start() {
    int error = 0;
    events_ = open_event_set(error);
    if (events_ != no_master_descriptor) wake_ = open_wake_descriptor(error);
    if (events_ == no_master_descriptor || wake_ == no_master_descriptor ||
        !watch_descriptor(events_, listener_, listener_key, true, false) ||
        !watch_descriptor(events_, wake_, wake_key, true, false) ||
        (stop_signals_ != no_master_descriptor &&
         !watch_descriptor(events_, stop_signals_, signal_key, true, false))) {
        if (error == 0) error = last_system_error();
        write_error_text("Error: cannot set up the event loop: " + error_text(error) + "\n");
        return false;
    }
    unsigned workers = settings_.workers != 0 ? settings_.workers : default_worker_count();
    workers_ = std::make_unique<reply_workers>(catalog_, workers, wake_);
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
        int capacity = static_cast<int>(events.size());
        int n = wait_for_events(events_, events.data(), capacity,
                                input_waiting_.empty() ? wait_timeout(now) : 0);
        ++passes_;
        bool listener_ready = handle_events(events, n);
        // A full batch may leave ready connections unseen: they are looked
        // at first, without waiting, so that every request that has come is
        // read before new connections can take the places of idle ones.
        for (std::size_t more = connections_.size() / events.size() + 1; n == capacity && more > 0;
             --more) {
            n = wait_for_events(events_, events.data(), capacity, 0);
            listener_ready = handle_events(events, n) || listener_ready;
        }
        take_waiting_input();
        if (listener_ready) accept_connections();
        deliver_finished();
        now = clock_type::now();
        expire_timers(now);
        housekeeping(now);
    }
    // Whatever is still open after the grace is cut off here.
    while (!connections_.empty()) close_connection(*connections_.begin()->second);
    write_error_text(lines_.flush_all());
    if (settings_.log_requests) {
        write_error_text("tarnpoll-master: stopped after " + grouped_number(passes_) +
                         " passes of the event loop (" + grouped_number(accepted_) +
                         " connections, " + grouped_number(replies_sent_) + " replies sent, " +
                         grouped_number(builds_started_) + " filtered replies begun, " +
                         grouped_number(builds_given_up_) +
                         " of them given up for clients that went away)\n");
    }
    if (workers_ != nullptr && !workers_->drop_waiting_jobs()) {
        // A worker is inside bzip2, which can't be interrupted; the stop must
        // not wait for it.
        std::fflush(stderr);
        end_process_now(0);
    }
    workers_.reset();
    return 0;
}

bool event_loop::handle_events(const std::vector<master_event>& events, int n) {
    // New connections last: the connections whose clients have closed them
    // in this batch end first, and make room for them.
    bool listener_ready = false;
    for (int i = 0; i < n; ++i) {
        const master_event& event = events[static_cast<std::size_t>(i)];
        if (event.key == listener_key)
            listener_ready = true;
        else
            handle_event(event);
    }
    return listener_ready;
}

void event_loop::take_waiting_input() {
    std::vector<std::uint64_t> waiting;
    waiting.swap(input_waiting_);
    for (std::uint64_t key : waiting) {
        auto found = connections_.find(key);
        if (found != connections_.end() && found->second->state == phase::reading)
            take_input(*found->second);
    }
}

int event_loop::wait_timeout(time_point now) const {
    time_point next = lines_.next_due();
    if (!timers_.empty()) next = std::min(next, timers_.begin()->first);
    if (stopping_) next = std::min(next, stop_deadline_);
    if (accept_paused_) next = std::min(next, accept_resume_);
    if (!memory_waiting_.empty()) next = std::min(next, memory_retry_at_);
    next = std::min(next, cache_.next_expiry());
    if (next == time_point::max()) return -1;
    if (next <= now) return 0;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::min<long long>(wait, 60'000));
}

void event_loop::housekeeping(time_point now) {
    std::vector<shared_reply> dropped;
    cache_.expire(now, dropped);
    let_go_all(dropped);
    if (!memory_waiting_.empty() && (memory_freed_ || now >= memory_retry_at_)) {
        admit_waiting();
        memory_retry_at_ = now + memory_retry;
    }
    memory_freed_ = false;
    write_error_text(lines_.flush_due(now));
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
            if (event.peer_ended) c.peer_ended = true;
            if (event.readable || event.broken || event.peer_ended) read_input(c);
            break;
        case phase::sending:
            if (event.writable || event.broken) send_output(c, event.broken);
            break;
        case phase::waiting_memory:
        case phase::building:
        case phase::delaying:
            // Its reply would go to nobody: whatever is left of it is not done.
            if (event.broken || event.peer_ended)
                fault(c, fault_kind::reset, "the client went away before its reply");
            break;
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
            if (!c.request_begun && c.replies == 0) {
                fault(c, fault_kind::too_slow,
                      "no request for " + seconds_text(settings_.first_byte_wait));
            } else if (!c.request_begun) {
                fault(c, fault_kind::too_slow,
                      "no next request for " + seconds_text(settings_.idle_wait) +
                          " after the last reply");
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
        case phase::waiting_memory:
            fault(c, fault_kind::no_reply,
                  "no memory for the reply within " + seconds_text(settings_.reply_wait) +
                      " (--max-memory)");
            break;
        case phase::delaying: start_sending(c); break;
        case phase::sending: reply_too_slow(c); break;
        case phase::building: break;
    }
}

void event_loop::watch(connection& c, bool read, bool write, bool end) {
    if (c.watching_read == read && c.watching_write == write && c.watching_end == end) return;
    change_interest(events_, c.socket, c.key, read, write, end);
    c.watching_read = read;
    c.watching_write = write;
    c.watching_end = end;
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

void event_loop::write_line(std::size_t kind, std::string line) {
    write_error_text(lines_.take(kind, std::move(line), clock_type::now()));
}

void event_loop::fault(connection& c, fault_kind kind, const std::string& reason) {
    if (settings_.log_requests) {
        write_error_text(
            fault_log_line(log_time(std::chrono::system_clock::now()), c.peer, kind, reason));
    } else {
        write_line(static_cast<std::size_t>(kind),
                   "tarnpoll-master: " + reason + "; connection closed\n");
    }
    close_connection(c);
}

void event_loop::close_connection(connection& c) {
    clear_timer(c);
    leave_idle(c);
    if (c.state == phase::building) {
        auto found = builds_.find(c.build);
        if (found != builds_.end()) {
            std::vector<std::uint64_t>& waiting = found->second.waiting;
            waiting.erase(std::remove(waiting.begin(), waiting.end(), c.key), waiting.end());
            if (waiting.empty()) cancel_build(c.build);
        }
    }
    // One waiting for memory is skipped when the waiting are looked at.
    drop_reply(c);
    auto from = per_address_.find(c.address);
    if (from != per_address_.end() && --from->second == 0) per_address_.erase(from);
    unwatch_descriptor(events_, c.socket);
    close_master_descriptor(c.socket);
    // Last: c is gone after this.
    connections_.erase(c.key);
}

}  // namespace tarnpoll::master_loop

namespace tarnpoll {

int run_event_loop(loop_descriptors descriptors, const loop_settings& settings,
                   const master_catalog& catalog) {
    master_loop::event_loop loop(descriptors, settings, catalog);
    return loop.run();
}

}  // namespace tarnpoll
