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
// - Keys increase, so a newer row of a table has a larger id: given by the
//   recorder in schema 1 ({id}); since schema 2 by the database ({serial}:
//   SQLite's row numbers, PostgreSQL's identity sequences, from which the
//   recorders also reserve blocks), so that several recorders share a
//   database.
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
// Tables of migration 4 (the outbox of the events, and the masters of a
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

// Schema 2: several recorders into one database. Each run of the recorder
// registers (recorders) with a lease it renews, and claims its games
// (claims), so that two recorders never record one game and a crashed
// one's claim expires; cycles and outages name their recorder. On
// PostgreSQL every key comes from an identity column's sequence and a
// cycle's time is unique per recorder, not across them; SQLite takes one
// recorder per file (the registration sees to it), so its keys are its
// rows' own numbers and cycles.time stays unique.
//
//   recorders      one row per run: where (host, pid, machine: the boot
//                  and the process namespace the pid is one of), when it
//                  started and ended, its lease, its games, its --keep-raw,
//                  the cycles it stored and lost (not stored) and why
//   claims         game -> the recorder that records it
constexpr std::string_view migration_2 = R"sql(
CREATE TABLE recorders (
    id {serial},
    host TEXT NOT NULL,
    pid INTEGER NOT NULL,
    machine TEXT NOT NULL,
    started BIGINT NOT NULL,
    lease_until BIGINT NOT NULL,      -- renewed while it runs; after it,
                                      -- its claims may be taken
    ended BIGINT,                     -- a stop that let go of the claims
    games TEXT NOT NULL,              -- the names it claimed, for messages
    keep_raw_days INTEGER NOT NULL,   -- its --keep-raw (0: for ever)
    cycles_stored BIGINT NOT NULL,
    cycles_lost BIGINT NOT NULL,      -- cycles it could not store
    last_lost TEXT                    -- why the newest of them was lost
);

CREATE TABLE claims (
    game_id BIGINT PRIMARY KEY REFERENCES games (id),
    recorder_id BIGINT NOT NULL REFERENCES recorders (id)
);

ALTER TABLE cycles ADD COLUMN recorder_id BIGINT REFERENCES recorders (id);
ALTER TABLE outages ADD COLUMN recorder_id BIGINT REFERENCES recorders (id);
)sql";

constexpr std::string_view migration_2_postgresql = R"sql(
ALTER TABLE cycles DROP CONSTRAINT cycles_time_key;
CREATE UNIQUE INDEX cycles_recorder_time ON cycles (recorder_id, time);
CREATE INDEX cycles_time ON cycles (time);
ALTER TABLE masters ALTER COLUMN id ADD GENERATED BY DEFAULT AS IDENTITY;
ALTER TABLE games ALTER COLUMN id ADD GENERATED BY DEFAULT AS IDENTITY;
ALTER TABLE cycles ALTER COLUMN id ADD GENERATED BY DEFAULT AS IDENTITY;
ALTER TABLE servers ALTER COLUMN id ADD GENERATED BY DEFAULT AS IDENTITY;
ALTER TABLE outages ALTER COLUMN id ADD GENERATED BY DEFAULT AS IDENTITY;
SELECT setval(pg_get_serial_sequence('masters', 'id'), COALESCE(MAX(id), 0) + 1, false) FROM masters;
SELECT setval(pg_get_serial_sequence('games', 'id'), COALESCE(MAX(id), 0) + 1, false) FROM games;
SELECT setval(pg_get_serial_sequence('cycles', 'id'), COALESCE(MAX(id), 0) + 1, false) FROM cycles;
SELECT setval(pg_get_serial_sequence('servers', 'id'), COALESCE(MAX(id), 0) + 1, false) FROM servers;
SELECT setval(pg_get_serial_sequence('outages', 'id'), COALESCE(MAX(id), 0) + 1, false) FROM outages;
)sql";

