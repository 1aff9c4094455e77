// The event loop of tarnpoll-master: one thread serves every connection
// through non-blocking sockets, each connection with its own input bytes,
// its reply in progress and its deadline, so a client that stalls or goes
// away costs its own connection only. Cached replies are sent from the one
// shared copy; filtered ones are built by the reply workers.
//
// A connection reads one request frame, answers it, and only then reads the
// next: a client that sends and never reads fills its own socket buffers
// and nothing else.
#pragma once

#include <chrono>
#include <cstddef>

#include "master_platform.h"
#include "master_replies.h"
#include "master_settings.h"

namespace tarnpoll {

// Requests are a few dozen bytes; anything near this is not a client.
constexpr std::size_t largest_request = std::size_t{1} << 20;
// How long a connection may sit without a request, how long one request
// frame may take once its first byte has come, and how long a reply may go
// without the client taking any of its bytes.
constexpr std::chrono::milliseconds request_wait{10'000};
// After SIGTERM or SIGINT, how long replies in flight may still take.
constexpr std::chrono::milliseconds stop_grace{2'000};

struct loop_descriptors {
    master_descriptor listener = no_master_descriptor;  // taken over: the loop closes it
    master_descriptor stop_signals = no_master_descriptor;
};

// Serves until a stop signal (then replies in flight get stop_grace) or
// until the connections of --max-connections have all ended. Returns the
// exit status.
int run_event_loop(loop_descriptors descriptors, const master_settings& settings,
                   const master_catalog& catalog);

}  // namespace tarnpoll
