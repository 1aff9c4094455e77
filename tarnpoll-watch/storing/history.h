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
// The rows are those of rows.h, texts from masters the bytes they were
// stored as. Every function throws database_error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storing/database.h"
#include "storing/rows.h"
#include "storing/stored_filter.h"

namespace tarnpoll::watch {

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

// Every master with its newest outages (at most outages_each).
std::vector<master_row> list_masters(database& db, std::size_t outages_each);

std::optional<cycle_row> newest_cycle(database& db);

// The recorders that run at now (registered, their lease not over), in
// the order they registered.
std::vector<recorder_row> running_recorders(database& db, std::int64_t now);

// The cycles that started after time, oldest first, at most limit (what
// serve's live updates look for every half second).
std::vector<cycle_row> cycles_after(database& db, std::int64_t time, std::size_t limit);

// The start times of the newest cycles, newest first, at most limit.
std::vector<std::int64_t> newest_cycle_times(database& db, std::size_t limit);

// The schema version stored (0: none, not a database of the recorder).
int stored_schema_version(database& db);

}  // namespace tarnpoll::watch
