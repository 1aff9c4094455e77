// The read side of the database (see history.h). Each statement names the
// index it is written for; bench/serve-bench prints their query plans.
#include "storing/history.h"

#include <algorithm>
#include <limits>

#include "storing/schema.h"

namespace tarnpoll::watch {

namespace {

constexpr std::int64_t hour = 3600;
constexpr std::int64_t day = 86400;

}  // namespace

std::vector<game_row> list_games(database& db) {
    std::vector<game_row> out;
    db.query(db.prepare(std::string("SELECT ") + game_columns + " FROM games ORDER BY name"), {},
             [&](const row& r) { out.push_back(read_game(r)); });
    return out;
}

std::optional<game_row> find_game(database& db, std::string_view name) {
    std::optional<game_row> out;
    // games_name: the UNIQUE index of the name.
    db.query(db.prepare(std::string("SELECT ") + game_columns + " FROM games WHERE name = $1"),
             {name}, [&](const row& r) { out = read_game(r); });
    return out;
}

std::optional<totals_row> newest_totals(database& db, std::int64_t game_id) {
    std::optional<totals_row> out;
    // The primary key (game_id, time), read backwards.
    db.query(db.prepare(std::string("SELECT ") + totals_columns +
                        " FROM totals WHERE game_id = $1 ORDER BY time DESC LIMIT 1"),
             {game_id}, [&](const row& r) { out = read_totals(r); });
    return out;
}

std::optional<totals_row> totals_at(database& db, std::int64_t game_id, std::int64_t time) {
    std::optional<totals_row> out;
    db.query(db.prepare(std::string("SELECT ") + totals_columns +
                        " FROM totals WHERE game_id = $1 AND time = $2"),
             {game_id, time}, [&](const row& r) { out = read_totals(r); });
    return out;
}

std::int64_t recording_interval(database& db, std::int64_t game_id) {
    std::vector<std::int64_t> times;
    db.query(db.prepare("SELECT time FROM totals WHERE game_id = $1 ORDER BY time DESC LIMIT 2"),
             {game_id}, [&](const row& r) { times.push_back(r.integer(0)); });
    return times.size() == 2 ? times[0] - times[1] : 0;
}

series_source source_for_step(std::int64_t step) {
    if (step % day == 0) return series_source::daily;
    if (step % hour == 0) return series_source::hourly;
    return series_source::totals;
}

game_series game_history(database& db, std::int64_t game_id, std::int64_t from, std::int64_t to,
                         std::int64_t step) {
    game_series s;
    s.from = from;
    s.to = to;
    s.step = step;
    s.source = source_for_step(step);
    const auto buckets = static_cast<std::size_t>((to - from) / step);
    s.time.resize(buckets);
    for (std::size_t i = 0; i < buckets; ++i)
        s.time[i] = from + static_cast<std::int64_t>(i) * step;
    std::vector<std::int64_t> servers_sum(buckets, 0), players_sum(buckets, 0);
    s.players_max.assign(buckets, std::nullopt);
    s.complete.assign(buckets, 0);
    s.missing.assign(buckets, 0);

    auto add = [&](std::int64_t at, std::int64_t complete, std::int64_t missing,
                   std::int64_t servers, std::int64_t players, std::optional<std::int64_t> most) {
        if (at < from || at >= to) return;
        auto i = static_cast<std::size_t>((at - from) / step);
        s.complete[i] += complete;
        s.missing[i] += missing;
        servers_sum[i] += servers;
        players_sum[i] += players;
        if (most && (!s.players_max[i] || *most > *s.players_max[i])) s.players_max[i] = most;
    };

    if (s.source == series_source::totals) {
        // The primary key (game_id, time): one range of one game's rows.
        // Only complete lists count: a truncated one would show a dip
        // that did not happen, an outage has no numbers at all.
        statement st = db.prepare(
            "SELECT time, outcome, servers, players FROM totals "
            "WHERE game_id = $1 AND time >= $2 AND time < $3 ORDER BY time");
        db.query(st, {game_id, from, to}, [&](const row& r) {
            bool ok = r.bytes(1) == "ok" && !r.is_null(2) && !r.is_null(3);
            if (ok) {
                add(r.integer(0), 1, 0, r.integer(2), r.integer(3), r.integer(3));
            } else {
                add(r.integer(0), 0, 1, 0, 0, std::nullopt);
            }
        });
    } else {
        // The primary key (game_id, span, start).
        const std::int64_t span = s.source == series_source::daily ? day : hour;
        statement st = db.prepare(
            "SELECT start, cycles, missing, servers_sum, players_sum, players_max FROM rollups "
            "WHERE game_id = $1 AND span = $2 AND start >= $3 AND start < $4 ORDER BY start");
        db.query(st, {game_id, span, from, to}, [&](const row& r) {
            std::optional<std::int64_t> most;
            if (!r.is_null(5)) most = r.integer(5);
            add(r.integer(0), r.integer(1), r.integer(2), r.integer(3), r.integer(4), most);
        });
    }

    s.servers.assign(buckets, std::nullopt);
    s.players.assign(buckets, std::nullopt);
    for (std::size_t i = 0; i < buckets; ++i) {
        if (s.complete[i] == 0) continue;
        auto n = static_cast<double>(s.complete[i]);
        s.servers[i] = static_cast<double>(servers_sum[i]) / n;
        s.players[i] = static_cast<double>(players_sum[i]) / n;
    }
    return s;
}

std::vector<std::optional<double>> hourly_players(database& db, std::int64_t game_id,
                                                  std::int64_t from, std::int64_t to) {
    game_series s = game_history(db, game_id, from, to, hour);
    return s.players;
}

std::vector<server_row> current_servers(database& db, std::int64_t game_id,
                                        const stored_filter& filter, unsigned texts) {
    // servers (game_id, ip, port): the UNIQUE index, one game's range; the
    // state by its key. Only the names, maps, types and mods asked for.
    std::string sql = std::string("SELECT ") + server_columns + ", " +
                      state_columns(texts & (host_text | map_text | type_text | mod_text)) +
                      " FROM servers s JOIN current_states st ON st.id = s.id "
                      "WHERE s.game_id = $1 AND s.last_seen IS NULL AND s.gone = 0 AND " +
                      conditions_sql(db.kind(), 2);
    filter_params p = filter_values(filter);
    const param* v = p.values;
    std::vector<server_row> out;
    db.query(db.prepare(sql), {game_id, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]},
             [&](const row& r) { out.push_back(read_server(r)); });
    return out;
}

