// A game's players and servers over time (/api/v1/games/GAME/history) and
// one server's players over time (.../servers/IP:PORT/history), as JSON or
// CSV (see api.h).
#include <algorithm>
#include <optional>

#include "serving/endpoint_common.h"
#include "serving/endpoints.h"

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

}  // namespace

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
