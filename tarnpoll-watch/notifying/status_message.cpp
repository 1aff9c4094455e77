// A status message's content (see status_message.h).
#include "notifying/status_message.h"

#include <optional>

#include "model/server_state.h"
#include "storing/history.h"

namespace tarnpoll::watch {

namespace {

std::string clock_time(std::int64_t t) {
    // "2026-05-01T12:00:00Z" as "2026-05-01 12:00 UTC"
    std::string iso = iso_time(t);
    return iso.substr(0, 10) + " " + iso.substr(11, 5) + " UTC";
}

status_item game_item(database& db, const game_row& g, const message_context& ctx) {
    status_item item;
    item.label = g.name;
    if (!ctx.public_url.empty()) item.link = ctx.public_url + "/game/" + url_segment(g.name);
    std::optional<totals_row> t = newest_totals(db, g.id);
    if (!t) {
        item.value = "not recorded yet";
        item.up = false;
    } else if (t->outcome == "ok" || t->outcome == "partial" || t->outcome == "suspect") {
        item.value = std::to_string(t->servers.value_or(0)) + " servers, " +
                     std::to_string(t->players.value_or(0)) + " players";
        if (t->outcome == "suspect") item.value += " (a suspect list)";
        if (t->outcome == "partial") item.value += " (not every master answered)";
    } else {
        item.up = false;
        item.value = g.last_listed ? "no list since " + clock_time(*g.last_listed) : "no list";
    }
    return item;
}

status_item server_item(const game_row& g, const server_row& s, const message_context& ctx) {
    status_item item;
    const std::string address = s.ip + ":" + std::to_string(s.port);
    item.label = shown_text(s.state.hostname, 100);
    if (item.label.empty()) item.label = address;
    if (!ctx.public_url.empty())
        item.link = ctx.public_url + "/game/" + url_segment(g.name) + "/server/" + address;
    const bool listed = !s.last_seen && !s.gone;
    if (listed) {
        item.value = std::to_string(s.state.numplayers) + "/" + std::to_string(s.state.maxplayers) +
                     " players";
        std::string map = shown_text(s.state.mapname, 64);
        if (!map.empty()) item.value += " on " + map;
    } else {
        item.up = false;
        item.value = s.last_seen ? "offline, last seen " + clock_time(*s.last_seen) : "offline";
    }
    item.value += " (" + g.name + ", " + address + ")";
    return item;
}

std::vector<game_row> chosen_games(database& db, const destination_settings& d) {
    std::vector<game_row> all = list_games(db);
    if (d.games.empty()) return all;
    std::vector<game_row> out;
    for (const std::string& name : d.games) {
        for (const game_row& g : all) {
            if (same_game_name(g.name, name)) out.push_back(g);
        }
    }
    return out;
}

}  // namespace

status_view read_status(database& db, const destination_settings& d, const message_context& ctx) {
    status_view view;
    db.begin_read();
    try {
        std::vector<game_row> games = chosen_games(db, d);
        if (std::optional<cycle_row> c = newest_cycle(db)) view.updated = c->time;
        if (d.servers.empty()) {
            view.title = "Games";
            for (const game_row& g : games) view.items.push_back(game_item(db, g, ctx));
        } else {
            view.title = "Servers";
            for (const std::string& address : d.servers) {
                std::size_t colon = address.rfind(':');
                std::string ip = address.substr(0, colon);
                std::int64_t port = std::stoll(address.substr(colon + 1));
                bool found = false;
                for (const game_row& g : games) {
                    std::optional<server_row> s = find_server(db, g.id, ip, port);
                    if (!s) continue;
                    view.items.push_back(server_item(g, *s, ctx));
                    found = true;
                }
                if (!found) view.items.push_back({address, "never seen", false, ""});
            }
        }
        db.commit();
    } catch (...) {
        db.rollback();
        throw;
    }
    return view;
}

}  // namespace tarnpoll::watch
