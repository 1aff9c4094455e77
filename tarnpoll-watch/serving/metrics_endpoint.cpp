// The metrics at /metrics, in Prometheus' text format (see api.h): per
// game its newest list, per master whether it answers, the newest cycle,
// the destinations of the events (destinations_metrics.cpp), the version,
// and the server's own counters (serve_counters.h).
#include <tarnpoll/tarnpoll.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/watch_platform.h"
#include "serving/endpoint_common.h"
#include "serving/endpoints.h"
#include "serving/serve_counters.h"

namespace tarnpoll::watch {

namespace {

// The HELP and TYPE lines of a metric.
void family(std::string& out, const char* name, const char* type, const char* help) {
    // In the text format the samples of a metric follow its TYPE line as one group, so callers
    // write this header once, then the samples of that name, and only then start another family.
    // The help text goes out as it is, so it must not hold a line break.
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// The totals are read once into newest and then walked once for each metric, because the format
// groups samples by metric and not by game.
void game_metrics(std::string& out, database& db) {
    std::vector<game_row> games = list_games(db);
    std::vector<std::pair<std::string, totals_row>> newest;
    for (const game_row& g : games) {
        // A game without totals is missing from newest and so gets no sample in the four families
        // made from it; the last family below walks games instead.
        if (std::optional<totals_row> t = newest_totals(db, g.id)) newest.emplace_back(g.name, *t);
    }
    // An outage has no numbers: the game's samples are left out (stale in
    // Prometheus), never reported as 0.
    auto per_game = [&](const char* name, const char* help,
                        std::optional<std::int64_t> totals_row::*field) {
        // The header is written even when no game has a value, so the metric stays declared while
        // its samples are absent.
        family(out, name, "gauge", help);
        for (const auto& [game, t] : newest) {
            // The member pointer picks which optional of the row to read. The test asks whether a
            // number is there, not whether it is nonzero, so a real count of 0 is still written.
            if (t.*field)
                out += std::string(name) + "{game=" + prometheus_label(game) + "} " +
                       std::to_string(*(t.*field)) + "\n";
        }
    };
    per_game("tarnpoll_watch_players", "Players of a game in its newest list.",
             &totals_row::players);
    per_game("tarnpoll_watch_servers", "Servers of a game in its newest list.",
             &totals_row::servers);
    per_game("tarnpoll_watch_slots", "Player slots of a game in its newest list.",
             &totals_row::slots);
    family(out, "tarnpoll_watch_game_listed", "gauge",
           "1 when a game's newest cycle got a complete list, 0 when not.");
    // Unlike the numbers above, a failed cycle is a fact worth a sample here: an outcome other
    // than "ok" is written as 0.
    for (const auto& [game, t] : newest) {
        out += "tarnpoll_watch_game_listed{game=" + prometheus_label(game) + "} " +
               (t.outcome == "ok" ? "1" : "0") + "\n";
    }
    family(out, "tarnpoll_watch_game_last_listed_timestamp_seconds", "gauge",
           "When a game last got a complete list.");
    for (const game_row& g : games) {
        // A game without such a time gets no sample; a 0 would read as a list from 1970.
        if (g.last_listed) {
            out += "tarnpoll_watch_game_last_listed_timestamp_seconds{game=" +
                   prometheus_label(g.name) + "} " + std::to_string(*g.last_listed) + "\n";
        }
    }
}

void master_metrics(std::string& out, database& db) {
    std::vector<master_row> masters = list_masters(db, 1);
    family(out, "tarnpoll_watch_master_up", "gauge",
           "1 when a master answered its last question, 0 while it is in an outage.");
    for (const master_row& m : masters) {
        // Only the front outage is looked at, so this relies on list_masters putting the newest
        // first. One without an end is still running; a master with no outage at all counts as up.
        bool down = !m.outages.empty() && !m.outages.front().ended;
        out += "tarnpoll_watch_master_up{master=" + prometheus_label(m.address) + "} " +
               (down ? "0" : "1") + "\n";
    }
    family(out, "tarnpoll_watch_master_last_ok_timestamp_seconds", "gauge",
           "When a master last answered.");
    // A second walk over the same masters keeps this metric's samples together under their own
    // header.
    for (const master_row& m : masters) {
        if (m.last_ok) {
            out += "tarnpoll_watch_master_last_ok_timestamp_seconds{master=" +
                   prometheus_label(m.address) + "} " + std::to_string(*m.last_ok) + "\n";
        }
    }
}

void cycle_metrics(std::string& out, database& db, std::int64_t now) {
    std::optional<cycle_row> c = newest_cycle(db);
    // Without a cycle there is nothing to describe, so not even the headers are written.
    if (!c) return;
    family(out, "tarnpoll_watch_last_cycle_timestamp_seconds", "gauge",
           "When the newest cycle started.");
    out += "tarnpoll_watch_last_cycle_timestamp_seconds " + std::to_string(c->time) + "\n";
    family(out, "tarnpoll_watch_last_cycle_age_seconds", "gauge",
           "Seconds since the newest cycle started.");
    // A cycle stamped later than now, as after the clock was set back, gets age 0: a time of 1000
    // with now at 998 would otherwise give -2.
    out += "tarnpoll_watch_last_cycle_age_seconds " +
           std::to_string(std::max<std::int64_t>(0, now - c->time)) + "\n";
    family(out, "tarnpoll_watch_last_cycle_duration_seconds", "gauge",
           "How long the newest cycle's queries took.");
    // The cast comes before the division to keep the fraction: 1534 ms is 1.534 s, where whole
    // numbers would give 1.
    out += "tarnpoll_watch_last_cycle_duration_seconds " +
           json_out::decimal_text(static_cast<double>(c->duration_ms) / 1000) + "\n";
    family(out, "tarnpoll_watch_last_cycle_games", "gauge", "Games the newest cycle asked for.");
    out += "tarnpoll_watch_last_cycle_games " + std::to_string(c->games) + "\n";
    family(out, "tarnpoll_watch_last_cycle_games_complete", "gauge",
           "Games of the newest cycle with a complete list.");
    out += "tarnpoll_watch_last_cycle_games_complete " + std::to_string(c->games_ok) + "\n";
}

// The database's size and the room left beside it, and what each running
// recorder stored and lost since it started.
void storage_metrics(std::string& out, database& db, std::int64_t now) {
    family(out, "tarnpoll_watch_database_size_bytes", "gauge",
           "Bytes the database takes, SQLite's log included.");
    out += "tarnpoll_watch_database_size_bytes " + std::to_string(db.size_bytes()) + "\n";
    const std::string path = db.file_path();
    // Without a file path the log and free space families are left out; the size above is written
    // either way.
    if (!path.empty()) {
        family(out, "tarnpoll_watch_database_log_bytes", "gauge",
               "Bytes of SQLite's write-ahead log.");
        out += "tarnpoll_watch_database_log_bytes " + std::to_string(db.wal_bytes()) + "\n";
        // The folder keeps its slash: "/data/w.db" gives "/data/". For a bare "w.db" find_last_of
        // returns npos, npos + 1 wraps to 0 and the folder is empty, so the next line asks about
        // "." instead.
        std::string folder = path.substr(0, path.find_last_of('/') + 1);
        const long long free = free_disk_bytes(folder.empty() ? "." : folder);
        // A negative number means the room is not known, and the family is left out.
        if (free >= 0) {
            family(out, "tarnpoll_watch_database_free_bytes", "gauge",
                   "Bytes free on the file system of the SQLite database.");
            out += "tarnpoll_watch_database_free_bytes " + std::to_string(free) + "\n";
        }
    }
    // Read once for both counters, so that stored and lost cycles are told of the same recorders.
    std::vector<recorder_row> recorders = running_recorders(db, now);
    auto counter = [&](const char* name, const char* help, std::int64_t recorder_row::*field) {
        family(out, name, "counter", help);
        for (const recorder_row& r : recorders) {
            // The label joins process and host, such as "4711@alpha", so that recorders on
            // different hosts with the same pid stay separate series.
            out += std::string(name) +
                   "{recorder=" + prometheus_label(std::to_string(r.pid) + "@" + r.host) + "} " +
                   std::to_string(r.*field) + "\n";
        }
    };
    counter("tarnpoll_watch_recorder_cycles_stored_total",
            "Cycles a running recorder stored since it started.", &recorder_row::cycles_stored);
    counter("tarnpoll_watch_recorder_cycles_lost_total",
            "Cycles a running recorder could not store since it started.",
            &recorder_row::cycles_lost);
}

}  // namespace

// Collects the whole answer in one string, family by family. The cycle and storage parts share
// r.now, so they speak of the same moment.
api_response metrics_endpoint(database& db, const api_request& r) {
    request_params params(r, {});
    std::string out;
    game_metrics(out, db);
    master_metrics(out, db);
    cycle_metrics(out, db, r.now);
    destination_metrics(out, db);
    storage_metrics(out, db, r.now);
    family(out, "tarnpoll_watch_build_info", "gauge", "The version of tarnpoll-watch serving.");
    // The value is a constant 1; what matters is the version in the label, which a query can join
    // to other metrics.
    out += std::string("tarnpoll_watch_build_info{version=") +
           prometheus_label(tarnpoll_version()) + "} 1\n";
    // The counters are optional: without them the rest is still answered. Their text is appended
    // unchanged, so it has to bring its own headers.
    if (r.counters != nullptr) out += r.counters->text();
    return {200, "text/plain; version=0.0.4; charset=utf-8", std::move(out)};
}

}  // namespace tarnpoll::watch
