// What the embeds of serve read beyond history.h (serving/embeds_endpoint.cpp):
// a game's and a server's share of the last day in which they were listed.
//
// Simply, from what the recorder keeps now: each cycle of the game in the
// range counts for the time until the next one (the last until the end of
// the range). A game is up in a cycle whose masters gave a list, down in
// an outage; a server is up in a cycle with a complete list while one of
// its states held (a server missed by fewer lists than --gone-after still
// counts as listed). A cycle of a suspect list is unknown time for both,
// counted neither way. Per-server rollups would answer this without
// reading the cycles.
#pragma once

#include <cstdint>
#include <optional>

#include "storing/database.h"

namespace tarnpoll::watch {

// The share (0 to 1) of the known time of [from, to), none when none of it
// is known. REQUIRES: from < to, to - from at most a few days (one row a
// cycle is read).
std::optional<double> game_uptime(database& db, std::int64_t game_id, std::int64_t from,
                                  std::int64_t to);
std::optional<double> server_uptime(database& db, std::int64_t game_id, std::int64_t server_id,
                                    std::int64_t from, std::int64_t to);

}  // namespace tarnpoll::watch
