// The embeds: what other sites show of a game or a server (see api.h).
//
//   /embed/game/GAME/badge.svg                       an SVG badge: show=players
//   /embed/game/GAME/server/IP:PORT/badge.svg        (players/slots, the
//                                                    default), status (online or
//                                                    offline) or uptime (of the
//                                                    last 24 hours); label= its
//                                                    own left side
//   /embed/game/GAME/card, .../server/IP:PORT/card   an HTML card for an iframe
//   /embed/game/GAME/widget.json, .../widget.json    a small JSON for dashboards
//
// Each is cached until the next cycle is due (Cache-Control: max-age), may
// be used by any site (Cross-Origin-Resource-Policy: cross-origin; the
// widget with Access-Control-Allow-Origin: *), and the card may be framed
// by the pages of --embed-ancestors (frame-ancestors; every other answer
// of serve may be framed by none). A text from a master is cleaned as the
// pages clean it and escaped for XML and HTML: it stays text.
#include <tarnpoll/tarnpoll.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "model/server_state.h"
#include "serving/endpoint_common.h"
#include "serving/endpoints.h"
#include "storing/embed_reads.h"

namespace tarnpoll::watch {

namespace {

constexpr std::int64_t uptime_span = 86400;

// Our own texts (a game's name, a label from the URL): printable ASCII
// and UTF-8, no control characters.
std::string own(std::string_view text, std::size_t most) {
    std::string out;
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7f) out += c;
        if (out.size() >= most) break;
    }
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xc0) == 0x80) out.pop_back();
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xc0) out.pop_back();
    return out;
}

// For XML (the SVG) and HTML alike.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// What a game or a server shows.
struct subject {
    std::string name;     // a game's name, a server's cleaned host name
    bool online = false;  // in the newest list
    std::optional<std::int64_t> players;
    std::optional<std::int64_t> slots;
    std::optional<std::int64_t> servers;  // a game's
    std::string map;                      // a server's
    std::string game;
    std::string address;  // a server's
    std::string page;     // its page on this server
    std::optional<double> uptime;
    std::int64_t updated = 0;  // the newest cycle's time
    std::int64_t max_age = 60;
};

// Seconds until the game's next cycle is due: what a cache may keep.
std::int64_t until_next_cycle(database& db, const game_row& g, std::int64_t updated,
                              std::int64_t now) {
    std::int64_t every = recording_interval(db, g.id);
    if (every <= 0 || updated == 0) return 60;
    std::int64_t left = updated + every - now;
    return std::clamp<std::int64_t>(left, 5, every);
}

subject game_subject(database& db, const game_row& g, std::int64_t now) {
    subject s;
    s.name = g.name;
    s.game = g.name;
    s.page = "/game/" + g.name;
    if (std::optional<totals_row> t = newest_totals(db, g.id)) {
        s.updated = t->time;
        s.online = t->outcome != "error";
        s.players = t->players;
        s.slots = t->slots;
        s.servers = t->servers;
    }
    s.uptime = game_uptime(db, g.id, now - uptime_span, now);
    s.max_age = until_next_cycle(db, g, s.updated, now);
    return s;
}

subject server_subject(database& db, const game_row& g, const server_row& r, std::int64_t now) {
    subject s;
    s.address = r.ip + ":" + std::to_string(r.port);
    s.name = shown_text(r.state.hostname, 64);
    if (s.name.empty()) s.name = s.address;
    s.game = g.name;
    s.page = "/game/" + g.name + "/server/" + s.address;
    s.online = !r.last_seen && !r.gone;
    s.players = r.state.numplayers;
    s.slots = r.state.maxplayers;
    s.map = shown_text(r.state.mapname, 48);
    if (std::optional<totals_row> t = newest_totals(db, g.id)) s.updated = t->time;
    s.uptime = server_uptime(db, g.id, r.id, now - uptime_span, now);
    s.max_age = until_next_cycle(db, g, s.updated, now);
    return s;
}

