// The JSON API and the metrics on SQLite and PostgreSQL, on databases the
// recorder's own store wrote from lists of the tests: series with outages
// as gaps, the client's filter language on the stored servers (as the
// master applies it), sorting and search, one server's history, bounded
// parameters, texts from masters as JSON, and a connection that cannot
// write. The answers are read back with SQLite's JSON functions, a reader
// that is not ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "recording/cycle.h"
#include "serving/api.h"
#include "serving/routes.h"
#include "storing/store.h"
#include "testing/fake_source.h"
#include "testing/json_doc.h"
#include "testing/test_databases.h"

namespace tarnpoll::watch {
namespace {

// 19675 times 86400, so buckets of a minute, an hour and a day all start exactly here. The tests
// can therefore write the expected bucket times as t0 plus a small offset, without rounding.
constexpr std::int64_t t0 = 1699920000;  // a whole day

const std::vector<std::string> masters = {"m1"};
const std::vector<std::string> games = {"UT2004", "Q3"};

// Each test uses two connections to one database: st_ writes cycles through db_, and reader_,
// opened read-only, is the one the API answers from. A test scripts source_, calls cycle() for
// each moment it wants recorded, then reads the result with ask() or answer().
class api_test : public both_databases {
  protected:
    void SetUp() override {
        both_databases::SetUp();
        // A skip in the base's SetUp only returns to this function, so it has to be checked here
        // before the rest uses the database.
        if (IsSkipped()) return;
        st_ = std::make_unique<store>(*db_, settings_);
        st_->prepare(masters, games);
        database_options read_only;
        read_only.read_only = true;
        reader_ = open_database(target_, read_only);
    }
    // Records one cycle as if it ran at the given Unix time. The clock is fixed at that time and
    // r.time is set to it as well, so stored times are exact and no test waits. The interval is 60
    // seconds, which is why the tests space their cycles by 60. health_ is a member, so what one
    // cycle leaves in it is there for the next.
    void cycle(std::int64_t at) {
        cycle_clock clock{[at] { return static_cast<double>(at); }, [] { return 0.0; }};
        cycle_result r =
            run_cycle(source_, masters, health_, games, "", 60, clock, [] { return false; });
        r.time = at;
        st_->write_cycle(r, masters, [] { return false; });
    }
    // Returns the raw answer, for errors, CSV and the metrics. Unless a test says otherwise, now
    // is an hour after t0, so a default range that ends at now still covers cycles recorded in the
    // first minutes.
    api_response answer(const std::string& path,
                        std::vector<std::pair<std::string, std::string>> params = {},
                        std::int64_t now = t0 + 3600) {
        api_request request{path, std::move(params), now};
        return answer_api(*reader_, request);
    }
    // For answers that must be a 200 in JSON. The checks are EXPECT, not ASSERT, because ASSERT
    // cannot return from a function with a result; a failed one is reported with the body and the
    // test goes on.
    json_doc ask(const std::string& path,
                 std::vector<std::pair<std::string, std::string>> params = {},
                 std::int64_t now = t0 + 3600) {
        api_response r = answer(path, std::move(params), now);
        EXPECT_EQ(r.status, 200) << path << ": " << r.body;
        EXPECT_EQ(r.content_type, "application/json");
        return json_doc(r.body);
    }
    // The port is left at test_server's default, which the tests' paths write as 7777. The host
    // name holds the address, so it differs from server to server and gives sorting and search
    // something to work on.
    static test_server server(const std::string& ip, std::uint16_t players,
                              std::uint16_t slots = 16) {
        test_server s;
        s.ip = ip;
        s.numplayers = players;
        s.maxplayers = slots;
        s.hostname = "host " + ip;
        return s;
    }

