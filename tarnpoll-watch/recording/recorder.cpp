// The recorder's run and `status` (see recorder.h).
#include "recording/recorder.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/watch_log.h"
#include "platform/watch_platform.h"
#include "recording/cycle.h"
#include "storing/schema.h"
#include "storing/store.h"

namespace tarnpoll::watch {

namespace {

// How long one run of the event command may take.
constexpr int event_command_timeout_ms = 10000;

// Where the events go: a file opened for appending (opened again after
// SIGHUP, for log rotation), or standard output.
class event_sink {
  public:
    ~event_sink() { close(); }
    bool open(const std::string& target, std::string& error) {
        target_ = target;
        if (target == "-") {
            out_ = stdout;
            return true;
        }
        out_ = std::fopen(target.c_str(), "ab");
        if (out_ == nullptr) {
            error = target + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    void reopen() {
        if (target_.empty() || target_ == "-") return;
        close();
        std::string error;
        if (!open(target_, error)) log_line("events: %s", error.c_str());
    }
    void write(const std::string& lines) {
        if (out_ == nullptr || lines.empty()) return;
        if (std::fwrite(lines.data(), 1, lines.size(), out_) != lines.size() ||
            std::fflush(out_) != 0) {
            if (!failed_) log_line("events: cannot write to %s", target_.c_str());
            failed_ = true;
        } else {
            failed_ = false;
        }
    }

  private:
    void close() {
        if (out_ != nullptr && out_ != stdout) std::fclose(out_);
        out_ = nullptr;
    }
    std::string target_;
    std::FILE* out_ = nullptr;
    bool failed_ = false;
};

// Latin-1 to UTF-8, control characters left out.
std::string environment_text(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || (b >= 0x7f && b < 0xa0)) continue;
        if (b < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xc0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3f));
        }
    }
    return out;
}

