// The recorder's run: cycles on a schedule, each stored in one
// transaction, its events written and handed to the event command
// (event_delivery.h), until a stop signal. The source of lists and the
// database are given, so that the tests drive the whole run with lists of
// their own.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "model/events.h"
#include "recording/source.h"
#include "settings/exit_status.h"
#include "settings/settings.h"

namespace tarnpoll::watch {

// The schedule: cycle n is due at origin + n * every. After the cycle of
// slot done, at time now, the next one starts at its slot's time, or at
// once when that has passed (late by the difference); the one after it
// is back on the schedule.
struct next_cycle {
    double start = 0;
    double late = 0;
    long long slot = 0;
};
next_cycle schedule_next(double origin, double every, long long done, double now);

// Runs `record` until a stop signal, or one cycle with --once. games are
// the names to ask for (all expanded). Messages go to standard error.
// ready, when given, runs once the database is open and up to date,
// before the first cycle (record --serve starts its server there); when
// it returns a status other than exit_ok, the run ends with it. stored,
// when given, gets the events of every cycle stored (record --serve counts
// them for its metrics).
int run_record(const watch_settings& settings, const std::vector<std::string>& games,
               master_source& source, const std::function<int()>& ready = nullptr,
               const std::function<void(const std::vector<event>&)>& stored = nullptr);

}  // namespace tarnpoll::watch