// Schema 3: a third of the disk. The texts of the masters (host names,
// maps, game types, mods, ...) are stored once (texts) and a state's
// fields but numplayers once per combination (profiles); a server's
// current state is in its own row (servers: since, numplayers, profile_id)
// and a state that ended is one small row (state_history: its server,
// profile, end, length and players). The states of schema 1 move there:
// the open ones into servers, the ended ones into state_history.
//
//   texts          id, bytes: every text from a master, once
//   profiles       hostport, maxplayers, spectators, password and the six
//                  texts (their ids), once per combination
//   state_history  a state that ended: since = until - length
//
// Views give the states with their texts: current_states (a server's
// newest state, "until" its last sight once it has gone), history_states
// (the ones that ended) and server_states (both, in the columns of
// schema 1's table of that name, for scripts).
//
// SQLite: each history row names the server's state before it (prev) and
// a server its newest one (servers.history_head), so that a server's
// history is read along that chain and the table needs no index (every
// row is appended to its end); history_marks remembers, once an hour,
// where the rows of that hour begin, so that the retention deletes a range
// of rows from the start of the table.
//
// PostgreSQL: state_history is partitioned by day of until
// (state_history_YYYYMMDD, catalogued in history_days, made ahead by
// tarnpoll_history_day(t); what falls on no day made goes to
// state_history_other), with an index on server_id, so that the retention
// drops whole days.
constexpr std::string_view migration_3 = R"sql(
CREATE TABLE texts (
    id {serial},
    bytes {bytes} NOT NULL {unique_bytes}
);

CREATE TABLE profiles (
    id {serial},
    hostport INTEGER NOT NULL,
    maxplayers INTEGER NOT NULL,
    spectators INTEGER NOT NULL,
    password INTEGER NOT NULL,
    gamename BIGINT NOT NULL,         -- texts (id), as the five below
    hostname BIGINT NOT NULL,
    mapname BIGINT NOT NULL,
    gamemode BIGINT NOT NULL,
    gamemod BIGINT NOT NULL,
    gametype BIGINT NOT NULL
    {unique_profiles}
);

ALTER TABLE servers ADD COLUMN since BIGINT;          -- its state now: since,
ALTER TABLE servers ADD COLUMN numplayers INTEGER;    -- players and the rest
ALTER TABLE servers ADD COLUMN profile_id BIGINT;     -- (profiles)

INSERT INTO texts (bytes)
SELECT b FROM (
    SELECT gamename AS b FROM server_states UNION SELECT hostname FROM server_states
    UNION SELECT mapname FROM server_states UNION SELECT gamemode FROM server_states
    UNION SELECT gamemod FROM server_states UNION SELECT gametype FROM server_states
) u ORDER BY b;

CREATE TEMPORARY TABLE migrated_states AS
SELECT st.id AS state_id, st.server_id, st.since, st.until, st.numplayers, st.hostport,
       st.maxplayers, st.spectators, st.password, tg.id AS gamename, th.id AS hostname,
       tm.id AS mapname, td.id AS gamemode, tmod.id AS gamemod, tt.id AS gametype, 0 AS profile_id
FROM server_states st
JOIN texts tg ON tg.bytes = st.gamename JOIN texts th ON th.bytes = st.hostname
JOIN texts tm ON tm.bytes = st.mapname JOIN texts td ON td.bytes = st.gamemode
JOIN texts tmod ON tmod.bytes = st.gamemod JOIN texts tt ON tt.bytes = st.gametype;

INSERT INTO profiles (hostport, maxplayers, spectators, password, gamename, hostname, mapname,
                      gamemode, gamemod, gametype)
SELECT DISTINCT hostport, maxplayers, spectators, password, gamename, hostname, mapname,
       gamemode, gamemod, gametype FROM migrated_states;

UPDATE migrated_states SET profile_id = p.id FROM profiles p
WHERE p.hostname = migrated_states.hostname AND p.mapname = migrated_states.mapname
  AND p.gametype = migrated_states.gametype AND p.gamemod = migrated_states.gamemod
  AND p.gamename = migrated_states.gamename AND p.gamemode = migrated_states.gamemode
  AND p.hostport = migrated_states.hostport AND p.maxplayers = migrated_states.maxplayers
  AND p.spectators = migrated_states.spectators AND p.password = migrated_states.password;