std::optional<state_row> state_by_id(database& db, std::int64_t id) {
    std::optional<state_row> out;
    db.query(db.prepare("SELECT " + state_columns() + " FROM current_states st WHERE st.id = $1"),
             {id}, [&](const row& r) { out = read_state(r, 0); });
    return out;
}

std::int64_t current_server_count(database& db, std::int64_t game_id) {
    std::int64_t n = 0;
    db.query(db.prepare("SELECT COUNT(*) FROM servers s WHERE s.game_id = $1 AND "
                        "s.last_seen IS NULL AND s.gone = 0"),
             {game_id}, [&](const row& r) { n = r.integer(0); });
    return n;
}

std::optional<server_row> find_server(database& db, std::int64_t game_id, std::string_view ip,
                                      std::int64_t port) {
    std::optional<server_row> out;
    std::string sql = std::string("SELECT ") + server_columns + ", " + state_columns() +
                      " FROM servers s JOIN current_states st ON st.id = s.id "
                      "WHERE s.game_id = $1 AND s.ip = $2 AND s.port = $3";
    db.query(db.prepare(sql), {game_id, ip, port}, [&](const row& r) { out = read_server(r); });
    return out;
}

namespace {

// A server's states newest first, the one that holds (if it has not gone)
// then those that ended, for as long as take wants more and they end after
// from. SQLite follows the chain from the server's newest history row
// back (each row names the one before it, and has a smaller id);
// PostgreSQL reads them through the index of server_id, the days that end
// before from left out.
template <class Take>
void states_newest_first(database& db, std::int64_t server_id, std::int64_t from, std::size_t most,
                         Take&& take) {
    bool more = true;
    db.query(db.prepare("SELECT " + state_columns() +
                        " FROM current_states st WHERE st.id = $1 AND st.until IS NULL"),
             {server_id}, [&](const row& r) { more = take(read_state(r, 0)); });
    if (!more) return;
    if (db.kind() == database::dialect::postgresql) {
        db.query(db.prepare("SELECT " + state_columns() +
                            " FROM history_states st WHERE st.server_id = $1 AND st.until > $2 "
                            "ORDER BY st.until DESC LIMIT $3"),
                 {server_id, from, static_cast<std::int64_t>(most) + 1}, [&](const row& r) {
                     if (more) more = take(read_state(r, 0));
                 });
        return;
    }
    std::int64_t next = 0;
    db.query(db.prepare("SELECT history_head FROM servers WHERE id = $1"), {server_id},
             [&](const row& r) { next = r.is_null(0) ? 0 : r.integer(0); });
    statement step = db.prepare("SELECT " + state_columns() +
                                ", st.prev FROM history_states st WHERE st.id = $1");
    while (next > 0 && more) {
        const std::int64_t at = next;
        next = 0;
        db.query(step, {at}, [&](const row& r) {
            state_row s = read_state(r, 0);
            if (s.until && *s.until <= from) return;
            more = take(s);
            const std::int64_t prev = r.is_null(14) ? 0 : r.integer(14);
            if (prev < at) next = prev;
        });
    }
}

}  // namespace

