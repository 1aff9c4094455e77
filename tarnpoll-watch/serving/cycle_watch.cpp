// The watch on the newest cycle (see cycle_watch.h).
#include "serving/cycle_watch.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "serving/endpoint_common.h"
#include "storing/history.h"

namespace tarnpoll::watch {

namespace {

constexpr std::size_t most_new_cycles = 1000;

}  // namespace

std::int64_t cycle_watch::interval_of(database& db) const { return cycle_interval(db, every_); }

bool cycle_watch::look(database& db) {
    cycle_snapshot seen = snapshot();
    try {
        db.begin_read();
        if (first_) {
            if (std::optional<cycle_row> c = newest_cycle(db)) {
                seen.time = c->time;
                seen.result = c->result;
            }
        } else {
            std::vector<cycle_row> cycles = cycles_after(db, seen.time, most_new_cycles);
            // The interval with the new cycles: the gaps are counted in it.
            if (!cycles.empty()) seen.interval = interval_of(db);
            std::int64_t previous = seen.time;
            for (const cycle_row& c : cycles) {
                if (counters_ != nullptr) {
                    counters_->count_cycle(c.result);
                    if (previous > 0) {
                        double slots = static_cast<double>(c.time - previous) /
                                       static_cast<double>(seen.interval);
                        counters_->count_lost_cycles(
                            std::max<std::int64_t>(0, std::llround(slots) - 1));
                    }
                }
                previous = c.time;
                seen.time = c.time;
                seen.result = c.result;
            }
        }
        if (first_) seen.interval = interval_of(db);
        db.commit();
        first_ = false;
        seen.readable = true;
    } catch (const database_error&) {
        db.rollback();
        seen.readable = false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    bool changed = seen.time != now_.time || seen.result != now_.result ||
                   seen.readable != now_.readable || seen.interval != now_.interval;
    if (changed) {
        seen.version = now_.version + 1;
        now_ = seen;
    }
    return changed;
}

cycle_snapshot cycle_watch::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

}  // namespace tarnpoll::watch
