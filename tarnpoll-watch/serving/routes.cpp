// The table of routes and the reading of a request's target (see
// routes.h).
#include "serving/routes.h"

#include "serving/endpoint_common.h"
#include "serving/endpoints.h"

namespace tarnpoll::watch {

namespace {

// This function and those after it, down to server_embed, give the endpoints the one signature of
// api_endpoint, so that the table can hold plain function pointers. Patterns without a "{...}"
// segment leave the arguments unnamed.
api_response games(database& db, const api_request& r, const route_args&) {
    return games_endpoint(db, r);
}
// a[0] is the first "{...}" segment of the route's pattern. The indexes are not checked here: they
// rely on match_route filling one argument per placeholder, so a changed pattern in the table
// needs its function changed too.
api_response game(database& db, const api_request& r, const route_args& a) {
    return game_endpoint(db, r, need_game(db, a[0]));
}
api_response servers(database& db, const api_request& r, const route_args& a) {
    return servers_endpoint(db, r, need_game(db, a[0]));
}
api_response history(database& db, const api_request& r, const route_args& a) {
    return history_endpoint(db, r, need_game(db, a[0]));
}
api_response server(database& db, const api_request& r, const route_args& a) {
    return server_endpoint(db, r, need_game(db, a[0]), a[1]);
}
api_response server_history(database& db, const api_request& r, const route_args& a) {
    return server_history_endpoint(db, r, need_game(db, a[0]), a[1]);
}
api_response server_rollups(database& db, const api_request& r, const route_args& a) {
    return server_rollups_endpoint(db, r, need_game(db, a[0]), a[1]);
}
api_response server_uptime(database& db, const api_request& r, const route_args& a) {
    return server_uptime_endpoint(db, r, need_game(db, a[0]), a[1]);
}
api_response server_rank(database& db, const api_request& r, const route_args& a) {
    return server_rank_endpoint(db, r, need_game(db, a[0]), a[1]);
}
api_response server_maps(database& db, const api_request& r, const route_args& a) {
    return server_maps_endpoint(db, r, need_game(db, a[0]), a[1]);
}
api_response game_rank(database& db, const api_request& r, const route_args& a) {
    return game_rank_endpoint(db, r, need_game(db, a[0]));
}
api_response game_maps(database& db, const api_request& r, const route_args& a) {
    return game_maps_endpoint(db, r, need_game(db, a[0]));
}
api_response game_records(database& db, const api_request& r, const route_args& a) {
    return game_records_endpoint(db, r, need_game(db, a[0]));
}
api_response game_peak_times(database& db, const api_request& r, const route_args& a) {
    return game_peak_times_endpoint(db, r, need_game(db, a[0]));
}
api_response compare(database& db, const api_request& r, const route_args&) {
    return compare_endpoint(db, r);
}
api_response masters(database& db, const api_request& r, const route_args&) {
    return masters_endpoint(db, r);
}
api_response metrics(database& db, const api_request& r, const route_args&) {
    return metrics_endpoint(db, r);
}
// The second placeholder is {embed} here, not an address.
api_response game_embed(database& db, const api_request& r, const route_args& a) {
    return game_embed_endpoint(db, r, need_game(db, a[0]), a[1]);
}
// With {address} in between, {embed} moves to a[2].
api_response server_embed(database& db, const api_request& r, const route_args& a) {
    return server_embed_endpoint(db, r, need_game(db, a[0]), a[1], a[2]);
}

// What /api/v1/ says of each endpoint: what it answers and the parameters
// it takes (the same names as its request_params; the tests compare them).
struct endpoint_note {
    std::string_view pattern;
    std::string_view about;
    std::string_view parameters;  // separated by spaces
};
// A note is tied to its route by the text of the pattern alone. One that differs from the table in
// a single character is not shown, and its route is then listed without a description.
const endpoint_note notes[] = {
    {"/api/v1/games", "every game, its newest totals and 24 hours of players", ""},
    {"/api/v1/games/{game}", "one game, as in the list", ""},
    {"/api/v1/games/{game}/servers", "the game's current servers",
     "filter q sort order limit offset"},
    {"/api/v1/games/{game}/history",
     "the game's players and servers over time (format=csv for CSV)", "from to range step format"},
    {"/api/v1/games/{game}/servers/{address}", "one server and its changes", "changes"},
    {"/api/v1/games/{game}/servers/{address}/history",
     "one server's players, maps and host names over time", "from to range format"},
    {"/api/v1/games/{game}/servers/{address}/rollups",
     "one server's hours or days: players' average, low and peak, time listed and known "
     "(format=csv for CSV)",
     "span range from to format"},
    {"/api/v1/games/{game}/servers/{address}/uptime",
     "one server's uptime over 24 h, 7 d, 30 d, 90 d and 1 y, its record and rank", ""},
    {"/api/v1/games/{game}/servers/{address}/rank", "one server's daily rank and its movement",
     "range"},
    {"/api/v1/games/{game}/servers/{address}/maps", "one server's map rotation", "range"},
    {"/api/v1/games/{game}/rank", "the game's rank table of a day, with each server's movement",
     "day offset limit"},
    {"/api/v1/games/{game}/maps", "the game's maps by their share of player-hours", "range"},
    {"/api/v1/games/{game}/records", "the game's and its servers' records of players", "limit"},
    {"/api/v1/games/{game}/peak-times",
     "the game's players by hour of day and weekday in a time zone", "tz range"},
    {"/api/v1/compare",
     "several games' players (games=A,B) or servers' (servers=GAME/IP:PORT,...), at most 8, "
     "on the same time steps (format=csv for CSV)",
     "games servers from to range step format"},
    {"/api/v1/masters", "the masters and their outages", "outages"},
    {"/api/v1/events", "every new cycle as it comes (Server-Sent Events)", ""},
    {"/metrics", "counters in Prometheus' text format", ""},
};

// The index of the API, made from the table of routes, so that an endpoint
// added there is listed (with its note once it has one).
api_response api_index(database&, const api_request& r, const route_args&) {
    request_params params(r, {});
    json_out j;
    j.open_object().key("endpoints").open_array();
    // The table points to api_index and api_index reads the table. That works because the table
    // stores only the function's address, and this loop runs when a request is answered.
    for (const route& e : routes()) {
        // The JSON API and the metrics; the embeds are pictures and pages.
        bool listed = e.pattern.starts_with("/api/") || e.pattern == "/metrics";
        // The events route has a kind of its own and is let through by name. Comparing the
        // function pointer leaves out both spellings of the index itself, "/api/v1/" and
        // "/api/v1".
        if (!listed || (e.kind != route_kind::api && e.kind != route_kind::events) ||
            e.endpoint == api_index)
            continue;
        const endpoint_note* note = nullptr;
        for (const endpoint_note& n : notes)
            if (n.pattern == e.pattern) note = &n;
        j.open_object().key("path").text(e.pattern).key("about");
        if (note != nullptr) {
            j.text(note->about);
        } else {
            // A route without a note still appears, with a null description and an empty list of
            // parameters.
            j.null();
        }
        j.key("parameters").open_array();
        // Cuts off one word a round: "span range from" gives "span", "range" and "from". At the
        // last word find returns npos, substr takes all that is left and rest becomes empty, which
        // ends the loop. An empty string gives an empty array.
        for (std::string_view rest = note != nullptr ? note->parameters : ""; !rest.empty();) {
            std::size_t space = rest.find(' ');
            j.text(rest.substr(0, space));
            rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        }
        j.close_array().close_object();
    }
    j.close_array().close_object();
    return json_response(j.take());
}

// The -1 for a character that is no hex digit is what percent_decode tests to refuse an escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The returned views point into path, so its characters must outlive them. "/game/x" gives "game"
// and "x", "/" gives one empty segment, and a path without a leading slash gives none.
std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    if (path.empty() || path.front() != '/') return out;
    std::size_t start = 1;
    // The comparison includes the end so that a closing slash yields a last, empty segment.
    // "/api/v1/" therefore has three segments and "/api/v1" two, which is why the table lists
    // both.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

}  // namespace

// The table is built at the first call, which C++ makes safe among threads, and stays until the
// program ends. The route pointer in a route_match relies on that.
const std::vector<route>& routes() {
    // match_route takes the first row that fits, so a row with a placeholder would hide a later
    // one with a fixed word in the same place. Rows of another kind than api have a null endpoint:
    // look at the kind before calling it.
    static const std::vector<route> table = {
        {"/", route_kind::page, nullptr},
        {"/game/{game}", route_kind::page, nullptr},
        {"/game/{game}/server/{address}", route_kind::page, nullptr},
        {"/compare", route_kind::page, nullptr},
        {"/assets/{file}", route_kind::asset, nullptr},
        {"/api/v1/", route_kind::api, api_index},
        {"/api/v1", route_kind::api, api_index},
        {"/api/v1/games", route_kind::api, games},
        {"/api/v1/games/{game}", route_kind::api, game},
        {"/api/v1/games/{game}/servers", route_kind::api, servers},
        {"/api/v1/games/{game}/history", route_kind::api, history},
        {"/api/v1/games/{game}/servers/{address}", route_kind::api, server},
        {"/api/v1/games/{game}/servers/{address}/history", route_kind::api, server_history},
        {"/api/v1/games/{game}/servers/{address}/rollups", route_kind::api, server_rollups},
        {"/api/v1/games/{game}/servers/{address}/uptime", route_kind::api, server_uptime},
        {"/api/v1/games/{game}/servers/{address}/rank", route_kind::api, server_rank},
        {"/api/v1/games/{game}/servers/{address}/maps", route_kind::api, server_maps},
        {"/api/v1/games/{game}/rank", route_kind::api, game_rank},
        {"/api/v1/games/{game}/maps", route_kind::api, game_maps},
        {"/api/v1/games/{game}/records", route_kind::api, game_records},
        {"/api/v1/games/{game}/peak-times", route_kind::api, game_peak_times},
        {"/api/v1/compare", route_kind::api, compare},
        {"/api/v1/masters", route_kind::api, masters},
        {"/api/v1/events", route_kind::events, nullptr},
        {"/metrics", route_kind::api, metrics},
        {"/embed/game/{game}/{embed}", route_kind::api, game_embed},
        {"/embed/game/{game}/server/{address}/{embed}", route_kind::api, server_embed},
    };
    return table;
}

// On false, out holds what was decoded before the bad escape, so callers should use it only after
// true.
bool percent_decode(std::string_view text, bool plus_is_space, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // The bounds are checked before each digit is read, so an escape cut short at the end,
            // such as "%4", is refused like "%zz".
            int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
            int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
            if (hi < 0 || lo < 0) return false;
            // For "%3D" this is 3 * 16 + 13 = 61, the character '='. A decoded character is not
            // looked at again, so "%2541" becomes "%41" and not "A".
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && plus_is_space) {
            // '+' means a space only in a query: split_target asks for this, match_route does not,
            // so a plus in a game's name in the path stays a plus.
            out += ' ';
        } else {
            out += c;
        }
    }
    return true;
}

