// Reading saved lists and comparing two (see snapshot.h). Detail lines go
// through tarnpoll-json's own reader to JSON, and every JSON object is read
// by SQLite's JSON functions on an in-memory database: one reader for both
// forms, and no JSON parser of our own.
#include "snapshot.h"

#include <memory>
#include <set>

#include "server_line.h"
#include "storing/database.h"

namespace tarnpoll::watch {

namespace {

// tarnpoll-json writes Latin-1 bytes as UTF-8; back to the bytes.
std::string latin1(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0xc2 && c <= 0xc3 && i + 1 < utf8.size()) {
            out += static_cast<char>(((c & 0x03) << 6) |
                                     (static_cast<unsigned char>(utf8[i + 1]) & 0x3f));
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The server in one row of the fields query (its columns in the query's
// order); false when the object has no usable ip and port.
bool server_of(const row& r, const std::string& game, snapshot_server& s) {
    if (r.integer(0) != 1 || r.bytes(1) != "object" || r.is_null(2) || r.is_null(3)) return false;
    s.ip = std::string(r.bytes(2));
    std::uint32_t ip = 0;
    std::int64_t port = r.integer(3);
    if (!parse_ip(s.ip, ip) || port < 0 || port > 65535) return false;
    s.port = static_cast<std::uint16_t>(port);
    std::string texts[6];
    for (int i = 0; i < 6; ++i) texts[i] = latin1(r.bytes(9 + i));
    server_view v;
    v.hostport = static_cast<std::uint16_t>(r.integer(4));
    v.numplayers = static_cast<std::uint16_t>(r.integer(5));
    v.maxplayers = static_cast<std::uint16_t>(r.integer(6));
    v.spectators = static_cast<std::uint16_t>(r.integer(7));
    v.password = static_cast<std::uint8_t>(r.integer(8));
    v.gamename = texts[0];
    v.hostname = texts[1];
    v.mapname = texts[2];
    v.gamemode = texts[3];
    v.gamemod = texts[4];
    v.gametype = texts[5];
    pack_state(v, s.state);
    s.game = game.empty() ? texts[0] : game;
    return true;
}

}  // namespace

snapshot read_snapshot(const std::string& text, const std::string& game) {
    snapshot out;
    auto db = open_sqlite(":memory:", {});
    statement fields = db->prepare(
        "SELECT json_valid($1), json_type($1), json_extract($1, '$.ip'), "
        "json_extract($1, '$.port'), json_extract($1, '$.hostport'), "
        "json_extract($1, '$.numplayers'), json_extract($1, '$.maxplayers'), "
        "json_extract($1, '$.spectators'), json_extract($1, '$.password'), "
        "json_extract($1, '$.gamename'), json_extract($1, '$.hostname'), "
        "json_extract($1, '$.mapname'), json_extract($1, '$.gamemode'), "
        "json_extract($1, '$.gamemod'), json_extract($1, '$.gametype')");
    statement check = db->prepare("SELECT json_valid($1)");
    std::size_t start = 0;
    int line_number = 0;
    std::string json;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (line.starts_with("Error: ")) {
            if (out.failed_query.empty())
                out.failed_query = std::to_string(line_number) + ": " + std::string(line);
            continue;
        }
        auto bad = [&](const std::string& why) {
            out.errors.push_back(std::to_string(line_number) + ": " + why);
        };
        json.clear();
        if (line.front() == '{') {
            json = line;
        } else {
            std::string error;
            if (!json::convert_line(line, json, error)) {
                bad(error);
                continue;
            }
        }
        bool ok = true;
        snapshot_server s;
        // json_extract fails on text that is not JSON at all.
        if (line.front() == '{') {
            std::int64_t valid = 0;
            db->query(check, {std::string_view(json)}, [&](const row& r) { valid = r.integer(0); });
            if (valid != 1) {
                bad("not a JSON object");
                continue;
            }
        }
        db->query(fields, {std::string_view(json)},
                  [&](const row& r) { ok = server_of(r, game, s); });
        if (!ok) {
            bad("not a server object with an ip and a port");
            continue;
        }
        out.servers.push_back(std::move(s));
    }
    return out;
}

std::string refusal(const snapshot& new_list) {
    if (!new_list.failed_query.empty())
        return "is from a query that failed (line " + new_list.failed_query + ")";
    if (new_list.servers.empty()) return "holds no server (from a query that failed?)";
    return "";
}

std::vector<event> diff_snapshots(const snapshot& old_list, const snapshot& new_list,
                                  std::int64_t time, std::int64_t last_seen, int players_above) {
    using key = std::tuple<std::string, std::string, std::uint16_t>;
    std::map<key, const snapshot_server*> before;
    for (const snapshot_server& s : old_list.servers) before.emplace(key{s.game, s.ip, s.port}, &s);
    std::set<key> seen;
    std::vector<event> events;
    for (const snapshot_server& s : new_list.servers) {
        key k{s.game, s.ip, s.port};
        if (!seen.insert(k).second) continue;  // named twice: the first counts
        event base;
        base.time = time;
        base.game = s.game;
        base.ip = s.ip;
        base.port = s.port;
        auto found = before.find(k);
        server_view now = unpack_state(s.state);
        if (found == before.end()) {
            events.push_back(server_event("server_appeared", base, now));
            if (players_above >= 0 && now.numplayers > players_above) {
                event e = server_event("players_above", base, now);
                e.threshold = players_above;
                events.push_back(std::move(e));
            }
        } else {
            compare_states(base, unpack_state(found->second->state), now, players_above, events);
        }
    }
    std::set<key> vanished;
    for (const snapshot_server& s : old_list.servers) {
        key k{s.game, s.ip, s.port};
        if (seen.count(k) != 0 || !vanished.insert(k).second) continue;
        event base;
        base.time = time;
        base.game = s.game;
        base.ip = s.ip;
        base.port = s.port;
        event e = server_event("server_vanished", base, unpack_state(s.state));
        e.last_seen = last_seen;
        events.push_back(std::move(e));
    }
    return events;
}

}  // namespace tarnpoll::watch
