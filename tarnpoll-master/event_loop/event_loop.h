// The event loop of tarnpoll-master: one thread serves every connection
// through non-blocking sockets, each connection with its own input bytes,
// its reply in progress and its deadline, so a client that stalls or goes
// away costs its own connection only. Replies are shared, never copied:
// the whole lists are built at start-up, filtered ones by the reply workers
// (once for identical queries, then kept a while), and every connection
// sends from the one copy.
//
// A connection reads one request frame, answers it, and only then reads the
// next: a client that sends and never reads fills its own socket buffers
// and nothing else. What it costs the master is bounded: its request and
// its reply count against --max-memory, a reply must keep to its waits
// and its least rate, and at the connection limits the idle connection
// active least recently makes room for a new one.
//
// The loop is one class (loop_state.h) whose parts are in a file each:
// passes.cpp the passes, the events, the timers and the end of a
// connection; accepting.cpp new connections and the room made for them
// (in the order of idle_order.h); requests.cpp reading requests;
// building.cpp the replies that wait for memory or are being built;
// sending.cpp the replies on their way (with the deadlines of
// reply_pace.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "event_loop/loop_settings.h"
#include "replies/master_replies.h"
#include "system/master_platform.h"

namespace tarnpoll {

// Requests are a few dozen bytes; anything near this is not a client.
constexpr std::size_t largest_request = std::size_t{1} << 20;
// After SIGTERM or SIGINT, how long replies in flight may still take.
constexpr std::chrono::milliseconds stop_grace{2'000};

struct loop_descriptors {
    // Taken over: the loop closes it, unless until is given.
    master_descriptor listener = no_master_descriptor;
    master_descriptor stop_signals = no_master_descriptor;
    // The end of one step of --vary: then the loop ends as on a stop signal,
    // but leaves the listener open for the next step's loop.
    std::optional<std::chrono::steady_clock::time_point> until;
};

// What run_event_loop returns when its step is over (until).
constexpr int loop_step_over = -1;

// Serves until a stop signal (then replies in flight get stop_grace), until
// the connections of --max-connections have all ended, or until the end of
// its step. Returns the exit status, or loop_step_over.
int run_event_loop(loop_descriptors descriptors, const loop_settings& settings,
                   const master_catalog& catalog);

}  // namespace tarnpoll
