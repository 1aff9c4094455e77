// /api/v1/events: the newest cycle as Server-Sent Events (text/event-stream),
// so that an open page follows the recording without asking again and
// again. On connecting, and whenever the watch (cycle_watch.h) sees a
// change, one event:
//
//   event: cycle
//   data: {"time":1767312000,"result":"ok","interval":60,"next":1767312060,
//          "readable":true}
//
// ("time" 0 before the first cycle; "readable" false while the database
// cannot be read), and a comment line every 15 seconds between them, which
// keeps proxies from closing the connection and tells a page that the
// server is still there. "retry" asks a browser to connect again after
// 3 seconds when the connection ends.
#pragma once

#include <memory>

#include "serving/cycle_watch.h"
#include "serving/http_server.h"

namespace tarnpoll::watch {

constexpr double events_keep_alive_seconds = 15;

// The stream of one connection; it reads watch, which must outlive it.
std::shared_ptr<http_stream> make_cycle_stream(const cycle_watch& watch);

// The data of the event for a snapshot (one line of JSON).
std::string cycle_event_data(const cycle_snapshot& s);

}  // namespace tarnpoll::watch
