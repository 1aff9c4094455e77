// The counters of a running `serve` (or `record --serve`) for /metrics:
// HTTP requests by route and status, the cycles seen by outcome and the
// cycles lost (gaps in the schedule), and with `record --serve` the
// change events by kind. They count from the start of the process, as
// Prometheus' counters do (a restart is a reset, which rate() allows for).
// Every call is safe from many threads.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace tarnpoll::watch {

class serve_counters {
  public:
    void count_request(const std::string& route, int status);
    void count_cycle(const std::string& result);  // ok, partial, failed
    void count_lost_cycles(std::int64_t n);
    void count_event(const std::string& type);
    // Whether change events are counted here (record --serve).
    void count_events_here() { events_here_ = true; }

    // The counters in Prometheus' text format, each family with its HELP
    // and TYPE lines.
    std::string text() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, int>, std::int64_t> requests_;
    std::map<std::string, std::int64_t> cycles_;
    std::int64_t lost_ = 0;
    std::map<std::string, std::int64_t> events_;
    bool events_here_ = false;
};

// A label value in Prometheus' text format, quoted: "a\"b".
std::string prometheus_label(std::string_view value);

}  // namespace tarnpoll::watch
