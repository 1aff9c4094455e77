// The web server of `serve` (and `record --serve`): the routes of
// routes.h over HTTP (http_server.h, libmicrohttpd), and what every answer
// gets on the way:
//
// - a Host outside --allowed-hosts: 421 (allowed_hosts.h); over the
//   per-address rate when one is set: 429 (rate_limit.h);
// - GET and HEAD only (405 for every other method); no request body (413);
// - the pages and their files from the program itself (web_assets.h), each
//   with its entity tag, gzip-compressed when the client takes it (then
//   with a tag of its own), always with Vary: Accept-Encoding; asked again
//   each time (no-cache) and answered 304 while unchanged;
// - the API through a pool of read-only connections, every answer in one
//   read transaction, kept by caches until the next cycle is due (max-age)
//   and validated by a weak tag of the newest cycle (304 without reading
//   the database); /metrics and the live events never kept;
// - a Range field is ignored: every answer is whole (200), never a part
//   that a cache could take for the whole;
// - Content-Security-Policy that allows only the program's own scripts and
//   styles (no inline script), nosniff, no framing, no referrer; the embeds
//   (/embed/) set their own framing, caching and cross-origin fields over
//   these;
// - each answer counted by route and status for /metrics and, when asked,
//   written to the access log (access_log.h).
//
// A thread of its own looks at the newest cycle every half second
// (cycle_watch.h) and wakes the live event streams when it changes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/events.h"

namespace tarnpoll::watch {

struct web_server_options {
    std::string db;  // as open_database takes it
    std::string host = "127.0.0.1";
    int port = 8080;  // 0: a free one
    int max_connections = 256;
    int max_connections_per_address = 128;   // 0: no limit
    std::vector<std::string> allowed_hosts;  // empty: the listening host and localhost
    int rate_limit = 0;                      // requests a second per address; 0: none
    std::string access_log;                  // "": none; "-": standard output
    bool access_log_json = false;
    int every = 60;                     // the recorder's interval, when the database cannot tell
    bool counts_events = false;         // record --serve: change events counted (count_events)
    std::string embed_ancestors = "*";  // who may frame the embeds' cards
};

class web_server {
  public:
    // Listens on the address; throws std::runtime_error with the reason when
    // it cannot ("cannot listen on 127.0.0.1:8080: Address already in use")
    // or when the access log cannot be opened.
    explicit web_server(const web_server_options& options);
    // Stops serving (as stop()).
    ~web_server();
    web_server(const web_server&) = delete;
    web_server& operator=(const web_server&) = delete;

    // The port listened on.
    int port() const;

    // Serves on threads of its own until stop().
    void start();

    // Stops accepting, ends the live streams, lets the requests in progress
    // end (an idle connection is closed at once) and waits for the threads.
    void stop();

    // The events of a cycle the recorder beside it stored (record --serve).
    void count_events(const std::vector<event>& events);

  private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace tarnpoll::watch