std::string percent(const std::optional<double>& share) {
    if (!share) return "unknown";
    char text[16];
    double p = std::floor(*share * 1000 + 0.5) / 10;
    std::snprintf(text, sizeof text, p == std::floor(p) ? "%.0f%%" : "%.1f%%", p);
    return text;
}

std::string players_text(const subject& s) {
    if (!s.players) return "no list";
    return std::to_string(*s.players) + "/" + std::to_string(s.slots.value_or(0));
}

// Verdana at 11 px, as badges are drawn: the width of a text, near enough.
int text_width(std::string_view text) {
    int width = 0;
    for (char c : text) {
        if (std::string_view("iljt.,:;|!'I ").find(c) != std::string_view::npos)
            width += 4;
        else if (std::string_view("mwMW@%").find(c) != std::string_view::npos)
            width += 11;
        else if (c >= 'A' && c <= 'Z')
            width += 8;
        else
            width += 7;
    }
    return width;
}

std::string badge_svg(const std::string& label, const std::string& value, const char* colour) {
    const int left = text_width(label) + 10;
    const int right = text_width(value) + 10;
    const int width = left + right;
    const std::string l = escaped(label);
    const std::string v = escaped(value);
    const std::string w = std::to_string(width);
    auto text = [](int x, const std::string& t) {
        std::string x10 = std::to_string(x * 10);
        return "<text x=\"" + x10 + "\" y=\"150\" fill=\"#010101\" fill-opacity=\".3\" " +
               "transform=\"scale(.1)\">" + t + "</text><text x=\"" + x10 +
               "\" y=\"140\" transform=\"scale(.1)\">" + t + "</text>";
    };
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w +
           "\" height=\"20\" role=\"img\" aria-label=\"" + l + ": " + v + "\"><title>" + l + ": " +
           v +
           "</title><linearGradient id=\"s\" x2=\"0\" y2=\"100%\"><stop offset=\"0\" "
           "stop-color=\"#bbb\" stop-opacity=\".1\"/><stop offset=\"1\" "
           "stop-opacity=\".1\"/></linearGradient><clipPath id=\"r\"><rect width=\"" +
           w + "\" height=\"20\" rx=\"3\" fill=\"#fff\"/></clipPath><g clip-path=\"url(#r)\">" +
           "<rect width=\"" + std::to_string(left) + "\" height=\"20\" fill=\"#555\"/><rect x=\"" +
           std::to_string(left) + "\" width=\"" + std::to_string(right) +
           "\" height=\"20\" fill=\"" + colour + "\"/><rect width=\"" + w +
           "\" height=\"20\" fill=\"url(#s)\"/></g><g fill=\"#fff\" text-anchor=\"middle\" " +
           "font-family=\"Verdana,Geneva,DejaVu Sans,sans-serif\" font-size=\"110\">" +
           text(left / 2, l) + text(left + right / 2, v) + "</g></svg>\n";
}

void cached(api_response& r, const subject& s) {
    r.headers.emplace_back("Cache-Control", "public, max-age=" + std::to_string(s.max_age));
    r.headers.emplace_back("Cross-Origin-Resource-Policy", "cross-origin");
}

api_response badge(const api_request& r, const subject& s) {
    request_params params(r, {"show", "label"});
    const std::string show = params.choice("show", {"players", "status", "uptime"}, "players");
    const std::string* given = params.get("label");
    std::string label, value;
    const char* colour = "#4c1";
    if (show == "players") {
        label = "players";
        value = players_text(s);
        if (!s.online) colour = "#9f9f9f";
    } else if (show == "status") {
        label = s.name;
        value = s.online ? "online" : "offline";
        if (!s.online) colour = "#e05d44";
    } else {
        label = "uptime 24h";
        value = percent(s.uptime);
        colour = !s.uptime           ? "#9f9f9f"
                 : *s.uptime >= 0.99 ? "#4c1"
                 : *s.uptime >= 0.9  ? "#dfb317"
                                     : "#e05d44";
    }
    if (given != nullptr) label = own(*given, 40);
    api_response out{200, "image/svg+xml; charset=utf-8", badge_svg(label, value, colour), {}};
    cached(out, s);
    // Nothing in it may run, whatever a text says.
    out.headers.emplace_back("Content-Security-Policy", "default-src 'none'");
    return out;
}

