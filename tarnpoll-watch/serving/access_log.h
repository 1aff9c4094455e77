// The access log of `serve` (--access-log FILE, off by default; "-" for
// standard output): one line an answer, in the common log format of web
// servers or (--access-log-format json) as a JSON object:
//
//   192.0.2.7 - - [02/Jan/2027:08:57:38 +0000] "GET /api/v1/games HTTP/1.1" 200 5120
//   {"time":"2027-01-02T08:57:38Z","remote":"192.0.2.7","method":"GET",
//    "target":"/api/v1/games","status":200,"bytes":5120,"ms":1.2,
//    "host":"localhost:8080","user_agent":"curl/7.88.1"}
//
// A request's bytes are the client's: a control byte, a quote or a
// backslash is written as \xHH in the common format (and JSON-escaped in
// JSON), so that no request can write a line of its own. The file is opened
// again on SIGHUP, for log rotation; lines are written whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "serving/http_server.h"

namespace tarnpoll::watch {

class access_log {
  public:
    // target "" is no log; false with the reason when it cannot be opened.
    bool open(const std::string& target, bool json, std::string& error);
    ~access_log();
    bool on() const { return out_ != nullptr; }
    void reopen();
    // bytes: of the body sent, -1 for a stream.
    void write(const http_request& r, int status, std::int64_t bytes, double ms);

    // The line for one answer, its line feed included.
    static std::string line(const http_request& r, int status, std::int64_t bytes, double ms,
                            bool json);

  private:
    std::mutex mutex_;
    std::string target_;
    bool json_ = false;
    std::FILE* out_ = nullptr;
    bool failed_ = false;
};

}  // namespace tarnpoll::watch
