// Each server's hours and days: players (average, peak, low), the seconds
// it was listed and the seconds its game's list was known at all, rolled
// up by the recorder from what it stored (the cycles' totals, the servers'
// states), and the uptime read from them.
//
// Known time is what the rollups count in: a cycle whose list of the game
// was complete stands for the time until the game's next cycle (at most
// max_gap after it). A cycle without a complete list (every master down, a
// list that ended early) and a gap in the recording are unknown time:
// neither listed nor down, left out of both sides of every share.
//
// A server is listed from the cycle that first had its state until the
// cycle after the last one that had it (the first complete list without
// it); a server missing from fewer lists in a row than --gone-after and
// then back counts as listed meanwhile once its state holds on, as the
// stored states show it.
//
// The rollups are made once an hour is over by more than max_gap, one hour
// of a game in one transaction (a day's rows with its last hour), from the
// game's newest rolled hour on: a restart resumes where the last one
// stopped, and a database made before the rollups is rolled up from the
// oldest states it still keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storing/database.h"

namespace tarnpoll::watch {

constexpr std::int64_t rollup_hour = 3600;
constexpr std::int64_t rollup_day = 86400;

// [from, to)
struct time_span {
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool operator==(const time_span&) const = default;
};

// One cycle of a game: its time, whether its list was complete, and the
// players of the list.
struct cycle_mark {
    std::int64_t time = 0;
    bool complete = false;
    std::int64_t players = 0;
};

// The known spans of [from, to), in order and apart. cycles by time.
std::vector<time_span> known_spans(const std::vector<cycle_mark>& cycles, std::int64_t max_gap,
                                   std::int64_t from, std::int64_t to);

// One state a server held: players over [from, to); to = held_on while it
// still holds, and a state that ends with no state of the server after it
// (the server went) at the last cycle that had it.
struct held_state {
    static constexpr std::int64_t held_on = INT64_MAX;
    std::int64_t from = 0;
    std::int64_t to = held_on;
    int players = 0;
    std::int64_t map = 0;  // its map's text (texts.id), 0: none
};

// The time on one map.
struct map_time {
    std::int64_t map = 0;
    std::int64_t listed_s = 0;
    std::int64_t player_seconds = 0;
};

// A record of players: the most that held for two complete lists in a
// row, no more than max_gap apart (a single list's spike is no record),
// and when the first of them was; players -1 for none.
struct players_record {
    std::int64_t players = -1;
    std::int64_t time = 0;
};

// The game's record among the pairs of lists whose first is in [from, to).
players_record game_record(const std::vector<cycle_mark>& cycles, std::int64_t max_gap,
                           std::int64_t from, std::int64_t to);

// A server over one hour or day.
struct server_period {
    std::int64_t listed_s = 0;
    std::int64_t observed_s = 0;  // known seconds from its first sight on
    std::int64_t player_seconds = 0;
    int players_min = 0;  // over the states held in listed time
    int players_max = 0;
    // Its record in the period: the players of a state that two complete
    // lists in a row had, one of them in the period.
    players_record record;
    // Its listed time by map, in the order first played.
    std::vector<map_time> maps;
};

// A server's period [from, to) from its states: known the game's known
// spans of it, cycles the game's cycles around it (from max_gap before
// to max_gap after). listed_s is 0 when it was not listed in known time.
server_period roll_server(std::vector<held_state> states, const std::vector<time_span>& known,
                          const std::vector<cycle_mark>& cycles, std::int64_t max_gap,
                          std::int64_t from, std::int64_t to, std::int64_t first_seen);

struct rollup_settings {
    std::int64_t max_gap = 120;  // twice the recorder's interval
    // No hour before this is rolled up (the oldest states kept), 0: any.
    std::int64_t not_before = 0;
};

// Rolls up to `hours` complete hours of the game, oldest first, each in a
// transaction of its own. Returns how many it rolled. Throws
// database_error (the hours committed before stay).
int roll_up_game(database& db, std::int64_t game_id, const rollup_settings& settings, int hours);

// The newest rolled hour of the game (its start), 0 when none.
std::int64_t rolled_until(database& db, std::int64_t game_id);

// Deletes the game's rollups of periods that started before the cutoffs
// (hourly and daily; 0 keeps them). In the caller's transaction.
void delete_rollups(database& db, std::int64_t game_id, std::int64_t hourly_before,
                    std::int64_t daily_before);

// Map shares: the game's listed server-seconds and player-seconds by map
// over the periods of span that start in [from, to), the most
// player-seconds first (map the map's bytes).
struct map_share {
    std::string map;
    std::int64_t listed_s = 0;
    std::int64_t player_seconds = 0;
};
std::vector<map_share> map_shares(database& db, std::int64_t game_id, std::int64_t span,
                                  std::int64_t from, std::int64_t to);

// The all-time records of a game (server_id 0) or of one server, as the
// rollups made them; players -1 when there is none yet.
players_record stored_record(database& db, std::int64_t game_id, std::int64_t server_id);

// The game's servers with the highest records, highest first.
struct server_record {
    std::string ip;
    std::int64_t port = 0;
    std::string hostname;  // of its state now, bytes
    players_record record;
};
std::vector<server_record> top_records(database& db, std::int64_t game_id, int limit);

// Rank: each day the game's servers listed in the 7 days that end with it
// are ranked by their average players over the known time of those days
// (player-seconds divided by known seconds, so that time down counts as
// no players), ties by uptime over the same time, then by the older
// server (smaller id).
constexpr int rank_days = 7;
struct rank_row {
    std::int64_t day = 0;
    std::int64_t server_id = 0;
    int rank = 0;
    std::int64_t player_seconds = 0;
    std::int64_t listed_s = 0;
    std::int64_t observed_s = 0;
    // Read with it: the server's address, and its rank the day before (0:
    // not ranked then).
    std::string ip;
    std::int64_t port = 0;
    std::string hostname;  // of its state now, bytes
    int rank_before = 0;
    double average() const {
        return observed_s > 0
                   ? static_cast<double>(player_seconds) / static_cast<double>(observed_s)
                   : 0;
    }
};
// The newest day the game was ranked, if any.
std::optional<std::int64_t> newest_rank_day(database& db, std::int64_t game_id);
// The ranks of the game's day (0: its newest), best first, ranks [first,
// first + limit).
std::vector<rank_row> game_ranks(database& db, std::int64_t game_id, std::int64_t day, int first,
                                 int limit);
// A server's ranks over the days [from, to), oldest first.
std::vector<rank_row> server_ranks(database& db, std::int64_t server_id, std::int64_t from,
                                   std::int64_t to);

// One row of a server's rollups.
struct server_rollup_row {
    std::int64_t start = 0;
    std::int64_t listed_s = 0;
    std::int64_t observed_s = 0;  // 0: no known time in it
    std::int64_t player_seconds = 0;
    int players_min = 0;
    int players_max = 0;
    bool listed() const { return listed_s > 0; }
};

// The server's rollups of span (3600 or 86400) that start in [from, to),
// one for each period of its game in which it was known, oldest first: a
// period in which it was not listed has listed_s 0.
std::vector<server_rollup_row> server_rollups(database& db, std::int64_t game_id,
                                              std::int64_t server_id, std::int64_t first_seen,
                                              std::int64_t span, std::int64_t from,
                                              std::int64_t to);

// Uptime over a named window: the last 24 h and 7 d in whole hours, the
// last 30 d, 90 d and 1 y in whole days, each ending with the game's
// newest rolled hour (day).
struct uptime_window {
    std::string name;  // "24h", "7d", "30d", "90d", "1y"
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::int64_t listed_s = 0;
    std::int64_t observed_s = 0;
};
std::vector<uptime_window> server_uptime(database& db, std::int64_t game_id, std::int64_t server_id,
                                         std::int64_t first_seen);

}  // namespace tarnpoll::watch
