// The web server of `serve` (and `record --serve`): HTTP through Debian's
// cpp-httplib, which parses the requests; this file sets what it may take.
//
// - GET and HEAD only (405 for every other method); no request body.
// - A request's line and headers together at most 16 KiB and 10 seconds;
//   at most 100 requests a connection, 5 seconds of idle between two.
// - At most max_connections connections served at once and as many
//   waiting; one more is answered 503 at once and closed.
// - The database read-only, through a pool of its own connections, every
//   answer in one read transaction.
// - Every response with a Content-Security-Policy that allows only the
//   program's own scripts and styles (no inline script), nosniff, no
//   framing, no referrer; the embeds (/embed/) set their own framing,
//   caching and cross-origin headers over these.
//
// The pages (web/) and the chart library are served from the program
// itself (web_assets.h); the API and the metrics from api.h.
#pragma once

#include <memory>
#include <string>

namespace tarnpoll::watch {

struct web_server_options {
    std::string db;  // as open_database takes it
    std::string host = "127.0.0.1";
    int port = 8080;  // 0: a free one
    int max_connections = 64;
    std::string embed_ancestors = "*";  // who may frame the embeds' cards
};

class web_server {
  public:
    // Binds the address; throws std::runtime_error with the reason when it
    // cannot ("Address already in use").
    explicit web_server(const web_server_options& options);
    // Stops serving (as stop()).
    ~web_server();
    web_server(const web_server&) = delete;
    web_server& operator=(const web_server&) = delete;

    // The port listened on.
    int port() const;

    // Serves on threads of its own until stop().
    void start();

    // Stops accepting, lets the requests in progress end (an idle
    // connection is closed at once) and waits for the threads.
    void stop();

  private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace tarnpoll::watch
