// An old database migrated in place: a recorded week at schema 1 (made by
// watch_history_generator before schema 2, then a server marked gone, one
// that missed a list and a host name with a zero byte added by hand:
// testdata/week-schema-1.db) gives, once migrated, the same answers to the
// API as before; the answers of the old program are kept beside it
// (testdata/week-schema-1.answers). On PostgreSQL the week is copied into a
// database made with migration 1 only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "serving/api.h"
#include "storing/database.h"
#include "storing/schema.h"
#include "testing/test_databases.h"

namespace tarnpoll::watch {
namespace {

const std::string testdata = std::string(TARNPOLL_WATCH_SOURCE_DIR) + "/storing/testdata";
constexpr std::int64_t last = 1767225600;  // the newest cycle of the week
constexpr std::int64_t now = last + 300;

struct request {
    std::string path;
    std::vector<std::pair<std::string, std::string>> params;
};

std::vector<request> requests() {
    const std::string week = std::to_string(last - 7 * 86400);
    std::vector<request> out = {
        {"/api/v1/games", {}},
        {"/api/v1/games/UT2004", {}},
        {"/api/v1/games/Q3/history", {}},
        {"/api/v1/games/UT2004/history", {{"step", "3600"}, {"from", week}}},
        {"/api/v1/games/UT2004/history", {{"step", "86400"}, {"from", week}}},
        {"/api/v1/games/Q3/history",
         {{"step", "1800"}, {"from", std::to_string(last - 2 * 86400)}, {"format", "csv"}}},
        {"/api/v1/games/UT2004/servers", {{"limit", "1000"}}},
        {"/api/v1/games/UT2004/servers", {{"filter", "players>2"}, {"sort", "name"}}},
        {"/api/v1/games/Q3/servers", {{"sort", "map"}, {"order", "desc"}, {"q", "red"}}},
        {"/api/v1/masters", {{"outages", "5"}}},
        {"/metrics", {}},
    };
    // Every fifth server, and those of the changes made by hand.
    for (const char* game : {"UT2004", "Q3"}) {
        const std::string g = std::string(game) == "Q3" ? "1" : "0";
        for (int n = 0; n < 40; ++n) {
            bool by_hand = (g == "0" && (n == 4 || n == 5)) || (g == "1" && n == 2);
            if (n % 5 != 0 && !by_hand) continue;
            const std::string address =
                "10." + g + ".0." + std::to_string(n + 1) + ":" + std::to_string(7777 + n % 3);
            const std::string base = std::string("/api/v1/games/") + game + "/servers/" + address;
            out.push_back({base, {}});
            out.push_back({base + "/history", {{"from", week}, {"to", std::to_string(now)}}});
        }
    }
    return out;
}

std::string request_line(const request& r) {
    std::string line = r.path;
    for (std::size_t i = 0; i < r.params.size(); ++i)
        line += (i == 0 ? "?" : "&") + r.params[i].first + "=" + r.params[i].second;
    return line;
}

// The metrics the old program had: those added since (the database's size
// and room at the moment, the running recorders) are left out.
std::string old_metrics(const std::string& body) {
    std::string out;
    std::istringstream in(body);
    for (std::string line; std::getline(in, line);) {
        if (line.find("tarnpoll_watch_database_") != std::string::npos ||
            line.find("tarnpoll_watch_recorder_") != std::string::npos) {
            continue;
        }
        out += line + "\n";
    }
    return out;
}

// Every answer, each after a line with its request and status.
std::string answers(database& db) {
    std::string out;
    for (const request& r : requests()) {
        api_response a = answer_api(db, {r.path, r.params, now});
        if (r.path == "/metrics") a.body = old_metrics(a.body);
        out += "== " + request_line(r) + " " + std::to_string(a.status) + "\n" + a.body + "\n";
    }
    return out;
}

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The tables of schema 1 with their columns; true for a column of texts.
struct old_table {
    const char* name;
    std::vector<std::pair<const char*, bool>> columns;
};
const std::vector<old_table> schema_1_tables = {
    {"masters",
     {{"id", false},
      {"address", true},
      {"first_used", false},
      {"last_ok", false},
      {"last_failed", false},
      {"last_error", true}}},
    {"games", {{"id", false}, {"name", true}, {"first_listed", false}, {"last_listed", false}}},
    {"cycles",
     {{"id", false},
      {"time", false},
      {"late_ms", false},
      {"duration_ms", false},
      {"games", false},
      {"games_ok", false},
      {"result", true},
      {"error", true}}},
    {"totals",
     {{"game_id", false},
      {"time", false},
      {"cycle_id", false},
      {"master_id", false},
      {"outcome", true},
      {"servers", false},
      {"players", false},
      {"slots", false},
      {"error", true},
      {"bytes", false},
      {"duration_ms", false}}},
    {"rollups",
     {{"game_id", false},
      {"span", false},
      {"start", false},
      {"cycles", false},
      {"missing", false},
      {"servers_sum", false},
      {"servers_min", false},
      {"servers_max", false},
      {"players_sum", false},
      {"players_min", false},
      {"players_max", false}}},
    {"servers",
     {{"id", false},
      {"game_id", false},
      {"ip", true},
      {"port", false},
      {"first_seen", false},
      {"last_seen", false},
      {"missed", false},
      {"gone", false},
      {"state_id", false}}},
    {"server_states",
     {{"id", false},
      {"server_id", false},
      {"since", false},
      {"until", false},
      {"hostport", false},
      {"numplayers", false},
      {"maxplayers", false},
      {"spectators", false},
      {"password", false},
      {"gamename", true},
      {"hostname", true},
      {"mapname", true},
      {"gamemode", true},
      {"gamemod", true},
      {"gametype", true}}},
    {"outages",
     {{"id", false},
      {"master_id", false},
      {"started", false},
      {"ended", false},
      {"failures", false},
      {"game", true},
      {"error", true},
      {"last_error", true}}},
};

// Copies every row of the week from the SQLite file into to, a database at
// schema 1.
void copy_week(database& from, database& to) {
    to.begin();
    for (const old_table& t : schema_1_tables) {
        std::string columns, values;
        for (std::size_t i = 0; i < t.columns.size(); ++i) {
            columns += (i == 0 ? "" : ", ") + std::string(t.columns[i].first);
            values += (i == 0 ? "$" : ", $") + std::to_string(i + 1);
        }
        statement insert = to.prepare("INSERT INTO " + std::string(t.name) + " (" + columns +
                                      ") VALUES (" + values + ")");
        from.query(from.prepare("SELECT " + columns + " FROM " + t.name), {}, [&](const row& r) {
            std::vector<std::string> texts(t.columns.size());
            std::vector<param> params(t.columns.size());
            for (std::size_t i = 0; i < t.columns.size(); ++i) {
                const int c = static_cast<int>(i);
                if (r.is_null(c)) continue;
                if (!t.columns[i].second) {
                    params[i] = r.integer(c);
                    continue;
                }
                texts[i] = std::string(r.bytes(c));
                params[i] = param::blob(texts[i]);
            }
            to.run_with(insert, params);
        });
    }
    to.commit();
}

class migration_test : public both_databases {};
TARNPOLL_BOTH_DATABASES(migration_test);

TEST_P(migration_test, a_recorded_week_of_schema_1_migrated_gives_the_same_answers) {
    const std::string fixture = testdata + "/week-schema-1.db";
    std::string target = target_;
    if (GetParam() == database::dialect::sqlite) {
        db_.reset();
        std::filesystem::copy_file(fixture, target,
                                   std::filesystem::copy_options::overwrite_existing);
    } else {
        EXPECT_EQ(migrate(*db_, 1), 1);
        database_options read_only;
        read_only.read_only = true;
        std::unique_ptr<database> week = open_database(fixture, read_only);
        copy_week(*week, *db_);
    }
    std::unique_ptr<database> db = open_database(target);
    EXPECT_EQ(migrate(*db), schema_version_known());
    std::string got = answers(*db);
    if (const char* write = std::getenv("TARNPOLL_WRITE_MIGRATION_ANSWERS")) {
        std::ofstream(write, std::ios::binary) << got;
        GTEST_SKIP() << "wrote the answers to " << write;
    }
    std::string expected = read_whole(testdata + "/week-schema-1.answers");
    ASSERT_FALSE(expected.empty());
    // Answer by answer, so that a difference names its request.
    std::istringstream e(expected), g(got);
    std::string el, gl, request;
    int line = 0;
    while (std::getline(e, el)) {
        ++line;
        if (el.starts_with("== ")) request = el;
        if (!std::getline(g, gl)) {
            ADD_FAILURE() << "the answers end before line " << line;
            break;
        }
        if (gl != el) {
            ADD_FAILURE() << "line " << line << " (" << request << "):\nexpected " << el
                          << "\ngot      " << gl;
            break;
        }
    }
}

}  // namespace
}  // namespace tarnpoll::watch