std::vector<state_row> server_states(database& db, std::int64_t server_id, std::int64_t from,
                                     std::int64_t to, std::size_t limit, bool* more) {
    // The states that began before to and ended after from, newest first,
    // until one ended before from.
    std::vector<state_row> out;
    *more = false;
    states_newest_first(db, server_id, from, limit + 1, [&](const state_row& s) {
        if (s.since >= to) return true;
        if (out.size() < limit) {
            out.push_back(s);
            return true;
        }
        *more = true;
        return false;
    });
    std::reverse(out.begin(), out.end());
    return out;
}

std::vector<state_row> newest_states(database& db, std::int64_t server_id, std::size_t limit) {
    std::vector<state_row> out;
    if (limit == 0) return out;
    states_newest_first(db, server_id, std::numeric_limits<std::int64_t>::min(), limit,
                        [&](const state_row& s) {
                            out.push_back(s);
                            return out.size() < limit;
                        });
    return out;
}

std::vector<master_row> list_masters(database& db, std::size_t outages_each) {
    std::vector<master_row> out;
    db.query(db.prepare(std::string("SELECT ") + master_columns + " FROM masters ORDER BY id"), {},
             [&](const row& r) { out.push_back(read_master(r)); });
    if (outages_each == 0) return out;
    // outages_master (master_id, started), read backwards.
    statement st = db.prepare(std::string("SELECT ") + outage_columns +
                              " FROM outages WHERE master_id = $1 ORDER BY started DESC LIMIT $2");
    for (master_row& m : out) {
        db.query(st, {m.id, static_cast<std::int64_t>(outages_each)},
                 [&](const row& r) { m.outages.push_back(read_outage(r)); });
    }
    return out;
}

std::optional<cycle_row> newest_cycle(database& db) {
    std::optional<cycle_row> out;
    // cycles_time, read backwards.
    db.query(db.prepare(std::string("SELECT ") + cycle_columns +
                        " FROM cycles ORDER BY time DESC LIMIT 1"),
             {}, [&](const row& r) { out = read_cycle(r); });
    return out;
}

std::vector<recorder_row> running_recorders(database& db, std::int64_t now) {
    std::vector<recorder_row> out;
    db.query(db.prepare(std::string("SELECT ") + recorder_columns +
                        " FROM recorders WHERE ended IS NULL AND lease_until >= $1 ORDER BY id"),
             {now}, [&](const row& r) { out.push_back(read_recorder(r)); });
    return out;
}

std::vector<cycle_row> cycles_after(database& db, std::int64_t time, std::size_t limit) {
    std::vector<cycle_row> out;
    // cycles_time: the range after time.
    db.query(db.prepare(std::string("SELECT ") + cycle_columns +
                        " FROM cycles WHERE time > $1 ORDER BY time LIMIT $2"),
             {time, static_cast<std::int64_t>(limit)},
             [&](const row& r) { out.push_back(read_cycle(r)); });
    return out;
}

std::vector<std::int64_t> newest_cycle_times(database& db, std::size_t limit) {
    std::vector<std::int64_t> out;
    db.query(db.prepare("SELECT time FROM cycles ORDER BY time DESC LIMIT $1"),
             {static_cast<std::int64_t>(limit)},
             [&](const row& r) { out.push_back(r.integer(0)); });
    return out;
}

int stored_schema_version(database& db) {
    // Asked without touching a table that may not be there: a database the
    // recorder never wrote has none of them.
    if (!has_schema(db)) return 0;
    int version = 0;
    db.query(db.prepare("SELECT COALESCE(MAX(version), 0) FROM schema_migrations"), {},
             [&](const row& r) { version = static_cast<int>(r.integer(0)); });
    return version;
}

}  // namespace tarnpoll::watch
