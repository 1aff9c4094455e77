// HTTP/1.1 for `serve` through Debian's libmicrohttpd, a server library
// made for clients that may be hostile: it parses every request, holds
// each connection to a fixed pool of memory (a head that does not fit is
// answered 431 or 414) and limits connections in all and per address. This
// file sets those limits through the library's public options and adds
// the few it has no option for, each with its own answer:
//
// - the request line at most line_bytes (414), line and headers together
//   at most head_bytes and headers fields (431);
// - a head that is not whole within head_seconds of the connection or of
//   the answer before it: the connection is ended (one byte now and then
//   keeps the library's own inactivity timeout from firing, not this);
// - idle_seconds without a byte in either direction: the connection ends;
// - at most requests_per_connection requests on one connection;
// - two Content-Length fields, Transfer-Encoding with Content-Length, a
//   field name with a space before its colon, two Host fields: 400, and the
//   connection ends, so that no proxy in front reads the bytes otherwise;
// - connections beyond `connections` open at once are answered 503 (up to
//   as many again; beyond that the library closes them unanswered);
// - one address at most per_address connections (the library closes more).
//
// The listening socket is made by the platform (listen_tcp): never
// SO_REUSEPORT, so that a second server on a taken port fails to start
// rather than sharing the port.
//
// Answers are made by a handler on the library's threads; a stream (for
// Server-Sent Events) waits without a thread until wake_streams.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnpoll::watch {

struct http_limits {
    std::size_t line_bytes = 8 * 1024;
    std::size_t head_bytes = 16 * 1024;
    std::size_t headers = 100;
    int head_seconds = 10;
    int idle_seconds = 5;
    int requests_per_connection = 100;
    unsigned connections = 256;
    unsigned per_address = 128;  // 0: no limit
    unsigned threads = 16;
};

using http_fields = std::vector<std::pair<std::string, std::string>>;

struct http_request {
    std::string method;
    std::string version;  // "HTTP/1.1"
    std::string target;   // as sent: "/api/v1/games/a%2Fb?from=1"
    http_fields headers;  // as sent, in their order
    std::string remote;   // the peer's address: "192.0.2.7", "2001:db8::1"
    double received = 0;  // the wall clock when its head was whole

    // The value of a header field (its name in any case), or null. The
    // server has refused a request with a field that must not repeat.
    const std::string* header(std::string_view name) const;
};

// The body of an answer sent as it comes (Server-Sent Events).
class http_stream {
  public:
    virtual ~http_stream() = default;
    // The next bytes to send, or none for now (the connection waits,
    // without a thread, until wake_streams); ended ends the answer.
    virtual std::string next(bool& ended) = 0;
};

struct http_reply {
    int status = 200;
    http_fields headers;
    std::string body;
    std::shared_ptr<http_stream> stream;  // instead of body, when set
    bool close = false;                   // the connection ends after it
};

// Makes the answer to a request; runs on the library's threads, many at
// once.
using http_handler = std::function<void(const http_request&, http_reply&)>;
// Told of every answer queued, the server's own refusals too (for the
// access log and the counters); seconds is the time it took to make.
using http_answered = std::function<void(const http_request&, const http_reply&, double seconds)>;

class http_server {
  public:
    // Listens on host:port (port 0: a free one) and starts serving; every
    // answer gets every_answer's fields but those it sets itself (a field
    // of an empty value in a reply takes that field away). Throws std::runtime_error with the
    // reason when it cannot listen ("Address already in use").
    http_server(const std::string& host, int port, const http_limits& limits, http_handler handler,
                http_answered answered, http_fields every_answer);
    ~http_server();
    http_server(const http_server&) = delete;
    http_server& operator=(const http_server&) = delete;

    int port() const;

    // Every stream that waits asks its source again.
    void wake_streams();
    // Ends the connections whose head is late (call it about once a second).
    void end_late_heads();

    // Stops accepting, ends the streams, lets the answers being made end
    // (for at most 30 seconds) and closes every connection.
    void stop();

  private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// The standard text of a status: "Not Found".
std::string_view http_status_text(int status);

}  // namespace tarnpoll::watch
