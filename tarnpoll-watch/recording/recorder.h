// The recorder's run: cycles on a schedule, each stored in one
// transaction, its events written and handed to the event command, until
// a stop signal. Also `status`. The source of lists and the database are
// given, so that the tests drive the whole run with lists of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "model/events.h"
#include "recording/source.h"
#include "settings/exit_status.h"
#include "settings/settings.h"
#include "storing/database.h"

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

// The environment an event's command gets: TARNPOLL_EVENT, TARNPOLL_TIME,
// TARNPOLL_GAME, TARNPOLL_IP, TARNPOLL_PORT and the event's other fields
// (TARNPOLL_HOSTNAME, TARNPOLL_MAPNAME, ...). Texts from a master are
// read as Latin-1 and written as UTF-8, without control characters; they
// are values of variables, never part of the command itself.
std::vector<std::pair<std::string, std::string>> event_environment(const event& e);

// The command for an event: "#IP" and "#PORT" (the first of each) replaced
// by the event's address and port, as tarnpoll -r does; nothing else of the
// event goes into the command's text.
std::string event_command(const std::string& command_template, const event& e);

// Runs `record` until a stop signal, or one cycle with --once. games are
// the names to ask for (all expanded). Messages go to standard error.
// ready, when given, runs once the database is open and up to date,
// before the first cycle (record --serve starts its server there); when
// it returns a status other than exit_ok, the run ends with it.
int run_record(const watch_settings& settings, const std::vector<std::string>& games,
               master_source& source, const std::function<int()>& ready = nullptr);

// Prints what the database holds to standard output.
int run_status(const watch_settings& settings);

}  // namespace tarnpoll::watch