bool complete(const game_result& g) {
    return g.reply.answered && g.reply.end == list_end::complete;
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

std::vector<std::pair<std::string, std::string>> event_environment(const event& e) {
    std::vector<std::pair<std::string, std::string>> env = {
        {"TARNPOLL_EVENT", e.type},
        {"TARNPOLL_TIME", iso_time(e.time)},
        {"TARNPOLL_GAME", environment_text(e.game)},
        {"TARNPOLL_IP", e.ip},
        {"TARNPOLL_PORT", std::to_string(e.port)},
    };
    if (!e.state.empty()) {
        server_view s = unpack_state(e.state);
        env.insert(env.end(), {
                                  {"TARNPOLL_HOSTPORT", std::to_string(s.hostport)},
                                  {"TARNPOLL_GAMENAME", environment_text(s.gamename)},
                                  {"TARNPOLL_HOSTNAME", environment_text(s.hostname)},
                                  {"TARNPOLL_NUMPLAYERS", std::to_string(s.numplayers)},
                                  {"TARNPOLL_MAXPLAYERS", std::to_string(s.maxplayers)},
                                  {"TARNPOLL_SPECTATORS", std::to_string(s.spectators)},
                                  {"TARNPOLL_PASSWORD", std::to_string(s.password)},
                                  {"TARNPOLL_MAPNAME", environment_text(s.mapname)},
                                  {"TARNPOLL_GAMEMODE", environment_text(s.gamemode)},
                                  {"TARNPOLL_GAMEMOD", environment_text(s.gamemod)},
                                  {"TARNPOLL_GAMETYPE", environment_text(s.gametype)},
                              });
    }
    if (!e.field.empty()) {
        env.emplace_back("TARNPOLL_FIELD", e.field);
        env.emplace_back("TARNPOLL_OLD", environment_text(e.old_value));
        env.emplace_back("TARNPOLL_NEW", environment_text(e.new_value));
    }
    if (e.threshold >= 0) env.emplace_back("TARNPOLL_THRESHOLD", std::to_string(e.threshold));
    if (e.last_seen != 0) env.emplace_back("TARNPOLL_LAST_SEEN", iso_time(e.last_seen));
    if (!e.master.empty()) {
        env.emplace_back("TARNPOLL_MASTER", environment_text(e.master));
        if (!e.error.empty()) env.emplace_back("TARNPOLL_ERROR", environment_text(e.error));
        if (e.down_since != 0) env.emplace_back("TARNPOLL_DOWN_SINCE", iso_time(e.down_since));
        if (e.failures != 0) env.emplace_back("TARNPOLL_FAILURES", std::to_string(e.failures));
    }
    return env;
}

std::string event_command(const std::string& command_template, const event& e) {
    // The first "#IP" and the first "#PORT", both found in the template as
    // given (they cannot overlap); the address and port are digits and dots.
    struct placeholder {
        std::size_t at;
        std::size_t length;
        std::string value;
    };
    std::vector<placeholder> found;
    if (std::size_t at = command_template.find("#IP"); at != std::string::npos)
        found.push_back({at, 3, e.ip});
    if (std::size_t at = command_template.find("#PORT"); at != std::string::npos)
        found.push_back({at, 5, std::to_string(e.port)});
    if (found.size() == 2 && found[1].at < found[0].at) std::swap(found[0], found[1]);
    std::string out;
    std::size_t from = 0;
    for (const placeholder& p : found) {
        out.append(command_template, from, p.at - from);
        out += p.value;
        from = p.at + p.length;
    }
    out.append(command_template, from, std::string::npos);
    return out;
}

int run_record(const watch_settings& settings, const std::vector<std::string>& games,
               master_source& source, const std::function<int()>& ready) {
    const std::vector<std::string> masters =
        settings.masters.empty() ? std::vector<std::string>{"localhost:12451"} : settings.masters;
    const std::string shown = redacted_target(settings.db);
    const store_settings kept{settings.gone_after, settings.players_above, settings.keep_raw,
                              settings.keep_totals};

    std::unique_ptr<database> db;
    std::unique_ptr<store> st;
    auto connect = [&]() {
        db = open_database(settings.db);
        st = std::make_unique<store>(*db, kept);
        st->prepare(masters, games);
    };
    try {
        connect();
    } catch (const database_error& e) {
        log_line("cannot use the database %s: %s", shown.c_str(), e.what());
        return exit_database;
    }

    if (ready) {
        int status = ready();
        if (status != exit_ok) return status;
    }

    event_sink sink;
    if (!settings.events.empty()) {
        std::string error;
        if (!sink.open(settings.events, error)) {
            log_line("events: %s", error.c_str());
            return exit_usage;
        }
    }
    if (!settings.quiet) {
        std::string from = masters.front();
        if (masters.size() > 1) from += " (then " + std::to_string(masters.size() - 1) + " more)";
        log_line("recording %zu game%s from %s every %d s into %s", games.size(),
                 games.size() == 1 ? "" : "s", from.c_str(), settings.every, shown.c_str());
    }

    // Never two cycles with the same time, also across a restart.
    std::int64_t last_time = st->last_cycle_time();
    if (wall_seconds() < static_cast<double>(last_time + 1)) {
        sleep_until(steady_seconds() + (static_cast<double>(last_time + 1) - wall_seconds()));
    }
    const double origin = steady_seconds();
    const auto every = static_cast<double>(settings.every);
    std::vector<master_health> health;
    long long slot = 0;
    double late = 0;
    int status = exit_ok;
    auto stop_now = [] { return stop_requests() >= 2; };

    for (;;) {
        if (stop_requests() > 0) break;
        if (take_hangup()) sink.reopen();
        cycle_clock clock{wall_seconds, steady_seconds};
        cycle_result r =
            run_cycle(source, masters, health, games, settings.filter, every, clock, stop_now);
        if (r.interrupted) {
            log_line("stopped at once: the cycle was not stored");
            break;
        }
        r.late_ms = std::llround(late * 1000);
        if (r.time <= last_time) r.time = last_time + 1;
        for (const master_attempt& a : r.attempts) {
            if (a.ok) continue;
            log_line("master %s failed (%s: %s); resting %.0f s", masters[a.master].c_str(),
                     a.game.c_str(), a.error.c_str(), health[a.master].rest_until - wall_seconds());
        }

        bool stored = false;
        std::vector<event> events;
        double store_start = steady_seconds();
        try {
            if (!st) connect();
            events = st->write_cycle(r, masters, stop_now);
            stored = true;
            last_time = r.time;
        } catch (const cycle_abandoned&) {
            log_line("stopped at once: the cycle was rolled back");
            break;
        } catch (const database_error& e) {
            log_line("database %s: %s; the cycle is not stored, trying again the next cycle",
                     shown.c_str(), e.what());
            // Opened anew the next cycle: a connection that failed may be
            // gone (a restarted PostgreSQL server).
            st.reset();
            db.reset();
        }
        double store_seconds = steady_seconds() - store_start;

        if (stored) {
            std::string lines;
            for (const event& e : events) append_event_json(e, lines);
            sink.write(lines);
            if (!settings.on_event.empty()) {
                for (const event& e : events) {
                    if (stop_requests() > 0) break;
                    std::string line;
                    append_event_json(e, line);
                    std::string error;
                    if (!run_command(event_command(settings.on_event, e), event_environment(e),
                                     line, event_command_timeout_ms, error)) {
                        log_line("event command for %s %s:%u: %s", e.type.c_str(), e.ip.c_str(),
                                 e.port, error.c_str());
                    }
                }
            }
        }

        int games_complete = 0;
        long long servers = 0;
        for (const game_result& g : r.games) {
            if (complete(g)) ++games_complete;
            servers += static_cast<long long>(g.reply.servers.size());
        }
        bool all_complete = games_complete == static_cast<int>(r.games.size());
        if (!settings.quiet || !all_complete) {
            log_line(
                "cycle %s: %d of %zu games complete, %lld servers, %zu events, %.2f s "
                "(storing %.2f s)%s",
                iso_time(r.time).c_str(), games_complete, r.games.size(), servers, events.size(),
                static_cast<double>(r.duration_ms) / 1000 + store_seconds, store_seconds,
                stored ? "" : ", not stored");
        }
        if (stored) {
            try {
                st->apply_retention(r.time);
            } catch (const database_error& e) {
                log_line("retention: %s; trying again later", e.what());
            }
        }
        if (settings.once) {
            status = !stored ? exit_database : all_complete ? exit_ok : exit_cycle_incomplete;
            break;
        }

        next_cycle next = schedule_next(origin, every, slot, steady_seconds());
        if (next.late > 0) {
            log_line(
                "the cycle took %.1f s, longer than the interval of %d s: the next one "
                "starts now",
                every + next.late, settings.every);
        }
        slot = next.slot;
        late = next.late;
        while (!sleep_until(next.start)) {
            if (stop_requests() > 0) break;
            if (take_hangup()) sink.reopen();
        }
    }
    if (!settings.quiet && !settings.once) log_line("stopped");
    return status;
}

int run_status(const watch_settings& settings) {
    const std::string shown = redacted_target(settings.db);
    try {
        database_options options;
        options.read_only = true;
        std::unique_ptr<database> db = open_database(settings.db, options);
        int version = 0;
        db->query(db->prepare("SELECT COALESCE(MAX(version), 0) FROM schema_migrations"), {},
                  [&](const row& r) { version = static_cast<int>(r.integer(0)); });
        auto one = [&](const std::string& sql) {
            std::int64_t v = 0;
            db->query(db->prepare(sql), {}, [&](const row& r) { v = r.integer(0); });
            return v;
        };
        std::printf("database     %s (%s, schema %d, %.1f MB)\n", shown.c_str(),
                    db->kind() == database::dialect::sqlite ? "SQLite" : "PostgreSQL", version,
                    static_cast<double>(db->size_bytes()) / 1e6);
        std::string games_line;
        std::int64_t game_count = 0;
        db->query(db->prepare("SELECT g.name, (SELECT COUNT(*) FROM servers s WHERE s.game_id = "
                              "g.id AND s.gone = 0) FROM games g ORDER BY g.name"),
                  {}, [&](const row& r) {
                      ++game_count;
                      if (!games_line.empty()) games_line += ", ";
                      games_line +=
                          std::string(r.bytes(0)) + " (" + std::to_string(r.integer(1)) + ")";
                  });
        std::printf("games        %lld: %s\n", static_cast<long long>(game_count),
                    games_line.c_str());
        std::printf("servers      %lld present, %lld known, %lld states\n",
                    static_cast<long long>(one("SELECT COUNT(*) FROM servers WHERE gone = 0")),
                    static_cast<long long>(one("SELECT COUNT(*) FROM servers")),
                    static_cast<long long>(one("SELECT COUNT(*) FROM server_states")));
        std::int64_t cycles = one("SELECT COUNT(*) FROM cycles");
        if (cycles == 0) {
            std::printf("cycles       none yet\n");
        } else {
            std::printf("cycles       %lld, from %s to %s\n", static_cast<long long>(cycles),
                        iso_time(one("SELECT MIN(time) FROM cycles")).c_str(),
                        iso_time(one("SELECT MAX(time) FROM cycles")).c_str());
            db->query(db->prepare("SELECT time, result, games_ok, games, duration_ms, error FROM "
                                  "cycles ORDER BY time DESC LIMIT 1"),
                      {}, [&](const row& r) {
                          std::printf(
                              "last cycle   %s: %s, %lld of %lld games complete, %.2f s%s%s\n",
                              iso_time(r.integer(0)).c_str(), std::string(r.bytes(1)).c_str(),
                              static_cast<long long>(r.integer(2)),
                              static_cast<long long>(r.integer(3)),
                              static_cast<double>(r.integer(4)) / 1000, r.is_null(5) ? "" : "; ",
                              std::string(r.bytes(5)).c_str());
                      });
        }
        bool first = true;
        db->query(db->prepare("SELECT m.address, m.last_ok, o.started, o.failures, o.last_error "
                              "FROM masters m LEFT JOIN outages o ON o.master_id = m.id AND "
                              "o.ended IS NULL ORDER BY m.id"),
                  {}, [&](const row& r) {
                      std::string state;
                      if (!r.is_null(2)) {
                          state = "down since " + iso_time(r.integer(2)) + " (" +
                                  std::to_string(r.integer(3)) +
                                  (r.integer(3) == 1 ? " failure): " : " failures): ") +
                                  std::string(r.bytes(4));
                      } else if (!r.is_null(1)) {
                          state = "up, last answer " + iso_time(r.integer(1));
                      } else {
                          state = "not asked yet";
                      }
                      std::printf("%s %s %s\n", first ? "masters     " : "            ",
                                  std::string(r.bytes(0)).c_str(), state.c_str());
                      first = false;
                  });
    } catch (const database_error& e) {
        std::fprintf(stderr, "tarnpoll-watch: cannot read the database %s: %s\n", shown.c_str(),
                     e.what());
        return exit_database;
    }
    return exit_ok;
}

}  // namespace tarnpoll::watch
