// Finding events between two states and writing them as JSON Lines.
#include "model/events.h"

#include <chrono>
#include <cstdio>

#include "tool/json_writer.h"

namespace tarnpoll::watch {

std::string iso_time(std::int64_t unix_seconds) {
    using namespace std::chrono;
    sys_seconds t{seconds{unix_seconds}};
    sys_days day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss hms{t - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return text;
}

namespace {

void member(std::string& out, std::string_view name) {
    out += ',';
    json::append_string(out, name);
    out += ':';
}

void text_member(std::string& out, std::string_view name, std::string_view value) {
    member(out, name);
    json::append_string(out, value);
}

void number_member(std::string& out, std::string_view name, std::int64_t value) {
    member(out, name);
    out += std::to_string(value);
}

}  // namespace

void append_event_json(const event& e, std::string& out) {
    out += '{';
    if (e.id != 0) out += "\"id\":" + std::to_string(e.id) + ',';
    out += "\"event\":";
    json::append_string(out, e.type);
    text_member(out, "time", iso_time(e.time));
    text_member(out, "game", e.game);
    text_member(out, "ip", e.ip);
    number_member(out, "port", e.port);
    if (!e.state.empty()) {
        // The members of a detail line, in tarnpoll-json's order.
        server_view s = unpack_state(e.state);
        number_member(out, "hostport", s.hostport);
        text_member(out, "gamename", s.gamename);
        text_member(out, "hostname", s.hostname);
        number_member(out, "numplayers", s.numplayers);
        number_member(out, "maxplayers", s.maxplayers);
        number_member(out, "spectators", s.spectators);
        number_member(out, "password", s.password);
        text_member(out, "mapname", s.mapname);
        text_member(out, "gamemode", s.gamemode);
        text_member(out, "gamemod", s.gamemod);
        text_member(out, "gametype", s.gametype);
    }
    if (e.type == "server_changed") {
        text_member(out, "field", e.field);
        text_member(out, "old", e.old_value);
        text_member(out, "new", e.new_value);
    } else if (e.type == "players_above" || e.type == "players_below") {
        number_member(out, "threshold", e.threshold);
    } else if (e.type == "server_vanished" && e.last_seen != 0) {
        text_member(out, "last_seen", iso_time(e.last_seen));
    } else if (e.type == "master_down") {
        text_member(out, "master", e.master);
        text_member(out, "error", e.error);
    } else if (e.type == "master_up") {
        text_member(out, "master", e.master);
        text_member(out, "down_since", iso_time(e.down_since));
        number_member(out, "failures", e.failures);
    } else if (e.type == "list_suspect") {
        text_member(out, "master", e.master);
        number_member(out, "servers", e.servers);
        number_member(out, "expected", e.expected);
    }
    out += "}\n";
}

event server_event(std::string type, const event& base, const server_view& state) {
    event e;
    e.type = std::move(type);
    e.time = base.time;
    e.game = base.game;
    e.ip = base.ip;
    e.port = base.port;
    pack_state(state, e.state);
    return e;
}

void compare_states(const event& base, const server_view& before, const server_view& after,
                    int players_threshold, std::vector<event>& out) {
    struct watched {
        const char* name;
        std::string_view server_view::*field;
    };
    static constexpr watched fields[] = {{"mapname", &server_view::mapname},
                                         {"hostname", &server_view::hostname},
                                         {"gametype", &server_view::gametype}};
    for (const watched& f : fields) {
        if (before.*f.field == after.*f.field) continue;
        event e = server_event("server_changed", base, after);
        e.field = f.name;
        e.old_value = std::string(before.*f.field);
        e.new_value = std::string(after.*f.field);
        out.push_back(std::move(e));
    }
    if (players_threshold >= 0) {
        bool was = before.numplayers > players_threshold;
        bool is = after.numplayers > players_threshold;
        if (was != is) {
            event e = server_event(is ? "players_above" : "players_below", base, after);
            e.threshold = players_threshold;
            out.push_back(std::move(e));
        }
    }
}

}  // namespace tarnpoll::watch
