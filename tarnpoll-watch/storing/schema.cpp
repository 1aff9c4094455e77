// The schema of tarnpoll-watch, one numbered migration after another. A
// migration, once released, is never edited: a change of the schema is a
// new migration at the end of the list.
//
// Conventions of every table:
// - Times are Unix seconds (UTC) in BIGINT columns; durations are
//   milliseconds (columns ending in _ms).
// - Texts that come from a master (host names, maps, ...) are raw bytes
//   ({bytes}: BLOB in SQLite, BYTEA in PostgreSQL), because they are bytes
//   in no known encoding and may hold zero bytes; readers decode them
//   (tarnpoll-json reads them as Latin-1). Texts of our own (game names,
//   master addresses, error messages, outcomes) are TEXT.
// - Keys ({id}) are given by the recorder, in increasing order, so a newer
//   row of a table has a larger id.
// - A "complete list" is a reply whose list ended as announced (outcome
//   'ok'); an outage is never written as zero servers: its totals row has
//   NULL servers and players and says why in error.
//
// Tables of migration 1:
//   masters        one row per master address ever used
//   games          one row per game name ever recorded
//   cycles         one row per cycle: when, how long, its result
//   totals         per cycle and game: servers, players, slots, outcome
//                  (what the charts read; key game_id, time)
//   rollups        totals per hour (span 3600) and day (span 86400)
//   servers        identity of a server: game, address, port; first and
//                  last seen; current state
//   server_states  the states a server went through, each with the
//                  interval it held [since, until)
//   outages        the times a master failed, from the first failure to
//                  the next answer
//
// Tables of migration 2 (the outbox of the events, and the masters of a
// merged game):
//   outbox_events  every change event, written in the transaction of the
//                  cycle that made it; its id is the event's id
//   outbox_cursors one row per destination of the events: how far it has
//                  taken them and how that went
//   master_lists   per cycle, game and master of a game whose lists are
//                  merged: what that master answered
#include "storing/schema.h"

#include <ctime>
#include <string>

