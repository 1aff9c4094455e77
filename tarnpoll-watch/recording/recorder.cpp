// The recorder's run (see recorder.h).
#include "recording/recorder.h"

#include <cmath>
#include <memory>

#include "platform/watch_log.h"
#include "platform/watch_platform.h"
#include "recording/cycle.h"
#include "storing/store.h"

namespace tarnpoll::watch {

namespace {

bool complete(const game_result& g) {
    return g.reply.answered && g.reply.end == list_end::complete;
}

// The database of the run and its store, opened at the start and again
// after a cycle that could not be stored; the cycles not stored since the
// start, which the store keeps with the run's registration.
struct recording_store {
    const watch_settings& settings;
    const std::vector<std::string>& masters;
    const std::vector<std::string>& games;
    const recorder_identity who;
    std::unique_ptr<database> db;
    std::unique_ptr<store> st;
    std::int64_t lost = 0;
    std::string lost_why;

    void connect() {
        store_settings kept;
        kept.gone_after = settings.gone_after;
        kept.players_above = settings.players_above;
        kept.keep_raw_days = settings.keep_raw;
        kept.keep_totals_days = settings.keep_totals;
        kept.keep_hourly_days = settings.keep_hourly;
        kept.keep_daily_days = settings.keep_daily;
        kept.interval_seconds = settings.every;
        kept.suspect_share_percent = settings.suspect_share;
        kept.suspect_cycles = settings.suspect_cycles;
        kept.who = who;
        kept.alive = process_alive;
        db = open_database(settings.db);
        st = std::make_unique<store>(*db, kept);
        st->prepare(masters, games);
        if (lost > 0) st->note_lost(lost, lost_why);
    }
    void drop() {
        st.reset();
        db.reset();
    }
};

recorder_identity this_process() {
    recorder_identity who;
    who.host = host_name();
    who.pid = process_id();
    who.machine = machine_identity();
    who.started = static_cast<std::int64_t>(wall_seconds());
    return who;
}

// The database's message, and for PostgreSQL's refusals what to do (the
// role that records must own its database).
std::string explained(const std::string& target, const std::string& message) {
    if (is_postgresql_target(target) && message.find("permission denied") != std::string::npos) {
        return message +
               " (the recorder's role must own its database: see POSTGRESQL in "
               "tarnpoll-watch(1) for the commands that make both)";
    }
    return message;
}

bool stop_now() { return stop_requests() >= 2; }

enum class storing { stored, not_stored, abandoned, claims_lost };

// Writes a cycle; its events in events when it was stored.
storing store_cycle(recording_store& rs, cycle_result& r, const std::string& shown,
                    std::vector<event>& events) {
    try {
        if (!rs.st) rs.connect();
        events = rs.st->write_cycle(r, rs.masters, stop_now);
        return storing::stored;
    } catch (const cycle_abandoned&) {
        log_line("stopped at once: the cycle was rolled back");
        return storing::abandoned;
    } catch (const claim_lost& e) {
        log_line("database %s: %s; the cycle is not stored, stopping", shown.c_str(), e.what());
        return storing::claims_lost;
    } catch (const claim_refused& e) {
        log_line("database %s: %s; the cycle is not stored, stopping", shown.c_str(), e.what());
        return storing::claims_lost;
    } catch (const database_error& e) {
        ++rs.lost;
        rs.lost_why = e.what();
        log_line(
            "database %s: %s; the cycle is not stored (%lld lost since the start), trying "
            "again the next cycle",
            shown.c_str(), explained(rs.settings.db, e.what()).c_str(),
            static_cast<long long>(rs.lost));
        // Opened anew the next cycle: a connection that failed may be
        // gone (a restarted PostgreSQL server).
        if (rs.st) rs.st->note_lost(rs.lost, rs.lost_why);
        rs.drop();
        return storing::not_stored;
    }
}

void log_start(const watch_settings& settings, const std::vector<std::string>& masters,
               std::size_t games, const std::string& shown) {
    std::string from = masters.front();
    if (masters.size() > 1) from += " (then " + std::to_string(masters.size() - 1) + " more)";
    log_line("recording %zu game%s from %s every %d s into %s", games, games == 1 ? "" : "s",
             from.c_str(), settings.every, shown.c_str());
}

void log_failures(const cycle_result& r, const std::vector<std::string>& masters,
                  const std::vector<master_health>& health) {
    for (const master_attempt& a : r.attempts) {
        if (a.ok) continue;
        const double rest = health[a.master].rest_until - wall_seconds();
        log_line("master %s failed (%s: %s); resting %.0f s%s", masters[a.master].c_str(),
                 a.game.c_str(), a.error.c_str(), rest,
                 rest > probe_every ? ", asked once a minute meanwhile" : "");
    }
}

// Logs how the cycle went (when not quiet, or when a game missed its
// list); true when every game got a complete list. servers: those its
// lists had (the store empties them).
bool log_cycle(const watch_settings& settings, const cycle_result& r, long long servers,
               std::size_t events, double store_seconds, bool stored) {
    int games_complete = 0;
    for (const game_result& g : r.games) {
        if (complete(g)) ++games_complete;
    }
    bool all_complete = games_complete == static_cast<int>(r.games.size());
    if (!settings.quiet || !all_complete) {
        log_line(
            "cycle %s: %d of %zu games complete, %lld servers, %zu events, %.2f s "
            "(storing %.2f s)%s",
            iso_time(r.time).c_str(), games_complete, r.games.size(), servers, events,
            static_cast<double>(r.duration_ms) / 1000 + store_seconds, store_seconds,
            stored ? "" : ", not stored");
    }
    return all_complete;
}

// Never two cycles with the same time, also across a restart: waits until
// the clock is past the newest cycle stored.
void wait_past(std::int64_t last_time) {
    if (wall_seconds() < static_cast<double>(last_time + 1)) {
        sleep_until(steady_seconds() + (static_cast<double>(last_time + 1) - wall_seconds()));
    }
}

// Hours of rollups made after a cycle at most (a restart catches up on a
// day of a game in a cycle; a run rolls up each game's hour once an hour).
constexpr int rollup_hours_a_cycle = 24;

void apply_retention(store& st, std::int64_t now) {
    try {
        st.apply_retention(now);
    } catch (const database_error& e) {
        log_line("retention: %s; trying again later", e.what());
    }
    try {
        st.roll_up(now, rollup_hours_a_cycle);
    } catch (const database_error& e) {
        log_line("rollups: %s; trying again after the next cycle", e.what());
    }
}

// A list not taken for the truth is worth a line of its own.
void log_suspect_lists(const std::vector<event>& events) {
    for (const event& e : events) {
        if (e.type != "list_suspect") continue;
        log_line(
            "%s: a suspect list from %s, %lld servers where the last trusted one had %lld; "
            "no server is taken for gone until it lasts",
            e.game.c_str(), e.master.c_str(), static_cast<long long>(e.servers),
            static_cast<long long>(e.expected));
    }
}

void hung_up(const record_hooks& hooks) {
    if (take_hangup() && hooks.hangup) hooks.hangup();
}

// How often the lease is renewed while the recorder waits for a cycle.
constexpr double renew_every = 60;

// Sleeps until start, passing SIGHUP on and renewing the lease of the
// run's claims once a minute; a stop signal ends the wait. False when the
// claims were taken meanwhile.
bool wait_until(double start, const record_hooks& hooks, recording_store& rs,
                const std::string& shown) {
    double renew_at = steady_seconds() + renew_every;
    for (;;) {
        const bool woken = !sleep_until(std::min(start, renew_at));
        if (stop_requests() > 0) return true;
        if (woken) {
            hung_up(hooks);
            continue;
        }
        if (steady_seconds() >= start) return true;
        renew_at = steady_seconds() + renew_every;
        if (!rs.st) continue;
        try {
            rs.st->renew();
        } catch (const claim_lost& e) {
            log_line("database %s: %s; stopping", shown.c_str(), e.what());
            return false;
        } catch (const database_error& e) {
            log_line("database %s: %s (renewing the lease); trying again the next cycle",
                     shown.c_str(), e.what());
            rs.drop();
        }
    }
}

// The run's registration ends and its claims go, so that another
// recorder may take its games at once.
void finish(recording_store& rs, const std::string& shown) {
    if (!rs.st) return;
    try {
        rs.st->finish();
    } catch (const database_error& e) {
        log_line("database %s: %s (ending the registration; it ends with its lease)", shown.c_str(),
                 e.what());
    }
}

std::vector<bool> merged_games(const watch_settings& settings,
                               const std::vector<std::string>& games) {
    std::vector<bool> merged;
    for (const std::string& g : games) merged.push_back(merges_game(settings, g));
    return merged;
}

// Opened, upgraded, and written (the run's registration) before the
// first cycle: a database that cannot be written is found here. Then the
// caller's ready hook; exit_ok when the cycles may begin.
int open_store(recording_store& rs, const watch_settings& settings, const record_hooks& hooks,
               const std::string& shown) {
    try {
        rs.connect();
    } catch (const database_error& e) {
        log_line("cannot use the database %s: %s", shown.c_str(),
                 explained(settings.db, e.what()).c_str());
        return exit_database;
    }
    if (hooks.ready) {
        int status = hooks.ready();
        if (status != exit_ok) {
            finish(rs, shown);
            return status;
        }
    }
    return exit_ok;
}

long long servers_in(const cycle_result& r) {
    long long servers = 0;
    for (const game_result& g : r.games) servers += static_cast<long long>(g.reply.servers.size());
    return servers;
}

}  // namespace

next_cycle schedule_next(double origin, double every, long long done, double now) {
    long long slot = done + 1;
    double due = origin + static_cast<double>(slot) * every;
    if (now <= due) return {due, 0, slot};
    // Overlong: start now; the next one is back on the schedule.
    auto current = static_cast<long long>(std::floor((now - origin) / every));
    return {now, now - due, current};
}

int run_record(const watch_settings& settings, const std::vector<std::string>& games,
               master_source& source, const record_hooks& hooks) {
    const std::vector<std::string> masters =
        settings.masters.empty() ? std::vector<std::string>{"localhost:12451"} : settings.masters;
    const std::string shown = redacted_target(settings.db);
    recording_store rs{settings, masters, games, this_process(), nullptr, nullptr, 0, {}};
    if (int status = open_store(rs, settings, hooks, shown); status != exit_ok) return status;
    if (!settings.quiet) log_start(settings, masters, games.size(), shown);
    const std::vector<bool> merged = merged_games(settings, games);

    std::int64_t last_time = rs.st->last_cycle_time();
    wait_past(last_time);
    const double origin = steady_seconds();
    const auto every = static_cast<double>(settings.every);
    std::vector<master_health> health;
    next_cycle next;
    int status = exit_ok;
    for (;;) {
        if (stop_requests() > 0) break;
        hung_up(hooks);
        cycle_clock clock{wall_seconds, steady_seconds};
        cycle_result r = run_cycle(source, masters, health, games, settings.filter, every, clock,
                                   stop_now, merged);
        if (r.interrupted) {
            log_line("stopped at once: the cycle was not stored");
            break;
        }
        r.late_ms = std::llround(next.late * 1000);
        if (r.time <= last_time) r.time = last_time + 1;
        log_failures(r, masters, health);

        const long long servers = servers_in(r);
        std::vector<event> events;
        double store_start = steady_seconds();
        storing outcome = store_cycle(rs, r, shown, events);
        if (outcome == storing::abandoned) break;
        if (outcome == storing::claims_lost) {
            status = exit_database;
            break;
        }
        const bool stored = outcome == storing::stored;
        if (stored) last_time = r.time;
        double store_seconds = steady_seconds() - store_start;
        if (stored) log_suspect_lists(events);
        if (stored && hooks.stored) hooks.stored(events);
        bool all_complete = log_cycle(settings, r, servers, events.size(), store_seconds, stored);
        if (stored && rs.st) apply_retention(*rs.st, r.time);
        if (settings.once) {
            status = !stored ? exit_database : all_complete ? exit_ok : exit_cycle_incomplete;
            break;
        }

        next = schedule_next(origin, every, next.slot, steady_seconds());
        if (next.late > 0) {
            log_line(
                "the cycle took %.1f s, longer than the interval of %d s: the next one "
                "starts now",
                every + next.late, settings.every);
        }
        if (!wait_until(next.start, hooks, rs, shown)) {
            status = exit_database;
            break;
        }
    }
    finish(rs, shown);
    if (!settings.quiet && !settings.once) log_line("stopped");
    return status;
}

}  // namespace tarnpoll::watch
