// A game's players and servers over time (/api/v1/games/GAME/history) and
// one server's players over time (.../servers/IP:PORT/history), as JSON or
// CSV (see api.h); and several games or servers on the same time steps
// (/api/v1/compare).
#include <algorithm>
#include <optional>

#include "serving/endpoint_common.h"
#include "serving/endpoints.h"
#include "storing/rollups.h"

namespace tarnpoll::watch {

namespace {

// The length of the range named by "range" (1h, 6h, 24h, 7d, 30d, all:
// from first), or fallback_from's distance to to when none is named; a
// range with from as well is a 400.
std::int64_t named_range(const request_params& params, std::int64_t fallback_from,
                         std::int64_t first, std::int64_t to) {
    std::string name = params.choice("range", {"1h", "6h", "24h", "7d", "30d", "all"}, "");
    if (name.empty()) return to - std::max<std::int64_t>(0, fallback_from);
    if (params.get("from") != nullptr) throw api_error{400, "give range or from, not both"};
    if (name == "all") return std::max<std::int64_t>(60, to - first);
    const std::int64_t lengths[] = {hour, 6 * hour, day, 7 * day, 30 * day};
    const char* names[] = {"1h", "6h", "24h", "7d", "30d"};
    for (int i = 0; i < 5; ++i) {
        if (name == names[i]) return lengths[i];
    }
    return day;
}

// from, to and step of a history as asked, or chosen; aligned to the step.
struct series_range {
    std::int64_t from, to, step;
};

constexpr std::int64_t chosen_steps[] = {1,     2,     5,     10,    15,     30,    60,
                                         120,   300,   600,   900,   1800,   3600,  7200,
                                         10800, 21600, 43200, 86400, 172800, 604800};

series_range history_range(const request_params& params, std::int64_t now, std::int64_t interval,
                           std::int64_t first) {
    const std::int64_t latest = now + day;  // a clock a little ahead is no error
    std::int64_t to = params.integer("to", 1, latest, now);
    std::int64_t from =
        params.integer("from", 0, latest, to - named_range(params, to - day, first, to));
    if (from >= to) {
        throw api_error{400, "from (" + std::to_string(from) + ") must be before to (" +
                                 std::to_string(to) + ")"};
    }
    std::int64_t step = 0;
    if (params.get("step") != nullptr) {
        step = params.integer("step", 1, 366 * day, 0);
    } else {
        for (std::int64_t s : chosen_steps) {
            if (s < interval) continue;
            std::int64_t aligned = (to % s == 0 ? to : to - to % s + s) - (from - from % s);
            if (aligned / s > api_auto_points) continue;
            if (source_for_step(s) == series_source::totals && aligned > api_max_totals_days * day)
                continue;
            step = s;
            break;
        }
        if (step == 0) {
            throw api_error{400, "the range from " + std::to_string(from) + " to " +
                                     std::to_string(to) + " is too long for any step; give a step"};
        }
    }
    std::int64_t aligned_from = from - from % step;
    std::int64_t aligned_to = to % step == 0 ? to : to - to % step + step;
    std::int64_t points = (aligned_to - aligned_from) / step;
    if (points > api_max_points) {
        throw api_error{400, "from " + std::to_string(from) + " to " + std::to_string(to) +
                                 " at a step of " + std::to_string(step) + " s gives " +
                                 std::to_string(points) + " points, more than " +
                                 std::to_string(api_max_points) +
                                 ": give a larger step or a shorter range"};
    }
    if (source_for_step(step) == series_source::totals &&
        aligned_to - aligned_from > api_max_totals_days * day) {
        throw api_error{400,
                        "a step that is not a whole number of hours reads the totals of "
                        "every cycle, for at most " +
                            std::to_string(api_max_totals_days) +
                            " days: give a shorter range or a step of 3600 or more"};
    }
    return {aligned_from, aligned_to, step};
}

const char* source_name(series_source s) {
    switch (s) {
        case series_source::totals: return "totals";
        case series_source::hourly: return "hourly";
        case series_source::daily: return "daily";
    }
    return "totals";
}

std::string csv_number(const std::optional<double>& v) {
    return v ? json_out::decimal_text(*v) : "";
}

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// The comma-separated items of a parameter: 1 to compare_max_series of
// them, none empty and none twice.
std::vector<std::string> compare_items(const std::string& name, const std::string& text) {
    std::vector<std::string> items;
    for (std::string_view rest = text;;) {
        const std::size_t comma = rest.find(',');
        std::string item(rest.substr(0, comma));
        if (item.empty()) throw api_error{400, name + " holds an empty item"};
        if (std::find(items.begin(), items.end(), item) != items.end())
            throw api_error{400, name + " names " + item + " twice"};
        items.push_back(std::move(item));
        if (items.size() > compare_max_series)
            throw api_error{400, name + " names more than " + std::to_string(compare_max_series) +
                                     " series: compare at most " +
                                     std::to_string(compare_max_series) + " at once"};
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    return items;
}

struct compared {
    std::string name;  // the series' label: GAME, or GAME/IP:PORT
    const game_row* game = nullptr;
    std::optional<server_row> server;
    std::vector<std::optional<double>> players;
};

api_response compare_answer(const std::vector<compared>& series, std::string_view kind,
                            std::int64_t from, std::int64_t to, std::int64_t step,
                            const std::string& format) {
    const std::size_t points = static_cast<std::size_t>((to - from) / step);
    if (format == "csv") {
        std::string out = "time";
        for (const compared& c : series) out += "," + csv_field(c.name);
        out += "\n";
        for (std::size_t i = 0; i < points; ++i) {
            out += std::to_string(from + static_cast<std::int64_t>(i) * step);
            for (const compared& c : series) out += "," + csv_number(c.players[i]);
            out += "\n";
        }
        return {200, "text/csv; charset=utf-8", std::move(out)};
    }
    json_out j;
    j.open_object().key("kind").text(kind);
    j.key("from").number(from).key("to").number(to).key("step").number(step);
    j.key("time").open_array();
    for (std::size_t i = 0; i < points; ++i) j.number(from + static_cast<std::int64_t>(i) * step);
    j.close_array().key("series").open_array();
    for (const compared& c : series) {
        j.open_object().key("name").text(c.name).key("game").text(c.game->name);
        if (c.server) {
            j.key("ip").text(c.server->ip).key("port").number(c.server->port);
            j.key("hostname").bytes(c.server->state.hostname);
        }
        j.key("players").open_array();
        for (const auto& v : c.players) j.decimal(v);
        j.close_array().close_object();
    }
    j.close_array().close_object();
    return json_response(j.take());
}

}  // namespace

api_response compare_endpoint(database& db, const api_request& r) {
    request_params params(r, {"games", "servers", "from", "to", "range", "step", "format"});
    const std::string format = params.choice("format", {"json", "csv"}, "json");
    const std::string* games = params.get("games");
    const std::string* servers = params.get("servers");
    if ((games == nullptr) == (servers == nullptr))
        throw api_error{400, "give games=A,B or servers=GAME/IP:PORT,..., one of them"};
    std::vector<game_row> rows;  // one a series, kept apart so that the pointers hold
    std::vector<compared> series;
    const std::vector<std::string> items =
        compare_items(games != nullptr ? "games" : "servers", games != nullptr ? *games : *servers);
    rows.reserve(items.size());
    for (const std::string& item : items) {
        compared c;
        c.name = item;
        if (games != nullptr) {
            rows.push_back(need_game(db, item));
        } else {
            // GAME/IP:PORT: an address holds no slash, a game's name may.
            const std::size_t slash = item.rfind('/');
            if (slash == std::string::npos || slash == 0)
                throw api_error{400, "servers are GAME/IP:PORT, not " + item};
            rows.push_back(need_game(db, std::string_view(item).substr(0, slash)));
            c.server = need_server(db, rows.back(), std::string_view(item).substr(slash + 1));
        }
        c.game = &rows.back();
        series.push_back(std::move(c));
    }
    if (games != nullptr) {
        // Each game as its own history gives it, on steps chosen for all.
        std::int64_t interval = 0, first = r.now;
        for (const game_row& g : rows) {
            interval = std::max(interval, recording_interval(db, g.id));
            first = std::min(first, g.first_listed.value_or(r.now));
        }
        const series_range range = history_range(params, r.now, interval, first);
        for (compared& c : series)
            c.players = game_history(db, c.game->id, range.from, range.to, range.step).players;
        return compare_answer(series, "games", range.from, range.to, range.step, format);
    }
    // Servers from their rollups: hours up to 7 days, days beyond; a
    // period of which nothing is known is null, time down counts as none.
    const std::string range = params.choice("range", {"24h", "7d", "30d", "90d", "1y"}, "");
    if (!range.empty() && params.get("from") != nullptr)
        throw api_error{400, "give range or from, not both"};
    const std::int64_t latest = r.now + day;
    std::int64_t to = params.integer("to", 1, latest, 0);
    std::int64_t length = 7 * day;
    for (const auto& [name, seconds] : {std::pair{"24h", day},
                                        {"7d", 7 * day},
                                        {"30d", 30 * day},
                                        {"90d", 90 * day},
                                        {"1y", 365 * day}}) {
        if (range == name) length = seconds;
    }
    if (params.get("from") != nullptr && to > 0) length = to - params.integer("from", 0, latest, 0);
    const std::int64_t step = params.get("step") != nullptr ? params.integer("step", 1, day, hour)
                                                            : (length <= 7 * day ? hour : day);
    if (step != hour && step != day)
        throw api_error{400, "servers are compared by the hour (step=3600) or the day (86400)"};
    if (to == 0) {
        // The end of what is rolled up, the newest of the servers' games.
        for (const compared& c : series) {
            const std::int64_t newest = rolled_until(db, c.game->id);
            if (newest > 0) to = std::max(to, newest + hour);
        }
        if (to == 0) to = r.now;
    }
    to -= to % step;
    std::int64_t from = params.integer("from", 0, latest, to - length);
    from -= from % step;
    if (from >= to) {
        throw api_error{400, "from (" + std::to_string(from) + ") must be before to (" +
                                 std::to_string(to) + ")"};
    }
    if ((to - from) / step > api_max_points) {
        throw api_error{400, "the range holds more than " + std::to_string(api_max_points) +
                                 " steps: give step=86400 or a shorter range"};
    }
    const std::size_t points = static_cast<std::size_t>((to - from) / step);
    for (compared& c : series) {
        c.players.assign(points, std::nullopt);
        for (const server_rollup_row& x :
             server_rollups(db, c.game->id, c.server->id, c.server->first_seen, step, from, to)) {
            if (x.observed_s <= 0 || x.start < from || x.start >= to) continue;
            c.players[static_cast<std::size_t>((x.start - from) / step)] =
                static_cast<double>(x.player_seconds) / static_cast<double>(x.observed_s);
        }
    }
    return compare_answer(series, "servers", from, to, step, format);
}

api_response history_endpoint(database& db, const api_request& r, const game_row& g) {
    request_params params(r, {"from", "to", "range", "step", "format"});
    std::string format = params.choice("format", {"json", "csv"}, "json");
    std::int64_t interval = recording_interval(db, g.id);
    series_range range = history_range(params, r.now, interval, g.first_listed.value_or(r.now));
    game_series s = game_history(db, g.id, range.from, range.to, range.step);
    if (format == "csv") {
        std::string out = "time,servers,players,players_max,complete,missing\n";
        for (std::size_t i = 0; i < s.time.size(); ++i) {
            out += std::to_string(s.time[i]) + "," + csv_number(s.servers[i]) + "," +
                   csv_number(s.players[i]) + "," +
                   (s.players_max[i] ? std::to_string(*s.players_max[i]) : "") + "," +
                   std::to_string(s.complete[i]) + "," + std::to_string(s.missing[i]) + "\n";
        }
        return {200, "text/csv; charset=utf-8", std::move(out)};
    }
    json_out j;
    j.open_object();
    j.key("game").text(g.name);
    j.key("from").number(s.from).key("to").number(s.to).key("step").number(s.step);
    j.key("source").text(source_name(s.source));
    j.key("interval").number(interval);
    j.key("time").open_array();
    for (std::int64_t t : s.time) j.number(t);
    j.close_array().key("servers").open_array();
    for (const auto& v : s.servers) j.decimal(v);
    j.close_array().key("players").open_array();
    for (const auto& v : s.players) j.decimal(v);
    j.close_array().key("players_max").open_array();
    for (const auto& v : s.players_max) j.number(v);
    j.close_array().key("complete").open_array();
    for (std::int64_t v : s.complete) j.number(v);
    j.close_array().key("missing").open_array();
    for (std::int64_t v : s.missing) j.number(v);
    j.close_array().close_object();
    return json_response(j.take());
}

api_response server_history_endpoint(database& db, const api_request& r, const game_row& g,
                                     std::string_view address) {
    request_params params(r, {"from", "to", "range", "format"});
    std::string format = params.choice("format", {"json", "csv"}, "json");
    const std::int64_t latest = r.now + day;
    std::int64_t to = params.integer("to", 1, latest, r.now);
    server_row s = need_server(db, g, address);
    std::int64_t from =
        params.integer("from", 0, latest, to - named_range(params, to - day, s.first_seen, to));
    if (from >= to) {
        throw api_error{400, "from (" + std::to_string(from) + ") must be before to (" +
                                 std::to_string(to) + ")"};
    }
    if (to - from > api_max_server_days * day) {
        throw api_error{400, "a server's history covers at most " +
                                 std::to_string(api_max_server_days) + " days at once"};
    }
    bool more = false;
    std::vector<state_row> states = server_states(db, s.id, from, to, api_max_states, &more);
    if (more) {
        throw api_error{400, "the server changed more than " + std::to_string(api_max_states) +
                                 " times in the range: ask for a shorter one"};
    }
    // A step line: a point where each state began (or where the range
    // begins), a gap (null) where one ended without a next one, and the
    // last value carried to the end of what is known.
    std::vector<std::int64_t> times;
    std::vector<std::optional<std::int64_t>> players, slots;
    auto point = [&](std::int64_t t, std::optional<std::int64_t> p, std::optional<std::int64_t> m) {
        if (!times.empty() && times.back() == t) {
            players.back() = p;
            slots.back() = m;
            return;
        }
        times.push_back(t);
        players.push_back(p);
        slots.push_back(m);
    };
    // A state that holds has held until the newest list with the server,
    // or now; one that ended, until its end.
    const std::int64_t known_until = s.last_seen ? *s.last_seen : r.now;
    for (std::size_t i = 0; i < states.size(); ++i) {
        const state_row& st = states[i];
        const std::int64_t start = std::max(st.since, from);
        point(start, st.numplayers, st.maxplayers);
        if (i + 1 < states.size() && st.until && states[i + 1].since == *st.until) continue;
        const std::int64_t end = st.until ? *st.until : known_until;
        if (end >= to) {
            point(to, st.numplayers, st.maxplayers);
            continue;
        }
        if (end > start) point(end, st.numplayers, st.maxplayers);
        point(end + 1, std::nullopt, std::nullopt);
    }
    if (format == "csv") {
        std::string out = "time,players,maxplayers\n";
        for (std::size_t i = 0; i < times.size(); ++i) {
            out += std::to_string(times[i]) + "," +
                   (players[i] ? std::to_string(*players[i]) : "") + "," +
                   (slots[i] ? std::to_string(*slots[i]) : "") + "\n";
        }
        return {200, "text/csv; charset=utf-8", std::move(out)};
    }
    json_out j;
    j.open_object();
    write_server_identity(j, g, s);
    j.key("from").number(from).key("to").number(to);
    j.key("time").open_array();
    for (std::int64_t t : times) j.number(t);
    j.close_array().key("players").open_array();
    for (const auto& p : players) j.number(p);
    j.close_array().key("maxplayers").open_array();
    for (const auto& m : slots) j.number(m);
    j.close_array().close_object();
    return json_response(j.take());
}

}  // namespace tarnpoll::watch
