// HTTP and HTTPS requests of the destinations, through libcurl: one
// connection kept per client (a destination's thread owns one), the
// system's certificates or a file of its own, no redirect followed (a
// webhook's URL is its key, and it goes nowhere else), bounded times and
// a bounded answer. A request in progress ends when the abort flag is set.
//
// curl_global_init must have run before the first client is made (the
// program does it once at its start: http_global_init).
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace tarnpoll::watch {

// Once per process, before any thread makes a client.
void http_global_init();

struct http_request {
    std::string method = "POST";  // POST, PUT, PATCH
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
    std::string ca_file;  // "": the system's certificates
    int connect_timeout_ms = 10000;
    int timeout_ms = 30000;  // the whole request
};

struct http_response {
    bool completed = false;  // an answer came (any status)
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;                            // at most 64 KiB of it
    std::string error;  // when not completed: libcurl's reason, without the URL
};

class http_client {
  public:
    http_client();
    ~http_client();
    http_client(const http_client&) = delete;
    http_client& operator=(const http_client&) = delete;

    // Sends the request; true when an answer came. abort, when given and
    // set, ends a request in progress (not completed, error "aborted").
    bool send(const http_request& request, http_response& response,
              const std::atomic<bool>* abort = nullptr);

  private:
    void* handle_;
};

}  // namespace tarnpoll::watch
