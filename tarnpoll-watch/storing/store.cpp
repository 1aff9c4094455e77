// The recorder's writes: see store.h for the rules and schema.cpp for the
// tables. Every statement here is prepared once and runs on SQLite and
// PostgreSQL alike.
#include "storing/store.h"

#include <ctime>
#include <optional>
#include <unordered_set>

#include "storing/history.h"
#include "storing/rows.h"
#include "storing/schema.h"

namespace tarnpoll::watch {

namespace {

constexpr std::int64_t hour = 3600;
constexpr std::int64_t day = 86400;
// How often the retention runs at most.
constexpr std::int64_t retention_every = hour;
// Servers between two looks at abandon().
constexpr std::size_t abandon_check_every = 4096;

param optional_time(std::int64_t t) { return t == 0 ? param() : param(t); }

param bytes(std::string_view b) { return param::blob(b); }

}  // namespace

store::store(database& db, store_settings settings) : db_(db), settings_(settings) {}

void store::prepare_statements() {
    st_.insert_cycle = db_.prepare(
        "INSERT INTO cycles (id, time, late_ms, duration_ms, games, games_ok, result, error) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)");
    st_.insert_total = db_.prepare(
        "INSERT INTO totals (game_id, time, cycle_id, master_id, outcome, servers, players, slots, "
        "error, bytes, duration_ms) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)");
    st_.update_game_listed = db_.prepare(
        "UPDATE games SET last_listed = $2, first_listed = COALESCE(first_listed, $2) "
        "WHERE id = $1");
    // Sums and counts add up; a minimum or maximum of NULL (a period of
    // outages only) takes the other side.
    st_.upsert_rollup = db_.prepare(
        "INSERT INTO rollups (game_id, span, start, cycles, missing, servers_sum, servers_min, "
        "servers_max, players_sum, players_min, players_max) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) "
        "ON CONFLICT (game_id, span, start) DO UPDATE SET "
        "cycles = rollups.cycles + excluded.cycles, "
        "missing = rollups.missing + excluded.missing, "
        "servers_sum = rollups.servers_sum + excluded.servers_sum, "
        "servers_min = CASE WHEN rollups.servers_min IS NULL OR excluded.servers_min < "
        "rollups.servers_min THEN excluded.servers_min ELSE rollups.servers_min END, "
        "servers_max = CASE WHEN rollups.servers_max IS NULL OR excluded.servers_max > "
        "rollups.servers_max THEN excluded.servers_max ELSE rollups.servers_max END, "
        "players_sum = rollups.players_sum + excluded.players_sum, "
        "players_min = CASE WHEN rollups.players_min IS NULL OR excluded.players_min < "
        "rollups.players_min THEN excluded.players_min ELSE rollups.players_min END, "
        "players_max = CASE WHEN rollups.players_max IS NULL OR excluded.players_max > "
        "rollups.players_max THEN excluded.players_max ELSE rollups.players_max END");
    st_.insert_server = db_.prepare(
        "INSERT INTO servers (id, game_id, ip, port, first_seen, last_seen, missed, gone, "
        "state_id) VALUES ($1, $2, $3, $4, $5, NULL, 0, 0, $6)");
    st_.update_server = db_.prepare(
        "UPDATE servers SET last_seen = $2, missed = $3, gone = $4, state_id = $5 WHERE id = $1");
    st_.insert_state = db_.prepare(
        "INSERT INTO server_states (id, server_id, since, until, hostport, numplayers, "
        "maxplayers, spectators, password, gamename, hostname, mapname, gamemode, gamemod, "
        "gametype) VALUES ($1, $2, $3, NULL, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14)");
    st_.close_state = db_.prepare("UPDATE server_states SET until = $2 WHERE id = $1");
    st_.master_ok = db_.prepare("UPDATE masters SET last_ok = $2 WHERE id = $1");
    st_.master_failed =
        db_.prepare("UPDATE masters SET last_failed = $2, last_error = $3 WHERE id = $1");
    st_.open_outage = db_.prepare(
        "INSERT INTO outages (id, master_id, started, ended, failures, game, error, last_error) "
        "VALUES ($1, $2, $3, NULL, 1, $4, $5, $5)");
    st_.outage_again =
        db_.prepare("UPDATE outages SET failures = failures + 1, last_error = $2 WHERE id = $1");
    st_.end_outage = db_.prepare("UPDATE outages SET ended = $2 WHERE id = $1");
    st_.insert_master_list = db_.prepare(
        "INSERT INTO master_lists (game_id, time, master_id, outcome, servers, error, duration_ms) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7)");
    st_.insert_outbox = db_.prepare(
        "INSERT INTO outbox_events (id, cycle_id, time, event, game, ip, port, hostport, "
        "numplayers, maxplayers, spectators, password, gamename, hostname, mapname, gamemode, "
        "gamemod, gametype, field, old_value, new_value, threshold, last_seen, master, error, "
        "down_since, failures, servers, expected) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, "
        "$10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21, $22, $23, $24, $25, $26, "
        "$27, $28, $29)");
}

std::int64_t store::next_id(const char* table) {
    std::int64_t id = 0;
    db_.query(db_.prepare(std::string("SELECT COALESCE(MAX(id), 0) + 1 FROM ") + table), {},
              [&](const row& r) { id = r.integer(0); });
    return id;
}

void store::prepare(const std::vector<std::string>& masters,
                    const std::vector<std::string>& games) {
    prepared_ = false;
    migrate(db_);
    prepare_statements();
    master_ids_.assign(masters.size(), 0);
    games_.clear();
    games_.resize(games.size());

    statement find_master = db_.prepare("SELECT id FROM masters WHERE address = $1");
    statement add_master =
        db_.prepare("INSERT INTO masters (id, address, first_used) VALUES ($1, $2, $3)");
    statement add_game = db_.prepare("INSERT INTO games (id, name) VALUES ($1, $2)");
    auto now = static_cast<std::int64_t>(std::time(nullptr));
    db_.begin();
    try {
        for (std::size_t m = 0; m < masters.size(); ++m) {
            db_.query(find_master, {masters[m]},
                      [&](const row& r) { master_ids_[m] = r.integer(0); });
            if (master_ids_[m] == 0) {
                master_ids_[m] = next_id("masters");
                db_.run(add_master, {master_ids_[m], masters[m], now});
            }
        }
        for (std::size_t g = 0; g < games.size(); ++g) {
            if (std::optional<game_row> known = find_game(db_, games[g])) {
                games_[g].id = known->id;
                games_[g].last_listed = known->last_listed.value_or(0);
            }
            if (games_[g].id == 0) {
                games_[g].id = next_id("games");
                db_.run(add_game, {games_[g].id, games[g]});
            }
        }
        db_.commit();
    } catch (...) {
        db_.rollback();
        throw;
    }

    for (game_memory& g : games_) {
        load_game(g);
        load_trust(g);
    }

    outages_.assign(masters.size(), open_outage{});
    db_.query(
        db_.prepare(std::string("SELECT ") + outage_columns + " FROM outages WHERE ended IS NULL"),
        {}, [&](const row& r) {
            const outage_row o = read_outage(r);
            for (std::size_t m = 0; m < masters.size(); ++m) {
                if (master_ids_[m] == o.master_id)
                    outages_[m] = {o.id, o.started, static_cast<int>(o.failures)};
            }
        });
    stamp_ = 0;
    prepared_ = true;
}

void store::load_game(game_memory& g) {
    g.servers.clear();
    statement s = db_.prepare(std::string("SELECT ") + server_columns + ", " + state_columns() +
                              " FROM servers s LEFT JOIN server_states st ON st.id = s.state_id "
                              "WHERE s.game_id = $1");
    db_.query(s, {g.id}, [&](const row& r) {
        const server_row stored = read_server(r);
        server_key key;
        if (!parse_ip(stored.ip, key.ip)) return;
        key.port = static_cast<std::uint16_t>(stored.port);
        known_server k;
        k.id = stored.id;
        k.last_seen = stored.last_seen.value_or(0);
        k.missed = static_cast<std::int32_t>(stored.missed);
        k.gone = stored.gone;
        k.state_id = stored.state.id;
        pack_state(view_of(stored.state), k.state);
        g.servers.emplace(key, std::move(k));
    });
}

void store::load_trust(game_memory& g) {
    g.trusted = -1;
    g.suspect_run = 0;
    std::int64_t since = 0;
    db_.query(db_.prepare("SELECT servers, time FROM totals WHERE game_id = $1 AND outcome = 'ok' "
                          "ORDER BY time DESC LIMIT 1"),
              {g.id}, [&](const row& r) {
                  g.trusted = r.integer(0);
                  since = r.integer(1);
              });
    if (g.trusted < 0) return;
    db_.query(db_.prepare("SELECT COUNT(*) FROM totals WHERE game_id = $1 AND outcome = 'suspect' "
                          "AND time > $2"),
              {g.id, since}, [&](const row& r) { g.suspect_run = static_cast<int>(r.integer(0)); });
}

void store::plan_game(game_memory& g, const game_result& r, bool complete, std::int64_t time,
                      game_plan& plan, std::vector<event>& events,
                      const std::function<bool()>& abandon) {
    // The first list of a game in this database is where recording
    // starts, not a wave of appearances.
    const bool first_list = g.last_listed == 0 && g.servers.empty();
    event base;
    base.time = time;
    base.game = r.game;
    std::unordered_set<server_key, server_key_hash> added;  // new ones of this list
    std::string packed;
    std::size_t n = 0;
    for (const listed_server& s : r.reply.servers) {
        if (++n % abandon_check_every == 0 && abandon()) throw cycle_abandoned();
        packed.clear();
        pack_state(s.state, packed);
        auto it = g.servers.find(s.key);
        if (it == g.servers.end()) {
            // A list may name a server twice; the first one counts.
            if (!added.insert(s.key).second) continue;
            plan_new_server(s, packed, first_list, base, plan, events);
        } else {
            plan_listed_server(it->second, s, packed, time, base, plan, events);
        }
    }
    if (!complete) return;
    plan.last_listed = time;
    plan_unlisted_servers(g, time, base, plan, events);
}

void store::plan_new_server(const listed_server& s, const std::string& packed, bool first_list,
                            event& base, game_plan& plan, std::vector<event>& events) {
    const int threshold = settings_.players_above;
    server_write w;
    w.key = s.key;
    w.insert_server = true;
    w.new_state = true;
    w.after.id = next_server_id_++;
    w.after.state_id = next_state_id_++;
    w.after.stamp = stamp_;
    w.after.state = packed;
    if (!first_list) {
        base.ip = ip_text(s.key.ip);
        base.port = s.key.port;
        events.push_back(server_event("server_appeared", base, s.state));
        if (threshold >= 0 && s.state.numplayers > threshold) {
            event e = server_event("players_above", base, s.state);
            e.threshold = threshold;
            events.push_back(std::move(e));
        }
    }
    plan.writes.push_back(std::move(w));
}

void store::plan_listed_server(known_server& k, const listed_server& s, const std::string& packed,
                               std::int64_t time, event& base, game_plan& plan,
                               std::vector<event>& events) {
    if (k.stamp == stamp_) return;
    k.stamp = stamp_;
    const bool changed = k.state != packed;
    if (!k.gone && !changed && k.missed == 0) return;  // the usual case: nothing to write

    server_write w;
    w.key = s.key;
    w.after = k;
    w.after.missed = 0;
    w.after.last_seen = 0;
    w.after.gone = false;
    base.ip = ip_text(s.key.ip);
    base.port = s.key.port;
    if (k.gone) {
        w.new_state = true;
        events.push_back(server_event("server_appeared", base, s.state));
    } else if (changed) {
        w.new_state = true;
        w.close_state = k.state_id;
        w.close_at = time;
        compare_states(base, unpack_state(k.state), s.state, settings_.players_above, events);
    }
    if (w.new_state) {
        w.after.state_id = next_state_id_++;
        w.after.state = packed;
    }
    plan.writes.push_back(std::move(w));
}

void store::plan_unlisted_servers(const game_memory& g, std::int64_t time, event& base,
                                  game_plan& plan, std::vector<event>& events) {
    for (const auto& [key, k] : g.servers) {
        if (k.gone || k.stamp == stamp_) continue;
        server_write w;
        w.key = key;
        w.after = k;
        ++w.after.missed;
        if (w.after.missed == 1) w.after.last_seen = g.last_listed != 0 ? g.last_listed : time;
        if (w.after.missed >= settings_.gone_after) {
            w.after.gone = true;
            w.close_state = k.state_id;
            w.close_at = w.after.last_seen;
            base.ip = ip_text(key.ip);
            base.port = key.port;
            event e = server_event("server_vanished", base, unpack_state(k.state));
            e.last_seen = w.after.last_seen;
            events.push_back(std::move(e));
        }
        plan.writes.push_back(std::move(w));
    }
}

void store::write_plan(const game_memory& g, const game_plan& plan, std::int64_t time,
                       const std::function<bool()>& abandon) {
    std::size_t n = 0;
    for (const server_write& w : plan.writes) {
        if (++n % abandon_check_every == 0 && abandon()) throw cycle_abandoned();
        if (w.close_state != 0) db_.run(st_.close_state, {w.close_state, w.close_at});
        if (w.insert_server) {
            db_.run(st_.insert_server,
                    {w.after.id, g.id, ip_text(w.key.ip), w.key.port, time, w.after.state_id});
        }
        if (w.new_state) {
            server_view v = unpack_state(w.after.state);
            db_.run(st_.insert_state,
                    {w.after.state_id, w.after.id, time, v.hostport, v.numplayers, v.maxplayers,
                     v.spectators, v.password, bytes(v.gamename), bytes(v.hostname),
                     bytes(v.mapname), bytes(v.gamemode), bytes(v.gamemod), bytes(v.gametype)});
        }
        if (!w.insert_server) {
            db_.run(st_.update_server, {w.after.id, optional_time(w.after.last_seen),
                                        w.after.missed, w.after.gone ? 1 : 0, w.after.state_id});
        }
    }
}

std::vector<event> store::write_cycle(const cycle_result& cycle,
                                      const std::vector<std::string>& masters,
                                      const std::function<bool()>& abandon) {
    if (!prepared_) throw database_error("the store is not prepared");
    if (cycle.games.size() != games_.size()) throw database_error("the cycle's games differ");
    std::vector<event> events;
    std::vector<game_plan> plans(cycle.games.size());
    std::vector<open_outage> outages_after = outages_;
    ++stamp_;

    db_.begin();
    try {
        next_server_id_ = next_id("servers");
        next_state_id_ = next_id("server_states");
        std::int64_t cycle_id = next_id("cycles");
        std::int64_t next_outage = next_id("outages");
        write_cycle_row(cycle, cycle_id);
        for (std::size_t i = 0; i < cycle.games.size(); ++i)
            write_game(cycle.games[i], games_[i], cycle, masters, cycle_id, plans[i], events,
                       abandon);
        for (const master_attempt& a : cycle.attempts)
            write_attempt(a, cycle, masters, next_outage, outages_after, events);
        write_outbox(events, cycle_id, abandon);
        if (abandon()) throw cycle_abandoned();
        db_.commit();
    } catch (...) {
        db_.rollback();
        throw;
    }

    // Committed: the memory takes the cycle.
    for (std::size_t i = 0; i < plans.size(); ++i) {
        game_memory& g = games_[i];
        for (server_write& w : plans[i].writes) g.servers[w.key] = std::move(w.after);
        if (plans[i].last_listed != 0) g.last_listed = plans[i].last_listed;
        g.trusted = plans[i].trusted;
        g.suspect_run = plans[i].suspect_run;
    }
    outages_ = std::move(outages_after);
    return events;
}

void store::write_cycle_row(const cycle_result& cycle, std::int64_t cycle_id) {
    int games_ok = 0;
    std::string first_error;
    for (const game_result& r : cycle.games) {
        if (r.reply.answered && r.reply.end == list_end::complete) {
            ++games_ok;
        } else if (first_error.empty()) {
            first_error = r.game + ": " + r.reply.error;
        }
    }
    const int games_total = static_cast<int>(cycle.games.size());
    const char* result = games_ok == games_total ? "ok" : games_ok == 0 ? "failed" : "partial";
    db_.run(st_.insert_cycle,
            {cycle_id, cycle.time, cycle.late_ms, cycle.duration_ms, games_total, games_ok, result,
             first_error.empty() ? param() : param(first_error)});
}

namespace {

// The outcome of an answered list in the totals.
const char* outcome_of(list_end end) {
    switch (end) {
        case list_end::complete: return "ok";
        case list_end::truncated: return "truncated";
        case list_end::malformed: return "malformed";
        case list_end::partial: return "partial";
    }
    return "malformed";
}

}  // namespace

bool store::suspect_list(const game_memory& g, const game_result& r, const cycle_result& cycle,
                         const std::vector<std::string>& masters, game_plan& plan,
                         std::vector<event>& events) {
    const auto servers = static_cast<std::int64_t>(r.reply.servers.size());
    plan.trusted = servers;
    plan.suspect_run = 0;
    const int share = settings_.suspect_share_percent;
    // servers < trusted * share / 100, in integers.
    if (share <= 0 || g.trusted <= 0 || servers * 100 >= g.trusted * share) return false;
    if (g.suspect_run + 1 >= settings_.suspect_cycles) return false;  // it has lasted: trusted
    plan.trusted = g.trusted;
    plan.suspect_run = g.suspect_run + 1;
    if (g.suspect_run == 0) {
        event e;
        e.type = "list_suspect";
        e.time = cycle.time;
        e.game = r.game;
        e.servers = servers;
        e.expected = g.trusted;
        if (r.master >= 0) {
            e.master = masters.at(r.master);
            for (const master_attempt& a : cycle.attempts) {
                if (a.master != r.master) continue;
                e.ip = a.ip;
                e.port = a.port;
            }
        }
        events.push_back(std::move(e));
    }
    return true;
}

void store::write_game(const game_result& r, game_memory& g, const cycle_result& cycle,
                       const std::vector<std::string>& masters, std::int64_t cycle_id,
                       game_plan& plan, std::vector<event>& events,
                       const std::function<bool()>& abandon) {
    const std::int64_t time = cycle.time;
    const game_reply& reply = r.reply;
    param master = r.master >= 0 ? param(master_ids_.at(r.master)) : param();
    std::int64_t servers = 0, players = 0, slots = 0;
    for (const listed_server& s : reply.servers) {
        ++servers;
        players += s.state.numplayers;
        slots += s.state.maxplayers;
    }
    plan.trusted = g.trusted;
    plan.suspect_run = g.suspect_run;
    bool complete = reply.answered && reply.end == list_end::complete;
    const bool suspect = complete && suspect_list(g, r, cycle, masters, plan, events);
    complete = complete && !suspect;
    if (!reply.answered) {
        db_.run(st_.insert_total, {g.id, time, cycle_id, master, "error", nullptr, nullptr, nullptr,
                                   reply.error, reply.bytes, r.duration_ms});
    } else {
        std::string outcome = suspect ? "suspect" : outcome_of(reply.end);
        std::string error;
        if (suspect) {
            error = std::to_string(servers) + " servers, the last trusted list had " +
                    std::to_string(g.trusted);
        } else if (reply.end == list_end::truncated) {
            error = "the list ended after " + std::to_string(servers) + " of " +
                    std::to_string(reply.announced) + " servers";
        } else if (reply.end == list_end::malformed) {
            error = "a malformed record after " + std::to_string(servers) + " of " +
                    std::to_string(reply.announced) + " servers";
        } else if (reply.end == list_end::partial) {
            error = reply.error;
        }
        db_.run(st_.insert_total,
                {g.id, time, cycle_id, master, outcome, servers, players, slots,
                 error.empty() ? param() : param(error), reply.bytes, r.duration_ms});
        plan_game(g, r, complete, time, plan, events, abandon);
        write_plan(g, plan, time, abandon);
        if (complete) db_.run(st_.update_game_listed, {g.id, time});
    }
    write_master_lists(r, g, time);
    for (std::int64_t span : {hour, day}) {
        if (complete) {
            db_.run(st_.upsert_rollup, {g.id, span, time - time % span, 1, 0, servers, servers,
                                        servers, players, players, players});
        } else {
            db_.run(st_.upsert_rollup, {g.id, span, time - time % span, 0, 1, 0, nullptr, nullptr,
                                        0, nullptr, nullptr});
        }
    }
}

void store::write_master_lists(const game_result& r, const game_memory& g, std::int64_t time) {
    for (const master_list& part : r.by_master) {
        const char* outcome = !part.asked      ? "resting"
                              : !part.answered ? "error"
                                               : outcome_of(part.end);
        db_.run(st_.insert_master_list,
                {g.id, time, master_ids_.at(part.master), outcome,
                 part.answered ? param(part.servers) : param(),
                 part.error.empty() ? param() : param(part.error), part.duration_ms});
    }
}

void store::write_outbox(std::vector<event>& events, std::int64_t cycle_id,
                         const std::function<bool()>& abandon) {
    if (events.empty()) return;
    std::int64_t id = next_id("outbox_events");
    std::size_t n = 0;
    for (event& e : events) {
        if (++n % abandon_check_every == 0 && abandon()) throw cycle_abandoned();
        e.id = id++;
        const bool with_state = !e.state.empty();
        const server_view v = with_state ? unpack_state(e.state) : server_view{};
        auto number = [&](std::int64_t x) { return with_state ? param(x) : param(); };
        auto text = [&](std::string_view x) { return with_state ? bytes(x) : param(); };
        const param params[] = {
            e.id,
            cycle_id,
            e.time,
            e.type,
            e.game,
            e.ip,
            e.port,
            number(v.hostport),
            number(v.numplayers),
            number(v.maxplayers),
            number(v.spectators),
            number(v.password),
            text(v.gamename),
            text(v.hostname),
            text(v.mapname),
            text(v.gamemode),
            text(v.gamemod),
            text(v.gametype),
            e.field.empty() ? param() : param(e.field),
            e.field.empty() ? param() : bytes(e.old_value),
            e.field.empty() ? param() : bytes(e.new_value),
            e.threshold >= 0 ? param(e.threshold) : param(),
            optional_time(e.last_seen),
            e.master.empty() ? param() : param(e.master),
            e.error.empty() ? param() : param(e.error),
            optional_time(e.down_since),
            e.failures != 0 ? param(e.failures) : param(),
            e.servers >= 0 ? param(e.servers) : param(),
            e.expected >= 0 ? param(e.expected) : param(),
        };
        db_.run_with(st_.insert_outbox, params);
    }
}

void store::write_attempt(const master_attempt& a, const cycle_result& cycle,
                          const std::vector<std::string>& masters, std::int64_t& next_outage,
                          std::vector<open_outage>& outages_after, std::vector<event>& events) {
    const std::int64_t time = cycle.time;
    std::int64_t id = master_ids_.at(a.master);
    open_outage& o = outages_after.at(a.master);
    event e;
    e.time = time;
    e.game = a.game;
    e.ip = a.ip;
    e.port = a.port;
    e.master = masters.at(a.master);
    if (a.ok) {
        db_.run(st_.master_ok, {id, time});
        if (o.id != 0) {
            db_.run(st_.end_outage, {o.id, time});
            e.type = "master_up";
            e.game = cycle.games.empty() ? "" : cycle.games.front().game;
            e.down_since = o.started;
            e.failures = o.failures;
            events.push_back(std::move(e));
            o = open_outage{};
        }
    } else {
        db_.run(st_.master_failed, {id, time, a.error});
        if (o.id == 0) {
            o = {next_outage++, time, 1};
            db_.run(st_.open_outage, {o.id, id, time, a.game, a.error});
            e.type = "master_down";
            e.error = a.error;
            events.push_back(std::move(e));
        } else {
            ++o.failures;
            db_.run(st_.outage_again, {o.id, a.error});
        }
    }
}

void store::apply_retention(std::int64_t now) {
    if (!prepared_ || now - last_retention_ < retention_every) return;
    const std::int64_t raw_cutoff =
        settings_.keep_raw_days > 0 ? now - std::int64_t{settings_.keep_raw_days} * day : 0;
    const std::int64_t totals_cutoff =
        settings_.keep_totals_days > 0 ? now - std::int64_t{settings_.keep_totals_days} * day : 0;
    db_.begin();
    try {
        if (raw_cutoff != 0) {
            db_.run(db_.prepare("DELETE FROM server_states WHERE until IS NOT NULL AND until < $1"),
                    {raw_cutoff});
            db_.run(db_.prepare("DELETE FROM servers WHERE gone = 1 AND last_seen < $1 AND NOT "
                                "EXISTS (SELECT 1 FROM server_states st WHERE st.server_id = "
                                "servers.id)"),
                    {raw_cutoff});
        }
        if (totals_cutoff != 0) {
            std::vector<std::int64_t> game_ids;
            db_.query(db_.prepare("SELECT id FROM games"), {},
                      [&](const row& r) { game_ids.push_back(r.integer(0)); });
            statement totals = db_.prepare("DELETE FROM totals WHERE game_id = $1 AND time < $2");
            for (std::int64_t id : game_ids) db_.run(totals, {id, totals_cutoff});
            db_.run(db_.prepare("DELETE FROM cycles WHERE time < $1 AND NOT EXISTS (SELECT 1 FROM "
                                "totals t WHERE t.cycle_id = cycles.id)"),
                    {totals_cutoff});
            db_.run(db_.prepare("DELETE FROM outages WHERE ended IS NOT NULL AND ended < $1"),
                    {totals_cutoff});
            db_.run(db_.prepare("DELETE FROM master_lists WHERE time < $1"), {totals_cutoff});
        }
        // What every destination has taken; the newest event stays.
        db_.run(
            db_.prepare("DELETE FROM outbox_events WHERE id < (SELECT MAX(id) FROM outbox_events) "
                        "AND id <= COALESCE((SELECT MIN(delivered_id) FROM outbox_cursors WHERE "
                        "active = 1), (SELECT MAX(id) FROM outbox_events))"),
            {});
        db_.commit();
    } catch (...) {
        db_.rollback();
        throw;
    }
    last_retention_ = now;
    if (raw_cutoff == 0) return;
    for (game_memory& g : games_) {
        std::erase_if(g.servers, [&](const auto& entry) {
            return entry.second.gone && entry.second.last_seen < raw_cutoff;
        });
    }
}

std::int64_t store::last_cycle_time() {
    std::int64_t t = 0;
    db_.query(db_.prepare("SELECT COALESCE(MAX(time), 0) FROM cycles"), {},
              [&](const row& r) { t = r.integer(0); });
    return t;
}

std::size_t store::known_servers() const {
    std::size_t n = 0;
    for (const game_memory& g : games_) n += g.servers.size();
    return n;
}

}  // namespace tarnpoll::watch
