// The state of tarnpoll-master's event loop (event_loop.h), shared by the
// files that hold its parts: the connections and their phases, the builds
// of filtered replies, the memory budget and the timers. Nothing outside
// event_loop/ includes it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "event_loop/event_loop.h"
#include "event_loop/idle_order.h"
#include "event_loop/reply_pace.h"
#include "log/master_log.h"
#include "replies/reply_memory.h"
#include "replies/reply_workers.h"

namespace tarnpoll::master_loop {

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
    time_point last_progress;  // of the reply: its beginning or its last bytes sent
    std::uint32_t replies = 0;
    bool watching_read = false;
    bool watching_write = false;
    bool watching_end = false;
    bool has_timer = false;
    time_point timer;     // the deadline, or the end of the delay
    time_point accepted;  // for the grace of a connection without a reply yet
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

class event_loop {
  public:
    event_loop(loop_descriptors descriptors, const loop_settings& settings,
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
    // Hands the n events to their connections; true when the listener is
    // among them.
    bool handle_events(const std::vector<master_event>& events, int n);
    void handle_event(const master_event& event);
    // The requests already whole in the input of connections whose reply
    // has gone.
    void take_waiting_input();
    void accept_connections();
    // Closes the first idle connection of idle_ (of address, if given) to
    // make room for a new one; false when there is none.
    bool evict_idle(const std::string& why, std::optional<std::uint32_t> address = std::nullopt);
    void stop_accepting();
    void begin_stop(int signal_number);
    void housekeeping(time_point now);

    void read_input(connection& c);
    void take_input(connection& c);
    void start_answer(connection& c, std::vector<unsigned char> payload);
    bool start_build(connection& c);
    void admit_waiting();
    // Puts the connections waiting for memory in the order they are looked
    // at: by turns of their addresses.
    void take_turns_by_address();
    bool make_room(std::uint64_t bytes, std::uint64_t ceiling);
    void cancel_build(std::uint64_t id);
    void begin_reply(connection& c, shared_reply reply, bool charged);
    void start_sending(connection& c);
    // broken: the event set reported an error or a hang-up.
    void send_output(connection& c, bool broken = false);
    void reply_sent(connection& c);
    // Its deadline has run out: no progress for --reply-wait, or under
    // --min-reply-rate.
    void reply_too_slow(connection& c);
    static reply_pace pace_of(const connection& c) {
        return {c.reply_began, c.last_progress, c.sent};
    }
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

    const loop_settings& settings_;
    const master_catalog& catalog_;
    master_descriptor listener_;
    master_descriptor stop_signals_;
    master_descriptor events_ = no_master_descriptor;
    master_descriptor wake_ = no_master_descriptor;
    std::unique_ptr<reply_workers> workers_;

    std::unordered_map<std::uint64_t, std::unique_ptr<connection>> connections_;
    std::uint64_t next_key_ = first_connection_key;
    std::unordered_map<std::uint32_t, std::uint32_t> per_address_;
    // Connections between requests (or in the middle of one): the first of
    // them makes room for a new connection.
    idle_order idle_;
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
    // Connections waiting for memory, in the order they came (and then by
    // turns of their addresses, take_turns_by_address).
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

}  // namespace tarnpoll::master_loop
