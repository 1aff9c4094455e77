// The recorder's writes: see store.h for the rules and schema.cpp for the
// tables. The statements are the same on SQLite and PostgreSQL but for the
// bulk of a cycle: new servers and ended states go in through
// database::copy_rows (PostgreSQL's COPY), and on PostgreSQL the servers
// that changed are updated by one statement from a temporary table, new
// texts and profiles given their ids by one statement each, where SQLite,
// in the same process, runs a prepared statement a row.
#include "storing/store.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <tuple>

#include "storing/history.h"
#include "storing/rollups.h"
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
// The advisory lock under which PostgreSQL registrations and claims are
// read and written (one recorder at a time).
constexpr std::int64_t claims_lock = 4242424243;
// ... under which texts and profiles are added, and new ids drawn.
constexpr std::int64_t texts_lock = 4242424244;
constexpr std::int64_t ids_lock = 4242424245;
// ... held from the drawing of a cycle's outbox ids to its commit.
constexpr std::int64_t outbox_lock = 4242424246;

param optional_time(std::int64_t t) { return t == 0 ? param() : param(t); }

param bytes(std::string_view b) { return param::blob(b); }

std::int64_t wall_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::uint64_t key_hash(const server_key& k) { return server_key_hash{}(k); }

std::int64_t one_integer(database& db, statement s, std::initializer_list<param> params) {
    std::int64_t v = 0;
    db.query(s, params, [&](const row& r) { v = r.is_null(0) ? 0 : r.integer(0); });
    return v;
}

// A registration as the messages name it.
std::string described(const recorder_row& r) {
    return "pid " + std::to_string(r.pid) + " on " + r.host + " (recording " + r.games + " since " +
           iso_time(r.started) + ", its lease renewed to " + iso_time(r.lease_until) + ")";
}

