// The endpoints of the API, one family a file: the games and their
// servers (games_endpoints.cpp), the histories (history_endpoints.cpp),
// the masters (masters_endpoint.cpp) and the metrics
// (metrics_endpoint.cpp), the embeds (embeds_endpoint.cpp). The route
// table (routes.cpp) leads a path to one of them; each throws api_error for
// what it cannot answer (endpoint_common.h).
#pragma once

#include <string>
#include <string_view>

#include "serving/api.h"
#include "storing/history.h"

namespace tarnpoll::watch {

api_response games_endpoint(database& db, const api_request& r);
api_response game_endpoint(database& db, const api_request& r, const game_row& g);
api_response servers_endpoint(database& db, const api_request& r, const game_row& g);
api_response server_endpoint(database& db, const api_request& r, const game_row& g,
                             std::string_view address);

api_response history_endpoint(database& db, const api_request& r, const game_row& g);
api_response server_history_endpoint(database& db, const api_request& r, const game_row& g,
                                     std::string_view address);
// Several games or servers on the same time steps (/api/v1/compare).
api_response compare_endpoint(database& db, const api_request& r);

// What a tracker answers from the rollups (tracker_endpoints.cpp).
api_response server_rollups_endpoint(database& db, const api_request& r, const game_row& g,
                                     std::string_view address);
api_response server_uptime_endpoint(database& db, const api_request& r, const game_row& g,
                                    std::string_view address);
api_response server_rank_endpoint(database& db, const api_request& r, const game_row& g,
                                  std::string_view address);
api_response server_maps_endpoint(database& db, const api_request& r, const game_row& g,
                                  std::string_view address);
api_response game_rank_endpoint(database& db, const api_request& r, const game_row& g);
api_response game_maps_endpoint(database& db, const api_request& r, const game_row& g);
api_response game_records_endpoint(database& db, const api_request& r, const game_row& g);
api_response game_peak_times_endpoint(database& db, const api_request& r, const game_row& g);

api_response masters_endpoint(database& db, const api_request& r);

api_response metrics_endpoint(database& db, const api_request& r);

// /embed/game/GAME/WHAT and /embed/game/GAME/server/IP:PORT/WHAT: badges,
// cards and widgets (embeds_endpoint.cpp); WHAT is badge.svg, card or
// widget.json.
api_response game_embed_endpoint(database& db, const api_request& r, const game_row& g,
                                 std::string_view what);
api_response server_embed_endpoint(database& db, const api_request& r, const game_row& g,
                                   std::string_view address, std::string_view what);
// The destinations of the events, appended to the metrics.
void destination_metrics(std::string& out, database& db);

}  // namespace tarnpoll::watch