    store_settings settings_;
    fake_source source_;
    std::vector<master_health> health_;
    std::unique_ptr<store> st_;
    std::unique_ptr<database> reader_;
};
TARNPOLL_BOTH_DATABASES(api_test);

// Four cycles a minute apart hold 1+2+3 = 6, 2+3+4 = 9, an outage, and 2+3+5 = 10 players. The
// same four are then read in buckets of one minute, two minutes and an hour, so every expected
// number below follows from 6, 9, nothing and 10.
TEST_P(api_test, a_history_has_a_point_a_bucket_and_a_gap_for_an_outage) {
    auto list = [&](std::uint16_t a, std::uint16_t b, std::uint16_t c) {
        source_.set("m1", "UT2004",
                    {{server("192.0.2.1", a), server("192.0.2.2", b), server("192.0.2.3", c)}});
    };
    list(1, 2, 3);
    cycle(t0);
    list(2, 3, 4);
    cycle(t0 + 60);
    source_.fail("m1", "Connection refused");
    cycle(t0 + 120);
    source_.heal("m1");
    list(2, 3, 5);
    cycle(t0 + 180);

    json_doc h =
        ask("/api/v1/games/UT2004/history",
            {{"from", std::to_string(t0)}, {"to", std::to_string(t0 + 240)}, {"step", "60"}});
    EXPECT_EQ(h.text("$.source"), "totals");
    EXPECT_EQ(h.integer("$.interval"), 60);
    EXPECT_EQ(h.length("$.time"), 4);
    EXPECT_EQ(h.integer("$.time[0]"), t0);
    EXPECT_EQ(h.integer("$.players[0]"), 6);
    EXPECT_EQ(h.integer("$.players[1]"), 9);
    // The outage is a gap, not a zero, and says it was one.
    EXPECT_TRUE(h.is_null("$.players[2]"));
    EXPECT_TRUE(h.is_null("$.servers[2]"));
    EXPECT_EQ(h.integer("$.missing[2]"), 1);
    EXPECT_EQ(h.integer("$.players[3]"), 10);

    // Two cycles a bucket: the average of the complete lists.
    h = ask("/api/v1/games/UT2004/history",
            {{"from", std::to_string(t0)}, {"to", std::to_string(t0 + 240)}, {"step", "120"}});
    // The first bucket averages 6 and 9 to 7.5 and has 9 as its maximum. The second holds the
    // outage and 10: its average stays 10 because the failed cycle counts under missing and not as
    // a zero, which would have made it 5.
    EXPECT_EQ(h.length("$.players"), 2);
    EXPECT_DOUBLE_EQ(h.decimal("$.players[0]"), 7.5);
    EXPECT_EQ(h.integer("$.players_max[0]"), 9);
    EXPECT_EQ(h.integer("$.players[1]"), 10);
    EXPECT_EQ(h.integer("$.missing[1]"), 1);

    // Whole hours come from the rollups, and agree with the totals.
    h = ask("/api/v1/games/UT2004/history",
            {{"from", std::to_string(t0 + 10)}, {"to", std::to_string(t0 + 20)}, {"step", "3600"}});
    // The ten seconds asked for are widened to the whole hour around them, t0 to t0 + 3600. The
    // average is over the three complete lists, (6+9+10)/3 = 8.33 after rounding to two places.
    EXPECT_EQ(h.text("$.source"), "hourly");
    EXPECT_EQ(h.integer("$.from"), t0);
    EXPECT_EQ(h.integer("$.to"), t0 + 3600);
    EXPECT_DOUBLE_EQ(h.decimal("$.players[0]"), 8.33);
    EXPECT_EQ(h.integer("$.complete[0]"), 3);
    EXPECT_EQ(h.integer("$.missing[0]"), 1);

    // Without parameters: the last 24 hours at the recording's interval.
    h = ask("/api/v1/games/UT2004/history", {}, t0 + 200);
    // Both ends move outward to whole steps: now is t0 + 200, so the end becomes t0 + 240, and the
    // start, a day before now, falls back by 20 seconds. That makes 86460 seconds, or 1441 points
    // of 60 instead of 1440.
    EXPECT_EQ(h.integer("$.step"), 60);
    EXPECT_EQ(h.integer("$.to"), t0 + 240);
    EXPECT_EQ(h.length("$.time"), 1441);

    api_response csv = answer("/api/v1/games/UT2004/history", {{"from", std::to_string(t0)},
                                                               {"to", std::to_string(t0 + 240)},
                                                               {"step", "60"},
                                                               {"format", "csv"}});
    EXPECT_EQ(csv.content_type, "text/csv; charset=utf-8");
    // The outage's row keeps its time, leaves the three numbers empty and has 0 complete and 1
    // missing, so a reader of the CSV can tell it from a row of zeros.
    EXPECT_EQ(csv.body, "time,servers,players,players_max,complete,missing\n" + std::to_string(t0) +
                            ",3,6,6,1,0\n" + std::to_string(t0 + 60) + ",3,9,9,1,0\n" +
                            std::to_string(t0 + 120) + ",,,,0,1\n" + std::to_string(t0 + 180) +
                            ",3,10,10,1,0\n");
}

// Two games side by side: each series is the game's own history, on the
// same steps, an outage and the time before the recording null in both.
TEST_P(api_test, compared_games_are_each_their_own_history_on_the_same_steps) {
    // UT2004 is set once and keeps 3+4 = 7 players in each complete cycle, since the fake source
    // repeats a list until it is replaced. Q3 goes 5, 1, outage, 2. The failure is the master's,
    // so it leaves both games without a list.
    source_.set("m1", "UT2004", {{server("192.0.2.1", 3), server("192.0.2.2", 4)}});
    source_.set("m1", "Q3", {{server("192.0.2.9", 5)}});
    cycle(t0);
    source_.set("m1", "Q3", {{server("192.0.2.9", 1)}});
    cycle(t0 + 60);
    source_.fail("m1", "Connection refused");
    cycle(t0 + 120);
    source_.heal("m1");
    source_.set("m1", "Q3", {{server("192.0.2.9", 2)}});
    cycle(t0 + 180);

    // Six steps of a minute, starting two before the first cycle: indexes 0 and 1 lie before the
    // recording, 2 and 3 are complete cycles, 4 is the outage and 5 the cycle after it.
    const std::vector<std::pair<std::string, std::string>> range = {
        {"from", std::to_string(t0 - 120)}, {"to", std::to_string(t0 + 240)}, {"step", "60"}};
    auto with = [&](std::vector<std::pair<std::string, std::string>> more) {
        more.insert(more.end(), range.begin(), range.end());
        return more;
    };
    json_doc both = ask("/api/v1/compare", with({{"games", "Q3,UT2004"}}));
    EXPECT_EQ(both.text("$.kind"), "games");
    EXPECT_EQ(both.integer("$.step"), 60);
    ASSERT_EQ(both.length("$.time"), 6);
    EXPECT_EQ(both.column("$.series", "name"), (std::vector<std::string>{"Q3", "UT2004"}));
    for (int i = 0; i < 2; ++i) {
        const std::string at = "$.series[" + std::to_string(i) + "]";
        // Asks for the game's own history over the same range and compares point by point. The two
        // endpoints must agree on the times, on the JSON type and on the value, so a null in one
        // and a zero in the other fails.
        json_doc own = ask("/api/v1/games/" + both.text(at + ".name") + "/history", range);
        ASSERT_EQ(own.length("$.players"), 6);
        for (int k = 0; k < 6; ++k) {
            const std::string p = "[" + std::to_string(k) + "]";
            EXPECT_EQ(both.integer("$.time" + p), own.integer("$.time" + p));
            EXPECT_EQ(both.type(at + ".players" + p), own.type("$.players" + p)) << at << p;
            if (!own.is_null("$.players" + p)) {
                EXPECT_DOUBLE_EQ(both.decimal(at + ".players" + p), own.decimal("$.players" + p));
            }
        }
    }
    // Before the first cycle and in the outage: unknown, not zero.
    for (const char* unknown : {"[0]", "[1]", "[4]"})
        EXPECT_TRUE(both.is_null(std::string("$.series[1].players") + unknown)) << unknown;
    EXPECT_EQ(both.integer("$.series[1].players[2]"), 7);
    EXPECT_EQ(both.integer("$.series[0].players[5]"), 2);

    api_response csv = answer("/api/v1/compare", with({{"games", "UT2004,Q3"}, {"format", "csv"}}));
    EXPECT_EQ(csv.content_type, "text/csv; charset=utf-8");
    const std::string t = std::to_string(t0);
    // Cuts the body after its second line break, which leaves the header and the first row. The
    // columns follow the order of the games parameter, here UT2004 before Q3, the reverse of the
    // JSON request above.
    EXPECT_EQ(csv.body.substr(0, csv.body.find('\n', csv.body.find('\n') + 1) + 1),
              "time,UT2004,Q3\n" + std::to_string(t0 - 120) + ",,\n");
    EXPECT_NE(csv.body.find("\n" + std::to_string(t0 + 120) + ",,\n"), std::string::npos);
    EXPECT_NE(csv.body.find("\n" + std::to_string(t0 + 180) + ",7,2\n"), std::string::npos);
}

// UT2004 has 4 players and then an outage, while Q3 has a complete list with no servers in it.
// Each endpoint has to keep the two apart: Q3 is a known zero, UT2004 is unknown until the master
// answers again.
TEST_P(api_test, games_masters_and_metrics_tell_an_outage_from_zero) {
    source_.set("m1", "UT2004", {{server("192.0.2.1", 4), server("192.0.2.2", 0)}});
    source_.set("m1", "Q3", {{}});
    cycle(t0);
    source_.fail("m1", "Connection timed out");
    cycle(t0 + 60);

    json_doc g = ask("/api/v1/games", {}, t0 + 90);
    ASSERT_EQ(g.length("$.games"), 2);
    // The games come back by name, not in the order they were prepared, so Q3 is index 0 and
    // UT2004 index 1.
    EXPECT_EQ(g.text("$.games[1].name"), "UT2004");
    EXPECT_EQ(g.text("$.games[1].newest.outcome"), "error");
    EXPECT_TRUE(g.is_null("$.games[1].newest.players"));
    EXPECT_EQ(g.text("$.games[1].newest.error"), "Connection timed out");
    EXPECT_EQ(g.integer("$.games[1].listed.time"), t0);
    EXPECT_EQ(g.integer("$.games[1].listed.players"), 4);
    // A game with no servers is a zero, a complete list of none.
    EXPECT_EQ(g.integer("$.games[0].listed.servers"), 0);
    // One value an hour, the newest last. The last hour holds both the list with 4 players and the
    // outage, and it stays 4 because the failed cycle is not averaged in.
    EXPECT_EQ(g.length("$.games[1].last_24h.players"), 24);
    EXPECT_EQ(g.integer("$.games[1].last_24h.players[23]"), 4);

    json_doc one = ask("/api/v1/games/UT2004", {}, t0 + 90);
    EXPECT_EQ(one.text("$.game.name"), "UT2004");
    EXPECT_EQ(one.integer("$.now"), t0 + 90);

    json_doc m = ask("/api/v1/masters");
    ASSERT_EQ(m.length("$.masters"), 1);
    // type() gives the type name of SQLite's JSON functions, where a boolean's type is "true" or
    // "false" itself. This checks for a real JSON boolean, which a string "false" would fail with
    // type "text".
    EXPECT_EQ(m.type("$.masters[0].up"), "false");
    EXPECT_EQ(m.integer("$.masters[0].down_since"), t0 + 60);
    EXPECT_EQ(m.text("$.masters[0].outages[0].error"), "Connection timed out");
    EXPECT_TRUE(m.is_null("$.masters[0].outages[0].ended"));

    api_response metrics = answer("/metrics", {}, t0 + 90);
    EXPECT_EQ(metrics.content_type, "text/plain; version=0.0.4; charset=utf-8");
    std::string text = metrics.body;
    // The outage leaves the game's numbers out: stale, never 0.
    EXPECT_EQ(text.find("tarnpoll_watch_players{game=\"UT2004\"}"), std::string::npos) << text;
    EXPECT_NE(text.find("tarnpoll_watch_game_listed{game=\"UT2004\"} 0\n"), std::string::npos);
    EXPECT_NE(text.find("tarnpoll_watch_master_up{master=\"m1\"} 0\n"), std::string::npos);
    // now is t0 + 90 and the newest cycle, though it failed, was at t0 + 60: the age counts from
    // the last cycle run, not from the last complete list, which would give 90.
    EXPECT_NE(text.find("tarnpoll_watch_last_cycle_age_seconds 30\n"), std::string::npos);
    EXPECT_NE(text.find("# TYPE tarnpoll_watch_players gauge\n"), std::string::npos);

    source_.heal("m1");
    cycle(t0 + 120);
    text = answer("/metrics", {}, t0 + 130).body;
    EXPECT_NE(text.find("tarnpoll_watch_players{game=\"UT2004\"} 4\n"), std::string::npos) << text;
    EXPECT_NE(text.find("tarnpoll_watch_servers{game=\"Q3\"} 0\n"), std::string::npos);
    EXPECT_NE(text.find("tarnpoll_watch_master_up{master=\"m1\"} 1\n"), std::string::npos);
    m = ask("/api/v1/masters", {{"outages", "5"}});
    EXPECT_EQ(m.type("$.masters[0].up"), "true");
    // The outage ends at the time of the first cycle that succeeds again, and the single failed
    // cycle before it is its one failure.
    EXPECT_EQ(m.integer("$.masters[0].outages[0].ended"), t0 + 120);
    EXPECT_EQ(m.integer("$.masters[0].outages[0].failures"), 1);
}

// Five servers are chosen so that each filter separates some of them. Their players and slots are
// 0/16, 5/16, 16/16, 7/8 and 2/32, which leaves 16, 11, 0, 1 and 30 free. So freeslots>5 picks 1,
// 2 and 5, and freeslots>=1 adds server 4, the edge of that bound.
TEST_P(api_test, the_filter_picks_the_servers_the_master_would_pick) {
    auto with = [](test_server s, std::string map, std::string mod, std::uint8_t password) {
        s.mapname = std::move(map);
        s.gamemod = std::move(mod);
        s.password = password;
        return s;
    };
    test_server d = with(server("192.0.2.4", 7, 8), "DM-\xC9", "", 0);
    d.hostname = "^4Blue^7Moon";
    // The length is given because a string built from the literal alone would end at its zero byte
    // and store just "Map".
    test_server e = with(server("192.0.2.5", 2, 32), std::string("Map\0Zero", 8), "", 0);
    e.hostname = "\"<script>\\\x1b[1m\xE9";
    source_.set("m1", "UT2004",
                {{with(server("192.0.2.1", 0), "DM-Rankin", "", 0),
                  with(server("192.0.2.2", 5), "dm-rankin", "UTComp", 0),
                  with(server("192.0.2.3", 16), "CTF-Face", "utcomp", 1), d, e}});
    cycle(t0);

    // A lower and an upper bound on one field both hold, so players>=5 players<16 picks 5 and 7.
    // With players>0 players=-1 the second part replaces the first, and all five match although
    // none has -1 players. Parts with an unknown key, and country, leave the choice as it was.
    struct {
        std::string filter;
        std::set<std::string> servers;  // the last octets
    } cases[] = {
        {"", {"1", "2", "3", "4", "5"}},
        {"players>0", {"2", "3", "4", "5"}},
        {"players>=5 players<16", {"2", "4"}},
        {"map=DM-RANKIN", {"1", "2"}},
        {"mod=utcomp", {"2", "3"}},
        {"password=1", {"3"}},
        {"password=0", {"1", "2", "4", "5"}},
        {"slots=16", {"1", "2", "3"}},
        {"freeslots>5", {"1", "2", "5"}},
        {"freeslots>=1", {"1", "2", "4", "5"}},  // 192.0.2.4 has exactly one free
        {"freeslots<1", {"3"}},
        {"map=DM-\xC3\x89", {"4"}},  // typed as UTF-8, stored as Latin-1
        {"map=DM-\xC9", {"4"}},      // sent as Latin-1 itself
        {"contry=IT", {"1", "2", "3", "4", "5"}},
        {"country=IT players>0", {"2", "3", "4", "5"}},
        {"players>0 players=-1", {"1", "2", "3", "4", "5"}},  // a later part overrides
        {"map=x|y", {}},
    };
    for (const auto& c : cases) {
        json_doc list = ask("/api/v1/games/UT2004/servers", {{"filter", c.filter}});
        std::set<std::string> got;
        for (const std::string& ip : list.column("$.servers", "ip"))
            got.insert(ip.substr(ip.rfind('.') + 1));
        // Compared as sets, since the filter decides which servers are listed and not their order.
        // total stays at 5 whatever the filter is; matched counts what it left.
        EXPECT_EQ(got, c.servers) << c.filter;
        EXPECT_EQ(list.integer("$.total"), 5);
        EXPECT_EQ(list.integer("$.matched"), static_cast<std::int64_t>(c.servers.size()));
    }

    // One filter that fills each of the three lists: a part that was applied, two that were
    // dropped with a reason, and one whose key is known but has no effect here. Parts keep their
    // order, so contry=IT comes before map among the dropped.
    json_doc notes =
        ask("/api/v1/games/UT2004/servers", {{"filter", "players>0 contry=IT country=IT map"}});
    EXPECT_EQ(notes.text("$.filter.applied[0].text"), "players>0");
    EXPECT_EQ(notes.text("$.filter.applied[0].field"), "players");
    EXPECT_EQ(notes.text("$.filter.dropped[0].text"), "contry=IT");
    EXPECT_EQ(notes.text("$.filter.dropped[0].reason"), "unknown key");
    EXPECT_EQ(notes.text("$.filter.dropped[1].text"), "map");
    EXPECT_EQ(notes.text("$.filter.dropped[1].reason"), "no operator");
    EXPECT_EQ(notes.text("$.filter.ignored[0].text"), "country=IT");
    EXPECT_EQ(notes.text("$.filter.ignored[0].field"), "country");
}

TEST_P(api_test, servers_sort_search_and_page_and_keep_hostile_texts_as_text) {
    test_server blue = server("192.0.2.4", 7);
    // The colour code in the middle splits the word, so a search for "bluemoon" can match only the
    // cleaned name, not the bytes as the server sent them.
    blue.hostname = "^4Blue^7Moon";
    test_server hostile = server("192.0.2.5", 2);
    hostile.hostname = std::string("\"<script>\\\x1b[1m\xE9\0tail", 15);
    hostile.mapname = "</title><img src=x onerror=alert(1)>";
    source_.set(
        "m1", "UT2004",
        {{server("192.0.2.1", 0), server("192.0.2.2", 5), server("192.0.2.3", 16), blue, hostile}});
    cycle(t0);

    // Joins the last digit of each address into one string, so a single comparison checks both
    // which servers came back and their order: "34251" is 16, 7, 5, 2 and 0 players. It works as
    // long as the last octets have one digit.
    auto ips = [&](std::vector<std::pair<std::string, std::string>> params) {
        json_doc list = ask("/api/v1/games/UT2004/servers", std::move(params));
        std::string out;
        for (const std::string& ip : list.column("$.servers", "ip"))
            out += ip.substr(ip.rfind('.') + 1);
        return out;
    };
    EXPECT_EQ(ips({}), "34251");  // players, most first
    EXPECT_EQ(ips({{"sort", "players"}, {"order", "asc"}}), "15243");
    EXPECT_EQ(ips({{"sort", "address"}, {"order", "desc"}}), "54321");
    // By address the list is 1, 2, 3, 4, 5; skipping one and taking two leaves 2 and 3.
    EXPECT_EQ(ips({{"sort", "address"}, {"limit", "2"}, {"offset", "1"}}), "23");
    // Cleaned names: "BlueMoon" is found, and sorts by its letters.
    EXPECT_EQ(ips({{"q", "bluemoon"}}), "4");
    EXPECT_EQ(ips({{"q", "\xC3\xA9"}}), "5");  // the raw Latin-1 name holds it
    EXPECT_EQ(ips({{"q", "SCRIPT"}}), "5");
    EXPECT_EQ(ips({{"q", "nothing like it"}}), "");
    // "BlueMoon" comes before the three names that start with "host". Server 5 is absent although
    // its map name has an o, so the search does not take map names into account.
    EXPECT_EQ(ips({{"sort", "name"}, {"q", "o"}}), "4123");

    json_doc list = ask("/api/v1/games/UT2004/servers", {{"q", "script"}});
    // As sent, read as Latin-1: the zero byte and ESC escaped, é as UTF-8.
    EXPECT_EQ(list.text("$.servers[0].hostname"),
              std::string("\"<script>\\\x1b[1m\xC3\xA9\0tail", 16));
    // Looks at the body itself, because text() would return the string already decoded and could
    // not show that the quote, the backslash and ESC were escaped.
    EXPECT_NE(list.raw().find(R"("hostname":"\"<script>\\\u001b[1m)"), std::string::npos);
    // Cleaned as the client cleans it: up to the zero byte, ESC and its
    // three bytes gone, the backslash a slash, é an e.
    EXPECT_EQ(list.text("$.servers[0].name"), "\"<script>/e");
    EXPECT_EQ(list.text("$.servers[0].mapname"), "</title><img src=x onerror=alert(1)>");
}

// One server is followed through a map change at t0 + 60, a change of players alone at t0 + 120,
// and a list without it at t0 + 180. The map change opens a new entry in its changes; the change
// of players does not, though the current state and the history show it.
TEST_P(api_test, a_server_has_its_changes_and_a_history_with_a_gap_after_it_went) {
    settings_.gone_after = 1;
    // The store from SetUp was made before gone_after was changed, so it is replaced by one made
    // with the new setting, which has to be prepared again before it writes.
    st_ = std::make_unique<store>(*db_, settings_);
    st_->prepare(masters, games);
    test_server s = server("192.0.2.9", 3);
    s.mapname = "DM-A";
    source_.set("m1", "UT2004", {{s}});
    cycle(t0);
    s.mapname = "DM-B";
    source_.set("m1", "UT2004", {{s}});
    cycle(t0 + 60);
    s.numplayers = 8;  // players only: the same map, the same change
    source_.set("m1", "UT2004", {{s}});
    cycle(t0 + 120);
    source_.set("m1", "UT2004", {{server("192.0.2.10", 1)}});
    cycle(t0 + 180);  // gone after one list without it

    json_doc one = ask("/api/v1/games/UT2004/servers/192.0.2.9:7777");
    EXPECT_EQ(one.text("$.address"), "192.0.2.9:7777");
    EXPECT_EQ(one.integer("$.first_seen"), t0);
    // The last list that held the server, not the one at t0 + 180 that showed it was gone.
    EXPECT_EQ(one.integer("$.last_seen"), t0 + 120);
    EXPECT_EQ(one.type("$.gone"), "true");
    EXPECT_EQ(one.integer("$.state.numplayers"), 8);
    // The newest change comes first. DM-A ends at t0 + 60, where DM-B begins; DM-B has no
    // successor and ends when the server was last seen, at t0 + 120.
    ASSERT_EQ(one.length("$.changes"), 2);
    EXPECT_EQ(one.text("$.changes[0].mapname"), "DM-B");
    EXPECT_EQ(one.integer("$.changes[0].since"), t0 + 60);
    EXPECT_EQ(one.integer("$.changes[0].until"), t0 + 120);
    EXPECT_EQ(one.text("$.changes[1].mapname"), "DM-A");
    EXPECT_EQ(one.integer("$.changes[1].until"), t0 + 60);

    json_doc h = ask("/api/v1/games/UT2004/servers/192.0.2.9:7777/history",
                     {{"from", std::to_string(t0 - 100)}, {"to", std::to_string(t0 + 600)}});
    std::vector<std::int64_t> times;
    for (std::int64_t i = 0; i < h.length("$.time"); ++i)
        times.push_back(h.integer("$.time[" + std::to_string(i) + "]"));
    // Without a step the points are the recorded states themselves. The fourth, one second after
    // the server was last seen, has no players: it makes a chart break off there instead of
    // drawing 8 on to the end of the range.
    EXPECT_EQ(times, (std::vector<std::int64_t>{t0, t0 + 60, t0 + 120, t0 + 120 + 1})) << h.raw();
    EXPECT_EQ(h.integer("$.players[2]"), 8);
    EXPECT_TRUE(h.is_null("$.players[3]"));

    api_response csv =
        answer("/api/v1/games/UT2004/servers/192.0.2.9:7777/history",
               {{"from", std::to_string(t0)}, {"to", std::to_string(t0 + 100)}, {"format", "csv"}});
    // The range ends at t0 + 100, between two cycles, so the state of t0 + 60 is repeated in a
    // last row at the end itself. The line then reaches the edge of the range, and the 8 players
    // of t0 + 120 do not show.
    EXPECT_EQ(csv.body, "time,players,maxplayers\n" + std::to_string(t0) + ",3,16\n" +
                            std::to_string(t0 + 60) + ",3,16\n" + std::to_string(t0 + 100) +
                            ",3,16\n");
}

// The name holds a slash, a question mark, a hash, a percent sign and a space, each of which would
// change how a path is split or decoded. Escaped, it has to stay one segment and come back
// unchanged in the answers.
TEST_P(api_test, a_game_whose_name_holds_url_characters_is_one_segment_of_every_path) {
    const std::string odd = "a/b?c#d%e f";
    const std::string escaped = "a%2Fb%3Fc%23d%25e%20f";
    std::vector<std::string> all = games;
    all.push_back(odd);
    // Prepared a second time to add the odd game. cycle() passes the fixed list of games, so this
    // test runs and writes its cycle by hand with the longer one.
    st_->prepare(masters, all);
    source_.set("m1", "UT2004", {{server("192.0.2.1", 1)}});
    source_.set("m1", "Q3", {{}});
    source_.set("m1", odd, {{server("192.0.2.9", 3)}});
    cycle_clock clock{[] { return static_cast<double>(t0); }, [] { return 0.0; }};
    cycle_result r = run_cycle(source_, masters, health_, all, "", 60, clock, [] { return false; });
    r.time = t0;
    st_->write_cycle(r, masters, [] { return false; });

    EXPECT_EQ(ask("/api/v1/games/" + escaped).text("$.game.name"), odd);
    EXPECT_EQ(ask("/api/v1/games/" + escaped + "/servers").text("$.servers[0].ip"), "192.0.2.9");
    json_doc h = ask("/api/v1/games/" + escaped + "/history", {{"range", "1h"}}, t0 + 60);
    // The index of the bucket that holds t0, worked out from the from and step in the answer, so
    // the test does not depend on which step the range of an hour is given.
    std::int64_t at = (t0 - h.integer("$.from")) / h.integer("$.step");
    EXPECT_EQ(h.integer("$.players[" + std::to_string(at) + "]"), 3);
    EXPECT_EQ(ask("/api/v1/games/" + escaped + "/servers/192.0.2.9%3A7777").text("$.game"), odd);
    // Unescaped, the name is other segments: no game, or no such endpoint.
    EXPECT_EQ(answer("/api/v1/games/a/b?c#d%e f").status, 404);
    // This one decodes to a single segment "a/b", which is a well-formed name but not one of the
    // games.
    EXPECT_EQ(answer("/api/v1/games/a%2Fb").status, 404);
}

// Five cycles, three hours after t0, with now one minute after the last. A named range sets both
// ends relative to now, and the step follows from how much has been recorded.
TEST_P(api_test, a_history_takes_a_named_range_and_the_games_say_when_cycles_come) {
    source_.set("m1", "UT2004", {{server("192.0.2.1", 2)}});
    source_.set("m1", "Q3", {{}});
    for (int i = 0; i < 5; ++i) cycle(t0 + 3 * 3600 + 60 * i);
    const std::int64_t now = t0 + 3 * 3600 + 300;
    // A recording of five minutes: the last hour from every cycle's list.
    json_doc h = ask("/api/v1/games/UT2004/history", {{"range", "1h"}}, now);
    EXPECT_EQ(h.integer("$.step"), 60);
    EXPECT_EQ(h.integer("$.to") - h.integer("$.from"), 3600);
    EXPECT_EQ(h.text("$.source"), "totals");
    // The hour has 60 buckets of a minute and now lies on a whole minute, so the last one, index
    // 59, starts 60 seconds before now, exactly where the fifth cycle is.
    EXPECT_EQ(h.integer("$.complete[59]"), 1);
    EXPECT_EQ(ask("/api/v1/games/UT2004/history", {{"range", "6h"}}, now).integer("$.step"), 60);
    json_doc all = ask("/api/v1/games/UT2004/history", {{"range", "all"}}, now);
    // The bounds leave room for rounding: all must reach back to the first cycle, but with a
    // recording this short it may start no earlier than an hour and one step before now.
    EXPECT_LE(all.integer("$.from"), t0 + 3 * 3600);
    EXPECT_GE(all.integer("$.from"), now - 3600 - 60);
    json_doc s = ask("/api/v1/games/UT2004/servers/192.0.2.1:7777/history", {{"range", "6h"}}, now);
    EXPECT_EQ(s.integer("$.to") - s.integer("$.from"), 6 * 3600);
    // 2h is not one of the named ranges, and a named range cannot be combined with from: both are
    // refused and neither is quietly ignored.
    EXPECT_EQ(answer("/api/v1/games/UT2004/history", {{"range", "2h"}}, now).status, 400);
    EXPECT_EQ(answer("/api/v1/games/UT2004/history", {{"range", "1h"}, {"from", "0"}}, now).status,
              400);

    json_doc g = ask("/api/v1/games", {}, now);
    EXPECT_EQ(g.integer("$.cycle.time"), t0 + 3 * 3600 + 240);
    EXPECT_EQ(g.integer("$.cycle.interval"), 60);
    EXPECT_EQ(g.text("$.cycle.result"), "ok");
}

TEST_P(api_test, parameters_out_of_bounds_are_a_400_that_says_what_is_allowed) {
    // One real game and server, so that a case about a bad value cannot end in a 404 for a missing
    // game instead.
    source_.set("m1", "UT2004", {{server("192.0.2.1", 1)}});
    cycle(t0);
    const std::string day30 = std::to_string(30 * 86400);
    // Each case is built to meet one limit and no other. Forty days at 1800 seconds are 1920
    // points, under the 5000 allowed, so what refuses them is the 31 days of a per-cycle history.
    // A year by the hour is 8760 points, over the limit, and the message points to days. Nine
    // unknown games are a 400, not a 404, so the number is checked before the names are looked up.
    struct {
        std::string path;
        std::vector<std::pair<std::string, std::string>> params;
        int status;
        std::string says;
    } cases[] = {
        {"/api/v1/games",
         {{"limit", "5"}},
         400,
         "unknown parameter 'limit' (this endpoint takes none)"},
        {"/api/v1/games/UT2004/servers", {{"fliter", "x"}}, 400, "unknown parameter 'fliter'"},
        {"/api/v1/games/UT2004/servers", {{"q", "a"}, {"q", "b"}}, 400, "given more than once"},
        {"/api/v1/games/UT2004/servers",
         {{"limit", "0"}},
         400,
         "limit must be a whole number from 1 to 1000"},
        {"/api/v1/games/UT2004/servers", {{"limit", "10x"}}, 400, "not '10x'"},
        {"/api/v1/games/UT2004/servers",
         {{"sort", "ping"}},
         400,
         "sort must be one of name, address"},
        {"/api/v1/games/UT2004/servers", {{"filter", std::string("a\0b", 3)}}, 400, "zero byte"},
        {"/api/v1/games/UT2004/servers",
         {{"filter", std::string(513, 'x')}},
         400,
         "longer than 512"},
        {"/api/v1/games/UT2004/servers", {{"q", "\xE2\x80\xA8"}}, 400, "Latin-1"},
        {"/api/v1/games/UT2004/history",
         {{"step", "1"}, {"from", "0"}},
         400,
         "more than 5000: give a larger step"},
        {"/api/v1/games/UT2004/history",
         {{"step", "0"}},
         400,
         "step must be a whole number from 1"},
        {"/api/v1/games/UT2004/history",
         {{"from", "100"}, {"to", "100"}},
         400,
         "must be before to"},
        {"/api/v1/games/UT2004/history",
         {{"from", "0"}, {"to", std::to_string(40 * 86400)}, {"step", "1800"}},
         400,
         "for at most 31 days"},
        {"/api/v1/games/UT2004/history", {{"to", "99999999999"}}, 400, "to must be a whole number"},
        {"/api/v1/games/UT2004/history",
         {{"format", "xml"}},
         400,
         "format must be one of json, csv"},
        {"/api/v1/games/UT2004/servers/192.0.2.1/history",
         {},
         400,
         "not a server's address and port"},
        {"/api/v1/games/UT2004/servers/192.0.2.1:70000",
         {},
         400,
         "not a server's address and port"},
        {"/api/v1/games/UT2004/servers/192.0.2.1:7777/history",
         {{"from", "0"}},
         400,
         "at most 400 days"},
        {"/api/v1/games/NoSuchGame/servers", {}, 404, "no game NoSuchGame"},
        {"/api/v1/games/UT2004/servers/192.0.2.200:7777",
         {},
         404,
         "no server 192.0.2.200:7777 of UT2004"},
        {"/api/v1/compare", {}, 400, "give games=A,B or servers="},
        {"/api/v1/compare",
         {{"games", "UT2004"}, {"servers", "UT2004/192.0.2.1:7777"}},
         400,
         "one of them"},
        {"/api/v1/compare", {{"games", "a,b,c,d,e,f,g,h,i"}}, 400, "at most 8 at once"},
        {"/api/v1/compare", {{"games", "UT2004,Q3,UT2004"}}, 400, "names UT2004 twice"},
        {"/api/v1/compare", {{"games", "UT2004,"}}, 400, "empty item"},
        {"/api/v1/compare", {{"games", "UT2004,NoSuchGame"}}, 404, "no game NoSuchGame"},
        {"/api/v1/compare", {{"servers", "192.0.2.1:7777"}}, 400, "servers are GAME/IP:PORT"},
        {"/api/v1/compare",
         {{"servers", "UT2004/192.0.2.1:7777"}, {"step", "1800"}},
         400,
         "by the hour (step=3600) or the day"},
        {"/api/v1/compare",
         {{"servers", "UT2004/192.0.2.1:7777"}, {"range", "1y"}, {"step", "3600"}},
         400,
         "give step=86400"},
        {"/api/v1/compare",
         {{"games", "UT2004,Q3"}, {"step", "1"}, {"from", "0"}},
         400,
         "more than 5000: give a larger step"},
        {"/api/v1/nothing", {}, 404, "no such endpoint: /api/v1/nothing"},
        {"/api/v2/games", {}, 404, "the API is under /api/v1/"},
    };
    // The message is compared by a part of it, so its wording around that part can change. Reading
    // it through json_doc also checks that each refusal is itself JSON with an error member.
    for (const auto& c : cases) {
        api_response r = answer(c.path, c.params);
        EXPECT_EQ(r.status, c.status) << c.path << " " << r.body;
        json_doc error(r.body);
        EXPECT_NE(error.text("$.error").find(c.says), std::string::npos) << c.path << " " << r.body;
    }
    // 30 days at half hours are within the limits; a year at whole hours too.
    EXPECT_EQ(
        answer("/api/v1/games/UT2004/history", {{"from", "0"}, {"to", day30}, {"step", "1800"}})
            .status,
        200);
    // 365 days at two hours are 4380 points, under 5000. The step is a whole number of hours, so
    // the limit of 31 days for per-cycle lists does not apply.
    EXPECT_EQ(answer("/api/v1/games/UT2004/history",
                     {{"from", "0"}, {"to", std::to_string(365 * 86400)}, {"step", "7200"}})
                  .status,
              200);
}

// /api/v1/ lists every endpoint of the table with what it answers, and
// the parameters it lists are the ones the endpoint takes.
TEST_P(api_test, the_index_lists_every_endpoint_and_the_parameters_it_takes) {
    source_.set("m1", "UT2004", {{server("192.0.2.1", 1)}});
    cycle(t0);
    json_doc index = ask("/api/v1/");
    EXPECT_EQ(ask("/api/v1").raw(), index.raw());
    std::vector<std::string> paths = index.column("$.endpoints", "path");
    std::vector<std::string> expected;
    // The expected paths come from the same table that routes requests, so an endpoint added there
    // has to appear in the index too. Left out are the index's own two spellings and whatever lies
    // outside /api/ and /metrics, such as the embeds.
    for (const route& r : routes()) {
        bool index_itself = r.pattern == "/api/v1/" || r.pattern == "/api/v1";
        bool api = r.pattern.starts_with("/api/") || r.pattern == "/metrics";
        if (api && (r.kind == route_kind::api || r.kind == route_kind::events) && !index_itself)
            expected.emplace_back(r.pattern);
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> sorted = paths;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected);
    // Goes through paths as they were returned, not the sorted copy, because the index i is also
    // used to read about and parameters of the same entry.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string at = "$.endpoints[" + std::to_string(i) + "]";
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(index.type(at + ".about"), "text");
        // answer_api takes routes of the kind api and answers others with a 404; the stream of
        // events is of another kind.
        if (paths[i] == "/api/v1/events") continue;  // not answered here
        std::string path = paths[i];
        // Fills the placeholders with the game and server recorded above, so that a path out of
        // the index can be asked as it stands and should give a 200.
        for (auto [name, value] : {std::pair<std::string, std::string>{"{game}", "UT2004"},
                                   {"{address}", "192.0.2.1:7777"}}) {
            std::size_t found = path.find(name);
            if (found != std::string::npos) path.replace(found, name.size(), value);
        }
        std::vector<std::pair<std::string, std::string>> needed;
        // The one endpoint here that is given a parameter: without games or servers it answers
        // 400.
        if (path == "/api/v1/compare") needed = {{"games", "UT2004"}};
        EXPECT_EQ(answer(path, needed).status, 200) << path;
        std::string takes;
        for (std::int64_t k = 0; k < index.length(at + ".parameters"); ++k)
            takes +=
                (k == 0 ? "" : ", ") + index.text(at + ".parameters[" + std::to_string(k) + "]");
        // A refused parameter makes the endpoint name the ones it takes, in order, and that text
        // must equal the index's list. For compare, games is left out here, so the check for
        // unknown parameters has to come before the one for missing ones.
        json_doc refused(answer(path, {{"no_such_parameter", "1"}}).body);
        EXPECT_EQ(refused.text("$.error"),
                  "unknown parameter 'no_such_parameter' (this endpoint takes " +
                      (takes.empty() ? "none" : takes) + ")");
    }
}

// Tries to write both outside a transaction and inside one begun for reading; the database has to
// refuse each. The rollback then ends the transaction the failed statement was in.
TEST_P(api_test, the_server_reads_through_a_connection_that_cannot_write) {
    source_.set("m1", "UT2004", {{server("192.0.2.1", 1)}});
    cycle(t0);
    EXPECT_THROW(reader_->run(reader_->prepare("DELETE FROM totals"), {}), database_error);
    reader_->begin_read();
    EXPECT_THROW(reader_->run(reader_->prepare("UPDATE games SET last_listed = 0"), {}),
                 database_error);
    reader_->rollback();
    // One cycle writes a row for each of the two games, also for Q3, which was given no list. Both
    // rows are still there after the DELETE.
    EXPECT_EQ(count("SELECT COUNT(*) FROM totals"), 2);
    // Only SQLite has a file that opening could create. A mistyped path must fail and leave
    // nothing behind, not turn into a new, empty database. The error code keeps exists() from
    // throwing.
    if (GetParam() == database::dialect::sqlite) {
        database_options read_only;
        read_only.read_only = true;
        std::string missing = test_folder() + "/missing.db";
        EXPECT_THROW(open_database(missing, read_only), database_error);
        std::error_code ec;
        EXPECT_FALSE(std::filesystem::exists(missing, ec));
    }
}

}  // namespace
}  // namespace tarnpoll::watch