// The path is split while still encoded and its segments are decoded afterwards, so "%2F" in a
// name cannot add a segment.
std::optional<route_match> match_route(std::string_view raw_path) {
    const std::vector<std::string_view> parts = segments(raw_path);
    if (parts.empty()) return std::nullopt;
    for (const route& r : routes()) {
        std::vector<std::string_view> want = segments(r.pattern);
        // A placeholder stands for exactly one segment, so paths of another length cannot fit.
        if (want.size() != parts.size()) continue;
        route_match m;
        m.r = &r;
        bool fits = true;
        for (std::size_t i = 0; i < want.size() && fits; ++i) {
            if (want[i].starts_with('{')) {
                std::string decoded;
                // "/game/" has as many segments as "/game/{game}", but its last one is empty; the
                // test for that keeps an empty name from reaching an endpoint. A bad escape ends
                // this row in the same way.
                fits = !parts[i].empty() && percent_decode(parts[i], false, decoded);
                m.args.push_back(std::move(decoded));
            } else {
                // Fixed words are compared as sent, without decoding: "/%67ame/UT2004" does not
                // fit "/game/{game}".
                fits = want[i] == parts[i];
            }
        }
        if (fits) return m;
    }
    return std::nullopt;
}

// raw_path stays encoded, as match_route needs it. error is written only together with false, and
// params may then already hold the parameters read before the bad one.
bool split_target(std::string_view target, std::string& raw_path,
                  std::vector<std::pair<std::string, std::string>>& params, std::string& error) {
    params.clear();
    std::size_t question = target.find('?');
    raw_path = std::string(target.substr(0, question));
    if (question == std::string_view::npos) return true;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        // The query moves on before the part is looked at, so that skipping an empty part, as in
        // "a=1&&b=2", cannot repeat the loop on the same text.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (part.empty()) continue;
        std::size_t eq = part.find('=');
        // This counts raw '=' before any decoding, so "filter=map%3DDM" passes and "filter=map=DM"
        // does not.
        if (eq != std::string_view::npos && part.find('=', eq + 1) != std::string_view::npos) {
            error = "a parameter's value holds '=': write it as %3D (filter=map%3DDM-Rankin)";
            return false;
        }
        std::string name, value;
        // Without '=' the whole part is the name and the value stays empty: "flag" gives "flag"
        // and "". Names given twice are both kept, in their order.
        if (!percent_decode(part.substr(0, eq), true, name) ||
            (eq != std::string_view::npos && !percent_decode(part.substr(eq + 1), true, value))) {
            error = "a parameter has a bad %-escape";
            return false;
        }
        params.emplace_back(std::move(name), std::move(value));
    }
    return true;
}

}  // namespace tarnpoll::watch
