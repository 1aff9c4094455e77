// The JSON API under /api/v1/ and the metrics at /metrics, as answers to
// requests, apart from HTTP itself (web_server.cpp carries them), so that
// the tests ask them directly on both databases. The routes are those of
// routes.h.
//
//   /api/v1/                                        the index: every endpoint,
//                                                   what it answers, its
//                                                   parameters (routes.cpp)
//   /api/v1/games                                   every game, its newest
//                                                   totals, 24 h of players
//   /api/v1/games/GAME                              one game, as in the list
//   /api/v1/games/GAME/servers                      the current servers
//                                                   (filter, q, sort, order,
//                                                   limit, offset)
//   /api/v1/games/GAME/history                      players and servers over
//                                                   time (from, to, step,
//                                                   format=csv)
//   /api/v1/games/GAME/servers/IP:PORT              one server, its changes
//   /api/v1/games/GAME/servers/IP:PORT/history      its players over time
//   /api/v1/games/GAME/servers/IP:PORT/rollups      its hours and days
//   /api/v1/games/GAME/servers/IP:PORT/uptime       uptime, record, rank
//   /api/v1/games/GAME/servers/IP:PORT/rank         its rank by day
//   /api/v1/games/GAME/servers/IP:PORT/maps         its map rotation
//   /api/v1/games/GAME/rank                         the rank table of a day
//   /api/v1/games/GAME/maps                         map shares
//   /api/v1/games/GAME/records                      the game's and servers'
//   /api/v1/games/GAME/peak-times                   by hour and weekday (tz)
//   /api/v1/compare?games=A,B                       several games' players, or
//   /api/v1/compare?servers=GAME/IP:PORT,...        servers', on the same steps
//   /api/v1/masters                                 the masters, their outages
//   /api/v1/events                                  new cycles as they come
//                                                   (Server-Sent Events, events_endpoint.h)
//   /metrics                                        Prometheus' text format
//   /embed/game/GAME[/server/IP:PORT]/badge.svg     badges, cards and widgets for
//                                   /card           other sites
//                                   /widget.json    (embeds_endpoint.cpp)
//
// Every parameter is checked and bounded: an unknown or repeated one, a
// value out of its range, a range of time too long for its step are a 400
// with a message that says what is allowed; a game or server the database
// lacks is a 404. No answer reads more than a bounded number of rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storing/database.h"

namespace tarnpoll::watch {

class serve_counters;

struct api_request {
    std::string path;  // as sent, %-escapes and all: "/api/v1/games/UT2004/servers"
    std::vector<std::pair<std::string, std::string>> params;  // decoded, in their order
    std::int64_t now = 0;                                     // Unix seconds
    const serve_counters* counters = nullptr;                 // the server's own, for /metrics
    // The sources of frame-ancestors for the embeds' cards (--embed-ancestors).
    std::string embed_ancestors = "*";
};

struct api_response {
    int status = 200;
    std::string content_type;
    std::string body;
    // Fields set over the server's own (an empty value takes that field
    // away): the embeds' caching, framing and cross-origin use.
    std::vector<std::pair<std::string, std::string>> headers = {};
};

// True for the paths answer_api answers (under /api/, /embed/ and /metrics).
bool is_api_path(std::string_view path);

// Answers one request in one read transaction of db. Throws database_error
// when the database cannot be read (the caller answers 503).
api_response answer_api(database& db, const api_request& request);

// Limits, also named in tarnpoll-watch(1).
constexpr std::int64_t api_max_points = 5000;      // buckets of a history
constexpr std::int64_t api_auto_points = 1500;     // the most a chosen step gives
constexpr std::int64_t api_max_totals_days = 31;   // range of a per-cycle history
constexpr std::int64_t api_max_server_days = 400;  // range of a server's history
constexpr std::size_t api_max_states = 5000;       // states of a server's history
constexpr std::size_t api_max_page = 1000;         // servers in one answer
constexpr std::size_t api_max_text = 512;          // bytes of filter and q
constexpr std::size_t compare_max_series = 8;      // games or servers compared

}  // namespace tarnpoll::watch
