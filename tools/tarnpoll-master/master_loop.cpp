// The event loop of tarnpoll-master (master_loop.h): connections, their
// waits, the sharing of replies, the memory budget and the room made for
// new connections and new replies.
#include "master_loop.h"

#include <algorithm>
#include <csignal>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "master_log.h"
#include "protocol/frame.h"
#include "protocol/request.h"
#include "reply_memory.h"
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

// One read takes at most this much of a request whose length is known.
constexpr std::size_t read_chunk = 64 * 1024;
// Until a frame header says how long the request is, a read takes at most
// this, so the bytes a connection holds beyond its request stay few.
constexpr std::size_t header_read = 4096;
// After the process ran out of descriptors with nothing to evict, the
// listener rests this long.
constexpr std::chrono::milliseconds accept_pause{100};
// Filtered replies are kept this long after they were last asked for, and
// at most a quarter of the memory budget of them.
constexpr std::chrono::milliseconds cache_time{60'000};
constexpr std::uint64_t cache_share = 4;
// Replies that filter many servers may fill the budget only up to seven
// eighths of it: the rest is kept for requests and small replies, which then
// never wait behind large ones.
constexpr std::uint64_t small_reserve_share = 8;
// A reply is closed to make room only once it has been on its way this
// long, so that its rate is worth comparing.
constexpr std::chrono::milliseconds eviction_grace{1000};
// While connections wait for memory, the loop looks again this often.
constexpr std::chrono::milliseconds memory_retry{250};

// The kinds of line the loop rate-limits: one for each fault kind, then the
// failed accept.
constexpr std::size_t accept_line_kind = fault_kind_count;

enum class phase {
    reading,         // waiting for a whole request frame
    waiting_memory,  // its reply waits for room in the budget
    building,        // a worker builds the filtered reply
    delaying,        // --delay-ms before the reply
    sending,
};

struct connection {
    std::uint64_t key = 0;
    master_descriptor socket = no_master_descriptor;
    std::uint32_t address = 0;
    std::string peer;
    phase state = phase::reading;
    // Bytes read and not yet taken: the current request frame first.
    std::vector<unsigned char> input;
    bool request_begun = false;        // the current request's first byte has come
    bool peer_ended = false;           // the client has shut down its sending side
    std::uint64_t request_charge = 0;  // of the budget, for the current request
    shared_request request;            // unscrambled, while it is being answered
    // While its reply waits for memory or is being built.
    std::string query;
    std::uint64_t estimate = 0;
    bool small = false;
    std::uint64_t build = 0;
    shared_reply reply;
    bool reply_charged = false;   // a filtered reply, counted in the budget
    bool unsent_limited = false;  // limit_unsent in force
    std::size_t sent = 0;
    time_point reply_began;
    std::uint32_t replies = 0;
    bool watching_read = false;
    bool watching_write = false;
    bool watching_end = false;
    bool has_timer = false;
    time_point timer;  // the deadline, or the end of the delay
    // While reading: the last sign of life (accept, a byte, a reply sent).
    time_point idle_since;
};

// One filtered reply being built, for every connection that asked for it.
struct pending_build {
    std::string query;
    std::vector<std::uint64_t> waiting;
    std::uint64_t reserved = 0;
    cancel_flag cancelled;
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

// "10 s", "0.5 s", "1.25 s".
std::string seconds_text(std::chrono::milliseconds wait) {
    std::string text = std::to_string(wait.count() / 1000);
    long long rest = wait.count() % 1000;
    if (rest != 0) {
        std::string fraction = std::to_string(1000 + rest).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text + " s";
}

std::string tenths_text(clock_type::duration d) {
    auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

std::string address_text(std::uint32_t address) {
    std::string text = peer_text({address, 0});
    return text.substr(0, text.rfind(':'));
}

class event_loop {
  public:
    event_loop(loop_descriptors descriptors, const master_settings& settings,
               const master_catalog& catalog)
        : settings_(settings),
          catalog_(catalog),
          listener_(descriptors.listener),
          stop_signals_(descriptors.stop_signals),
          budget_(settings.max_memory),
          cache_(settings.max_memory / cache_share, cache_time),
          lines_(fault_kind_count + 1) {}

    ~event_loop() {
        // The workers first: they wake through wake_ until they are joined.
        workers_.reset();
        for (auto& [key, c] : connections_) close_master_descriptor(c->socket);
        close_master_descriptor(listener_);
        close_event_set(events_);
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
    // Closes the longest idle connection (of address, if given) to make
    // room for a new one; false when there is none.
    bool evict_idle(const std::string& why, std::optional<std::uint32_t> address = std::nullopt);
    void stop_accepting();
    void begin_stop(int signal_number);
    void housekeeping(time_point now);

    void read_input(connection& c);
    void take_input(connection& c);
    void start_answer(connection& c, std::vector<unsigned char> payload);
    bool start_build(connection& c);
    void admit_waiting();
    bool make_room(std::uint64_t bytes, std::uint64_t ceiling);
    void cancel_build(std::uint64_t id);
    void begin_reply(connection& c, shared_reply reply, bool charged);
    void start_sending(connection& c);
    // broken: the event set reported an error or a hang-up.
    void send_output(connection& c, bool broken = false);
    void reply_sent(connection& c);
    void drop_reply(connection& c);
    void deliver_finished();
    void expire_timers(time_point now);
    void timer_ran_out(connection& c);

    std::uint64_t ceiling(bool small) const {
        return small ? budget_.limit() : budget_.limit() - budget_.limit() / small_reserve_share;
    }
    void let_go_all(std::vector<shared_reply>& dropped);
    void enter_idle(connection& c, time_point now);
    void leave_idle(connection& c);
    void watch(connection& c, bool read, bool write, bool end = false);
    void set_timer(connection& c, time_point when);
    void clear_timer(connection& c);
    void write_line(std::size_t kind, std::string line);
    void refuse(const peer_address& peer, const std::string& reason);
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
    std::unordered_map<std::uint32_t, std::uint32_t> per_address_;
    // Connections between requests (or in the middle of one) by the time of
    // their last sign of life: those that have not had a reply yet, and the
    // others. The first of the first set is the first to make room.
    std::set<std::pair<time_point, std::uint64_t>> idle_new_;
    std::set<std::pair<time_point, std::uint64_t>> idle_served_;
    std::set<std::pair<time_point, std::uint64_t>> timers_;
    // Connections whose input may hold a whole request already: taken after
    // the current batch of events, never from inside the reply that ended.
    std::vector<std::uint64_t> input_waiting_;
    std::vector<finished_reply> finished_;
    // Every read lands here first: a connection keeps only the bytes it got.
    std::vector<unsigned char> scratch_ = std::vector<unsigned char>(read_chunk);

    memory_budget budget_;
    reply_cache cache_;
    std::unordered_map<std::uint64_t, pending_build> builds_;
    std::unordered_map<std::string, std::uint64_t> build_of_query_;
    std::uint64_t next_build_ = 1;
    // Connections waiting for memory, in the order they came.
    std::deque<std::uint64_t> memory_waiting_;
    bool memory_freed_ = false;
    time_point memory_retry_at_;

    line_limiter lines_;

    std::uint32_t accepted_ = 0;
    std::uint64_t replies_sent_ = 0;
    std::uint64_t passes_ = 0;
    std::uint64_t builds_started_ = 0;
    std::uint64_t builds_given_up_ = 0;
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
        int n = wait_for_events(events_, events.data(), static_cast<int>(events.size()),
                                input_waiting_.empty() ? wait_timeout(now) : 0);
        ++passes_;
        // New connections last: the connections whose clients have closed
        // them in this batch end first, and make room for them.
        bool listener_ready = false;
        for (int i = 0; i < n; ++i) {
            const master_event& event = events[static_cast<std::size_t>(i)];
            if (event.key == listener_key)
                listener_ready = true;
            else
                handle_event(event);
        }
        if (listener_ready) accept_connections();
        deliver_finished();
        std::vector<std::uint64_t> waiting;
        waiting.swap(input_waiting_);
        for (std::uint64_t key : waiting) {
            auto found = connections_.find(key);
            if (found != connections_.end() && found->second->state == phase::reading)
                take_input(*found->second);
        }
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
            // An idle connection gives its descriptor to the one waiting.
            if (evict_idle("the process is out of descriptors")) continue;
            write_line(accept_line_kind,
                       "tarnpoll-master: cannot accept a connection: " + error_text(error) +
                           "; waiting for connections to end\n");
            accept_paused_ = true;
            accept_resume_ = clock_type::now() + accept_pause;
            change_interest(events_, listener_, listener_key, false, false);
            return;
        }
        auto from_address = per_address_.find(peer.address);
        if (from_address != per_address_.end() &&
            from_address->second >= settings_.max_per_address) {
            // The address makes room from its own connections.
            std::string limit = std::to_string(from_address->second) + " connections open from " +
                                address_text(peer.address) + ", the limit for one address";
            if (!evict_idle(limit, peer.address)) {
                refuse(peer, limit);
                close_master_descriptor(s);
                continue;
            }
        }
        if (connections_.size() >= settings_.max_open &&
            !evict_idle(std::to_string(settings_.max_open) + " connections open, the limit")) {
            refuse(peer, std::to_string(settings_.max_open) + " connections open, the limit");
            close_master_descriptor(s);
            continue;
        }
        auto c = std::make_unique<connection>();
        c->key = next_key_++;
        c->socket = s;
        c->address = peer.address;
        c->peer = peer_text(peer);
        connection& added = *c;
        if (!watch_descriptor(events_, s, added.key, true, false, true)) {
            close_master_descriptor(s);
            continue;
        }
        // Looked up again: an eviction above may have changed the map.
        ++per_address_[peer.address];
        added.watching_read = true;
        added.watching_end = true;
        connections_.emplace(added.key, std::move(c));
        time_point now = clock_type::now();
        enter_idle(added, now);
        set_timer(added, now + settings_.first_byte_wait);
        ++accepted_;
        if (settings_.max_connections != 0 && accepted_ >= settings_.max_connections) {
            stop_accepting();
            return;
        }
    }
}

bool event_loop::evict_idle(const std::string& why, std::optional<std::uint32_t> address) {
    // The longest idle of those with no reply yet, else of the others.
    std::optional<std::pair<time_point, std::uint64_t>> choice;
    for (const auto* from : {&idle_new_, &idle_served_}) {
        for (const auto& entry : *from) {
            if (!address || connections_.at(entry.second)->address == *address) {
                choice = entry;
                break;
            }
        }
        if (choice) break;
    }
    if (!choice) return false;
    connection& victim = *connections_.at(choice->second);
    std::string idle = tenths_text(clock_type::now() - choice->first);
    fault(victim, fault_kind::evicted,
          "closed for a new connection: " + why + " (idle " + idle +
              (victim.replies == 0 ? ", no reply yet)" : ")"));
    return true;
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
    std::size_t want = header_read;
    if (c.input.size() >= frame_header_size) {
        frame_view view = inspect_frame(c.input);
        std::size_t frame = frame_header_size + view.payload_length;
        want = std::clamp<std::size_t>(frame - std::min(frame, c.input.size()), 1, read_chunk);
    }
    transfer_result got = receive_some(c.socket, scratch_.data(), want);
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
    enter_idle(c, clock_type::now());
    take_input(c);
}

void event_loop::take_input(connection& c) {
    if (c.input.empty()) return;
    if (!c.request_begun) {
        c.request_begun = true;
        set_timer(c, clock_type::now() + settings_.request_wait);
    }
    frame_view view = inspect_frame(c.input);
    if (view.state == frame_state::bad_magic) {
        fault(c, fault_kind::malformed,
              "request without the frame header (begins " +
                  hex_bytes(c.input.data(), std::min<std::size_t>(c.input.size(), 2)) + ")");
        return;
    }
    if (c.input.size() < frame_header_size) return;
    if (view.payload_length > largest_request) {
        fault(c, fault_kind::too_large,
              "request announces " + std::to_string(view.payload_length) +
                  " bytes, over the limit of " + std::to_string(largest_request));
        return;
    }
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
    std::vector<unsigned char> payload(payload_begin, payload_end);
    c.input.erase(c.input.begin(), payload_end);
    // A large request leaves no large buffer behind.
    if (c.input.capacity() > read_chunk) c.input.shrink_to_fit();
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
    // Sent and gone at once: the reply would go to nobody.
    if (c.peer_ended) {
        fault(c, fault_kind::reset, "the client went away before its reply");
        return;
    }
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
    if (memory_waiting_.empty()) memory_retry_at_ = clock_type::now() + memory_retry;
    memory_waiting_.push_back(c.key);
}

bool event_loop::start_build(connection& c) {
    std::uint64_t most = ceiling(c.small);
    // A reply whose bound is over the ceiling waits for all of it; if it
    // turns out larger, it is refused when it is done.
    std::uint64_t reserve = std::min(c.estimate, most);
    if (!budget_.fits(reserve, most) && !make_room(reserve, most)) return false;
    budget_.charge(reserve);
    std::uint64_t id = next_build_++;
    pending_build& b = builds_[id];
    b.query = c.query;
    b.waiting.push_back(c.key);
    b.reserved = reserve;
    b.cancelled = std::make_shared<std::atomic<bool>>(false);
    build_of_query_[c.query] = id;
    ++builds_started_;
    c.state = phase::building;
    c.build = id;
    clear_timer(c);
    workers_->submit({id, c.request, c.small, b.cancelled});
    return true;
}

void event_loop::admit_waiting() {
    std::deque<std::uint64_t> still;
    std::uint64_t no_room_small = ~std::uint64_t{0};
    std::uint64_t no_room_large = ~std::uint64_t{0};
    while (!memory_waiting_.empty()) {
        std::uint64_t key = memory_waiting_.front();
        memory_waiting_.pop_front();
        auto found = connections_.find(key);
        if (found == connections_.end() || found->second->state != phase::waiting_memory) continue;
        connection& c = *found->second;
        if (shared_reply kept = cache_.find(c.query, clock_type::now())) {
            clear_timer(c);
            begin_reply(c, std::move(kept), true);
            continue;
        }
        auto building = build_of_query_.find(c.query);
        if (building != build_of_query_.end()) {
            clear_timer(c);
            c.state = phase::building;
            c.build = building->second;
            builds_.at(c.build).waiting.push_back(c.key);
            continue;
        }
        // Later ones may overtake: a small reply may fit where a large one
        // does not. One that needs as much as one that found no room, under
        // the same ceiling, finds none either: only the room is looked for
        // again, not the whole list of connections for every one waiting.
        std::uint64_t& no_room = c.small ? no_room_small : no_room_large;
        std::uint64_t reserve = std::min(c.estimate, ceiling(c.small));
        if (reserve >= no_room || !start_build(c)) {
            no_room = std::min(no_room, reserve);
            still.push_back(key);
        }
    }
    memory_waiting_.swap(still);
}

bool event_loop::make_room(std::uint64_t bytes, std::uint64_t most) {
    if (bytes > most) return false;
    // Kept replies that no connection is sending go first, the least
    // recently asked for first: dropping one that is being sent would give
    // nothing back now, and lose it for the next query.
    std::vector<shared_reply> dropped;
    auto in_use = [&](const prepared_reply* reply) { return budget_.holders(reply) > 1; };
    while (!budget_.fits(bytes, most) && cache_.drop_oldest_unused(in_use, dropped))
        let_go_all(dropped);
    if (budget_.fits(bytes, most)) return true;

    // Then the slowest readers of replies that are theirs alone (or theirs
    // and kept), if closing them, and dropping what is kept of theirs, makes
    // room enough.
    time_point now = clock_type::now();
    struct candidate {
        double rate;
        std::uint64_t key;
        std::uint64_t bytes;
    };
    std::vector<candidate> candidates;
    std::uint64_t freeable = 0;
    for (auto& [key, c] : connections_) {
        if (c->state != phase::sending || !c->reply_charged) continue;
        if (now - c->reply_began < eviction_grace) continue;
        if (budget_.holders(c->reply.get()) != (cache_.keeps(c->reply.get()) ? 2u : 1u)) continue;
        double seconds = std::chrono::duration<double>(now - c->reply_began).count();
        std::uint64_t cost = memory_budget::cost(*c->reply);
        candidates.push_back({static_cast<double>(c->sent) / seconds, key, cost});
        freeable += cost;
    }
    if (budget_.used() - std::min(budget_.used(), freeable) > most - bytes) return false;
    std::sort(candidates.begin(), candidates.end(),
              [](const candidate& a, const candidate& b) { return a.rate < b.rate; });
    for (const candidate& victim : candidates) {
        if (budget_.fits(bytes, most)) break;
        connection& c = *connections_.at(victim.key);
        const prepared_reply* reply = c.reply.get();
        fault(c, fault_kind::evicted,
              "closed to make room for other replies (--max-memory): the slowest reader, " +
                  std::to_string(c.sent) + " of " + std::to_string(c.reply->frame.size()) +
                  " bytes sent in " + tenths_text(now - c.reply_began));
        cache_.forget(reply, dropped);
        let_go_all(dropped);
    }
    return budget_.fits(bytes, most);
}

void event_loop::cancel_build(std::uint64_t id) {
    auto found = builds_.find(id);
    if (found == builds_.end()) return;
    pending_build& b = found->second;
    b.cancelled->store(true);
    ++builds_given_up_;
    auto named = build_of_query_.find(b.query);
    if (named != build_of_query_.end() && named->second == id) build_of_query_.erase(named);
    // A job not yet begun never reports back; one in hand does, soon.
    if (workers_->withdraw(id)) {
        budget_.refund(b.reserved);
        memory_freed_ = true;
        builds_.erase(found);
    }
}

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

void event_loop::start_sending(connection& c) {
    c.state = phase::sending;
    c.sent = 0;
    c.reply_began = clock_type::now();
    bool large = c.reply->frame.size() > most_unsent_reply_bytes;
    if (large != c.unsent_limited) {
        limit_unsent(c.socket, large);
        c.unsent_limited = large;
    }
    // The interest changes only if the reply doesn't go at once.
    set_timer(c, c.reply_began + settings_.reply_wait);
    send_output(c);
}

void event_loop::send_output(connection& c, bool broken) {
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
        if (put.outcome == transfer_outcome::would_block && !broken) {
            // The wait is for no progress at all: a slow client that keeps
            // taking bytes is served however long it takes.
            if (progressed) set_timer(c, clock_type::now() + settings_.reply_wait);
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
        parse_request(c.request->data(), c.request->size(), request);
        reply_facts facts;
        facts.servers = c.reply->servers;
        facts.bytes = c.reply->frame.size();
        facts.compressed = c.reply->compressed;
        write_error_text(
            request_log_line(log_time(std::chrono::system_clock::now()), c.peer, request, facts));
    }
    drop_reply(c);
    if (stopping_ || (settings_.close_after != 0 && c.replies >= settings_.close_after)) {
        close_connection(c);
        return;
    }
    c.state = phase::reading;
    watch(c, true, false, true);
    time_point now = clock_type::now();
    enter_idle(c, now);
    set_timer(c, now + settings_.idle_wait);
    if (!c.input.empty()) input_waiting_.push_back(c.key);
}

void event_loop::deliver_finished() {
    time_point now = clock_type::now();
    for (finished_reply& done : finished_) {
        auto found = builds_.find(done.id);
        if (found == builds_.end()) continue;
        pending_build b = std::move(found->second);
        builds_.erase(found);
        budget_.refund(b.reserved);
        memory_freed_ = true;
        auto named = build_of_query_.find(b.query);
        if (named != build_of_query_.end() && named->second == done.id)
            build_of_query_.erase(named);
        std::vector<connection*> waiting;
        for (std::uint64_t key : b.waiting) {
            auto c = connections_.find(key);
            if (c != connections_.end() && c->second->state == phase::building &&
                c->second->build == done.id)
                waiting.push_back(c->second.get());
        }
        if (done.cancelled || waiting.empty()) continue;  // gone while it was built
        std::string refusal = done.error;
        if (done.reply != nullptr) {
            std::uint64_t cost = memory_budget::cost(*done.reply);
            if (!budget_.fits(cost, budget_.limit()) && !make_room(cost, budget_.limit())) {
                refusal = "a reply of " + std::to_string(cost) +
                          " bytes, more than the memory budget leaves (--max-memory " +
                          std::to_string(budget_.limit()) + ")";
                done.reply.reset();
            }
        }
        if (done.reply == nullptr) {
            for (connection* c : waiting) fault(*c, fault_kind::no_reply, refusal);
            continue;
        }
        std::vector<shared_reply> dropped;
        if (cache_.put(b.query, done.reply, now, dropped)) budget_.hold(done.reply);
        let_go_all(dropped);
        for (connection* c : waiting) begin_reply(*c, done.reply, true);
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
        case phase::sending:
            fault(c, fault_kind::too_slow,
                  "the client took no reply bytes for " + seconds_text(settings_.reply_wait) +
                      " (" + std::to_string(c.sent) + " of " +
                      std::to_string(c.reply->frame.size()) + " bytes sent)");
            break;
        case phase::building: break;
    }
}

void event_loop::let_go_all(std::vector<shared_reply>& dropped) {
    for (const shared_reply& reply : dropped) budget_.let_go(reply.get());
    if (!dropped.empty()) memory_freed_ = true;
    dropped.clear();
}

void event_loop::enter_idle(connection& c, time_point now) {
    leave_idle(c);
    c.idle_since = now;
    (c.replies == 0 ? idle_new_ : idle_served_).emplace(now, c.key);
}

void event_loop::leave_idle(connection& c) {
    idle_new_.erase({c.idle_since, c.key});
    idle_served_.erase({c.idle_since, c.key});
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

void event_loop::refuse(const peer_address& peer, const std::string& reason) {
    if (settings_.log_requests) {
        write_error_text(fault_log_line(log_time(std::chrono::system_clock::now()), peer_text(peer),
                                        fault_kind::over_limit, reason));
    } else {
        write_line(static_cast<std::size_t>(fault_kind::over_limit),
                   "tarnpoll-master: " + reason + "; connection from " + peer_text(peer) +
                       " closed at once\n");
    }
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

}  // namespace

int run_event_loop(loop_descriptors descriptors, const master_settings& settings,
                   const master_catalog& catalog) {
    event_loop loop(descriptors, settings, catalog);
    return loop.run();
}

}  // namespace tarnpoll
