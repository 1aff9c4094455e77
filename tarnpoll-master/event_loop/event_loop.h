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

#include "event_loop/loop_settings.h"
#include "replies/master_replies.h"
#include "system/master_platform.h"

namespace tarnpoll {

// Requests are a few dozen bytes; anything near this is not a client.
constexpr std::size_t largest_request = std::size_t{1} << 20;
// After SIGTERM or SIGINT, how long replies in flight may still take.
constexpr std::chrono::milliseconds stop_grace{2'000};

struct loop_descriptors {
    master_descriptor listener = no_master_descriptor;  // taken over: the loop closes it
    master_descriptor stop_signals = no_master_descriptor;
};

// Serves until a stop signal (then replies in flight get stop_grace) or
// until the connections of --max-connections have all ended. Returns the
// exit status.
int run_event_loop(loop_descriptors descriptors, const loop_settings& settings,
                   const master_catalog& catalog);

}  // namespace tarnpoll