namespace tarnpoll::watch {

namespace {

constexpr std::string_view migration_1 = R"sql(
CREATE TABLE masters (
    id {id},
    address TEXT NOT NULL UNIQUE,     -- as configured: host or host:port
    first_used BIGINT NOT NULL,
    last_ok BIGINT,                   -- last cycle in which it answered
    last_failed BIGINT,               -- last cycle in which it failed
    last_error TEXT                   -- the error of that failure
);

CREATE TABLE games (
    id {id},
    name TEXT NOT NULL UNIQUE,        -- as the master knows it: UT2004
    first_listed BIGINT,              -- first complete list
    last_listed BIGINT                -- last complete list: the servers
                                      -- with last_seen NULL were in it
);

CREATE TABLE cycles (
    id {id},
    time BIGINT NOT NULL UNIQUE,      -- when it started
    late_ms BIGINT NOT NULL,          -- started this much after its time
                                      -- on the schedule (an overlong cycle
                                      -- before it)
    duration_ms BIGINT NOT NULL,
    games INTEGER NOT NULL,           -- games asked for
    games_ok INTEGER NOT NULL,        -- games with a complete list
    result TEXT NOT NULL,             -- 'ok' every game complete,
                                      -- 'partial' some, 'failed' none
    error TEXT                        -- the cycle's first error, or NULL
);

CREATE TABLE totals (
    game_id BIGINT NOT NULL REFERENCES games (id),
    time BIGINT NOT NULL,             -- the cycle's time
    cycle_id BIGINT NOT NULL REFERENCES cycles (id),
    master_id BIGINT REFERENCES masters (id),  -- the master that answered,
                                      -- or the last one asked
    outcome TEXT NOT NULL,            -- 'ok', 'truncated', 'malformed'
                                      -- (the list ended early: servers
                                      -- counts what came), 'error' (no
                                      -- master answered: servers NULL)
    servers INTEGER,                  -- NULL when outcome is 'error'
    players INTEGER,                  -- the sum of numplayers, or NULL
    slots INTEGER,                    -- the sum of maxplayers, or NULL
    error TEXT,                       -- why not 'ok', or NULL
    bytes BIGINT NOT NULL,            -- reply bytes received
    duration_ms BIGINT NOT NULL,      -- the query's time
    PRIMARY KEY (game_id, time)
);
CREATE INDEX totals_cycle ON totals (cycle_id);

CREATE TABLE rollups (
    game_id BIGINT NOT NULL REFERENCES games (id),
    span INTEGER NOT NULL,            -- 3600 (an hour) or 86400 (a day)
    start BIGINT NOT NULL,            -- the period's start, a multiple of span
    cycles INTEGER NOT NULL,          -- cycles with a complete list
    missing INTEGER NOT NULL,         -- cycles without one
    servers_sum BIGINT NOT NULL,      -- over the complete lists: average =
    servers_min INTEGER,              -- servers_sum / cycles
    servers_max INTEGER,
    players_sum BIGINT NOT NULL,
    players_min INTEGER,
    players_max INTEGER,
    PRIMARY KEY (game_id, span, start)
);

CREATE TABLE servers (
    id {id},
    game_id BIGINT NOT NULL REFERENCES games (id),
    ip TEXT NOT NULL,                 -- dotted: 192.0.2.7
    port INTEGER NOT NULL,            -- the query port
    first_seen BIGINT NOT NULL,
    last_seen BIGINT,                 -- last complete list that had it;
                                      -- NULL while the game's newest one
                                      -- has it (games.last_listed)
    missed INTEGER NOT NULL,          -- complete lists since without it
    gone INTEGER NOT NULL,            -- 1 after it was missed --gone-after
                                      -- lists in a row, until it is back
    state_id BIGINT,                  -- its newest server_states row
    UNIQUE (game_id, ip, port)
);

CREATE TABLE server_states (
    id {id},
    server_id BIGINT NOT NULL REFERENCES servers (id),
    since BIGINT NOT NULL,            -- first cycle with this state
    until BIGINT,                     -- the time it ended (the cycle of the
                                      -- next state, or the last seen of a
                                      -- server that went); NULL while it
                                      -- holds
    hostport INTEGER NOT NULL,
    numplayers INTEGER NOT NULL,
    maxplayers INTEGER NOT NULL,
    spectators INTEGER NOT NULL,
    password INTEGER NOT NULL,
    gamename {bytes} NOT NULL,
    hostname {bytes} NOT NULL,
    mapname {bytes} NOT NULL,
    gamemode {bytes} NOT NULL,
    gamemod {bytes} NOT NULL,
    gametype {bytes} NOT NULL
);
CREATE INDEX server_states_server ON server_states (server_id, since);
CREATE INDEX server_states_ended ON server_states (until) WHERE until IS NOT NULL;

CREATE TABLE outages (
    id {id},
    master_id BIGINT NOT NULL REFERENCES masters (id),
    started BIGINT NOT NULL,          -- the cycle of the first failure
    ended BIGINT,                     -- the cycle it answered again; NULL
                                      -- while it lasts
    failures INTEGER NOT NULL,        -- failed attempts in it
    game TEXT NOT NULL,               -- the game asked for at the first
    error TEXT NOT NULL,              -- the first failure's error
    last_error TEXT NOT NULL          -- the newest failure's error
);
CREATE INDEX outages_master ON outages (master_id, started);
)sql";

// Events are kept until every destination has taken them; the newest one
// always stays, so that the next id is never one given before.
constexpr std::string_view migration_2 = R"sql(
CREATE TABLE outbox_events (
    id {id},                          -- the event's id, increasing
    cycle_id BIGINT NOT NULL,         -- the cycle that made it
    time BIGINT NOT NULL,             -- the cycle's time
    event TEXT NOT NULL,              -- server_appeared, master_down, ...
    game TEXT NOT NULL,
    ip TEXT NOT NULL,                 -- the server's, or the master's
    port INTEGER NOT NULL,
    hostport INTEGER,                 -- the server's fields (server events)
    numplayers INTEGER,
    maxplayers INTEGER,
    spectators INTEGER,
    password INTEGER,
    gamename {bytes},
    hostname {bytes},
    mapname {bytes},
    gamemode {bytes},
    gamemod {bytes},
    gametype {bytes},
    field TEXT,                       -- server_changed
    old_value {bytes},
    new_value {bytes},
    threshold INTEGER,                -- players_above, players_below
    last_seen BIGINT,                 -- server_vanished
    master TEXT,                      -- master and list events
    error TEXT,
    down_since BIGINT,
    failures INTEGER,
    servers BIGINT,                   -- list_suspect: the list's servers
    expected BIGINT                   -- and the last trusted list's
);

CREATE TABLE outbox_cursors (
    destination TEXT PRIMARY KEY,     -- its name in the settings
    kind TEXT NOT NULL,               -- events, on-event, discord, matrix,
                                      -- slack, webhook
    active INTEGER NOT NULL,          -- 1 while the recorder's settings
                                      -- name it
    delivered_id BIGINT NOT NULL,     -- the newest event it has taken
                                      -- (delivered, left out, dropped or
                                      -- given up)
    delivered BIGINT NOT NULL,        -- events delivered
    skipped BIGINT NOT NULL,          -- left out by its choice of events
    dropped BIGINT NOT NULL,          -- dropped past its backlog
    failed BIGINT NOT NULL,           -- given up after its retries
    timeouts BIGINT NOT NULL,         -- runs of a command ended at its limit
    state TEXT NOT NULL,              -- 'ok', 'failing' or 'disabled'
    since BIGINT,                     -- when it came into that state
    last_ok BIGINT,                   -- its last delivery
    last_error TEXT,                  -- why its last delivery failed
    nonce TEXT NOT NULL,              -- made with the row: part of the
                                      -- transaction ids it sends
    status_message TEXT,              -- the id of its status message
    status_digest TEXT,               -- what that message shows, hashed
    status_updated BIGINT,            -- when it was last written
    updated BIGINT NOT NULL
);

CREATE TABLE master_lists (
    game_id BIGINT NOT NULL REFERENCES games (id),
    time BIGINT NOT NULL,             -- the cycle's time
    master_id BIGINT NOT NULL REFERENCES masters (id),
    outcome TEXT NOT NULL,            -- 'ok', 'truncated', 'malformed',
                                      -- 'error', 'resting' (not asked)
    servers INTEGER,                  -- what it listed; NULL without a list
    error TEXT,
    duration_ms BIGINT NOT NULL,
    PRIMARY KEY (game_id, time, master_id)
);
)sql";