// A partition's name as history_days keeps it, checked before it becomes
// part of a statement: state_history_ and eight digits.
bool partition_name(std::string_view name) {
    constexpr std::string_view prefix = "state_history_";
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 8) return false;
    return std::all_of(name.begin() + prefix.size(), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::uint32_t store::game_memory::find(const server_key& k) const {
    return index.find(key_hash(k), [&](std::uint32_t at) { return servers[at].key == k; });
}

void store::game_memory::add(known_server s) {
    servers.push_back(s);
    index_from(servers.size() - 1);
}

void store::game_memory::index_from(std::size_t first) {
    for (std::size_t at = first; at < servers.size(); ++at) {
        index.insert(key_hash(servers[at].key), static_cast<std::uint32_t>(at),
                     [&](std::uint32_t n) { return key_hash(servers[n].key); });
    }
}

store::store(database& db, store_settings settings) : db_(db), settings_(std::move(settings)) {}

void store::prepare_statements() {
    st_.insert_cycle = db_.prepare(
        "INSERT INTO cycles (recorder_id, time, late_ms, duration_ms, games, games_ok, result, "
        "error) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING id");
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
    if (!postgresql_) {
        st_.update_server = db_.prepare(
            "UPDATE servers SET last_seen = $2, missed = $3, gone = $4, since = $5, "
            "numplayers = $6, profile_id = $7, history_head = $8 WHERE id = $1");
        st_.find_text = db_.prepare("SELECT id FROM texts WHERE bytes = $1");
        st_.find_profile = db_.prepare(
            "SELECT id FROM profiles WHERE hostname = $1 AND mapname = $2 AND gametype = $3 AND "
            "gamemod = $4 AND gamename = $5 AND gamemode = $6 AND hostport = $7 AND "
            "maxplayers = $8 AND spectators = $9 AND password = $10");
    }
    st_.master_ok = db_.prepare("UPDATE masters SET last_ok = $2 WHERE id = $1");
    st_.master_failed =
        db_.prepare("UPDATE masters SET last_failed = $2, last_error = $3 WHERE id = $1");
    st_.open_outage = db_.prepare(
        "INSERT INTO outages (recorder_id, master_id, started, ended, failures, game, error, "
        "last_error) VALUES ($1, $2, $3, NULL, 1, $4, $5, $5) RETURNING id");
    st_.outage_again =
        db_.prepare("UPDATE outages SET failures = failures + 1, last_error = $2 WHERE id = $1");
    st_.end_outage = db_.prepare("UPDATE outages SET ended = $2 WHERE id = $1");
    st_.renew = db_.prepare(
        "UPDATE recorders SET lease_until = $2, cycles_lost = $3, last_lost = $4, "
        "cycles_stored = cycles_stored + $5 WHERE id = $1");
    st_.check_claims = db_.prepare(
        "SELECT (SELECT COUNT(*) FROM claims WHERE recorder_id = $1), "
        "(SELECT COUNT(*) FROM recorders WHERE id = $1 AND ended IS NULL)");
    st_.insert_master_list = db_.prepare(
        "INSERT INTO master_lists (game_id, time, master_id, outcome, servers, error, duration_ms) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7)");
}

void store::prepare(const std::vector<std::string>& masters,
                    const std::vector<std::string>& games) {
    prepared_ = false;
    postgresql_ = db_.kind() == database::dialect::postgresql;
    migrate(db_);
    prepare_statements();
    if (postgresql_) {
        // What a cycle gives the database in bulk, before one statement
        // takes it into the tables; emptied by every commit.
        db_.execute(
            "CREATE TEMPORARY TABLE IF NOT EXISTS tw_texts (ord INTEGER NOT NULL, bytes BYTEA "
            "NOT NULL) ON COMMIT DELETE ROWS;"
            "CREATE TEMPORARY TABLE IF NOT EXISTS tw_profiles (ord INTEGER NOT NULL, hostport "
            "INTEGER, maxplayers INTEGER, spectators INTEGER, password INTEGER, gamename BIGINT, "
            "hostname BIGINT, mapname BIGINT, gamemode BIGINT, gamemod BIGINT, gametype BIGINT) "
            "ON COMMIT DELETE ROWS;"
            "CREATE TEMPORARY TABLE IF NOT EXISTS tw_servers (id BIGINT, last_seen BIGINT, "
            "missed INTEGER, gone INTEGER, since BIGINT, numplayers INTEGER, profile_id BIGINT) "
            "ON COMMIT DELETE ROWS");
    }
    master_ids_.assign(masters.size(), 0);
    games_.clear();
    games_.resize(games.size());
    texts_ = text_pool();
    profiles_ = profile_pool();
    lost_why_.clear();

    register_run(masters, games);

    for (game_memory& g : games_) {
        load_game(g);
        load_trust(g);
    }
    // SQLite, one recorder a file: when the memory now holds every text and
    // profile of the file, a text or profile it lacks is a new one.
    texts_complete_ = !postgresql_ && one_integer(db_, db_.prepare("SELECT COUNT(*) FROM texts"),
                                                  {}) == static_cast<std::int64_t>(texts_.size());
    profiles_complete_ =
        !postgresql_ && one_integer(db_, db_.prepare("SELECT COUNT(*) FROM profiles"), {}) ==
                            static_cast<std::int64_t>(profiles_.size());

    // The open outages of the run's masters that no other running recorder
    // keeps: the newest of each goes on, as this run's.
    outages_.assign(masters.size(), open_outage{});
    std::vector<std::int64_t> continued;
    db_.query(db_.prepare(std::string("SELECT ") + outage_columns +
                          " FROM outages WHERE ended IS NULL AND (recorder_id IS NULL OR "
                          "recorder_id = $1 OR recorder_id NOT IN (SELECT id FROM recorders "
                          "WHERE ended IS NULL AND lease_until >= $2)) ORDER BY started, id"),
              {recorder_id_, wall_now()}, [&](const row& r) {
                  const outage_row o = read_outage(r);
                  for (std::size_t m = 0; m < masters.size(); ++m) {
                      if (master_ids_[m] == o.master_id)
                          outages_[m] = {o.id, o.started, static_cast<int>(o.failures)};
                  }
              });
    statement adopt = db_.prepare("UPDATE outages SET recorder_id = $2 WHERE id = $1");
    db_.begin();
    try {
        for (const open_outage& o : outages_) {
            if (o.id != 0) db_.run(adopt, {o.id, recorder_id_});
        }
        db_.commit();
    } catch (...) {
        db_.rollback();
        throw;
    }
    stamp_ = 0;
    history_days_until_ = 0;
    prepared_ = true;
}

void store::register_run(const std::vector<std::string>& masters,
                         const std::vector<std::string>& games) {
    const std::int64_t now = wall_now();
    std::string names;
    for (const std::string& g : games) names += (names.empty() ? "" : ",") + g;
    db_.begin();
    try {
        if (postgresql_)
            db_.execute("SELECT pg_advisory_xact_lock(" + std::to_string(claims_lock) + ")");
        add_masters_and_games(masters, games, now);
        std::vector<recorder_row> running;
        std::int64_t mine = end_gone_registrations(now, running);
        refuse_running_claims(games, running);
        mine = write_registration(mine, names, now);
        statement claim = db_.prepare(
            "INSERT INTO claims (game_id, recorder_id) VALUES ($1, $2) ON CONFLICT (game_id) DO "
            "UPDATE SET recorder_id = excluded.recorder_id");
        for (const game_memory& g : games_) db_.run(claim, {g.id, mine});
        db_.commit();
        recorder_id_ = mine;
    } catch (...) {
        db_.rollback();
        throw;
    }
}

void store::add_masters_and_games(const std::vector<std::string>& masters,
                                  const std::vector<std::string>& games, std::int64_t now) {
    // Masters and games are shared by the recorders of a database: made
    // by whichever comes first (in the registration's transaction, so that
    // a run that is refused leaves nothing).
    statement add_master = db_.prepare(
        "INSERT INTO masters (address, first_used) VALUES ($1, $2) ON CONFLICT (address) DO "
        "NOTHING");
    statement find_master = db_.prepare("SELECT id FROM masters WHERE address = $1");
    statement add_game =
        db_.prepare("INSERT INTO games (name) VALUES ($1) ON CONFLICT (name) DO NOTHING");
    for (std::size_t m = 0; m < masters.size(); ++m) {
        db_.run(add_master, {masters[m], now});
        master_ids_[m] = one_integer(db_, find_master, {masters[m]});
    }
    for (std::size_t g = 0; g < games.size(); ++g) {
        db_.run(add_game, {games[g]});
        if (std::optional<game_row> known = find_game(db_, games[g])) {
            games_[g].id = known->id;
            games_[g].last_listed = known->last_listed.value_or(0);
        }
    }
}

std::int64_t store::end_gone_registrations(std::int64_t now, std::vector<recorder_row>& running) {
    const recorder_identity& who = settings_.who;
    std::vector<recorder_row> open;
    db_.query(db_.prepare(std::string("SELECT ") + recorder_columns +
                          " FROM recorders WHERE ended IS NULL ORDER BY id"),
              {}, [&](const row& r) { open.push_back(read_recorder(r)); });
    statement end = db_.prepare("UPDATE recorders SET ended = $2 WHERE id = $1");
    statement unclaim = db_.prepare("DELETE FROM claims WHERE recorder_id = $1");
    std::int64_t mine = 0;
    for (const recorder_row& r : open) {
        const bool here = r.machine == who.machine;
        // An earlier store of this very process (a reconnection).
        if (here && r.pid == who.pid && mine == 0) {
            mine = r.id;
            continue;
        }
        const bool gone = r.lease_until < now || (here && !who.machine.empty() && settings_.alive &&
                                                  !settings_.alive(static_cast<int>(r.pid)));
        if (!gone) {
            running.push_back(r);
            continue;
        }
        db_.run(end, {r.id, now});
        db_.run(unclaim, {r.id});
    }
    return mine;
}

void store::refuse_running_claims(const std::vector<std::string>& games,
                                  const std::vector<recorder_row>& running) {
    if (!postgresql_ && !running.empty()) {
        throw claim_refused("the database is written by another recorder, " +
                            described(running.front()) +
                            "; SQLite takes one recorder a file: stop that one, or give "
                            "this one a database of its own");
    }
    statement claimed = db_.prepare("SELECT recorder_id FROM claims WHERE game_id = $1");
    for (std::size_t g = 0; g < games.size(); ++g) {
        const std::int64_t holder = one_integer(db_, claimed, {games_[g].id});
        for (const recorder_row& r : running) {
            if (r.id == holder) {
                throw claim_refused(games[g] +
                                    " is recorded into this database by another recorder, " +
                                    described(r));
            }
        }
    }
}

std::int64_t store::write_registration(std::int64_t mine, const std::string& names,
                                       std::int64_t now) {
    const recorder_identity& who = settings_.who;
    if (mine != 0) {
        // A reconnection takes its registration on, its claims made anew.
        db_.run(db_.prepare("UPDATE recorders SET host = $2, lease_until = $3, games = $4, "
                            "keep_raw_days = $5 WHERE id = $1"),
                {mine, who.host, now + settings_.lease_seconds, names, settings_.keep_raw_days});
        db_.run(db_.prepare("DELETE FROM claims WHERE recorder_id = $1"), {mine});
        return mine;
    }
    const std::int64_t started = who.started != 0 ? who.started : now;
    return one_integer(
        db_,
        db_.prepare("INSERT INTO recorders (host, pid, machine, started, lease_until, "
                    "games, keep_raw_days, cycles_stored, cycles_lost) VALUES ($1, $2, $3, "
                    "$4, $5, $6, $7, 0, 0) RETURNING id"),
        {who.host, who.pid, who.machine, started, now + settings_.lease_seconds, names,
         settings_.keep_raw_days});
}

void store::load_game(game_memory& g) {
    g.servers.clear();
    g.index.clear();
    const std::int64_t n =
        one_integer(db_, db_.prepare("SELECT COUNT(*) FROM servers WHERE game_id = $1"), {g.id});
    g.servers.reserve(static_cast<std::size_t>(n));
    profiles_.reserve(static_cast<std::size_t>(n));
    texts_.reserve(static_cast<std::size_t>(n));
    const std::string head = postgresql_ ? "0" : "s.history_head";
    statement s = db_.prepare(
        "SELECT s.id, s.ip, s.port, s.last_seen, s.missed, s.gone, s.since, s.numplayers, " + head +
        ", p.id, p.hostport, p.maxplayers, p.spectators, p.password, "
        "p.gamename, tg.bytes, p.hostname, th.bytes, p.mapname, tm.bytes, p.gamemode, td.bytes, "
        "p.gamemod, tmod.bytes, p.gametype, tt.bytes "
        "FROM servers s LEFT JOIN profiles p ON p.id = s.profile_id "
        "LEFT JOIN texts tg ON tg.id = p.gamename LEFT JOIN texts th ON th.id = p.hostname "
        "LEFT JOIN texts tm ON tm.id = p.mapname LEFT JOIN texts td ON td.id = p.gamemode "
        "LEFT JOIN texts tmod ON tmod.id = p.gamemod LEFT JOIN texts tt ON tt.id = p.gametype "
        "WHERE s.game_id = $1");
    db_.query(s, {g.id}, [&](const row& r) {
        known_server k;
        if (!parse_ip(r.bytes(1), k.key.ip)) return;
        k.key.port = static_cast<std::uint16_t>(r.integer(2));
        k.id = r.integer(0);
        k.last_seen = r.is_null(3) ? 0 : r.integer(3);
        k.missed = static_cast<std::int32_t>(r.integer(4));
        k.gone = r.integer(5) != 0;
        k.since = r.integer(6);
        k.numplayers = static_cast<std::uint16_t>(r.integer(7));
        k.head = r.is_null(8) ? 0 : r.integer(8);
        if (!r.is_null(9)) {
            auto text = [&](int column) {
                std::uint32_t t = texts_.intern(r.bytes(column + 1));
                texts_.set_id(t, r.integer(column));
                return t;
            };
            profile p;
            p.hostport = static_cast<std::uint16_t>(r.integer(10));
            p.maxplayers = static_cast<std::uint16_t>(r.integer(11));
            p.spectators = static_cast<std::uint16_t>(r.integer(12));
            p.password = static_cast<std::uint8_t>(r.integer(13));
            p.gamename = text(14);
            p.hostname = text(16);
            p.mapname = text(18);
            p.gamemode = text(20);
            p.gamemod = text(22);
            p.gametype = text(24);
            k.profile = profiles_.intern(p);
            profiles_.set_id(k.profile, r.integer(9));
        }
        g.add(k);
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

std::uint32_t store::profile_of(const server_view& s) {
    profile p;
    p.hostport = s.hostport;
    p.maxplayers = s.maxplayers;
    p.spectators = s.spectators;
    p.password = s.password;
    p.gamename = texts_.intern(s.gamename);
    p.hostname = texts_.intern(s.hostname);
    p.mapname = texts_.intern(s.mapname);
    p.gamemode = texts_.intern(s.gamemode);
    p.gamemod = texts_.intern(s.gamemod);
    p.gametype = texts_.intern(s.gametype);
    return profiles_.intern(p);
}

bool store::same_profile(std::uint32_t number, const server_view& s) const {
    const profile& p = profiles_.at(number);
    return p.hostport == s.hostport && p.maxplayers == s.maxplayers &&
           p.spectators == s.spectators && p.password == s.password &&
           texts_.bytes(p.hostname) == s.hostname && texts_.bytes(p.mapname) == s.mapname &&
           texts_.bytes(p.gametype) == s.gametype && texts_.bytes(p.gamemod) == s.gamemod &&
           texts_.bytes(p.gamename) == s.gamename && texts_.bytes(p.gamemode) == s.gamemode;
}

server_view store::view_of(std::uint32_t number, std::uint16_t numplayers) const {
    server_view v;
    v.numplayers = numplayers;
    if (number == no_profile) return v;
    const profile& p = profiles_.at(number);
    v.hostport = p.hostport;
    v.maxplayers = p.maxplayers;
    v.spectators = p.spectators;
    v.password = p.password;
    v.gamename = texts_.bytes(p.gamename);
    v.hostname = texts_.bytes(p.hostname);
    v.mapname = texts_.bytes(p.mapname);
    v.gamemode = texts_.bytes(p.gamemode);
    v.gamemod = texts_.bytes(p.gamemod);
    v.gametype = texts_.bytes(p.gametype);
    return v;
}

void store::plan_game(game_memory& g, const game_result& r, std::int64_t time, game_plan& plan,
                      std::vector<event>& events, const std::function<bool()>& abandon) {
    // The first list of a game in this database is where recording
    // starts, not a wave of appearances.
    const bool first_list = g.last_listed == 0 && g.servers.empty();
    const int threshold = settings_.players_above;
    event base;
    base.time = time;
    base.game = r.game;
    plan.committed = g.servers.size();
    flat_index added;  // the new ones of this list, by their slot
    auto added_key = [&](std::uint32_t at) { return key_hash(g.servers[at].key); };
    const server_list& list = r.reply.servers;
    for (std::size_t n = 0; n < list.size(); ++n) {
        if ((n + 1) % abandon_check_every == 0 && abandon()) throw cycle_abandoned();
        const listed_server s = list.at(n);
        const std::uint32_t slot = g.find(s.key);
        if (slot != flat_index::none) {
            plan_listed_server(g.servers[slot], slot, s, time, base, plan, events);
            continue;
        }
        // A list may name a server twice; the first one counts.
        const std::uint64_t h = key_hash(s.key);
        if (added.find(h, [&](std::uint32_t at) { return g.servers[at].key == s.key; }) !=
            flat_index::none) {
            continue;
        }
        known_server k;
        k.key = s.key;
        k.profile = profile_of(s.state);
        k.numplayers = s.state.numplayers;
        k.since = time;
        k.stamp = stamp_;
        added.insert(h, static_cast<std::uint32_t>(g.servers.size()), added_key);
        g.servers.push_back(k);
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
    }
    if (r.reply.end != list_end::complete || plan.suspect) return;
    plan.last_listed = time;
    plan_unlisted_servers(g, time, base, plan, events);
}

void store::plan_listed_server(known_server& k, std::uint32_t slot, const listed_server& s,
                               std::int64_t time, event& base, game_plan& plan,
                               std::vector<event>& events) {
    if (k.stamp == stamp_) return;
    k.stamp = stamp_;
    const bool same = k.profile != no_profile && same_profile(k.profile, s.state);
    const bool changed = !same || k.numplayers != s.state.numplayers;
    if (!k.gone && !changed && k.missed == 0) return;  // the usual case: nothing to write

    server_write w;
    w.slot = slot;
    w.after = k;
    w.after.missed = 0;
    w.after.last_seen = 0;
    w.after.gone = false;
    base.ip = ip_text(s.key.ip);
    base.port = s.key.port;
    bool new_state = false;
    if (k.gone) {
        // Its state ended when it went; this one begins now.
        new_state = true;
        events.push_back(server_event("server_appeared", base, s.state));
    } else if (changed) {
        new_state = true;
        if (k.profile != no_profile) {
            w.ends_state = true;
            w.ended_until = time;
        }
        compare_states(base, view_of(k.profile, k.numplayers), s.state, settings_.players_above,
                       events);
    }
    if (new_state) {
        w.after.profile = same ? k.profile : profile_of(s.state);
        w.after.numplayers = s.state.numplayers;
        w.after.since = time;
    }
    plan.writes.push_back(std::move(w));
}

void store::plan_unlisted_servers(const game_memory& g, std::int64_t time, event& base,
                                  game_plan& plan, std::vector<event>& events) {
    for (std::uint32_t slot = 0; slot < plan.committed; ++slot) {
        const known_server& k = g.servers[slot];
        if (k.gone || k.stamp == stamp_) continue;
        server_write w;
        w.slot = slot;
        w.after = k;
        ++w.after.missed;
        if (w.after.missed == 1) w.after.last_seen = g.last_listed != 0 ? g.last_listed : time;
        if (w.after.missed >= settings_.gone_after) {
            w.after.gone = true;
            if (k.profile != no_profile) {
                w.ends_state = true;
                // Never before it began (a state first seen in a list that
                // was not complete).
                w.ended_until = std::max(k.since, w.after.last_seen);
            }
            base.ip = ip_text(k.key.ip);
            base.port = k.key.port;
            event e = server_event("server_vanished", base, view_of(k.profile, k.numplayers));
            e.last_seen = w.after.last_seen;
            events.push_back(std::move(e));
        }
        plan.writes.push_back(std::move(w));
    }
}

namespace {

// Rows from a few thousand on, into a table that is empty, go in with its
// indexes made after (PostgreSQL; see postgresql_bulk_indexes).
constexpr std::size_t bulk_rows = 10000;

bool table_empty(database& db, const std::string& table) {
    return one_integer(db,
                       db.prepare("SELECT COUNT(*) FROM (SELECT 1 FROM " + table + " LIMIT 1) t"),
                       {}) == 0;
}

// Copies rows into table ("name (columns)"); on PostgreSQL into an empty
// table without its indexes, made again after.
void copy_into(database& db, const std::string& name, std::string_view table, std::size_t columns,
               std::size_t rows, const std::function<void(std::size_t, param*)>& fill) {
    const bulk_indexes* bulk = nullptr;
    if (db.kind() == database::dialect::postgresql && rows >= bulk_rows && table_empty(db, name)) {
        for (const bulk_indexes& b : postgresql_bulk_indexes()) {
            if (b.table == name) bulk = &b;
        }
    }
    if (bulk != nullptr) db.execute(bulk->drop);
    db.copy_rows(table, columns, rows, fill);
    if (bulk != nullptr) db.execute(bulk->create);
}

// The first of n new ids of a table (SQLite: after its largest, the file
// having one recorder; PostgreSQL: a block of its identity's sequence,
// which only the recorders draw from, each under an advisory lock).
std::int64_t new_ids(database& db, const std::string& table, std::size_t n) {
    if (db.kind() == database::dialect::sqlite) {
        return one_integer(db, db.prepare("SELECT COALESCE(MAX(id), 0) FROM " + table), {}) + 1;
    }
    const std::string sequence = "pg_get_serial_sequence('" + table + "', 'id')";
    db.execute("SELECT pg_advisory_lock(" + std::to_string(ids_lock) + ")");
    std::int64_t last = 0;
    try {
        last = one_integer(
            db, db.prepare("SELECT setval(" + sequence + ", nextval(" + sequence + ") + $1 - 1)"),
            {static_cast<std::int64_t>(n)});
    } catch (...) {
        db.execute("SELECT pg_advisory_unlock(" + std::to_string(ids_lock) + ")");
        throw;
    }
    db.execute("SELECT pg_advisory_unlock(" + std::to_string(ids_lock) + ")");
    return last - static_cast<std::int64_t>(n) + 1;
}

// A profile's columns as profiles and tw_profiles take them, from hostname
// to password (ten), its texts by their ids.
void profile_values(const text_pool& texts, const profile& pr, param* v) {
    v[0] = texts.id(pr.hostname);
    v[1] = texts.id(pr.mapname);
    v[2] = texts.id(pr.gametype);
    v[3] = texts.id(pr.gamemod);
    v[4] = texts.id(pr.gamename);
    v[5] = texts.id(pr.gamemode);
    v[6] = pr.hostport;
    v[7] = pr.maxplayers;
    v[8] = pr.spectators;
    v[9] = pr.password;
}

}  // namespace

void store::store_new_texts_and_profiles(const std::vector<game_plan>& plans) {
    std::vector<std::uint32_t> profiles, texts;
    unstored_profiles_and_texts(plans, profiles, texts);
    if (profiles.empty()) return;
    // One recorder at a time adds texts and profiles, so that each is
    // stored once: it looks them up, then adds those not there. (SQLite
    // has one recorder a file; when its memory held every text and profile
    // of the file at the start, none it meets since needs looking up.)
    bool look_up_texts = !texts_complete_, look_up_profiles = !profiles_complete_;
    if (postgresql_) {
        db_.execute("SELECT pg_advisory_xact_lock(" + std::to_string(texts_lock) + ")");
        look_up_texts = !texts.empty() && !table_empty(db_, "texts");
        look_up_profiles = !table_empty(db_, "profiles");
    }
    store_new_texts(texts, look_up_texts);
    store_new_profiles(profiles, look_up_profiles);
}

void store::unstored_profiles_and_texts(const std::vector<game_plan>& plans,
                                        std::vector<std::uint32_t>& profiles,
                                        std::vector<std::uint32_t>& texts) const {
    // The profiles of the new states that the database has no id for yet,
    // and their texts likewise, each once.
    std::vector<bool> seen_profile(profiles_.size()), seen_text(texts_.size());
    auto need = [&](std::uint32_t p) {
        if (p == no_profile || profiles_.id(p) != 0 || seen_profile[p]) return;
        seen_profile[p] = true;
        profiles.push_back(p);
        const profile& pr = profiles_.at(p);
        for (std::uint32_t t :
             {pr.gamename, pr.hostname, pr.mapname, pr.gamemode, pr.gamemod, pr.gametype}) {
            if (texts_.id(t) != 0 || seen_text[t]) continue;
            seen_text[t] = true;
            texts.push_back(t);
        }
    };
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const std::vector<known_server>& servers = games_[i].servers;
        for (std::size_t slot = plans[i].committed; slot < servers.size(); ++slot)
            need(servers[slot].profile);
        for (const server_write& w : plans[i].writes) need(w.after.profile);
    }
}

void store::store_new_texts(std::vector<std::uint32_t>& texts, bool look_up) {
    auto found_text = [&](std::uint32_t t, std::int64_t id) {
        texts_.set_id(t, id);
        new_text_ids_.push_back(t);
    };
    if (look_up && !postgresql_) {
        for (std::uint32_t t : texts) {
            std::int64_t id = one_integer(db_, st_.find_text, {param::blob(texts_.bytes(t))});
            if (id != 0) found_text(t, id);
        }
    } else if (look_up) {
        db_.copy_rows("tw_texts (ord, bytes)", 2, texts.size(), [&](std::size_t i, param* v) {
            v[0] = static_cast<std::int64_t>(i);
            v[1] = param::blob(texts_.bytes(texts[i]));
        });
        db_.query(db_.prepare("SELECT t.ord, x.id FROM tw_texts t JOIN texts x ON "
                              "sha256(x.bytes) = sha256(t.bytes) AND x.bytes = t.bytes"),
                  {}, [&](const row& r) {
                      found_text(texts[static_cast<std::size_t>(r.integer(0))], r.integer(1));
                  });
    }
    std::erase_if(texts, [&](std::uint32_t t) { return texts_.id(t) != 0; });
    // In the order of SQLite's unique index of them, which then grows at
    // its end rather than everywhere.
    if (!postgresql_) {
        std::sort(texts.begin(), texts.end(), [&](std::uint32_t a, std::uint32_t b) {
            return texts_.bytes(a) < texts_.bytes(b);
        });
    }
    if (texts.empty()) return;
    const std::int64_t first = new_ids(db_, "texts", texts.size());
    copy_into(db_, "texts", "texts (id, bytes)", 2, texts.size(), [&](std::size_t i, param* v) {
        found_text(texts[i], first + static_cast<std::int64_t>(i));
        v[0] = texts_.id(texts[i]);
        v[1] = param::blob(texts_.bytes(texts[i]));
    });
}

void store::store_new_profiles(std::vector<std::uint32_t>& profiles, bool look_up) {
    // After the texts: a profile names them by their ids.
    auto found_profile = [&](std::uint32_t p, std::int64_t id) {
        profiles_.set_id(p, id);
        new_profile_ids_.push_back(p);
    };
    if (look_up && !postgresql_) {
        param v[10];
        for (std::uint32_t p : profiles) {
            profile_values(texts_, profiles_.at(p), v);
            std::int64_t id = 0;
            db_.query_with(st_.find_profile, v, [&](const row& r) { id = r.integer(0); });
            if (id != 0) found_profile(p, id);
        }
    } else if (look_up) {
        db_.copy_rows(
            "tw_profiles (ord, hostname, mapname, gametype, gamemod, gamename, gamemode, "
            "hostport, maxplayers, spectators, password)",
            11, profiles.size(), [&](std::size_t i, param* v) {
                v[0] = static_cast<std::int64_t>(i);
                profile_values(texts_, profiles_.at(profiles[i]), v + 1);
            });
        db_.query(db_.prepare("SELECT t.ord, p.id FROM tw_profiles t JOIN profiles p ON "
                              "p.hostname = t.hostname AND p.mapname = t.mapname AND p.gametype = "
                              "t.gametype AND p.gamemod = t.gamemod AND p.gamename = t.gamename "
                              "AND p.gamemode = t.gamemode AND p.hostport = t.hostport AND "
                              "p.maxplayers = t.maxplayers AND p.spectators = t.spectators AND "
                              "p.password = t.password"),
                  {}, [&](const row& r) {
                      found_profile(profiles[static_cast<std::size_t>(r.integer(0))], r.integer(1));
                  });
    }
    std::erase_if(profiles, [&](std::uint32_t p) { return profiles_.id(p) != 0; });
    if (profiles.empty()) return;
    if (!postgresql_) {
        auto text_id = [&](std::uint32_t t) { return texts_.id(t); };
        auto key = [&](std::uint32_t p) {
            const profile& pr = profiles_.at(p);
            return std::make_tuple(text_id(pr.hostname), text_id(pr.mapname), text_id(pr.gametype),
                                   text_id(pr.gamemod), text_id(pr.gamename), text_id(pr.gamemode),
                                   pr.hostport, pr.maxplayers, pr.spectators, pr.password);
        };
        std::sort(profiles.begin(), profiles.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
    }
    const std::int64_t first = new_ids(db_, "profiles", profiles.size());
    copy_into(db_, "profiles",
              "profiles (id, hostname, mapname, gametype, gamemod, gamename, gamemode, hostport, "
              "maxplayers, spectators, password)",
              11, profiles.size(), [&](std::size_t i, param* v) {
                  found_profile(profiles[i], first + static_cast<std::int64_t>(i));
                  v[0] = profiles_.id(profiles[i]);
                  profile_values(texts_, profiles_.at(profiles[i]), v + 1);
              });
}

void store::write_cycle_row(const cycle_result& cycle, std::int64_t& cycle_id) {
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
    cycle_id = one_integer(db_, st_.insert_cycle,
                           {recorder_id_, cycle.time, cycle.late_ms, cycle.duration_ms, games_total,
                            games_ok, result, first_error.empty() ? param() : param(first_error)});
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
    const std::int64_t servers = plan.servers;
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

void store::write_totals(const game_result& r, const game_plan& plan, const game_memory& g,
                         std::int64_t time, std::int64_t cycle_id) {
    const game_reply& reply = r.reply;
    param master = r.master >= 0 ? param(master_ids_.at(r.master)) : param();
    const std::int64_t servers = plan.servers, players = plan.players, slots = plan.slots;
    const bool complete = reply.answered && reply.end == list_end::complete && !plan.suspect;
    if (!reply.answered) {
        db_.run(st_.insert_total, {g.id, time, cycle_id, master, "error", nullptr, nullptr, nullptr,
                                   reply.error, reply.bytes, r.duration_ms});
    } else {
        std::string outcome = plan.suspect ? "suspect" : outcome_of(reply.end);
        std::string error;
        if (plan.suspect) {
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

void store::write_outbox(std::vector<event>& events, std::int64_t cycle_id) {
    if (events.empty()) return;
    // PostgreSQL with several recorders: a destination reads the outbox
    // after the newest id it took, so ids must become visible in their
    // order. Held until the commit, this lock makes the recorders' outbox
    // writes (the end of their transactions) go one after another: no
    // smaller id can be committed after a larger one is seen.
    if (postgresql_)
        db_.execute("SELECT pg_advisory_xact_lock(" + std::to_string(outbox_lock) + ")");
    std::int64_t id = new_ids(db_, "outbox_events", events.size());
    for (event& e : events) e.id = id++;
    server_view v;  // the row's texts, alive until the next row
    db_.copy_rows(
        "outbox_events (id, cycle_id, time, event, game, ip, port, hostport, numplayers, "
        "maxplayers, spectators, password, gamename, hostname, mapname, gamemode, gamemod, "
        "gametype, field, old_value, new_value, threshold, last_seen, master, error, down_since, "
        "failures, servers, expected)",
        29, events.size(), [&](std::size_t i, param* p) {
            const event& e = events[i];
            const bool with_state = !e.state.empty();
            v = with_state ? unpack_state(e.state) : server_view{};
            auto number = [&](std::int64_t x) { return with_state ? param(x) : param(); };
            auto text = [&](std::string_view x) { return with_state ? bytes(x) : param(); };
            const param row[] = {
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
            std::copy(std::begin(row), std::end(row), p);
        });
}

// The rows of write_servers, read where they are (the new servers in their
// games' memory, the changes in the plans) one after another, each with
// its game's index; and the look at abandon() every so many of them.
struct store::row_walk {
    std::vector<game_memory>& games;
    std::vector<game_plan>& plans;
    const std::function<bool()>& abandon;
    std::size_t done = 0, game = 0, at = 0;

    void check() {
        if (++done % abandon_check_every == 0 && abandon()) throw cycle_abandoned();
    }
    void rewind() { game = at = 0; }
    // The next new server: called once for each, in order, after rewind.
    std::pair<known_server*, std::size_t> next_new() {
        for (;; ++game, at = 0) {
            std::vector<known_server>& servers = games[game].servers;
            if (at < servers.size() - plans[game].committed)
                return {&servers[plans[game].committed + at++], game};
        }
    }
    // The next change (ending: of those that ended a state), likewise.
    std::pair<server_write*, std::size_t> next_write(bool ending) {
        for (;; ++game, at = 0) {
            std::vector<server_write>& writes = plans[game].writes;
            while (at < writes.size()) {
                server_write& w = writes[at++];
                if (!ending || w.ends_state) return {&w, game};
            }
        }
    }
    // The server as the memory holds it, before the change.
    const known_server& before(const server_write& w, std::size_t g) const {
        return games[g].servers[w.slot];
    }
};

void store::write_servers(std::vector<game_plan>& plans, std::int64_t time,
                          const std::function<bool()>& abandon) {
    // The rows go out one after another, read where they are, so that a
    // cycle in which every server changes needs nothing beside them.
    std::size_t inserts = 0, ended = 0, updates = 0;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        inserts += games_[i].servers.size() - plans[i].committed;
        updates += plans[i].writes.size();
        for (const server_write& w : plans[i].writes) ended += w.ends_state ? 1 : 0;
    }
    row_walk walk{games_, plans, abandon};
    if (inserts != 0) insert_new_servers(walk, inserts, time);
    append_ended_states(walk, ended, time);
    if (updates != 0) update_changed_servers(walk, updates);
}

void store::insert_new_servers(row_walk& walk, std::size_t inserts, std::int64_t time) {
    // Their ids first: SQLite's are the file's own (one recorder a file),
    // PostgreSQL's from the table's sequence.
    std::int64_t next = new_ids(db_, "servers", inserts);
    walk.rewind();
    for (std::size_t i = 0; i < inserts; ++i) walk.next_new().first->id = next++;
    // Another recorder's first cycle waits for this one's (a table
    // emptied of its indexes is one recorder's at a time).
    if (postgresql_ && inserts >= bulk_rows)
        db_.execute("SELECT pg_advisory_xact_lock(" + std::to_string(texts_lock) + ")");
    std::string ip;
    walk.rewind();
    copy_into(db_, "servers",
              "servers (id, game_id, ip, port, first_seen, last_seen, missed, gone, since, "
              "numplayers, profile_id)",
              11, inserts, [&](std::size_t, param* v) {
                  walk.check();
                  auto [k, g] = walk.next_new();
                  ip = ip_text(k->key.ip);
                  v[0] = k->id;
                  v[1] = games_[g].id;
                  v[2] = ip;
                  v[3] = k->key.port;
                  v[4] = time;
                  v[5] = nullptr;
                  v[6] = 0;
                  v[7] = 0;
                  v[8] = k->since;
                  v[9] = k->numplayers;
                  v[10] = profiles_.id(k->profile);
              });
}

void store::append_ended_states(row_walk& walk, std::size_t ended, std::int64_t time) {
    // On SQLite each names the one before it and becomes its server's
    // newest.
    walk.rewind();
    if (ended != 0 && postgresql_) {
        db_.copy_rows("state_history (until, server_id, profile_id, length, numplayers)", 5, ended,
                      [&](std::size_t, param* v) {
                          walk.check();
                          auto [w, g] = walk.next_write(true);
                          const known_server& k = walk.before(*w, g);
                          v[0] = w->ended_until;
                          v[1] = w->after.id;
                          v[2] = profiles_.id(k.profile);
                          v[3] = w->ended_until - k.since;
                          v[4] = k.numplayers;
                      });
    }
    if (postgresql_) return;
    std::int64_t next =
        one_integer(db_, db_.prepare("SELECT COALESCE(MAX(id), 0) FROM state_history"), {});
    if (ended != 0) {
        db_.copy_rows("state_history (id, prev, server_id, profile_id, until, length, numplayers)",
                      7, ended, [&](std::size_t, param* v) {
                          walk.check();
                          auto [w, g] = walk.next_write(true);
                          const known_server& k = walk.before(*w, g);
                          const std::int64_t prev = w->after.head;
                          w->after.head = ++next;
                          v[0] = w->after.head;
                          v[1] = prev == 0 ? param() : param(prev);
                          v[2] = w->after.id;
                          v[3] = profiles_.id(k.profile);
                          v[4] = w->ended_until;
                          v[5] = w->ended_until - k.since;
                          v[6] = k.numplayers;
                      });
    }
    // Where this cycle's rows end: the retention deletes the rows before
    // it once time is older than it keeps.
    db_.run(db_.prepare("INSERT INTO history_marks (time, first_id) VALUES ($1, $2) "
                        "ON CONFLICT (time) DO NOTHING"),
            {time, next + 1});
}

void store::update_changed_servers(row_walk& walk, std::size_t updates) {
    if (!postgresql_) {
        for (game_plan& plan : walk.plans) {
            for (const server_write& w : plan.writes) {
                walk.check();
                const known_server& k = w.after;
                db_.run(
                    st_.update_server,
                    {k.id, optional_time(k.last_seen), k.missed, k.gone ? 1 : 0, k.since,
                     k.numplayers, profiles_.id(k.profile), k.head == 0 ? param() : param(k.head)});
            }
        }
        return;
    }
    // PostgreSQL: all of them into tw_servers, then one statement.
    walk.rewind();
    db_.copy_rows("tw_servers (id, last_seen, missed, gone, since, numplayers, profile_id)", 7,
                  updates, [&](std::size_t, param* v) {
                      walk.check();
                      const known_server& k = walk.next_write(false).first->after;
                      v[0] = k.id;
                      v[1] = optional_time(k.last_seen);
                      v[2] = k.missed;
                      v[3] = k.gone ? 1 : 0;
                      v[4] = k.since;
                      v[5] = k.numplayers;
                      v[6] = profiles_.id(k.profile);
                  });
    db_.execute(
        "UPDATE servers SET last_seen = t.last_seen, missed = t.missed, gone = t.gone, "
        "since = t.since, numplayers = t.numplayers, profile_id = t.profile_id "
        "FROM tw_servers t WHERE servers.id = t.id");
}

void store::ensure_history_days(std::int64_t time) {
    // Today's day and tomorrow's, made before the cycle's transaction (a
    // new partition waits for the other recorders' transactions to end).
    const std::int64_t today = time - time % day;
    if (today + day <= history_days_until_) return;
    statement make = db_.prepare("SELECT tarnpoll_history_day($1)");
    db_.begin();
    try {
        db_.query(make, {today}, nullptr);
        db_.query(make, {today + day}, nullptr);
        db_.commit();
    } catch (...) {
        db_.rollback();
        throw;
    }
    history_days_until_ = today + 2 * day;
}

void store::renew_in_transaction(std::int64_t cycles) {
    const std::int64_t now = wall_now();
    db_.run(st_.renew, {recorder_id_, now + settings_.lease_seconds, lost_,
                        lost_why_.empty() ? param() : param(lost_why_), cycles});
    std::int64_t claims = -1, registered = -1;
    db_.query(st_.check_claims, {recorder_id_}, [&](const row& r) {
        claims = r.integer(0);
        registered = r.integer(1);
    });
    std::vector<std::int64_t> ids;
    for (const game_memory& g : games_) ids.push_back(g.id);
    std::sort(ids.begin(), ids.end());
    const auto distinct = std::unique(ids.begin(), ids.end()) - ids.begin();
    if (registered != 1 || claims != distinct) {
        throw claim_lost(
            "this recorder's claims were taken by another one (its lease ran out while it could "
            "not renew it)");
    }
}

std::vector<event> store::write_cycle(cycle_result& cycle, const std::vector<std::string>& masters,
                                      const std::function<bool()>& abandon) {
    if (!prepared_) throw database_error("the store is not prepared");
    if (cycle.games.size() != games_.size()) throw database_error("the cycle's games differ");
    if (postgresql_) ensure_history_days(cycle.time);
    std::vector<event> events;
    std::vector<game_plan> plans(cycle.games.size());
    std::vector<open_outage> outages_after = outages_;
    ++stamp_;
    make_room(cycle, plans);
    new_text_ids_.clear();
    new_profile_ids_.clear();
    bool began = false;
    try {
        plan_cycle(cycle, masters, plans, events, abandon);
        db_.begin();
        began = true;
        store_new_texts_and_profiles(plans);
        std::int64_t cycle_id = 0;
        write_cycle_row(cycle, cycle_id);
        for (std::size_t i = 0; i < cycle.games.size(); ++i)
            write_totals(cycle.games[i], plans[i], games_[i], cycle.time, cycle_id);
        write_servers(plans, cycle.time, abandon);
        for (const master_attempt& a : cycle.attempts)
            write_attempt(a, cycle, masters, outages_after, events);
        write_outbox(events, cycle_id);
        renew_in_transaction(1);
        if (abandon()) throw cycle_abandoned();
        db_.commit();
    } catch (...) {
        if (began) db_.rollback();
        // The ids given in the transaction are gone with it, and so are
        // the servers it would have added.
        for (std::uint32_t t : new_text_ids_) texts_.set_id(t, 0);
        for (std::uint32_t p : new_profile_ids_) profiles_.set_id(p, 0);
        for (std::size_t i = 0; i < plans.size(); ++i) games_[i].servers.resize(plans[i].committed);
        throw;
    }
    take_committed(plans);
    outages_ = std::move(outages_after);
    return events;
}

void store::make_room(const cycle_result& cycle, std::vector<game_plan>& plans) {
    // Room for the servers new to the memory, their profiles and names,
    // taken at once.
    std::size_t more = 0;
    for (std::size_t i = 0; i < cycle.games.size(); ++i) {
        std::vector<known_server>& servers = games_[i].servers;
        plans[i].committed = servers.size();
        const std::size_t listed = cycle.games[i].reply.servers.size();
        if (listed <= servers.size()) continue;
        more += listed - servers.size();
        const std::size_t needed = listed;
        if (needed > servers.capacity())
            servers.reserve(std::max(needed, servers.size() + servers.size() / 8));
    }
    profiles_.reserve(more);
    texts_.reserve(more);
}

void store::plan_cycle(cycle_result& cycle, const std::vector<std::string>& masters,
                       std::vector<game_plan>& plans, std::vector<event>& events,
                       const std::function<bool()>& abandon) {
    for (std::size_t i = 0; i < cycle.games.size(); ++i) {
        game_plan& plan = plans[i];
        server_list& list = cycle.games[i].reply.servers;
        for (std::size_t n = 0; n < list.size(); ++n) {
            const listed_server s = list.at(n);
            ++plan.servers;
            plan.players += s.state.numplayers;
            plan.slots += s.state.maxplayers;
        }
        const game_reply& reply = cycle.games[i].reply;
        plan.trusted = games_[i].trusted;
        plan.suspect_run = games_[i].suspect_run;
        plan.suspect = reply.answered && reply.end == list_end::complete &&
                       suspect_list(games_[i], cycle.games[i], cycle, masters, plan, events);
        if (reply.answered) plan_game(games_[i], cycle.games[i], cycle.time, plan, events, abandon);
        list = server_list();
    }
}

void store::take_committed(std::vector<game_plan>& plans) {
    for (std::size_t i = 0; i < plans.size(); ++i) {
        game_memory& g = games_[i];
        g.index_from(plans[i].committed);
        for (server_write& w : plans[i].writes) g.servers[w.slot] = w.after;
        if (plans[i].last_listed != 0) g.last_listed = plans[i].last_listed;
        g.trusted = plans[i].trusted;
        g.suspect_run = plans[i].suspect_run;
    }
}

void store::write_attempt(const master_attempt& a, const cycle_result& cycle,
                          const std::vector<std::string>& masters,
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
            o = {one_integer(db_, st_.open_outage, {recorder_id_, id, time, a.game, a.error}), time,
                 1};
            e.type = "master_down";
            e.error = a.error;
            events.push_back(std::move(e));
        } else {
            ++o.failures;
            db_.run(st_.outage_again, {o.id, a.error});
        }
    }
}

void store::renew() {
    if (!prepared_) return;
    db_.begin();
    try {
        renew_in_transaction(0);
        db_.commit();
    } catch (...) {
        db_.rollback();
        throw;
    }
}

void store::note_lost(std::int64_t lost, const std::string& why) {
    lost_ = lost;
    lost_why_ = why;
    if (!prepared_) return;
    try {
        db_.begin();
        db_.run(st_.renew,
                {recorder_id_, wall_now() + settings_.lease_seconds, lost_, param(lost_why_), 0});
        db_.commit();
    } catch (const database_error&) {
        // The database that lost the cycle may refuse this too; the next
        // cycle stored writes it.
        db_.rollback();
    }
}

void store::finish() {
    if (!prepared_) return;
    db_.begin();
    try {
        db_.run(db_.prepare("UPDATE recorders SET ended = $2, cycles_lost = $3 WHERE id = $1"),
                {recorder_id_, wall_now(), lost_});
        db_.run(db_.prepare("DELETE FROM claims WHERE recorder_id = $1"), {recorder_id_});
        db_.commit();
    } catch (...) {
        db_.rollback();
        throw;
    }
    prepared_ = false;
}

void store::apply_retention(std::int64_t now) {
    if (!prepared_ || now - last_retention_ < retention_every) return;
    const int keep_raw = kept_raw_days();
    const std::int64_t raw_cutoff = keep_raw > 0 ? now - std::int64_t{keep_raw} * day : 0;
    const std::int64_t totals_cutoff =
        settings_.keep_totals_days > 0 ? now - std::int64_t{settings_.keep_totals_days} * day : 0;
    if (postgresql_ && raw_cutoff != 0) drop_history_days(raw_cutoff);
    db_.begin();
    try {
        if (raw_cutoff != 0) delete_raw(raw_cutoff);
        const std::int64_t hourly_cutoff =
            settings_.keep_hourly_days > 0 ? now - std::int64_t{settings_.keep_hourly_days} * day
                                           : 0;
        const std::int64_t daily_cutoff =
            settings_.keep_daily_days > 0 ? now - std::int64_t{settings_.keep_daily_days} * day : 0;
        for (const game_memory& g : games_) delete_rollups(db_, g.id, hourly_cutoff, daily_cutoff);
        if (totals_cutoff != 0) delete_totals(totals_cutoff);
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
    if (raw_cutoff != 0) forget_deleted_servers(raw_cutoff);
}

int store::kept_raw_days() {
    // The states are shared by the recorders of a database (a day of
    // PostgreSQL's holds every recorder's): they are kept as long as the
    // running recorder that keeps them longest says.
    int keep_raw = settings_.keep_raw_days;
    if (keep_raw > 0) {
        db_.query(db_.prepare("SELECT keep_raw_days FROM recorders WHERE ended IS NULL AND "
                              "lease_until >= $1"),
                  {wall_now()}, [&](const row& r) {
                      const auto k = static_cast<int>(r.integer(0));
                      if (keep_raw > 0) keep_raw = k == 0 ? 0 : std::max(keep_raw, k);
                  });
    }
    return keep_raw;
}

void store::drop_history_days(std::int64_t raw_cutoff) {
    // Whole days, each dropped in a transaction of its own that waits at
    // most 10 s for the other recorders' transactions (a day not dropped
    // now is dropped at the next retention).
    std::vector<std::pair<std::int64_t, std::string>> days;
    db_.query(db_.prepare("SELECT day, name FROM history_days WHERE day + 86400 <= $1 "
                          "ORDER BY day"),
              {raw_cutoff},
              [&](const row& r) { days.emplace_back(r.integer(0), std::string(r.bytes(1))); });
    for (const auto& [start, name] : days) {
        if (!partition_name(name)) continue;
        db_.begin();
        try {
            db_.execute("SET LOCAL lock_timeout = '10s'");
            db_.execute("DROP TABLE IF EXISTS \"" + name + "\"");
            db_.run(db_.prepare("DELETE FROM history_days WHERE day = $1"), {start});
            db_.commit();
        } catch (...) {
            db_.rollback();
            throw;
        }
    }
}

void store::delete_raw(std::int64_t raw_cutoff) {
    if (postgresql_) {
        db_.run(db_.prepare("DELETE FROM state_history_other WHERE until < $1"), {raw_cutoff});
    } else {
        // The rows written before the newest cycle older than the cutoff:
        // each cycle's mark says where its rows begin.
        const std::int64_t first =
            one_integer(db_, db_.prepare("SELECT MAX(first_id) FROM history_marks WHERE time < $1"),
                        {raw_cutoff});
        if (first != 0) {
            db_.run(db_.prepare("DELETE FROM state_history WHERE id < $1"), {first});
            db_.run(db_.prepare("DELETE FROM history_marks WHERE time < $1"), {raw_cutoff});
        }
    }
    statement gone =
        db_.prepare("DELETE FROM servers WHERE game_id = $1 AND gone = 1 AND last_seen < $2");
    for (const game_memory& g : games_) db_.run(gone, {g.id, raw_cutoff});
}

void store::delete_totals(std::int64_t totals_cutoff) {
    statement totals = db_.prepare("DELETE FROM totals WHERE game_id = $1 AND time < $2");
    for (const game_memory& g : games_) db_.run(totals, {g.id, totals_cutoff});
    db_.run(db_.prepare("DELETE FROM cycles WHERE time < $1 AND NOT EXISTS (SELECT 1 FROM "
                        "totals t WHERE t.cycle_id = cycles.id)"),
            {totals_cutoff});
    db_.run(db_.prepare("DELETE FROM outages WHERE ended IS NOT NULL AND ended < $1"),
            {totals_cutoff});
    db_.run(db_.prepare("DELETE FROM master_lists WHERE time < $1"), {totals_cutoff});
}

void store::forget_deleted_servers(std::int64_t raw_cutoff) {
    for (game_memory& g : games_) {
        auto went = [&](const known_server& k) { return k.gone && k.last_seen < raw_cutoff; };
        if (std::none_of(g.servers.begin(), g.servers.end(), went)) continue;
        std::vector<known_server> kept;
        for (const known_server& k : g.servers) {
            if (!went(k)) kept.push_back(k);
        }
        // The index holds positions: it is made again for the servers kept.
        g.servers.clear();
        g.index.clear();
        for (const known_server& k : kept) g.add(k);
    }
}

int store::roll_up(std::int64_t now, int hours) {
    if (!prepared_) return 0;
    rollup_settings r;
    r.max_gap = 2 * std::int64_t{std::max(1, settings_.interval_seconds)};
    // Not from before the oldest states kept: the hours before them would
    // show every server down.
    if (settings_.keep_raw_days > 0)
        r.not_before = now - std::int64_t{settings_.keep_raw_days} * day;
    int done = 0;
    for (const game_memory& g : games_) {
        if (done >= hours) break;
        done += roll_up_game(db_, g.id, r, hours - done);
    }
    return done;
}

std::int64_t store::last_cycle_time() {
    if (!postgresql_)
        return one_integer(db_, db_.prepare("SELECT COALESCE(MAX(time), 0) FROM cycles"), {});
    std::int64_t t = 0;
    statement newest = db_.prepare("SELECT COALESCE(MAX(time), 0) FROM totals WHERE game_id = $1");
    for (const game_memory& g : games_) t = std::max(t, one_integer(db_, newest, {g.id}));
    return t;
}

std::size_t store::known_servers() const {
    std::size_t n = 0;
    for (const game_memory& g : games_) n += g.servers.size();
    return n;
}

std::size_t store::memory_bytes() const {
    std::size_t n = texts_.memory() + profiles_.memory();
    for (const game_memory& g : games_)
        n += g.servers.capacity() * sizeof(known_server) + g.index.memory();
    return n;
}

}  // namespace tarnpoll::watch