api_response card(const api_request& r, const subject& s, const std::string& ancestors) {
    request_params params(r, {});
    std::string lines;
    auto line = [&](const std::string& text) {
        lines += "<span class=\"line\">" + escaped(text) + "</span>";
    };
    std::string first = players_text(s) + " players";
    if (s.servers) first = std::to_string(*s.servers) + " servers, " + first;
    if (!s.map.empty()) first += " \xc2\xb7 " + s.map;
    line(first);
    line((s.address.empty() ? s.game : s.game + " \xc2\xb7 " + s.address) + " \xc2\xb7 " +
         percent(s.uptime) + " of 24 h");
    const std::string name = escaped(s.name);
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<meta http-equiv=\"refresh\" content=\"" +
        std::to_string(s.max_age) + "\"><title>" + name +
        "</title><link rel=\"stylesheet\" href=\"/assets/card.css\"></head><body>"
        "<a class=\"card " +
        std::string(s.online ? "up" : "down") + "\" href=\"" + escaped(s.page) +
        "\" target=\"_blank\" rel=\"noopener\"><span class=\"state\">" +
        (s.online ? "online" : "offline") + "</span><span class=\"name\">" + name + "</span>" +
        lines + "</a></body></html>\n";
    api_response out{200, "text/html; charset=utf-8", std::move(html), {}};
    cached(out, s);
    out.headers.emplace_back("Content-Security-Policy",
                             "default-src 'none'; style-src 'self'; img-src 'self'; "
                             "base-uri 'none'; form-action 'none'; frame-ancestors " +
                                 ancestors);
    // Framing is what it is for: the default refusal goes.
    out.headers.emplace_back("X-Frame-Options", "");
    return out;
}

api_response widget(const api_request& r, const subject& s) {
    request_params params(r, {});
    json_out j;
    j.open_object();
    j.key("name").text(s.name);
    j.key("game").text(s.game);
    if (!s.address.empty()) j.key("address").text(s.address);
    j.key("online").boolean(s.online);
    if (s.servers) j.key("servers").number(*s.servers);
    j.key("players").number(s.players);
    j.key("slots").number(s.slots);
    if (s.address.empty()) {
        j.key("players_text").text(players_text(s));
    } else {
        j.key("map").text(s.map);
        j.key("players_text").text(players_text(s));
    }
    j.key("uptime_24h").decimal(s.uptime ? std::optional<double>(*s.uptime * 100) : std::nullopt);
    j.key("updated").number(s.updated);
    j.key("next_update").number(s.updated == 0 ? 0 : r.now + s.max_age);
    j.close_object();
    api_response out = json_response(j.take());
    cached(out, s);
    out.headers.emplace_back("Access-Control-Allow-Origin", "*");
    return out;
}

}  // namespace

namespace {

api_response embed_of(const api_request& r, const subject& s, std::string_view what) {
    if (what == "badge.svg") return badge(r, s);
    if (what == "card") return card(r, s, r.embed_ancestors);
    if (what == "widget.json") return widget(r, s);
    throw api_error{404,
                    "no such embed: " + std::string(what) + " (badge.svg, card or widget.json)"};
}

}  // namespace

api_response game_embed_endpoint(database& db, const api_request& r, const game_row& g,
                                 std::string_view what) {
    return embed_of(r, game_subject(db, g, r.now), what);
}

api_response server_embed_endpoint(database& db, const api_request& r, const game_row& g,
                                   std::string_view address, std::string_view what) {
    return embed_of(r, server_subject(db, g, need_server(db, g, address), r.now), what);
}

}  // namespace tarnpoll::watch
