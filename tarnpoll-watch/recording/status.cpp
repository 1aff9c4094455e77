// `status` (see status.h).
#include "recording/status.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "model/events.h"
#include "platform/watch_platform.h"
#include "settings/exit_status.h"
#include "storing/database.h"
#include "storing/history.h"
#include "storing/outbox.h"
#include "storing/schema.h"

namespace tarnpoll::watch {

namespace {

std::int64_t one(database& db, const std::string& sql) {
    std::int64_t v = 0;
    db.query(db.prepare(sql), {}, [&](const row& r) { v = r.integer(0); });
    return v;
}

void print_games(database& db) {
    std::string games_line;
    std::int64_t game_count = 0;
    db.query(db.prepare("SELECT g.name, (SELECT COUNT(*) FROM servers s WHERE s.game_id = "
                        "g.id AND s.gone = 0) FROM games g ORDER BY g.name"),
             {}, [&](const row& r) {
                 ++game_count;
                 if (!games_line.empty()) games_line += ", ";
                 games_line += std::string(r.bytes(0)) + " (" + std::to_string(r.integer(1)) + ")";
             });
    std::printf("games        %lld: %s\n", static_cast<long long>(game_count), games_line.c_str());
    const std::int64_t present = one(db, "SELECT COUNT(*) FROM servers WHERE gone = 0");
    std::printf("servers      %lld present, %lld known, %lld states\n",
                static_cast<long long>(present),
                static_cast<long long>(one(db, "SELECT COUNT(*) FROM servers")),
                static_cast<long long>(present + one(db, "SELECT COUNT(*) FROM state_history")));
}

// The database's size with its log, and the room left beside an SQLite
// file.
void print_database(database& db, const std::string& shown, int version) {
    const bool sqlite = db.kind() == database::dialect::sqlite;
    const double size = static_cast<double>(db.size_bytes()) / 1e6;
    std::string room;
    if (sqlite) {
        char text[80];
        std::snprintf(text, sizeof text, " with its log of %.1f MB",
                      static_cast<double>(db.wal_bytes()) / 1e6);
        room = text;
        const std::string path = db.file_path();
        const std::string folder =
            path.empty() ? "." : std::filesystem::path(path).parent_path().string();
        const long long free = free_disk_bytes(folder.empty() ? "." : folder);
        if (free >= 0) {
            std::snprintf(text, sizeof text, ", %.1f GB free", static_cast<double>(free) / 1e9);
            room += text;
        }
    }
    std::printf("database     %s (%s, schema %d, %.1f MB%s)\n", shown.c_str(),
                sqlite ? "SQLite" : "PostgreSQL", version, size, room.c_str());
}

// The recorders that run (registered, their lease not over), with the
// cycles each stored and lost since it started.
void print_recorders(database& db) {
    bool first = true;
    for (const recorder_row& r :
         running_recorders(db, static_cast<std::int64_t>(std::time(nullptr)))) {
        std::string why;
        if (r.cycles_lost > 0 && !r.last_lost.empty()) why = " (the newest: " + r.last_lost + ")";
        std::printf("%s pid %lld on %s, %s since %s: cycles %lld stored, %lld lost%s\n",
                    first ? "recorders   " : "            ", static_cast<long long>(r.pid),
                    r.host.c_str(), r.games.c_str(), iso_time(r.started).c_str(),
                    static_cast<long long>(r.cycles_stored), static_cast<long long>(r.cycles_lost),
                    why.c_str());
        first = false;
    }
    if (first) std::printf("recorders    none running\n");
}

void print_cycles(database& db) {
    std::int64_t cycles = one(db, "SELECT COUNT(*) FROM cycles");
    if (cycles == 0) {
        std::printf("cycles       none yet\n");
        return;
    }
    std::printf("cycles       %lld, from %s to %s\n", static_cast<long long>(cycles),
                iso_time(one(db, "SELECT MIN(time) FROM cycles")).c_str(),
                iso_time(one(db, "SELECT MAX(time) FROM cycles")).c_str());
    std::optional<cycle_row> c = newest_cycle(db);
    if (!c) return;
    std::printf("last cycle   %s: %s, %lld of %lld games complete, %.2f s%s%s\n",
                iso_time(c->time).c_str(), c->result.c_str(), static_cast<long long>(c->games_ok),
                static_cast<long long>(c->games), static_cast<double>(c->duration_ms) / 1000,
                c->error.empty() ? "" : "; ", c->error.c_str());
}

// Each master, and its outage while it is in one (its newest outage, not
// ended yet).
void print_masters(database& db) {
    bool first = true;
    for (const master_row& m : list_masters(db, 1)) {
        std::string state;
        if (!m.outages.empty() && !m.outages.front().ended) {
            const outage_row& o = m.outages.front();
            state = "down since " + iso_time(o.started) + " (" + std::to_string(o.failures) +
                    (o.failures == 1 ? " failure): " : " failures): ") + o.last_error;
        } else if (m.last_ok) {
            state = "up, last answer " + iso_time(*m.last_ok);
        } else {
            state = "not asked yet";
        }
        std::printf("%s %s %s\n", first ? "masters     " : "            ", m.address.c_str(),
                    state.c_str());
        first = false;
    }
}

// Each destination of the events the recorder's settings name: how far
// behind, what it delivered, dropped and gave up, and its state.
void print_destinations(database& db) {
    if (stored_schema_version(db) < 2) return;
    const std::int64_t newest = outbox_newest_id(db);
    bool first = true;
    for (const cursor_row& c : list_cursors(db)) {
        if (!c.active) continue;
        std::string state = c.state == "ok"        ? "delivering"
                            : c.state == "failing" ? "failing"
                                                   : "disabled";
        if (c.state != "ok" && c.since) state += " since " + iso_time(*c.since);
        if (c.state != "ok" && !c.last_error.empty()) state += ": " + c.last_error;
        std::printf(
            "%s %s (%s): %lld pending, %lld delivered, %lld dropped, %lld failed, "
            "%lld timed out; %s\n",
            first ? "destinations" : "            ", c.destination.c_str(), c.kind.c_str(),
            static_cast<long long>(std::max<std::int64_t>(0, newest - c.delivered_id)),
            static_cast<long long>(c.delivered), static_cast<long long>(c.dropped),
            static_cast<long long>(c.failed), static_cast<long long>(c.timeouts), state.c_str());
        first = false;
    }
}

}  // namespace

int run_status(const watch_settings& settings) {
    const std::string shown = redacted_target(settings.db);
    try {
        database_options options;
        options.read_only = true;
        std::unique_ptr<database> db = open_database(settings.db, options);
        int version =
            static_cast<int>(one(*db, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations"));
        if (version != schema_version_known()) {
            throw database_error("it has schema " + std::to_string(version) + ", this program " +
                                 std::to_string(schema_version_known()) +
                                 (version < schema_version_known()
                                      ? " (the recorder upgrades it when it starts)"
                                      : ""));
        }
        print_database(*db, shown, version);
        print_recorders(*db);
        print_games(*db);
        print_cycles(*db);
        print_masters(*db);
        print_destinations(*db);
    } catch (const database_error& e) {
        std::fprintf(stderr, "tarnpoll-watch: cannot read the database %s: %s\n", shown.c_str(),
                     e.what());
        return exit_database;
    }
    return exit_ok;
}

}  // namespace tarnpoll::watch