UPDATE servers SET since = m.since, numplayers = m.numplayers, profile_id = m.profile_id
FROM migrated_states m WHERE m.state_id = servers.state_id;
)sql";

constexpr std::string_view migration_3_sqlite = R"sql(
CREATE TABLE state_history (
    id INTEGER PRIMARY KEY,
    prev INTEGER,                     -- the server's state before it, if kept
    server_id INTEGER NOT NULL,
    profile_id INTEGER NOT NULL,
    until BIGINT NOT NULL,            -- when it ended (the next state's since,
                                      -- or the server's last sight)
    length INTEGER NOT NULL,          -- seconds it held
    numplayers INTEGER NOT NULL
);
CREATE TABLE history_marks (
    time BIGINT PRIMARY KEY,          -- the rows before first_id ended
    first_id BIGINT NOT NULL          -- before time
);
ALTER TABLE servers ADD COLUMN history_head BIGINT;   -- its newest state_history row

INSERT INTO state_history (id, prev, server_id, profile_id, until, length, numplayers)
SELECT n, LAG(n) OVER (PARTITION BY server_id ORDER BY since), server_id, profile_id, until,
       until - since, numplayers
FROM (SELECT ROW_NUMBER() OVER (ORDER BY until, since, server_id) AS n, server_id, since, until,
             profile_id, numplayers FROM migrated_states WHERE until IS NOT NULL) o
ORDER BY n;
UPDATE servers SET history_head = h.head
FROM (SELECT server_id, MAX(id) AS head FROM state_history GROUP BY server_id) h
WHERE h.server_id = servers.id;
INSERT INTO history_marks (time, first_id)
SELECT until - until % 3600, MIN(id) FROM state_history GROUP BY until - until % 3600;

DROP TABLE server_states;
DROP TABLE migrated_states;
ALTER TABLE servers DROP COLUMN state_id;

CREATE VIEW history_states AS
SELECT h.id AS id, h.server_id AS server_id, h.prev AS prev, h.until - h.length AS since,
       h.until AS until, p.hostport AS hostport, h.numplayers AS numplayers,
       p.maxplayers AS maxplayers, p.spectators AS spectators, p.password AS password,
       tg.bytes AS gamename, th.bytes AS hostname, tm.bytes AS mapname, td.bytes AS gamemode,
       tmod.bytes AS gamemod, tt.bytes AS gametype
FROM state_history h LEFT JOIN profiles p ON p.id = h.profile_id {profile_texts};
)sql";

constexpr std::string_view migration_3_postgresql = R"sql(
ALTER TABLE servers DROP CONSTRAINT servers_game_id_fkey;
ALTER TABLE servers SET (fillfactor = 70);
CREATE INDEX texts_bytes ON texts (sha256(bytes));
CREATE INDEX profiles_hostname ON profiles (hostname);

-- 24 bytes of columns, the most that fit with a row's header in 56 bytes
-- (48 and the pointer to it): servers and profiles up to 2^31.
CREATE TABLE state_history (
    until BIGINT NOT NULL,
    server_id INTEGER NOT NULL,
    profile_id INTEGER NOT NULL,
    length INTEGER NOT NULL,
    numplayers INTEGER NOT NULL
) PARTITION BY RANGE (until);
CREATE INDEX state_history_server ON state_history (server_id);
CREATE TABLE state_history_other PARTITION OF state_history DEFAULT;
CREATE TABLE history_days (
    day BIGINT PRIMARY KEY,           -- its start, a multiple of 86400
    name TEXT NOT NULL                -- its partition of state_history
);

-- The partition of the day of t, made when missing (by one recorder at a
-- time).
CREATE FUNCTION tarnpoll_history_day(t BIGINT) RETURNS void LANGUAGE plpgsql AS $f$
DECLARE
    start BIGINT := t - t % 86400;
    part TEXT := 'state_history_' || to_char(to_timestamp(start) AT TIME ZONE 'UTC', 'YYYYMMDD');
