// The connections of the web server (web_server.h) over cpp-httplib,
// which parses the requests: a request's line and headers together at most
// 16 KiB and 10 seconds, at most 100 requests a connection with 5 seconds
// of idle between two, a response sent within 30 seconds, and at most
// max_connections connections served at once and as many waiting (one more
// is answered 503 at once and closed).
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>

namespace tarnpoll::watch {

// True when a request has a body, or says it has one.
bool has_body(const httplib::Request& req);

// The HTTP server with our connection handling.
class limited_server final : public httplib::Server {
  public:
    explicit limited_server(std::size_t max_connections);
    // Set when the server stops: an idle connection ends within 100 ms and
    // a request in progress is its connection's last.
    std::atomic<bool> stopping{false};

  private:
    bool process_and_close_socket(socket_t sock) override;
};

}  // namespace tarnpoll::watch
