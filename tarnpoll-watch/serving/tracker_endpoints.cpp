// What a tracker answers from the rollups (storing/rollups.h): a server's
// hours and days, its uptime, record and rank, its maps; a game's rank
// table, map shares, records and peak times (see api.h; several games or
// servers side by side are in history_endpoints.cpp). Shares are
// percentages of known time: unknown time is in neither side of them.
#include <algorithm>
#include <optional>

#include "serving/endpoint_common.h"
#include "serving/endpoints.h"
#include "storing/peak_times.h"
#include "storing/rollups.h"

namespace tarnpoll::watch {

namespace {

std::optional<double> percent(std::int64_t part, std::int64_t whole) {
    if (whole <= 0) return std::nullopt;
    return 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

std::optional<double> average(std::int64_t player_seconds, std::int64_t seconds) {
    if (seconds <= 0) return std::nullopt;
    return static_cast<double>(player_seconds) / static_cast<double>(seconds);
}

// The end of what is rolled up for a span: the end of the game's newest
// rolled hour, or of the newest whole day; 0 when nothing is.
std::int64_t rolled_end(database& db, const game_row& g, std::int64_t span) {
    const std::int64_t newest = rolled_until(db, g.id);
    if (newest == 0) return 0;
    const std::int64_t end = newest + hour;
    return span == day ? end - end % day : end;
}

struct named_length {
    std::string_view name;
    std::int64_t seconds;
};
constexpr named_length lengths[] = {{"24h", day},      {"7d", 7 * day},   {"28d", 28 * day},
                                    {"30d", 30 * day}, {"90d", 90 * day}, {"1y", 365 * day}};

std::int64_t length_of(std::string_view name) {
    for (const named_length& l : lengths) {
        if (l.name == name) return l.seconds;
    }
    return day;
}

void write_record(json_out& j, const players_record& r) {
    if (r.players < 0) {
        j.null();
        return;
    }
    j.open_object().key("players").number(r.players).key("time").number(r.time).close_object();
}

// A rank's movement since the day before: up is positive; null when it
// was not ranked then.
void write_rank(json_out& j, const rank_row& r) {
    j.key("rank").number(std::int64_t{r.rank});
    j.key("movement");
    if (r.rank_before > 0) {
        j.number(std::int64_t{r.rank_before - r.rank});
    } else {
        j.null();
    }
    j.key("players_avg").decimal(average(r.player_seconds, r.observed_s));
    j.key("uptime_percent").decimal(percent(r.listed_s, r.observed_s));
}

constexpr const char* rank_method =
    "the average players over the known time of the 7 days to the day (time down counts as "
    "none, unknown time not at all), ties by uptime over those days, then the older server";

}  // namespace

api_response server_rollups_endpoint(database& db, const api_request& r, const game_row& g,
                                     std::string_view address) {
    request_params params(r, {"span", "range", "from", "to", "format"});
    const std::string format = params.choice("format", {"json", "csv"}, "json");
    const std::string range = params.choice("range", {"24h", "7d", "30d", "90d", "1y", "all"}, "");
    if (!range.empty() && params.get("from") != nullptr)
        throw api_error{400, "give range or from, not both"};
    server_row s = need_server(db, g, address);
    const std::int64_t length = range.empty() || range == "all" ? 7 * day : length_of(range);
    const std::string span_name = params.choice(
        "span", {"hour", "day"}, length <= 7 * day && range != "all" ? "hour" : "day");
    const std::int64_t span = span_name == "hour" ? hour : day;
    const std::int64_t end = rolled_end(db, g, span);
    const std::int64_t latest = r.now + day;
    std::int64_t to = params.integer("to", 1, latest, end > 0 ? end : r.now - r.now % span);
    std::int64_t from = params.integer(
        "from", 0, latest, range == "all" ? s.first_seen - s.first_seen % span : to - length);
    if (from >= to) {
        throw api_error{400, "from (" + std::to_string(from) + ") must be before to (" +
                                 std::to_string(to) + ")"};
    }
    if ((to - from) / span > api_max_points) {
        throw api_error{400, "the range holds more than " + std::to_string(api_max_points) +
                                 " periods of " + span_name + ": give span=day or a shorter range"};
    }
    std::vector<server_rollup_row> rows =
        server_rollups(db, g.id, s.id, s.first_seen, span, from, to);
    if (format == "csv") {
        std::string out = "start,players_avg,players_min,players_max,listed_s,observed_s\n";
        for (const server_rollup_row& x : rows) {
            std::optional<double> avg = average(x.player_seconds, x.listed_s);
            out += std::to_string(x.start) + "," + (avg ? json_out::decimal_text(*avg) : "") + "," +
                   (x.listed() ? std::to_string(x.players_min) : "") + "," +
                   (x.listed() ? std::to_string(x.players_max) : "") + "," +
                   std::to_string(x.listed_s) + "," + std::to_string(x.observed_s) + "\n";
        }
        return {200, "text/csv; charset=utf-8", std::move(out)};
    }
    json_out j;
    j.open_object();
    write_server_identity(j, g, s);
    j.key("span").number(span).key("from").number(from).key("to").number(to);
    j.key("start").open_array();
    for (const server_rollup_row& x : rows) j.number(x.start);
    j.close_array().key("players_avg").open_array();
    for (const server_rollup_row& x : rows) j.decimal(average(x.player_seconds, x.listed_s));
    j.close_array().key("players_min").open_array();
    for (const server_rollup_row& x : rows)
        j.number(x.listed() ? std::optional<std::int64_t>(x.players_min) : std::nullopt);
    j.close_array().key("players_max").open_array();
    for (const server_rollup_row& x : rows)
        j.number(x.listed() ? std::optional<std::int64_t>(x.players_max) : std::nullopt);
    j.close_array().key("listed_s").open_array();
    for (const server_rollup_row& x : rows) j.number(x.listed_s);
    j.close_array().key("observed_s").open_array();
    for (const server_rollup_row& x : rows) j.number(x.observed_s);
    j.close_array().close_object();
    return json_response(j.take());
}

api_response server_uptime_endpoint(database& db, const api_request& r, const game_row& g,
                                    std::string_view address) {
    request_params params(r, {});
    server_row s = need_server(db, g, address);
    json_out j;
    j.open_object();
    write_server_identity(j, g, s);
    j.key("windows").open_array();
    for (const uptime_window& w : server_uptime(db, g.id, s.id, s.first_seen)) {
        j.open_object().key("window").text(w.name);
        j.key("from").number(w.from).key("to").number(w.to);
        j.key("listed_s").number(w.listed_s).key("observed_s").number(w.observed_s);
        j.key("uptime_percent").decimal(percent(w.listed_s, w.observed_s));
        j.close_object();
    }
    j.close_array();
    j.key("record");
    write_record(j, stored_record(db, g.id, s.id));
    j.key("rank");
    std::optional<std::int64_t> newest = newest_rank_day(db, g.id);
    std::vector<rank_row> ranks =
        newest ? server_ranks(db, s.id, *newest, *newest + day) : std::vector<rank_row>{};
    if (ranks.empty()) {
        j.null();
    } else {
        j.open_object().key("day").number(ranks[0].day);
        write_rank(j, ranks[0]);
        j.close_object();
    }
    j.close_object();
    return json_response(j.take());
}

api_response server_rank_endpoint(database& db, const api_request& r, const game_row& g,
                                  std::string_view address) {
    request_params params(r, {"range"});
    const std::int64_t length = length_of(params.choice("range", {"30d", "90d", "1y"}, "90d"));
    server_row s = need_server(db, g, address);
    const std::int64_t to = newest_rank_day(db, g.id).value_or(0) + day;
    json_out j;
    j.open_object();
    write_server_identity(j, g, s);
    j.key("method").text(rank_method);
    j.key("days").open_array();
    for (const rank_row& x : server_ranks(db, s.id, to - length, to)) {
        j.open_object().key("day").number(x.day);
        write_rank(j, x);
        j.close_object();
    }
    j.close_array().close_object();
    return json_response(j.take());
}

api_response game_rank_endpoint(database& db, const api_request& r, const game_row& g) {
    request_params params(r, {"day", "offset", "limit"});
    const std::int64_t asked = params.integer("day", 0, r.now + day, 0);
    const std::int64_t offset = params.integer("offset", 0, 1000000, 0);
    const std::int64_t limit = params.integer("limit", 1, api_max_page, 100);
    const std::int64_t the_day =
        asked > 0 ? asked - asked % day : newest_rank_day(db, g.id).value_or(0);
    json_out j;
    j.open_object().key("game").text(g.name);
    j.key("method").text(rank_method);
    j.key("day");
    if (the_day > 0) {
        j.number(the_day);
    } else {
        j.null();
    }
    j.key("servers").open_array();
    if (the_day > 0) {
        for (const rank_row& x :
             game_ranks(db, g.id, the_day, static_cast<int>(offset + 1), static_cast<int>(limit))) {
            j.open_object().key("ip").text(x.ip).key("port").number(x.port);
            j.key("hostname").bytes(x.hostname);
            write_rank(j, x);
            j.close_object();
        }
    }
    j.close_array().close_object();
    return json_response(j.take());
}

api_response game_maps_endpoint(database& db, const api_request& r, const game_row& g) {
    request_params params(r, {"range"});
    const std::string range = params.choice("range", {"24h", "7d", "30d", "90d", "1y"}, "7d");
    const std::int64_t length = length_of(range);
    const std::int64_t span = length <= 7 * day ? hour : day;
    const std::int64_t to = rolled_end(db, g, span), from = to - length;
    std::vector<map_share> maps =
        to > 0 ? map_shares(db, g.id, span, from, to) : std::vector<map_share>{};
    std::int64_t players = 0, listed = 0;
    for (const map_share& m : maps) {
        players += m.player_seconds;
        listed += m.listed_s;
    }
    json_out j;
    j.open_object().key("game").text(g.name);
    j.key("range").text(range).key("from").number(from).key("to").number(to);
    j.key("maps").open_array();
    for (const map_share& m : maps) {
        j.open_object().key("map").bytes(m.map);
        j.key("player_hours").decimal(static_cast<double>(m.player_seconds) / hour);
        j.key("players_percent").decimal(percent(m.player_seconds, players));
        j.key("server_hours").decimal(static_cast<double>(m.listed_s) / hour);
        j.key("servers_percent").decimal(percent(m.listed_s, listed));
        j.close_object();
    }
    j.close_array().close_object();
    return json_response(j.take());
}

api_response server_maps_endpoint(database& db, const api_request& r, const game_row& g,
                                  std::string_view address) {
    request_params params(r, {"range"});
    const std::int64_t length = length_of(params.choice("range", {"24h", "7d"}, "24h"));
    server_row s = need_server(db, g, address);
    const std::int64_t to = s.last_seen ? *s.last_seen : r.now, from = to - length;
    bool more = false;
    std::vector<state_row> states = server_states(db, s.id, from, to, api_max_states, &more);
    // Its rotation: the maps one after another (a change of anything
    // else is no new entry), and the time on each.
    struct stint {
        std::string map;
        std::int64_t from, to;
    };
    std::vector<stint> rotation;
    for (const state_row& st : states) {
        const std::int64_t a = std::max(st.since, from);
        const std::int64_t b = std::min(st.until.value_or(to), to);
        if (b <= a) continue;
        if (!rotation.empty() && rotation.back().map == st.mapname && rotation.back().to == a) {
            rotation.back().to = b;
        } else {
            rotation.push_back({st.mapname, a, b});
        }
    }
    std::vector<std::pair<std::string, std::int64_t>> time_on;
    std::int64_t total = 0;
    for (const stint& x : rotation) {
        auto at = std::find_if(time_on.begin(), time_on.end(),
                               [&](const auto& m) { return m.first == x.map; });
        if (at == time_on.end()) at = time_on.insert(time_on.end(), {x.map, 0});
        at->second += x.to - x.from;
        total += x.to - x.from;
    }
    std::stable_sort(time_on.begin(), time_on.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    json_out j;
    j.open_object();
    write_server_identity(j, g, s);
    j.key("from").number(from).key("to").number(to).key("truncated").boolean(more);
    j.key("rotation").open_array();
    for (const stint& x : rotation) {
        j.open_object().key("map").bytes(x.map).key("from").number(x.from);
        j.key("to").number(x.to).close_object();
    }
    j.close_array().key("maps").open_array();
    for (const auto& [map, seconds] : time_on) {
        j.open_object().key("map").bytes(map).key("seconds").number(seconds);
        j.key("percent").decimal(percent(seconds, total)).close_object();
    }
    j.close_array().close_object();
    return json_response(j.take());
}

api_response game_records_endpoint(database& db, const api_request& r, const game_row& g) {
    request_params params(r, {"limit"});
    const std::int64_t limit = params.integer("limit", 1, 100, 10);
    json_out j;
    j.open_object().key("game").text(g.name);
    j.key("record");
    write_record(j, stored_record(db, g.id, 0));
    j.key("servers").open_array();
    for (const server_record& x : top_records(db, g.id, static_cast<int>(limit))) {
        j.open_object().key("ip").text(x.ip).key("port").number(x.port);
        j.key("hostname").bytes(x.hostname);
        j.key("players").number(x.record.players).key("time").number(x.record.time);
        j.close_object();
    }
    j.close_array().close_object();
    return json_response(j.take());
}

api_response game_peak_times_endpoint(database& db, const api_request& r, const game_row& g) {
    request_params params(r, {"tz", "range"});
    const std::string range = params.choice("range", {"7d", "28d", "90d"}, "28d");
    const std::string* tz = params.get("tz");
    const std::string zone_name = tz != nullptr ? *tz : "UTC";
    std::optional<cctz::time_zone> zone = zone_named(zone_name);
    if (!zone) {
        throw api_error{400,
                        "tz must be a time zone of the system's zoneinfo, as Europe/Berlin "
                        "or UTC"};
    }
    const std::int64_t to = r.now - r.now % hour, from = to - length_of(range);
    const peak_table table = game_peak_times(db, g.id, from, to, *zone);
    json_out j;
    j.open_object().key("game").text(g.name);
    j.key("tz")
        .text(zone_name)
        .key("utc_offset_now")
        .number(std::int64_t{utc_offset_at(*zone, to)});
    j.key("range").text(range).key("from").number(from).key("to").number(to);
    j.key("weekdays").open_array();
    for (const char* d : {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}) j.text(d);
    j.close_array().key("players_avg").open_array();
    for (const auto& days : table) {
        j.open_array();
        for (const peak_cell& c : days)
            j.decimal(c.hours > 0 ? std::optional<double>(c.sum / c.hours) : std::nullopt);
        j.close_array();
    }
    j.close_array().key("hours").open_array();
    for (const auto& days : table) {
        j.open_array();
        for (const peak_cell& c : days) j.number(std::int64_t{c.hours});
        j.close_array();
    }
    j.close_array().close_object();
    return json_response(j.take());
}

}  // namespace tarnpoll::watch