BEGIN
    PERFORM pg_advisory_xact_lock(4242424242);
    IF NOT EXISTS (SELECT 1 FROM history_days WHERE day = start) THEN
        EXECUTE format('CREATE TABLE %I PARTITION OF state_history FOR VALUES FROM (%s) TO (%s)',
                       part, start, start + 86400);
        INSERT INTO history_days (day, name) VALUES (start, part);
    END IF;
END
$f$;

SELECT tarnpoll_history_day(d) FROM (
    SELECT DISTINCT until - until % 86400 AS d FROM migrated_states WHERE until IS NOT NULL
) days;
INSERT INTO state_history (until, server_id, profile_id, length, numplayers)
SELECT until, server_id, profile_id, until - since, numplayers FROM migrated_states
WHERE until IS NOT NULL ORDER BY until;

DROP TABLE server_states;
DROP TABLE migrated_states;
ALTER TABLE servers DROP COLUMN state_id;

CREATE VIEW history_states AS
SELECT NULL::BIGINT AS id, h.server_id AS server_id, NULL::BIGINT AS prev,
       h.until - h.length AS since, h.until AS until, p.hostport AS hostport,
       h.numplayers AS numplayers, p.maxplayers AS maxplayers, p.spectators AS spectators,
       p.password AS password, tg.bytes AS gamename, th.bytes AS hostname, tm.bytes AS mapname,
       td.bytes AS gamemode, tmod.bytes AS gamemod, tt.bytes AS gametype
FROM state_history h LEFT JOIN profiles p ON p.id = h.profile_id {profile_texts};
)sql";

// After the tables of either database: the current states and the states
// of schema 1's form.
constexpr std::string_view migration_3_views = R"sql(
CREATE VIEW current_states AS
SELECT s.id AS id, s.id AS server_id, s.since AS since,
       CASE WHEN s.gone <> 0 THEN s.last_seen END AS until, p.hostport AS hostport,
       s.numplayers AS numplayers, p.maxplayers AS maxplayers, p.spectators AS spectators,
       p.password AS password, tg.bytes AS gamename, th.bytes AS hostname, tm.bytes AS mapname,
       td.bytes AS gamemode, tmod.bytes AS gamemod, tt.bytes AS gametype
FROM servers s LEFT JOIN profiles p ON p.id = s.profile_id {profile_texts};

CREATE VIEW server_states AS
SELECT server_id, since, until, hostport, numplayers, maxplayers, spectators, password, gamename,
       hostname, mapname, gamemode, gamemod, gametype FROM history_states
UNION ALL
SELECT server_id, since, until, hostport, numplayers, maxplayers, spectators, password, gamename,
       hostname, mapname, gamemode, gamemod, gametype FROM current_states WHERE until IS NULL;
)sql";

