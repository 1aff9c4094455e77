// When a destination tries a message again: exponential back-off with
// jitter after a failure, the wait a server asks for (HTTP 429 and 503
// with Retry-After, Discord's and Matrix's own forms) honoured, and what
// an answer means for the message (delivered, tried again, given up, or
// the destination disabled until it is set right).
#pragma once

#include <map>
#include <random>
#include <string>

namespace tarnpoll::watch {

// The wait before the attempt-th retry (1 for the first): a random time
// between half and all of min(cap, base * 2^(attempt - 1)), so that many
// recorders that failed together do not come back together.
double backoff_seconds(int attempt, std::mt19937_64& random, double base = 1, double cap = 300);

// The longest wait a server's answer is followed for; a longer one is
// cut to it.
constexpr double most_server_wait = 3600;

// The wait an answer asks for, in seconds, or -1 for none: the
// Retry-After header (seconds or an HTTP date, against now), else a JSON
// body's "retry_after" (Discord: seconds) or "retry_after_ms" (Matrix).
double server_wait_seconds(const std::map<std::string, std::string>& headers,
                           const std::string& body, double now);

// The pause a rate limit asks for before the next request although this
// one went through (Discord's X-RateLimit-Remaining: 0 with
// X-RateLimit-Reset-After), or 0.
double pacing_seconds(const std::map<std::string, std::string>& headers);

enum class answer_kind {
    delivered,  // 2xx
    retry,      // 408, 425, 429, 5xx, no answer: try again later
    give_up,    // a 4xx that the same message would meet again (400, 413, ...)
    disable,    // the key or the address is wrong or gone (401, 403, 404, 410)
};
answer_kind classify(bool completed, int status);

}  // namespace tarnpoll::watch
