// A limit of requests per address (--rate-limit N): a bucket of 2N tokens
// per address, refilled by N a second; a request finding it empty is
// answered 429 with Retry-After. Off (0) by default; on a public address
// it keeps one client from taking every thread of the server. Behind a
// reverse proxy every request comes from the proxy's address: limit there
// (nginx's limit_req) rather than here.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

namespace tarnpoll::watch {

class rate_limit {
  public:
    explicit rate_limit(int per_second) : per_second_(per_second) {}

    bool on() const { return per_second_ > 0; }
    // Takes a token of address at time now (steady seconds); false when
    // there is none.
    bool take(const std::string& address, double now);
    // Forgets the addresses whose bucket is full again (call it now and
    // then, so that the table holds only recent addresses).
    void forget_idle(double now);

  private:
    struct bucket {
        double tokens = 0;
        double at = 0;
    };
    int per_second_;
    std::mutex mutex_;
    std::unordered_map<std::string, bucket> buckets_;
};

}  // namespace tarnpoll::watch
