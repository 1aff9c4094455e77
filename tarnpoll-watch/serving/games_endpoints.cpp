// The games and their servers: /api/v1/games, /api/v1/games/GAME, its
// current servers (filtered, searched, sorted, a page at a time) and one
// server with its changes (see api.h).
#include <tarnpoll/tarnpoll.h>

#include <algorithm>
#include <optional>

#include "model/server_state.h"
#include "serving/endpoint_common.h"
#include "serving/endpoints.h"
#include "storing/stored_filter.h"

namespace tarnpoll::watch {

namespace {

// A text typed into the page (UTF-8 from the URL) as the Latin-1 bytes that
// servers' texts are compared as. A text that is not UTF-8 is taken as the
// bytes it is (a script may send Latin-1 itself).
std::string latin1_of(const std::string& name, std::string_view text) {
    if (text.size() > api_max_text)
        throw api_error{400, name + " is longer than " + std::to_string(api_max_text) + " bytes"};
    if (text.find('\0') != std::string_view::npos)
        throw api_error{400, name + " must not hold a zero byte"};
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if ((c == 0xc2 || c == 0xc3) && (next & 0xc0) == 0x80) {
            out += static_cast<char>(((c & 0x1f) << 6) | (next & 0x3f));
            ++i;
            continue;
        }
        bool utf8_lead = c >= 0xc4 && c <= 0xf4;
        bool followed = utf8_lead && (next & 0xc0) == 0x80;
        if (followed) {
            throw api_error{400, name +
                                     " has a character that servers' texts cannot hold (they "
                                     "are Latin-1: U+0000 to U+00FF)"};
        }
        return std::string(text);  // not UTF-8: the bytes as given
    }
    return out;
}

// A host name as the client's detail lines show it: colour codes, control
// bytes and escape sequences gone, accented letters plain (ASCII).
std::string cleaned(std::string_view raw) {
    std::string out(raw.size() + 1, '\0');
    std::size_t n = tarnpoll_clean(raw.data(), raw.size(), 0, out.data(), out.size());
    out.resize(n);
    return out;
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool contains_folded(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    if (needle.size() > haystack.size()) return false;
    for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && fold(haystack[i + k]) == fold(needle[k])) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

int compare_folded(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(fold(a[i]));
        auto y = static_cast<unsigned char>(fold(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

void write_state_fields(json_out& j, const state_row& s) {
    j.key("hostport").number(s.hostport);
    j.key("hostname").bytes(s.hostname);
    j.key("name").bytes(cleaned(s.hostname));
    j.key("gamename").bytes(s.gamename);
    j.key("mapname").bytes(s.mapname);
    j.key("gamemode").bytes(s.gamemode);
    j.key("gamemod").bytes(s.gamemod);
    j.key("gametype").bytes(s.gametype);
    j.key("numplayers").number(s.numplayers);
    j.key("maxplayers").number(s.maxplayers);
    j.key("spectators").number(s.spectators);
    j.key("password").number(s.password);
    j.key("since").number(s.since);
}

void write_totals(json_out& j, const totals_row& t) {
    j.open_object();
    j.key("time").number(t.time);
    j.key("outcome").text(t.outcome);
    j.key("servers").number(t.servers);
    j.key("players").number(t.players);
    j.key("slots").number(t.slots);
    j.key("error").text_or_null(t.error);
    j.close_object();
}

void write_filter_notes(json_out& j, const char* name, const std::vector<filter_note>& notes) {
    j.key(name).open_array();
    for (const filter_note& n : notes) {
        j.open_object().key("text").bytes(n.text);
        if (!n.field.empty()) j.key("field").text(n.field);
        if (!n.reason.empty()) j.key("reason").text(n.reason);
        j.close_object();
    }
    j.close_array();
}

// A game's summary: its newest totals, its last complete list and its
// players of the last 24 hours (the current hour and the 23 before it).
void write_game(json_out& j, database& db, const game_row& g, std::int64_t now) {
    const std::int64_t this_hour = now - now % hour;
    const std::int64_t spark_from = this_hour - 23 * hour;
    j.open_object();
    j.key("name").text(g.name);
    j.key("first_listed").number(g.first_listed);
    j.key("last_listed").number(g.last_listed);
    j.key("interval").number(recording_interval(db, g.id));
    j.key("newest");
    if (std::optional<totals_row> t = newest_totals(db, g.id)) {
        write_totals(j, *t);
    } else {
        j.null();
    }
    j.key("listed");
    std::optional<totals_row> listed;
    if (g.last_listed) listed = totals_at(db, g.id, *g.last_listed);
    if (listed) {
        write_totals(j, *listed);
    } else {
        j.null();
    }
    j.key("last_24h").open_object();
    j.key("from").number(spark_from).key("step").number(hour).key("players").open_array();
    for (const std::optional<double>& p : hourly_players(db, g.id, spark_from, this_hour + hour))
        j.decimal(p);
    j.close_array().close_object();
    j.close_object();
}

// A list of servers as asked for: the filter and the search as the
// Latin-1 bytes servers' texts are compared as, the column and its order,
// and the page.
struct servers_query {
    std::string filter_text;
    std::string q;
    std::string sort;
    bool descending = false;
    std::size_t limit = 0;
    std::size_t offset = 0;
};

servers_query read_servers_query(const api_request& r) {
    request_params params(r, {"filter", "q", "sort", "order", "limit", "offset"});
    servers_query s;
    const std::string* filter_given = params.get("filter");
    const std::string* q_given = params.get("q");
    s.filter_text = filter_given ? latin1_of("filter", *filter_given) : "";
    s.q = q_given ? latin1_of("q", *q_given) : "";
    s.sort = params.choice("sort",
                           {"name", "address", "players", "maxplayers", "map", "gametype", "mod",
                            "password", "first_seen", "since"},
                           "players");
    bool by_count = s.sort == "players" || s.sort == "maxplayers";
    s.descending = params.choice("order", {"asc", "desc"}, by_count ? "desc" : "asc") == "desc";
    s.limit = static_cast<std::size_t>(
        params.integer("limit", 1, static_cast<std::int64_t>(api_max_page), 100));
    s.offset = static_cast<std::size_t>(params.integer("offset", 0, 10000000, 0));
    return s;
}

// Only the texts the search and the sorting need; the page's rows are
// read whole afterwards.
unsigned texts_needed(const servers_query& s) {
    unsigned texts = no_texts;
    if (!s.q.empty() || s.sort == "name") texts |= host_text;
    if (s.sort == "map") texts |= map_text;
    if (s.sort == "gametype") texts |= type_text;
    if (s.sort == "mod") texts |= mod_text;
    return texts;
}

// A row with its sort key made once: a number, or a text (the cleaned host
// name, or a state's text) compared ignoring A-Z case.
struct sorted_server {
    server_row* s;
    std::uint32_t ip;
    std::int64_t number;
    std::string text;
};

// The servers that the search finds, in the order asked for.
std::vector<sorted_server> sort_servers(std::vector<server_row>& servers, const servers_query& q,
                                        unsigned texts) {
    const std::string& c = q.sort;
    std::vector<sorted_server> rows;
    rows.reserve(servers.size());
    for (server_row& s : servers) {
        sorted_server e{&s, 0, 0, {}};
        if ((texts & host_text) != 0) {
            std::string name = cleaned(s.state.hostname);
            if (!q.q.empty() && !contains_folded(name, q.q) &&
                !contains_folded(s.state.hostname, q.q))
                continue;
            if (c == "name") e.text = std::move(name);
        }
        parse_ip(s.ip, e.ip);
        const state_row& st = s.state;
        if (c == "players") e.number = st.numplayers;
        if (c == "maxplayers") e.number = st.maxplayers;
        if (c == "password") e.number = st.password;
        if (c == "first_seen") e.number = s.first_seen;
        if (c == "since") e.number = st.since;
        if (c == "map") e.text = st.mapname;
        if (c == "gametype") e.text = st.gametype;
        if (c == "mod") e.text = st.gamemod;
        rows.push_back(std::move(e));
    }
    const bool by_text = c == "name" || c == "map" || c == "gametype" || c == "mod";
    // Ties go by address, in either order, so that a page of the list is
    // the same page each time it is asked for.
    auto by_address = [](const sorted_server& a, const sorted_server& b) {
        return a.ip != b.ip ? a.ip < b.ip : a.s->port < b.s->port;
    };
    std::sort(rows.begin(), rows.end(), [&](const sorted_server& a, const sorted_server& b) {
        int k = by_text ? compare_folded(a.text, b.text)
                        : (a.number < b.number   ? -1
                           : a.number > b.number ? 1
                                                 : 0);
        if (k != 0) return q.descending ? k > 0 : k < 0;
        return by_address(a, b);
    });
    if (c == "address" && q.descending) std::reverse(rows.begin(), rows.end());
    return rows;
}

}  // namespace

api_response games_endpoint(database& db, const api_request& r) {
    request_params params(r, {});
    json_out j;
    j.open_object().key("now").number(r.now);
    // The newest cycle of all, so that a page without a game yet can say
    // when to expect one.
    j.key("cycle");
    if (std::optional<cycle_row> c = newest_cycle(db)) {
        j.open_object().key("time").number(c->time).key("result").text(c->result);
        j.key("interval").number(cycle_interval(db, 0)).close_object();
    } else {
        j.null();
    }
    j.key("games").open_array();
    for (const game_row& g : list_games(db)) write_game(j, db, g, r.now);
    j.close_array().close_object();
    return json_response(j.take());
}

api_response game_endpoint(database& db, const api_request& r, const game_row& g) {
    request_params params(r, {});
    json_out j;
    j.open_object().key("now").number(r.now).key("game");
    write_game(j, db, g, r.now);
    j.close_object();
    return json_response(j.take());
}

api_response servers_endpoint(database& db, const api_request& r, const game_row& g) {
    const servers_query q = read_servers_query(r);
    stored_filter filter = read_filter(q.filter_text);
    const unsigned texts = texts_needed(q);
    std::vector<server_row> servers = current_servers(db, g.id, filter, texts);
    const std::int64_t total = current_server_count(db, g.id);
    std::vector<sorted_server> rows = sort_servers(servers, q, texts);

    json_out j;
    j.open_object();
    j.key("game").text(g.name);
    j.key("listed").number(g.last_listed);
    j.key("total").number(total);
    j.key("matched").number(static_cast<std::int64_t>(rows.size()));
    j.key("offset").number(static_cast<std::int64_t>(q.offset));
    j.key("limit").number(static_cast<std::int64_t>(q.limit));
    j.key("sort").text(q.sort);
    j.key("order").text(q.descending ? "desc" : "asc");
    j.key("q").bytes(q.q);
    j.key("filter").open_object();
    j.key("text").bytes(q.filter_text);
    write_filter_notes(j, "applied", filter.applied);
    write_filter_notes(j, "dropped", filter.dropped);
    write_filter_notes(j, "ignored", filter.ignored);
    j.close_object();
    j.key("servers").open_array();
    for (std::size_t i = q.offset; i < rows.size() && i < q.offset + q.limit; ++i) {
        const server_row& s = *rows[i].s;
        std::optional<state_row> whole = state_by_id(db, s.state.id);
        j.open_object();
        j.key("ip").text(s.ip);
        j.key("port").number(s.port);
        j.key("address").text(s.ip + ":" + std::to_string(s.port));
        j.key("first_seen").number(s.first_seen);
        write_state_fields(j, whole ? *whole : s.state);
        j.close_object();
    }
    j.close_array().close_object();
    return json_response(j.take());
}

api_response server_endpoint(database& db, const api_request& r, const game_row& g,
                             std::string_view address) {
    request_params params(r, {"changes"});
    const auto changes = static_cast<std::size_t>(params.integer("changes", 1, 1000, 100));
    server_row s = need_server(db, g, address);
    // A change is a state whose host name, map or game type differ from the
    // state before it; the states between (players came and went) are one.
    std::vector<state_row> states = newest_states(db, s.id, api_max_states);
    json_out j;
    j.open_object();
    write_server_identity(j, g, s);
    j.key("state").open_object();
    write_state_fields(j, s.state);
    j.key("until").number(s.state.until);
    j.close_object();
    j.key("changes").open_array();
    std::size_t written = 0;
    bool more = false;
    for (std::size_t i = 0; i < states.size(); ++i) {
        // states are newest first: a run of equal texts begins at its oldest.
        const state_row& newest_of_run = states[i];
        std::size_t k = i;
        while (k + 1 < states.size() && states[k + 1].hostname == newest_of_run.hostname &&
               states[k + 1].mapname == newest_of_run.mapname &&
               states[k + 1].gametype == newest_of_run.gametype) {
            ++k;
        }
        if (written == changes) {
            more = true;
            break;
        }
        j.open_object();
        j.key("since").number(states[k].since);
        j.key("until").number(newest_of_run.until);
        j.key("hostname").bytes(newest_of_run.hostname);
        j.key("name").bytes(cleaned(newest_of_run.hostname));
        j.key("mapname").bytes(newest_of_run.mapname);
        j.key("gametype").bytes(newest_of_run.gametype);
        j.close_object();
        ++written;
        i = k;
    }
    j.close_array();
    j.key("more_changes").boolean(more || states.size() == api_max_states);
    j.close_object();
    return json_response(j.take());
}

}  // namespace tarnpoll::watch
