// The recorder's run: cycles on a schedule, each stored in one
// transaction with its events (into the outbox, which the destinations
// read apart from it: notifying/notifier.h), until a stop signal. The
// source of lists and the database are given, so that the tests drive the
// whole run with lists of their own.
#pragma once

#include <cstdint>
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

// What the run tells the program around it (each may be empty).
struct record_hooks {
    // Once the database is open and up to date, before the first cycle
    // (the server of record --serve and the destinations start there); a
    // status other than exit_ok ends the run with it.
    std::function<int()> ready;
    // A cycle is stored, with these events (each with its id in the
    // outbox; the destinations wake, record --serve counts them).
    std::function<void(const std::vector<event>&)> stored;
    // SIGHUP came.
    std::function<void()> hangup;
};

// Runs `record` until a stop signal, or one cycle with --once. games are
// the names to ask for (all expanded). Messages go to standard error.
int run_record(const watch_settings& settings, const std::vector<std::string>& games,
               master_source& source, const record_hooks& hooks = {});

}  // namespace tarnpoll::watch
