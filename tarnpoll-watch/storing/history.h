// What the pages, the JSON API and the metrics read from a database that
// `record` writes: games with their newest totals, a game's players and
// servers over time, its current servers through a filter, one server's
// states, the masters and their outages. Every function runs prepared
// statements only, each through an index (schema.cpp): a chart reads the
// totals (per cycle) or the rollups (per hour and day), never the rows of
// single servers.
//
// The functions read; they take no transaction of their own, so that a
// caller groups them in one (database::begin_read) and sees one state.
// Texts from masters are given as the bytes they were stored as. Every
// function throws database_error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storing/database.h"
#include "storing/stored_filter.h"

namespace tarnpoll::watch {

struct game_row {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::int64_t> first_listed;  // the first and the last complete list
    std::optional<std::int64_t> last_listed;
};

// One totals row: how one cycle went for one game.
struct totals_row {
    std::int64_t time = 0;
    std::string outcome;                  // ok, truncated, malformed, error
    std::optional<std::int64_t> servers;  // none for an outage, never 0 for it
    std::optional<std::int64_t> players;
    std::optional<std::int64_t> slots;
    std::string error;
    std::int64_t duration_ms = 0;
};

std::vector<game_row> list_games(database& db);  // by name
std::optional<game_row> find_game(database& db, std::string_view name);

// The newest totals row of a game, and the one of a given cycle time.
std::optional<totals_row> newest_totals(database& db, std::int64_t game_id);
std::optional<totals_row> totals_at(database& db, std::int64_t game_id, std::int64_t time);

// Seconds between the game's two newest cycles (the recorder's interval),
// 0 with fewer than two.
std::int64_t recording_interval(database& db, std::int64_t game_id);

// Where a series comes from.
enum class series_source { totals, hourly, daily };

// A game over [from, to) in buckets of step seconds, one entry a bucket
// (bucket i starts at from + i * step). A bucket without a complete list
// (an outage, a gap in the recording) has no servers and no players:
// a gap in a chart, never a zero.
struct game_series {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::int64_t step = 0;
    series_source source = series_source::totals;
    std::vector<std::int64_t> time;
    std::vector<std::optional<double>> servers;  // the average over the complete lists
    std::vector<std::optional<double>> players;
    std::vector<std::optional<std::int64_t>> players_max;
    std::vector<std::int64_t> complete;  // cycles with a complete list
    std::vector<std::int64_t> missing;   // cycles without one
};

// The source for a step: the daily rollups for whole days, the hourly ones
// for whole hours, else the totals.
series_source source_for_step(std::int64_t step);

// REQUIRES: from and to are multiples of step, from < to, and the number
// of buckets is bounded by the caller (the API allows 5,000).
game_series game_history(database& db, std::int64_t game_id, std::int64_t from, std::int64_t to,
                         std::int64_t step);

// Hourly average players of a game in [from, to) (from and to whole
// hours), one entry an hour, none for an hour without a complete list.
std::vector<std::optional<double>> hourly_players(database& db, std::int64_t game_id,
                                                  std::int64_t from, std::int64_t to);

// A server's state: the fields of its record, its texts raw.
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

// Which texts of the states current_servers reads (the others are left
// empty): a list of 10,000 servers is sorted and searched on what it needs,
// and only the rows of one page are read whole (state_by_id).
enum server_texts : unsigned {
    no_texts = 0,
    host_text = 1,
    map_text = 2,
    type_text = 4,
    mod_text = 8,
};

// The servers of the game's newest complete list (last_seen NULL) that
// match the filter's conditions, in no particular order, with the texts
// asked for.
std::vector<server_row> current_servers(database& db, std::int64_t game_id,
                                        const stored_filter& filter, unsigned texts);

// One state, whole.
std::optional<state_row> state_by_id(database& db, std::int64_t id);

// How many servers the game's newest complete list has.
std::int64_t current_server_count(database& db, std::int64_t game_id);

// One server by its identity, with its newest state.
std::optional<server_row> find_server(database& db, std::int64_t game_id, std::string_view ip,
                                      std::int64_t port);

// The states of a server that held at some time in [from, to), oldest
// first, at most limit of them; *more says whether there were more.
std::vector<state_row> server_states(database& db, std::int64_t server_id, std::int64_t from,
                                     std::int64_t to, std::size_t limit, bool* more);

// The newest states of a server, newest first, at most limit.
std::vector<state_row> newest_states(database& db, std::int64_t server_id, std::size_t limit);

struct outage_row {
    std::int64_t started = 0;
    std::optional<std::int64_t> ended;  // none while it lasts
    std::int64_t failures = 0;
    std::string game;
    std::string error;
    std::string last_error;
};

struct master_row {
    std::int64_t id = 0;
    std::string address;
    std::int64_t first_used = 0;
    std::optional<std::int64_t> last_ok;
    std::optional<std::int64_t> last_failed;
    std::string last_error;
    std::vector<outage_row> outages;  // newest first
};

// Every master with its newest outages (at most outages_each).
std::vector<master_row> list_masters(database& db, std::size_t outages_each);

struct cycle_row {
    std::int64_t time = 0;
    std::int64_t duration_ms = 0;
    std::int64_t games = 0;
    std::int64_t games_ok = 0;
    std::string result;
    std::string error;
};

std::optional<cycle_row> newest_cycle(database& db);

// The schema version stored (0: none, not a database of the recorder).
int stored_schema_version(database& db);

}  // namespace tarnpoll::watch
