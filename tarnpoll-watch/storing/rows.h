// The rows of the recorder's tables as the program reads them back: for
// each table one record, the list of columns a statement selects for it,
// and one reader of those columns, so that the store (store.h) and the
// read side (history.h) read a row the same way. Texts from masters are
// the bytes they were stored as.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/server_state.h"
#include "storing/database.h"

namespace tarnpoll::watch {

// games
struct game_row {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::int64_t> first_listed;  // the first and the last complete list
    std::optional<std::int64_t> last_listed;
};
extern const char* const game_columns;
game_row read_game(const row& r);

// totals: how one cycle went for one game.
struct totals_row {
    std::int64_t time = 0;
    std::string outcome;                  // ok, truncated, malformed, error
    std::optional<std::int64_t> servers;  // none for an outage, never 0 for it
    std::optional<std::int64_t> players;
    std::optional<std::int64_t> slots;
    std::string error;
    std::int64_t duration_ms = 0;
};
extern const char* const totals_columns;
totals_row read_totals(const row& r);

// server_states: a server's state, the fields of its record, its texts raw.
struct state_row {
    std::int64_t id = 0;
    std::int64_t since = 0;
    std::optional<std::int64_t> until;
    std::int64_t hostport = 0;
    std::int64_t numplayers = 0;
    std::int64_t maxplayers = 0;
    std::int64_t spectators = 0;
    std::int64_t password = 0;
    std::string gamename, hostname, mapname, gamemode, gamemod, gametype;
};

// Which texts of a state are read (the others are read as empty ones): a
// list of 10,000 servers is sorted and searched on what it needs, and only
// the rows of one page are read whole.
enum server_texts : unsigned {
    no_texts = 0,
    host_text = 1,
    map_text = 2,
    type_text = 4,
    mod_text = 8,
    game_text = 16,
    mode_text = 32,
    all_texts = 63,
};

// The columns of the server_states row "st", NULL for a text not in texts.
std::string state_columns(unsigned texts = all_texts);
// The state whose state_columns begin at column at.
state_row read_state(const row& r, int at);

// The state as a server_view, the recorder's form of it; its texts point
// into s.
server_view view_of(const state_row& s);

// servers, with the newest state: server_columns of the servers row "s",
// then state_columns.
struct server_row {
    std::int64_t id = 0;
    std::string ip;
    std::int64_t port = 0;
    std::int64_t first_seen = 0;
    std::optional<std::int64_t> last_seen;  // none while the newest complete list has it
    std::int64_t missed = 0;
    bool gone = false;
    state_row state;  // its newest state
};
extern const char* const server_columns;
server_row read_server(const row& r);

// outages: a master's failures from the first to the next answer.
struct outage_row {
    std::int64_t id = 0;
    std::int64_t master_id = 0;
    std::int64_t started = 0;
    std::optional<std::int64_t> ended;  // none while it lasts
    std::int64_t failures = 0;
    std::string game;
    std::string error;
    std::string last_error;
};
extern const char* const outage_columns;
outage_row read_outage(const row& r);

// masters
struct master_row {
    std::int64_t id = 0;
    std::string address;
    std::int64_t first_used = 0;
    std::optional<std::int64_t> last_ok;
    std::optional<std::int64_t> last_failed;
    std::string last_error;
    std::vector<outage_row> outages;  // newest first (list_masters)
};
extern const char* const master_columns;
master_row read_master(const row& r);

// recorders: a run of the recorder, as status and /metrics show it.
struct recorder_row {
    std::int64_t id = 0;
    std::string host;
    std::int64_t pid = 0;
    std::string machine;  // where pid names its process
    std::string games;
    std::int64_t started = 0;
    std::int64_t lease_until = 0;
    std::int64_t cycles_stored = 0;
    std::int64_t cycles_lost = 0;
    std::string last_lost;  // why the newest lost cycle was not stored
};
extern const char* const recorder_columns;
recorder_row read_recorder(const row& r);

// cycles
struct cycle_row {
    std::int64_t time = 0;
    std::int64_t duration_ms = 0;
    std::int64_t games = 0;
    std::int64_t games_ok = 0;
    std::string result;
    std::string error;
};
extern const char* const cycle_columns;
cycle_row read_cycle(const row& r);

}  // namespace tarnpoll::watch
