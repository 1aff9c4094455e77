// The JSON API and the metrics (see api.h). Texts from masters go out as
// tarnpoll-json writes them (their bytes read as Latin-1, written as
// escaped UTF-8); texts of our own (game names, errors) as UTF-8.
#include "api.h"

#include <tarnpoll/tarnpoll.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "history.h"
#include "server_state.h"
#include "stored_filter.h"
#include "tool/json_writer.h"

namespace tarnpoll::watch {

namespace {

constexpr std::int64_t hour = 3600;
constexpr std::int64_t day = 86400;

// A request that cannot be answered as asked: its status and message.
struct api_error {
    int status;
    std::string message;
};

// ---- JSON --------------------------------------------------------------

// Our own texts: valid UTF-8 passes, an invalid byte becomes U+FFFD.
void append_own_text(std::string& out, std::string_view text) {
    static constexpr char hex_digits[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7f) {
            out += "\\u00";
            out += hex_digits[c >> 4];
            out += hex_digits[c & 15];
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t length = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
        bool valid = length != 0 && length <= 4 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
        if (valid && length == 3) {
            auto c1 = static_cast<unsigned char>(text[i + 1]);
            valid = !(c == 0xe0 && c1 < 0xa0) && !(c == 0xed && c1 >= 0xa0);
        }
        if (valid && length == 4) {
            auto c1 = static_cast<unsigned char>(text[i + 1]);
            valid = !(c == 0xf0 && c1 < 0x90) && !(c == 0xf4 && c1 >= 0x90);
        }
        if (!valid) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    out += '"';
}

// A writer of one JSON document that puts the commas itself.
class json_out {
  public:
    json_out& open_object() { return open('{'); }
    json_out& close_object() { return close('}'); }
    json_out& open_array() { return open('['); }
    json_out& close_array() { return close(']'); }
    json_out& key(std::string_view name) {
        separate();
        out_ += '"';
        out_ += name;
        out_ += "\":";
        after_key_ = true;
        return *this;
    }
    // Bytes from a master, read as Latin-1.
    json_out& bytes(std::string_view b) {
        separate();
        json::append_string(out_, b);
        return *this;
    }
    json_out& text(std::string_view t) {
        separate();
        append_own_text(out_, t);
        return *this;
    }
    json_out& number(std::int64_t v) {
        separate();
        out_ += std::to_string(v);
        return *this;
    }
    json_out& decimal(double v) {
        separate();
        out_ += decimal_text(v);
        return *this;
    }
    json_out& boolean(bool v) {
        separate();
        out_ += v ? "true" : "false";
        return *this;
    }
    json_out& null() {
        separate();
        out_ += "null";
        return *this;
    }
    json_out& number(const std::optional<std::int64_t>& v) { return v ? number(*v) : null(); }
    json_out& decimal(const std::optional<double>& v) { return v ? decimal(*v) : null(); }
    // A text of our own that may be missing: null when empty.
    json_out& text_or_null(std::string_view t) { return t.empty() ? null() : text(t); }
    std::string take() {
        out_ += '\n';
        return std::move(out_);
    }

    // Two decimals at most, no trailing zeros: 12, 12.5, 12.33.
    static std::string decimal_text(double v) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.2f", v);
        std::string s = buffer;
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
        if (s == "-0") s = "0";
        return s;
    }

  private:
    json_out& open(char c) {
        separate();
        out_ += c;
        first_.push_back(true);
        return *this;
    }
    json_out& close(char c) {
        out_ += c;
        first_.pop_back();
        return *this;
    }
    void separate() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (first_.empty()) return;
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
    std::string out_;
    std::vector<bool> first_;
    bool after_key_ = false;
};

api_response json_response(std::string body, int status = 200) {
    return {status, "application/json", std::move(body)};
}

api_response error_response(int status, std::string_view message) {
    json_out j;
    j.open_object().key("error").text(message).close_object();
    return json_response(j.take(), status);
}

// ---- parameters --------------------------------------------------------

// The parameters of one request, checked against the names the endpoint
// takes: an unknown name or one given twice is an error, so that a typo in
// a script is seen rather than ignored.
class request_params {
  public:
    request_params(const api_request& r, std::initializer_list<std::string_view> known) {
        for (const auto& [name, value] : r.params) {
            if (std::find(known.begin(), known.end(), name) == known.end()) {
                std::string list;
                for (std::string_view k : known)
                    list += (list.empty() ? "" : ", ") + std::string(k);
                throw api_error{400, "unknown parameter '" + name + "'" +
                                         (list.empty() ? " (this endpoint takes none)"
                                                       : " (this endpoint takes " + list + ")")};
            }
            if (!values_.emplace(name, value).second)
                throw api_error{400, "parameter '" + name + "' given more than once"};
        }
    }
    const std::string* get(const std::string& name) const {
        auto it = values_.find(name);
        return it == values_.end() ? nullptr : &it->second;
    }
    std::int64_t integer(const std::string& name, std::int64_t low, std::int64_t high,
                         std::int64_t fallback) const {
        const std::string* v = get(name);
        if (v == nullptr) return fallback;
        std::int64_t n = 0;
        auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
        if (ec != std::errc() || end != v->data() + v->size() || n < low || n > high) {
            throw api_error{400, name + " must be a whole number from " + std::to_string(low) +
                                     " to " + std::to_string(high) + ", not '" + *v + "'"};
        }
        return n;
    }
    std::string choice(const std::string& name, std::initializer_list<std::string_view> allowed,
                       std::string_view fallback) const {
        const std::string* v = get(name);
        if (v == nullptr) return std::string(fallback);
        if (std::find(allowed.begin(), allowed.end(), *v) != allowed.end()) return *v;
        std::string list;
        for (std::string_view a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
        throw api_error{400, name + " must be one of " + list + ", not '" + *v + "'"};
    }

  private:
    std::map<std::string, std::string> values_;
};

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

// ---- paths -------------------------------------------------------------

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

game_row need_game(database& db, std::string_view name) {
    std::optional<game_row> g = find_game(db, name);
    if (!g) throw api_error{404, "no game " + std::string(name) + " in this database"};
    return *g;
}

// "192.0.2.7:7777" as its address and port.
void split_address(std::string_view text, std::string& ip, std::int64_t& port) {
    std::size_t colon = text.rfind(':');
    std::uint32_t address = 0;
    std::int64_t p = -1;
    if (colon != std::string_view::npos) {
        std::string_view digits = text.substr(colon + 1);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), p);
        if (ec != std::errc() || end != digits.data() + digits.size()) p = -1;
    }
    if (colon == std::string_view::npos || !parse_ip(text.substr(0, colon), address) || p < 0 ||
        p > 65535) {
        throw api_error{
            400, "'" + std::string(text) + "' is not a server's address and port (192.0.2.7:7777)"};
    }
    ip = ip_text(address);
    port = p;
}

server_row need_server(database& db, const game_row& g, std::string_view address) {
    std::string ip;
    std::int64_t port = 0;
    split_address(address, ip, port);
    std::optional<server_row> s = find_server(db, g.id, ip, port);
    if (!s) throw api_error{404, "no server " + std::string(address) + " of " + g.name};
    return *s;
}

// ---- texts -------------------------------------------------------------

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

// ---- endpoints ---------------------------------------------------------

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

api_response games_endpoint(database& db, const api_request& r) {
    request_params params(r, {});
    json_out j;
    j.open_object().key("now").number(r.now).key("games").open_array();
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

struct sort_spec {
    std::string column;
    bool descending = false;
};

api_response servers_endpoint(database& db, const api_request& r, const game_row& g) {
    request_params params(r, {"filter", "q", "sort", "order", "limit", "offset"});
    const std::string* filter_given = params.get("filter");
    const std::string* q_given = params.get("q");
    std::string filter_text = filter_given ? latin1_of("filter", *filter_given) : "";
    std::string q = q_given ? latin1_of("q", *q_given) : "";
    sort_spec sort;
    sort.column = params.choice("sort",
                                {"name", "address", "players", "maxplayers", "map", "gametype",
                                 "mod", "password", "first_seen", "since"},
                                "players");
    bool by_count = sort.column == "players" || sort.column == "maxplayers";
    sort.descending = params.choice("order", {"asc", "desc"}, by_count ? "desc" : "asc") == "desc";
    const auto limit = static_cast<std::size_t>(
        params.integer("limit", 1, static_cast<std::int64_t>(api_max_page), 100));
    const auto offset = static_cast<std::size_t>(params.integer("offset", 0, 10000000, 0));

    stored_filter filter = read_filter(filter_text);
    // Only the texts the search and the sorting need; the page's rows are
    // read whole afterwards.
    const std::string& c = sort.column;
    unsigned texts = no_texts;
    if (!q.empty() || c == "name") texts |= host_text;
    if (c == "map") texts |= map_text;
    if (c == "gametype") texts |= type_text;
    if (c == "mod") texts |= mod_text;
    std::vector<server_row> servers = current_servers(db, g.id, filter, texts);
    const std::int64_t total = current_server_count(db, g.id);

    // Each row with its sort key made once: a number, or a text (the
    // cleaned host name, or a state's text) compared ignoring A-Z case.
    struct entry {
        server_row* s;
        std::uint32_t ip;
        std::int64_t number;
        std::string text;
    };
    std::vector<entry> rows;
    rows.reserve(servers.size());
    for (server_row& s : servers) {
        entry e{&s, 0, 0, {}};
        if ((texts & host_text) != 0) {
            std::string name = cleaned(s.state.hostname);
            if (!q.empty() && !contains_folded(name, q) && !contains_folded(s.state.hostname, q))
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
    auto by_address = [](const entry& a, const entry& b) {
        return a.ip != b.ip ? a.ip < b.ip : a.s->port < b.s->port;
    };
    std::sort(rows.begin(), rows.end(), [&](const entry& a, const entry& b) {
        int k = by_text ? compare_folded(a.text, b.text)
                        : (a.number < b.number   ? -1
                           : a.number > b.number ? 1
                                                 : 0);
        if (k != 0) return sort.descending ? k > 0 : k < 0;
        return by_address(a, b);
    });
    if (c == "address" && sort.descending) std::reverse(rows.begin(), rows.end());

    json_out j;
    j.open_object();
    j.key("game").text(g.name);
    j.key("listed").number(g.last_listed);
    j.key("total").number(total);
    j.key("matched").number(static_cast<std::int64_t>(rows.size()));
    j.key("offset").number(static_cast<std::int64_t>(offset));
    j.key("limit").number(static_cast<std::int64_t>(limit));
    j.key("sort").text(sort.column);
    j.key("order").text(sort.descending ? "desc" : "asc");
    j.key("q").bytes(q);
    j.key("filter").open_object();
    j.key("text").bytes(filter_text);
    write_filter_notes(j, "applied", filter.applied);
    write_filter_notes(j, "dropped", filter.dropped);
    write_filter_notes(j, "ignored", filter.ignored);
    j.close_object();
    j.key("servers").open_array();
    for (std::size_t i = offset; i < rows.size() && i < offset + limit; ++i) {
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

// from, to and step of a history as asked, or chosen; aligned to the step.
struct series_range {
    std::int64_t from, to, step;
};

constexpr std::int64_t chosen_steps[] = {1,     2,     5,     10,    15,     30,    60,
                                         120,   300,   600,   900,   1800,   3600,  7200,
                                         10800, 21600, 43200, 86400, 172800, 604800};

series_range history_range(const request_params& params, std::int64_t now, std::int64_t interval) {
    const std::int64_t latest = now + day;  // a clock a little ahead is no error
    std::int64_t to = params.integer("to", 1, latest, now);
    std::int64_t from = params.integer("from", 0, latest, std::max<std::int64_t>(0, to - day));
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

api_response history_endpoint(database& db, const api_request& r, const game_row& g) {
    request_params params(r, {"from", "to", "step", "format"});
    std::string format = params.choice("format", {"json", "csv"}, "json");
    std::int64_t interval = recording_interval(db, g.id);
    series_range range = history_range(params, r.now, interval);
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

void write_server_identity(json_out& j, const game_row& g, const server_row& s) {
    j.key("game").text(g.name);
    j.key("ip").text(s.ip);
    j.key("port").number(s.port);
    j.key("address").text(s.ip + ":" + std::to_string(s.port));
    j.key("first_seen").number(s.first_seen);
    j.key("last_seen").number(s.last_seen);
    j.key("missed").number(s.missed);
    j.key("gone").boolean(s.gone);
    j.key("listed").boolean(!s.last_seen && !s.gone);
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

api_response server_history_endpoint(database& db, const api_request& r, const game_row& g,
                                     std::string_view address) {
    request_params params(r, {"from", "to", "format"});
    std::string format = params.choice("format", {"json", "csv"}, "json");
    const std::int64_t latest = r.now + day;
    std::int64_t to = params.integer("to", 1, latest, r.now);
    std::int64_t from = params.integer("from", 0, latest, std::max<std::int64_t>(0, to - day));
    if (from >= to) {
        throw api_error{400, "from (" + std::to_string(from) + ") must be before to (" +
                                 std::to_string(to) + ")"};
    }
    if (to - from > api_max_server_days * day) {
        throw api_error{400, "a server's history covers at most " +
                                 std::to_string(api_max_server_days) + " days at once"};
    }
    server_row s = need_server(db, g, address);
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

api_response masters_endpoint(database& db, const api_request& r) {
    request_params params(r, {"outages"});
    const auto outages = static_cast<std::size_t>(params.integer("outages", 0, 1000, 10));
    json_out j;
    j.open_object().key("masters").open_array();
    for (const master_row& m : list_masters(db, std::max<std::size_t>(outages, 1))) {
        bool down = !m.outages.empty() && !m.outages.front().ended;
        j.open_object();
        j.key("address").text(m.address);
        j.key("first_used").number(m.first_used);
        j.key("last_ok").number(m.last_ok);
        j.key("last_failed").number(m.last_failed);
        j.key("last_error").text_or_null(m.last_error);
        j.key("up").boolean(!down);
        j.key("down_since");
        if (down) {
            j.number(m.outages.front().started);
        } else {
            j.null();
        }
        j.key("outages").open_array();
        for (std::size_t i = 0; i < m.outages.size() && i < outages; ++i) {
            const outage_row& o = m.outages[i];
            j.open_object();
            j.key("started").number(o.started);
            j.key("ended").number(o.ended);
            j.key("failures").number(o.failures);
            j.key("game").text(o.game);
            j.key("error").text(o.error);
            j.key("last_error").text(o.last_error);
            j.close_object();
        }
        j.close_array().close_object();
    }
    j.close_array().close_object();
    return json_response(j.take());
}

// A label value in Prometheus' text format.
std::string label(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

api_response metrics_endpoint(database& db, const api_request& r) {
    request_params params(r, {});
    std::string out;
    auto family = [&](const char* name, const char* type, const char* help) {
        out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    };
    std::vector<game_row> games = list_games(db);
    std::vector<std::pair<std::string, totals_row>> newest;
    for (const game_row& g : games) {
        if (std::optional<totals_row> t = newest_totals(db, g.id)) newest.emplace_back(g.name, *t);
    }
    // An outage has no numbers: the game's samples are left out (stale in
    // Prometheus), never reported as 0.
    auto per_game = [&](const char* name, const char* help,
                        std::optional<std::int64_t> totals_row::*field) {
        family(name, "gauge", help);
        for (const auto& [game, t] : newest) {
            if (t.*field)
                out += std::string(name) + "{game=" + label(game) + "} " +
                       std::to_string(*(t.*field)) + "\n";
        }
    };
    per_game("tarnpoll_watch_players", "Players of a game in its newest list.",
             &totals_row::players);
    per_game("tarnpoll_watch_servers", "Servers of a game in its newest list.",
             &totals_row::servers);
    per_game("tarnpoll_watch_slots", "Player slots of a game in its newest list.",
             &totals_row::slots);
    family("tarnpoll_watch_game_listed", "gauge",
           "1 when a game's newest cycle got a complete list, 0 when not.");
    for (const auto& [game, t] : newest) {
        out += "tarnpoll_watch_game_listed{game=" + label(game) + "} " +
               (t.outcome == "ok" ? "1" : "0") + "\n";
    }
    family("tarnpoll_watch_game_last_listed_timestamp_seconds", "gauge",
           "When a game last got a complete list.");
    for (const game_row& g : games) {
        if (g.last_listed) {
            out += "tarnpoll_watch_game_last_listed_timestamp_seconds{game=" + label(g.name) +
                   "} " + std::to_string(*g.last_listed) + "\n";
        }
    }
    std::vector<master_row> masters = list_masters(db, 1);
    family("tarnpoll_watch_master_up", "gauge",
           "1 when a master answered its last question, 0 while it is in an outage.");
    for (const master_row& m : masters) {
        bool down = !m.outages.empty() && !m.outages.front().ended;
        out += "tarnpoll_watch_master_up{master=" + label(m.address) + "} " + (down ? "0" : "1") +
               "\n";
    }
    family("tarnpoll_watch_master_last_ok_timestamp_seconds", "gauge",
           "When a master last answered.");
    for (const master_row& m : masters) {
        if (m.last_ok) {
            out += "tarnpoll_watch_master_last_ok_timestamp_seconds{master=" + label(m.address) +
                   "} " + std::to_string(*m.last_ok) + "\n";
        }
    }
    if (std::optional<cycle_row> c = newest_cycle(db)) {
        family("tarnpoll_watch_last_cycle_timestamp_seconds", "gauge",
               "When the newest cycle started.");
        out += "tarnpoll_watch_last_cycle_timestamp_seconds " + std::to_string(c->time) + "\n";
        family("tarnpoll_watch_last_cycle_age_seconds", "gauge",
               "Seconds since the newest cycle started.");
        out += "tarnpoll_watch_last_cycle_age_seconds " +
               std::to_string(std::max<std::int64_t>(0, r.now - c->time)) + "\n";
        family("tarnpoll_watch_last_cycle_duration_seconds", "gauge",
               "How long the newest cycle's queries took.");
        out += "tarnpoll_watch_last_cycle_duration_seconds " +
               json_out::decimal_text(static_cast<double>(c->duration_ms) / 1000) + "\n";
        family("tarnpoll_watch_last_cycle_games", "gauge", "Games the newest cycle asked for.");
        out += "tarnpoll_watch_last_cycle_games " + std::to_string(c->games) + "\n";
        family("tarnpoll_watch_last_cycle_games_complete", "gauge",
               "Games of the newest cycle with a complete list.");
        out += "tarnpoll_watch_last_cycle_games_complete " + std::to_string(c->games_ok) + "\n";
    }
    family("tarnpoll_watch_build_info", "gauge", "The version of tarnpoll-watch serving.");
    out += std::string("tarnpoll_watch_build_info{version=") + label(tarnpoll_version()) + "} 1\n";
    return {200, "text/plain; version=0.0.4; charset=utf-8", std::move(out)};
}

api_response route(database& db, const api_request& r) {
    if (r.path == "/metrics") return metrics_endpoint(db, r);
    std::vector<std::string_view> p = split_path(r.path);
    // p[0] "api", p[1] "v1"
    if (p.size() < 3 || p[0] != "api" || p[1] != "v1")
        throw api_error{404, "no such endpoint: " + r.path + " (the API is under /api/v1/)"};
    if (p.size() == 3 && p[2] == "games") return games_endpoint(db, r);
    if (p.size() == 3 && p[2] == "masters") return masters_endpoint(db, r);
    if (p.size() == 4 && p[2] == "games" && !p[3].empty())
        return game_endpoint(db, r, need_game(db, p[3]));
    if (p.size() >= 5 && p[2] == "games" && !p[3].empty()) {
        if (p.size() == 5 && p[4] == "servers") return servers_endpoint(db, r, need_game(db, p[3]));
        if (p.size() == 5 && p[4] == "history") return history_endpoint(db, r, need_game(db, p[3]));
        if (p.size() == 6 && p[4] == "servers")
            return server_endpoint(db, r, need_game(db, p[3]), p[5]);
        if (p.size() == 7 && p[4] == "servers" && p[6] == "history")
            return server_history_endpoint(db, r, need_game(db, p[3]), p[5]);
    }
    throw api_error{404, "no such endpoint: " + r.path};
}

}  // namespace

bool is_api_path(std::string_view path) {
    return path == "/metrics" || path == "/api" || path.starts_with("/api/");
}

api_response answer_api(database& db, const api_request& request) {
    db.begin_read();
    try {
        api_response response = route(db, request);
        db.commit();
        return response;
    } catch (const api_error& e) {
        db.rollback();
        return error_response(e.status, e.message);
    } catch (...) {
        db.rollback();
        throw;
    }
}

}  // namespace tarnpoll::watch
