// The rows of the tables (see rows.h); the tables are described in
// schema.cpp.
#include "storing/rows.h"

namespace tarnpoll::watch {

namespace {

// Tests for NULL before reading the integer, so that an absent value stays apart from a stored 0:
// a totals row with NULL servers reads as nullopt, one with 0 servers as 0.
std::optional<std::int64_t> optional_integer(const row& r, int column) {
    if (r.is_null(column)) return std::nullopt;
    return r.integer(column);
}

// Copies the bytes into a string of its own, so that a record stays valid after the row has moved
// on.
std::string text(const row& r, int column) { return std::string(r.bytes(column)); }

}  // namespace

const char* const game_columns = "id, name, first_listed, last_listed";

// The braces fill game_row in the order its fields are declared, so the struct, game_columns and
// these indexes must change together; two swapped fields of one type would still compile.
game_row read_game(const row& r) {
    return {r.integer(0), text(r, 1), optional_integer(r, 2), optional_integer(r, 3)};
}

const char* const totals_columns = "time, outcome, servers, players, slots, error, duration_ms";

totals_row read_totals(const row& r) {
    totals_row t;
    t.time = r.integer(0);
    t.outcome = text(r, 1);
    t.servers = optional_integer(r, 2);
    t.players = optional_integer(r, 3);
    t.slots = optional_integer(r, 4);
    t.error = text(r, 5);
    t.duration_ms = r.integer(6);
    return t;
}

// Yields 14 columns whatever the mask, since an unwanted text leaves a NULL in its place and
// read_state can count on fixed offsets. With texts = 3 (host_text and map_text) the last six are
// NULL, st.hostname, st.mapname, NULL, NULL, NULL.
std::string state_columns(unsigned texts) {
    auto text_column = [texts](unsigned bit, const char* column) {
        return std::string((texts & bit) != 0 ? column : "NULL");
    };
    return "st.id, st.since, st.until, st.hostport, st.numplayers, st.maxplayers, "
           "st.spectators, st.password, " +
           text_column(game_text, "st.gamename") + ", " + text_column(host_text, "st.hostname") +
           ", " + text_column(map_text, "st.mapname") + ", " +
           text_column(mode_text, "st.gamemode") + ", " + text_column(mod_text, "st.gamemod") +
           ", " + text_column(type_text, "st.gametype");
}

// Reads columns at to at + 13, in the order state_columns lists them; from read_server, at is 7
// and gametype is column 20.
state_row read_state(const row& r, int at) {
    state_row s;
    s.id = r.integer(at);
    s.since = r.integer(at + 1);
    s.until = optional_integer(r, at + 2);
    s.hostport = r.integer(at + 3);
    s.numplayers = r.integer(at + 4);
    s.maxplayers = r.integer(at + 5);
    s.spectators = r.integer(at + 6);
    s.password = r.integer(at + 7);
    // One text at a time: a row may give out one column's bytes at a time.
    s.gamename = text(r, at + 8);
    s.hostname = text(r, at + 9);
    s.mapname = text(r, at + 10);
    s.gamemode = text(r, at + 11);
    s.gamemod = text(r, at + 12);
    s.gametype = text(r, at + 13);
    return s;
}

// Copies no text, so s must outlive the view and keep its strings unchanged. The casts keep the
// low bits only: a hostport of 65537 would come out as 1.
server_view view_of(const state_row& s) {
    server_view v;
    v.hostport = static_cast<std::uint16_t>(s.hostport);
    v.numplayers = static_cast<std::uint16_t>(s.numplayers);
    v.maxplayers = static_cast<std::uint16_t>(s.maxplayers);
    v.spectators = static_cast<std::uint16_t>(s.spectators);
    v.password = static_cast<std::uint8_t>(s.password);
    v.gamename = s.gamename;
    v.hostname = s.hostname;
    v.mapname = s.mapname;
    v.gamemode = s.gamemode;
    v.gamemod = s.gamemod;
    v.gametype = s.gametype;
    return v;
}

const char* const server_columns =
    "s.id, s.ip, s.port, s.first_seen, s.last_seen, s.missed, s.gone";

server_row read_server(const row& r) {
    server_row s;
    s.id = r.integer(0);
    s.ip = text(r, 1);
    s.port = r.integer(2);
    s.first_seen = r.integer(3);
    s.last_seen = optional_integer(r, 4);
    s.missed = r.integer(5);
    s.gone = r.integer(6) != 0;
    // The state follows the seven columns of server_columns, so a column added there moves this 7
    // as well.
    s.state = read_state(r, 7);
    return s;
}

const char* const outage_columns =
    "id, master_id, started, ended, failures, game, error, last_error";

outage_row read_outage(const row& r) {
    outage_row o;
    o.id = r.integer(0);
    o.master_id = r.integer(1);
    o.started = r.integer(2);
    o.ended = optional_integer(r, 3);
    o.failures = r.integer(4);
    o.game = text(r, 5);
    o.error = text(r, 6);
    o.last_error = text(r, 7);
    return o;
}

const char* const master_columns = "id, address, first_used, last_ok, last_failed, last_error";

// Leaves outages empty, as no column of master_columns holds them.
master_row read_master(const row& r) {
    master_row m;
    m.id = r.integer(0);
    m.address = text(r, 1);
    m.first_used = r.integer(2);
    m.last_ok = optional_integer(r, 3);
    m.last_failed = optional_integer(r, 4);
    m.last_error = text(r, 5);
    return m;
}

const char* const recorder_columns =
    "id, host, pid, machine, games, started, lease_until, cycles_stored, cycles_lost, last_lost";

// Braced values are evaluated from left to right, so each text is copied before the next column is
// read.
recorder_row read_recorder(const row& r) {
    return {r.integer(0), text(r, 1),   r.integer(2), text(r, 3),   text(r, 4),
            r.integer(5), r.integer(6), r.integer(7), r.integer(8), text(r, 9)};
}

const char* const cycle_columns = "time, duration_ms, games, games_ok, result, error";

// Four integers in a row: the compiler would not notice a changed order in cycle_columns or
// cycle_row.
cycle_row read_cycle(const row& r) {
    return {r.integer(0), r.integer(1), r.integer(2), r.integer(3), text(r, 4), text(r, 5)};
}

}  // namespace tarnpoll::watch