// Events are kept until every destination has taken them; the newest one
// always stays, so that the next id is never one given before.
constexpr std::string_view migration_4 = R"sql(
CREATE TABLE outbox_events (
    id {serial},                      -- the event's id, increasing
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

// Schema 5: each server's hours and days (storing/rollups.h), rolled up
// by the recorder from the cycles and states it stored.
//
//   rollup_periods  per game, span (3600 or 86400) and start: the seconds
//                   in which its list was known (complete); a game's
//                   newest hour here is where its rollups go on from
//   server_rollups  per server and period in which it was listed: the
//                   seconds listed, the known seconds from its first
//                   sight on, the players' sum over the seconds listed
//                   (average = player_seconds / listed_s), peak and low
//   player_records  per game, the record of players of the game
//                   (server_id 0) and of each server, and when it was
//                   reached
//   server_ranks    per server and day, its rank in its game that day and
//                   the sums it was ranked by
//   map_rollups     per game, period and map (texts.id): the seconds its
//                   servers were listed on it and their player-seconds
constexpr std::string_view migration_5 = R"sql(
CREATE TABLE rollup_periods (
    game_id BIGINT NOT NULL,
    span INTEGER NOT NULL,
    start BIGINT NOT NULL,
    observed_s INTEGER NOT NULL,
    PRIMARY KEY (game_id, span, start)
);
CREATE TABLE server_rollups (
    server_id BIGINT NOT NULL,
    span INTEGER NOT NULL,
    start BIGINT NOT NULL,
    listed_s INTEGER NOT NULL,
    observed_s INTEGER NOT NULL,
    player_seconds BIGINT NOT NULL,
    players_min INTEGER NOT NULL,
    players_max INTEGER NOT NULL,
    PRIMARY KEY (server_id, span, start)
);
CREATE TABLE player_records (
    game_id BIGINT NOT NULL,
    server_id BIGINT NOT NULL,
    players BIGINT NOT NULL,
    time BIGINT NOT NULL,
    PRIMARY KEY (game_id, server_id)
);
CREATE TABLE server_ranks (
    game_id BIGINT NOT NULL,
    day BIGINT NOT NULL,
    server_id BIGINT NOT NULL,
    rank INTEGER NOT NULL,
    player_seconds BIGINT NOT NULL,
    listed_s BIGINT NOT NULL,
    observed_s BIGINT NOT NULL,
    PRIMARY KEY (server_id, day)
);
CREATE INDEX server_ranks_game ON server_ranks (game_id, day, rank);
CREATE TABLE map_rollups (
    game_id BIGINT NOT NULL,
    span INTEGER NOT NULL,
    start BIGINT NOT NULL,
    map_id BIGINT NOT NULL,
    listed_s BIGINT NOT NULL,
    player_seconds BIGINT NOT NULL,
    PRIMARY KEY (game_id, span, start, map_id)
);
)sql";

const std::vector<migration> all_migrations = {
    {1, "masters, games, cycles, totals, rollups, servers, server states, outages", migration_1, "",
     "", ""},
    {2, "recorders and their claims of games; cycles and outages by recorder", migration_2, "",
     migration_2_postgresql, ""},
    {3,
     "texts and profiles stored once; current states in servers; ended states in "
     "state_history",
     migration_3, migration_3_sqlite, migration_3_postgresql, migration_3_views},
    {4, "the outbox of the events and its cursors, the masters of merged lists", migration_4, "",
     "", ""},
    {5, "hourly and daily rollups of each server and map, records and ranks", migration_5, "", "",
     ""},
};

constexpr std::string_view bookkeeping = R"sql(
CREATE TABLE IF NOT EXISTS schema_migrations (
    version INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    applied BIGINT NOT NULL
))sql";

// The texts of the profile "p" as tg, th, tm, td, tmod and tt (what the
// views of schema 3 show a state with).
constexpr std::string_view profile_texts =
    "LEFT JOIN texts tg ON tg.id = p.gamename LEFT JOIN texts th ON th.id = p.hostname "
    "LEFT JOIN texts tm ON tm.id = p.mapname LEFT JOIN texts td ON td.id = p.gamemode "
    "LEFT JOIN texts tmod ON tmod.id = p.gamemod LEFT JOIN texts tt ON tt.id = p.gametype";

// The key of the advisory lock under which PostgreSQL migrations run.
constexpr std::int64_t migration_lock = 4242424241;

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
    bool sqlite = d == database::dialect::sqlite;
    std::string sql(m.sql);
    sql += sqlite ? m.sqlite : m.postgresql;
    sql += m.after;
    // In SQLite only "INTEGER PRIMARY KEY" is the table's own row number,
    // which a row inserted without one gets.
    replace_all(sql, "{id}", sqlite ? "INTEGER PRIMARY KEY" : "BIGINT PRIMARY KEY");
    replace_all(
        sql, "{serial}",
        sqlite ? "INTEGER PRIMARY KEY" : "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
    replace_all(sql, "{bytes}", sqlite ? "BLOB" : "BYTEA");
    replace_all(sql, "{profile_texts}", profile_texts);
    // SQLite's unique indexes are its lookups of texts and profiles.
    // PostgreSQL's recorders add texts and profiles one at a time (under
    // an advisory lock), looking them up first, by the SHA-256 of a text
    // (an index holds a text up to some 2,700 bytes; a master's may have
    // 65,534) and by a profile's host name.
    replace_all(sql, "{unique_bytes}", sqlite ? "UNIQUE" : "");
    replace_all(sql, "{unique_profiles}",
                sqlite ? ", UNIQUE (hostname, mapname, gametype, gamemod, gamename, gamemode, "
                         "hostport, maxplayers, spectators, password)"
                       : "");
    return sql;
}

