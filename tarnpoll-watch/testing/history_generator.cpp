// watch_history_generator: a database as `tarnpoll-watch record` would
// have written it over many days, made in seconds, for the tests and the
// benchmarks of `serve` (a month of minute totals of 50 games with 10,000
// servers each would take the recorder a month).
//
//   watch_history_generator --db TARGET [--games N] [--servers N] [--days D]
//       [--every SEC] [--end UNIX] [--seed S] [--changes N] [--names A,B,...]
//       [--rollups yes]
//
// It writes the recorder's first schema (schema.cpp's migration 1) and,
// per game, a totals row every SEC seconds with players that follow the
// hours of the day, the hourly and daily rollups of them, outages of the
// first master (its totals without numbers, as the recorder writes them),
// and the game's servers, each with its current state and up to N older
// ones (other maps, other numbers of players); then the later migrations
// bring it to the recorder's schema as they would a recorder's own
// database of that time; with --rollups yes, each server's hours and days
// are rolled up as the recorder rolls them (storing/rollups.h).
// Deterministic for a seed.
#include <tarnpoll/tarnpoll.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "model/server_state.h"
#include "storing/database.h"
#include "storing/rollups.h"
#include "storing/schema.h"

namespace tarnpoll::watch {
namespace {

struct options {
    std::string db;
    int games = 3;
    int servers = 200;
    int days = 30;
    int every = 60;
    std::int64_t end = 0;
    unsigned seed = 1;
    int changes = 3;
    std::vector<std::string> names;  // the first game names, before the built-in ones
    bool rollups = false;
};

bool number(const char* text, long long low, long long high, long long& out) {
    auto [end, ec] = std::from_chars(text, text + std::strlen(text), out);
    return ec == std::errc() && *end == '\0' && out >= low && out <= high;
}

bool read_options(int argc, char** argv, options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        long long n = 0;
        if (name == "--db") {
            o.db = value;
        } else if (name == "--games" && number(value, 1, 1000, n)) {
            o.games = static_cast<int>(n);
        } else if (name == "--servers" && number(value, 0, 65535, n)) {
            o.servers = static_cast<int>(n);
        } else if (name == "--days" && number(value, 1, 3650, n)) {
            o.days = static_cast<int>(n);
        } else if (name == "--every" && number(value, 1, 86400, n)) {
            o.every = static_cast<int>(n);
        } else if (name == "--end" && number(value, 86400, 1LL << 40, n)) {
            o.end = n;
        } else if (name == "--seed" && number(value, 0, 1LL << 31, n)) {
            o.seed = static_cast<unsigned>(n);
        } else if (name == "--changes" && number(value, 0, 100, n)) {
            o.changes = static_cast<int>(n);
        } else if (name == "--names" && *value != '\0') {
            // As the sample list's games, for the demo of serve.
            o.names.clear();
            for (std::string_view rest = value; !rest.empty();) {
                std::string_view one = rest.substr(0, rest.find(','));
                if (one.empty()) return false;
                o.names.emplace_back(one);
                rest.remove_prefix(std::min(rest.size(), one.size() + 1));
            }
        } else if (name == "--rollups" &&
                   (std::strcmp(value, "yes") == 0 || std::strcmp(value, "no") == 0)) {
            o.rollups = std::strcmp(value, "yes") == 0;
        } else {
            return false;
        }
    }
    return !o.db.empty();
}

constexpr std::int64_t hour = 3600;
constexpr std::int64_t day = 86400;

struct rollup {
    std::int64_t cycles = 0, missing = 0, servers_sum = 0, players_sum = 0;
    std::int64_t servers_min = -1, servers_max = -1, players_min = -1, players_max = -1;
    void add(std::int64_t servers, std::int64_t players) {
        ++cycles;
        servers_sum += servers;
        players_sum += players;
        if (servers_min < 0 || servers < servers_min) servers_min = servers;
        if (servers > servers_max) servers_max = servers;
        if (players_min < 0 || players < players_min) players_min = players;
        if (players > players_max) players_max = players;
    }
};

param optional(std::int64_t v) { return v < 0 ? param() : param(v); }

const char* const maps[] = {"DM-Rankin",   "DM-Deck16",  "CTF-Face",         "ONS-Torlan",
                            "BR-Colossus", "DM-Antalus", "CTF-BridgeOfFate", "q3dm17",
                            "q3tourney2",  "mp_crash"};
const char* const types[] = {"xDeathMatch", "xCTFGame", "ONSOnslaughtGame", "xBombingRun"};

// The generator's numbers, one stream for a seed: every call draws the
// next, so that the order of the calls below is part of the output.
struct draws {
    std::mt19937_64 random;
    int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
};

// The span of the recording: cycles every o.every seconds from first to
// last.
struct span_of_time {
    std::int64_t first = 0;
    std::int64_t last = 0;
};

using outage_list = std::vector<std::pair<std::int64_t, std::int64_t>>;

bool in_outage(const outage_list& outages, std::int64_t t) {
    for (const auto& [from, to] : outages) {
        if (t >= from && t < to) return true;
    }
    return false;
}

// The two masters and the first one's outages: once every three days for
// 20 to 90 minutes, the last one two days before the end; no master
// answered, so every game has a gap.
outage_list write_masters(database& db, const options& o, span_of_time s, draws& d) {
    db.run(
        db.prepare("INSERT INTO masters (id, address, first_used, last_ok, last_failed, "
                   "last_error) VALUES ($1, $2, $3, $4, $5, $6)"),
        {1, "master.example.net:12451", s.first, s.last, s.last - 2 * day, "Connection timed out"});
    db.run(db.prepare("INSERT INTO masters (id, address, first_used) VALUES ($1, $2, $3)"),
           {2, "backup.example.net:12451", s.first});
    outage_list outages;
    for (std::int64_t t = s.last - 2 * day; t > s.first; t -= 3 * day) {
        std::int64_t length = d.uniform(20, 90) * 60;
        outages.emplace_back(t - t % o.every, t - t % o.every + length);
    }
    statement add_outage = db.prepare(
        "INSERT INTO outages (id, master_id, started, ended, failures, game, error, last_error) "
        "VALUES ($1, 1, $2, $3, $4, $5, $6, $6)");
    std::int64_t outage_id = 0;
    for (const auto& [from, to] : outages) {
        db.run(add_outage,
               {++outage_id, from, to, (to - from) / o.every, "UT2004", "Connection timed out"});
    }
    return outages;
}

void write_cycles(database& db, const options& o, span_of_time s, const outage_list& outages,
                  draws& d) {
    statement add_cycle = db.prepare(
        "INSERT INTO cycles (id, time, late_ms, duration_ms, games, games_ok, result, error) "
        "VALUES ($1, $2, 0, $3, $4, $5, $6, $7)");
    std::int64_t cycle_id = 0;
    for (std::int64_t t = s.first; t <= s.last; t += o.every) {
        bool down = in_outage(outages, t);
        db.run(add_cycle,
               {++cycle_id, t, d.uniform(200, 900), o.games, down ? 0 : o.games,
                down ? "failed" : "ok",
                down ? param("master.example.net:12451: Connection timed out") : param()});
    }
}

// Game names: those of --names, or UT2004 and Q3 (the sample list's), then the
// catalogue's, then made-up ones.
std::vector<std::string> game_names(const options& o) {
    std::vector<std::string> names = o.names;
    if (names.empty()) names = {"UT2004", "Q3"};
    for (std::size_t i = 0; i < tarnpoll_game_count(); ++i) {
        std::string n = tarnpoll_game_at(i)->name;
        bool plain = !n.empty() && n.find('"') == std::string::npos;
        if (plain && std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    }
    while (names.size() < static_cast<std::size_t>(o.games))
        names.push_back("GAME" + std::to_string(names.size() + 1));
    return names;
}

// A game's totals every cycle, its players following the hours of the day
// around the hour of its busiest evening, and their hourly and daily
// rollups.
void write_totals(database& db, const options& o, span_of_time s, const outage_list& outages, int g,
                  draws& d) {
    const std::int64_t game_id = g + 1;
    statement add_total = db.prepare(
        "INSERT INTO totals (game_id, time, cycle_id, master_id, outcome, servers, players, "
        "slots, error, bytes, duration_ms) VALUES ($1, $2, $3, 1, $4, $5, $6, $7, $8, $9, $10)");
    statement add_rollup = db.prepare(
        "INSERT INTO rollups (game_id, span, start, cycles, missing, servers_sum, servers_min, "
        "servers_max, players_sum, players_min, players_max) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)");
    const int servers = o.servers;
    const double peak_hour = d.uniform(17, 23);
    const double players_per_server = d.uniform(2, 8);
    std::map<std::int64_t, rollup> hours, days;
    std::int64_t cycle = 0;
    for (std::int64_t t = s.first; t <= s.last; t += o.every) {
        ++cycle;
        std::int64_t h = t - t % hour;
        std::int64_t day_start = t - t % day;
        if (in_outage(outages, t)) {
            db.run(add_total, {game_id, t, cycle, "error", nullptr, nullptr, nullptr,
                               "Connection timed out", 0, 10000});
            ++hours[h].missing;
            ++days[day_start].missing;
            continue;
        }
        double clock = static_cast<double>(t % day) / hour;
        double evening = 0.55 + 0.45 * std::cos((clock - peak_hour) / 24 * 2 * M_PI);
        // A few servers come and go over the days, slowly.
        // (None missing from the newest list, which has the servers below.)
        double period = static_cast<double>((3 + g % 4) * day);
        double drift = 0.5 - 0.5 * std::cos(static_cast<double>(s.last - t) / period * 2 * M_PI);
        std::int64_t listed = servers - std::lround(drift * servers / 40) - d.uniform(0, 1);
        if (t == s.last) listed = servers;
        auto players =
            static_cast<std::int64_t>(std::lround(static_cast<double>(listed) * players_per_server *
                                                  evening * (0.95 + d.uniform(0, 10) / 100.0)));
        std::int64_t slots = listed * 16;
        db.run(add_total, {game_id, t, cycle, "ok", listed, players, slots, nullptr, listed * 64,
                           d.uniform(20, 300)});
        hours[h].add(listed, players);
        days[day_start].add(listed, players);
    }
    for (auto* periods : {&hours, &days}) {
        std::int64_t span = periods == &hours ? hour : day;
        for (const auto& [start, r] : *periods) {
            db.run(add_rollup, {game_id, span, start, r.cycles, r.missing, r.servers_sum,
                                optional(r.servers_min), optional(r.servers_max), r.players_sum,
                                optional(r.players_min), optional(r.players_max)});
        }
    }
}

// A game's servers, each with its current state and up to o.changes older
// ones (other maps, other numbers of players); ids go on from server_id
// and state_id.
void write_servers(database& db, const options& o, span_of_time s, int g, const std::string& name,
                   std::int64_t& server_id, std::int64_t& state_id, draws& d) {
    const std::int64_t game_id = g + 1;
    statement add_server = db.prepare(
        "INSERT INTO servers (id, game_id, ip, port, first_seen, last_seen, missed, gone, "
        "state_id) VALUES ($1, $2, $3, $4, $5, NULL, 0, 0, $6)");
    statement add_state = db.prepare(
        "INSERT INTO server_states (id, server_id, since, until, hostport, numplayers, "
        "maxplayers, spectators, password, gamename, hostname, mapname, gamemode, gamemod, "
        "gametype) VALUES ($1, $2, $3, $4, $5, $6, $7, 0, $8, $9, $10, $11, $12, $13, $14)");
    for (int n = 0; n < o.servers; ++n) {
        const std::int64_t id = ++server_id;
        std::uint32_t ip =
            (10u << 24) | (static_cast<std::uint32_t>(g) << 16) | static_cast<std::uint32_t>(n + 1);
        const int port = 7777 + n % 3;
        const int older = o.changes > 0 ? d.uniform(0, o.changes) : 0;
        std::int64_t seen = s.first + d.uniform(0, std::max(1, o.days / 3)) * day;
        seen -= seen % o.every;
        const std::int64_t maxplayers = 8 * d.uniform(1, 4);
        std::string host = "Server " + std::to_string(n + 1) + " of " + name;
        if (n % 7 == 0) host = "^1Red^7 " + host;
        // The states one after another from its first sight to now,
        // the older ones with other maps and game types.
        db.run(add_server, {id, game_id, ip_text(ip), port, seen, state_id + older + 1});
        std::int64_t since = seen;
        for (int k = 0; k <= older; ++k) {
            bool current = k == older;
            std::int64_t until = -1;
            if (!current) {
                until = seen + (s.last - seen) * (k + 1) / (older + 1);
                until -= until % o.every;
                if (until <= since) until = since + o.every;
            }
            std::int64_t numplayers = d.uniform(0, static_cast<int>(maxplayers));
            std::string map = maps[(n + k) % (sizeof maps / sizeof *maps)];
            std::string type = types[(n + k) % (sizeof types / sizeof *types)];
            ++state_id;
            db.run(add_state,
                   {state_id, id, since, optional(until), port + 1, numplayers, maxplayers,
                    n % 11 == 0 ? 1 : 0, param::blob(name), param::blob(host), param::blob(map),
                    param::blob("dm"), param::blob(n % 5 == 0 ? "UTComp" : ""), param::blob(type)});
            if (!current) since = until;
        }
    }
}

int generate(const options& o) {
    const std::int64_t end = o.end != 0 ? o.end : static_cast<std::int64_t>(std::time(nullptr));
    span_of_time s;
    s.last = end - end % o.every;
    s.first = s.last - static_cast<std::int64_t>(o.days) * day + o.every;
    draws d{std::mt19937_64(o.seed)};

    std::unique_ptr<database> db = open_database(o.db);
    migrate(*db, 1);
    db->begin();
    outage_list outages = write_masters(*db, o, s, d);
    write_cycles(*db, o, s, outages, d);
    std::vector<std::string> names = game_names(o);
    std::int64_t server_id = 0;
    std::int64_t state_id = 0;
    statement add_game = db->prepare(
        "INSERT INTO games (id, name, first_listed, last_listed) VALUES ($1, $2, $3, $4)");
    for (int g = 0; g < o.games; ++g) {
        const std::string& name = names[static_cast<std::size_t>(g)];
        db->run(add_game, {g + 1, name, s.first, s.last});
        write_totals(*db, o, s, outages, g, d);
        write_servers(*db, o, s, g, name, server_id, state_id, d);
    }
    db->commit();
    migrate(*db);
    if (o.rollups) {
        rollup_settings r;
        r.max_gap = 2 * std::int64_t{o.every};
        for (int g = 0; g < o.games; ++g) roll_up_game(*db, g + 1, r, 1 << 30);
    }
    // The planner's statistics, as autovacuum gathers them on a database
    // that grew by itself.
    if (db->kind() == database::dialect::postgresql) db->execute("ANALYZE");
    std::printf("%d games, %d servers each, %d days every %d s up to %lld, into %s\n", o.games,
                o.servers, o.days, o.every, static_cast<long long>(s.last),
                redacted_target(o.db).c_str());
    return 0;
}

}  // namespace
}  // namespace tarnpoll::watch

int main(int argc, char** argv) {
    tarnpoll::watch::options o;
    if (!tarnpoll::watch::read_options(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: watch_history_generator --db TARGET [--games N] [--servers N] "
                     "[--days D] [--every SEC] [--end UNIX] [--seed S] [--changes N] "
                     "[--names A,B,...] [--rollups yes]\n");
        return 2;
    }
    try {
        return tarnpoll::watch::generate(o);
    } catch (const tarnpoll::watch::database_error& e) {
        std::fprintf(stderr, "watch_history_generator: %s\n", e.what());
        return 3;
    }
}
