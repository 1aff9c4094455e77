// What `serve` knows of the recording as it goes on: the newest cycle and
// the interval between cycles, looked up in the database every half second
// by one thread (web_server.cpp), whatever the number of pages open. It
// feeds the live events (events_endpoint.h), the validators and lifetimes
// of cached answers, and the counters of cycles and lost cycles.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "serving/serve_counters.h"
#include "storing/database.h"

namespace tarnpoll::watch {

struct cycle_snapshot {
    std::uint64_t version = 0;  // one more at every change
    std::int64_t time = 0;      // the newest cycle's start; 0: none yet
    std::string result;         // its result: ok, partial, failed
    std::int64_t interval = 0;  // seconds from one cycle to the next
    bool readable = false;      // the last look read the database
};

class cycle_watch {
  public:
    // every: the interval when the database cannot tell (fewer than two
    // cycles); counters (may be null) get the cycles seen after the first
    // look and the gaps between them.
    cycle_watch(std::int64_t every, serve_counters* counters)
        : every_(every), counters_(counters) {}

    // Looks at the database in a read transaction of its own; true when
    // something changed. A database that cannot be read is noted, not
    // thrown.
    bool look(database& db);

    cycle_snapshot snapshot() const;

  private:
    std::int64_t interval_of(database& db) const;

    std::int64_t every_;
    serve_counters* counters_;
    bool first_ = true;
    mutable std::mutex mutex_;
    cycle_snapshot now_;
};

}  // namespace tarnpoll::watch