const std::vector<bulk_indexes>& postgresql_bulk_indexes() {
    static const std::vector<bulk_indexes> all = {
        {"texts", "ALTER TABLE texts DROP CONSTRAINT texts_pkey; DROP INDEX texts_bytes",
         "ALTER TABLE texts ADD CONSTRAINT texts_pkey PRIMARY KEY (id); "
         "CREATE INDEX texts_bytes ON texts (sha256(bytes))"},
        {"profiles",
         "ALTER TABLE profiles DROP CONSTRAINT profiles_pkey; DROP INDEX profiles_hostname",
         "ALTER TABLE profiles ADD CONSTRAINT profiles_pkey PRIMARY KEY (id); "
         "CREATE INDEX profiles_hostname ON profiles (hostname)"},
        {"servers",
         "ALTER TABLE servers DROP CONSTRAINT servers_pkey; "
         "ALTER TABLE servers DROP CONSTRAINT servers_game_id_ip_port_key",
         "ALTER TABLE servers ADD CONSTRAINT servers_pkey PRIMARY KEY (id); "
         "ALTER TABLE servers ADD CONSTRAINT servers_game_id_ip_port_key "
         "UNIQUE (game_id, ip, port)"},
    };
    return all;
}

bool has_schema(database& db) {
    const char* has_table =
        db.kind() == database::dialect::sqlite
            ? "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
              "name = 'schema_migrations'"
            : "SELECT COUNT(*) FROM information_schema.tables WHERE "
              "table_name = 'schema_migrations' AND table_schema = current_schema()";
    std::int64_t tables = 0;
    db.query(db.prepare(has_table), {}, [&](const row& r) { tables = r.integer(0); });
    return tables != 0;
}

int schema_version(database& db) {
    // Made when missing, looked for first: CREATE ... IF NOT EXISTS needs
    // the right to create even where the table is there, which a role
    // that only writes the recorder's tables lacks.
    if (!has_schema(db)) db.execute(bookkeeping);
    std::int64_t version = 0;
    db.query(db.prepare("SELECT COALESCE(MAX(version), 0) FROM schema_migrations"), {},
             [&](const row& r) { version = r.integer(0); });
    return static_cast<int>(version);
}

int migrate(database& db, int up_to) {
    // Several recorders may start at once on a new database: each step
    // reads the version inside its own write transaction, under a lock
    // (SQLite's write lock, taken by begin; an advisory lock on
    // PostgreSQL), so that one of them applies it and the others, waiting,
    // then find it applied.
    const bool postgresql = db.kind() == database::dialect::postgresql;
    int version = 0;
    for (const migration& m : all_migrations) {
        if (up_to > 0 && m.version > up_to) break;
        db.begin();
        try {
            if (postgresql)
                db.execute("SELECT pg_advisory_xact_lock(" + std::to_string(migration_lock) + ")");
            version = schema_version(db);
            if (version > schema_version_known()) {
                throw database_error("the database has schema version " + std::to_string(version) +
                                     ", newer than this program's " +
                                     std::to_string(schema_version_known()));
            }
            if (m.version > version) {
                db.execute(migration_sql(m, db.kind()));
                db.run(db.prepare("INSERT INTO schema_migrations (version, name, applied) "
                                  "VALUES ($1, $2, $3)"),
                       {m.version, m.name, static_cast<std::int64_t>(std::time(nullptr))});
                version = m.version;
            }
            db.commit();
        } catch (...) {
            db.rollback();
            throw;
        }
    }
    return version;
}

}  // namespace tarnpoll::watch
