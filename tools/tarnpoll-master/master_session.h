// One client connection of tarnpoll-master: read request frames, answer
// each, until the client goes, a limit is reached or the request is bad.
// Whatever a peer sends, the master keeps running: a bad request costs one
// line on standard error and that connection.
#pragma once

#include <cstddef>
#include <vector>

#include "master_replies.h"
#include "master_settings.h"
#include "platform/socket.h"

namespace tarnpoll {

// Requests are a few dozen bytes; anything near this is not a client.
constexpr std::size_t largest_request = std::size_t{1} << 20;
// How long a connection may sit without a request, and how long one
// request frame may take to arrive once it has begun.
constexpr int request_wait_ms = 10'000;

// Reused by every connection, so a filtered query allocates only when its
// list is larger than any before.
struct session_buffers {
    std::vector<unsigned char> request;
    list_builder list;
    reply_frame scratch;
};

// Serves the connection s and closes it.
void serve_connection(socket_handle s, const master_settings& settings,
                      const master_catalog& catalog, session_buffers& buffers);

}  // namespace tarnpoll