const std::vector<migration> all_migrations = {
    {1, "masters, games, cycles, totals, rollups, servers, server states, outages", migration_1},
    {2, "the outbox of the events and its cursors, the masters of merged lists", migration_2},
};

constexpr std::string_view bookkeeping = R"sql(
CREATE TABLE IF NOT EXISTS schema_migrations (
    version INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    applied BIGINT NOT NULL
))sql";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

}  // namespace

const std::vector<migration>& migrations() { return all_migrations; }

int schema_version_known() { return all_migrations.back().version; }

std::string migration_sql(const migration& m, database::dialect d) {
    std::string sql(m.sql);
    bool sqlite = d == database::dialect::sqlite;
    // In SQLite only "INTEGER PRIMARY KEY" is the table's own row number.
    replace_all(sql, "{id}", sqlite ? "INTEGER PRIMARY KEY" : "BIGINT PRIMARY KEY");
    replace_all(sql, "{bytes}", sqlite ? "BLOB" : "BYTEA");
    return sql;
}

int schema_version(database& db) {
    db.execute(bookkeeping);
    std::int64_t version = 0;
    db.query(db.prepare("SELECT COALESCE(MAX(version), 0) FROM schema_migrations"), {},
             [&](const row& r) { version = r.integer(0); });
    return static_cast<int>(version);
}

int migrate(database& db) {
    int version = schema_version(db);
    if (version > schema_version_known()) {
        throw database_error("the database has schema version " + std::to_string(version) +
                             ", newer than this program's " +
                             std::to_string(schema_version_known()));
    }
    statement record =
        db.prepare("INSERT INTO schema_migrations (version, name, applied) VALUES ($1, $2, $3)");
    for (const migration& m : all_migrations) {
        if (m.version <= version) continue;
        db.begin();
        try {
            db.execute(migration_sql(m, db.kind()));
            db.run(record, {m.version, m.name, static_cast<std::int64_t>(std::time(nullptr))});
            db.commit();
        } catch (...) {
            db.rollback();
            throw;
        }
        version = m.version;
    }
    return version;
}

}  // namespace tarnpoll::watch
