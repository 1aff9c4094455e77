// What the destinations send and how they decide: the services' bodies
// with hostile names, the waits a server asks for, what an answer means,
// the end of an events file a kill cut short, and a destination's choice
// of events.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <random>
#include <sstream>

#include "notifying/event_choice.h"
#include "notifying/events_file.h"
#include "notifying/messages.h"
#include "notifying/retry.h"
#include "testing/test_databases.h"

namespace tarnpoll::watch {
namespace {

// A name that tries every trick: colour codes, Markdown, a mention, a
// masked link, Slack's own markup, HTML.
const std::string hostile =
    "^1@everyone **[free](http://evil.example)** <!channel> <b>&amp;</b> `x` ~~y~~ ^7|>#";

event appeared(std::int64_t id, const std::string& hostname = "a server") {
    event e;
    e.id = id;
    e.type = "server_appeared";
    e.time = 1767225600;
    e.game = "UT2004";
    e.ip = "192.0.2.7";
    e.port = 7777;
    server_view s;
    s.numplayers = 3;
    s.maxplayers = 16;
    s.hostname = hostname;
    s.mapname = "DM-Rankin";
    pack_state(s, e.state);
    return e;
}

TEST(messages, discord_shows_a_hostile_name_as_its_text_and_pings_nobody) {
    std::vector<event> events{appeared(7, hostile)};
    message_body m = discord_message(events, {"https://watch.example.net"});
    ASSERT_EQ(m.events, 1u);
    nlohmann::json j = nlohmann::json::parse(m.json);
    EXPECT_EQ(j["allowed_mentions"]["parse"], nlohmann::json::array());
    const auto& embed = j["embeds"][0];
    const std::string title = embed["title"];
    // The colour codes are gone; every Markdown character is escaped.
    EXPECT_EQ(title,
              "Server up\\: \\@everyone \\*\\*\\[free\\]\\(http\\://evil.example\\)\\*\\* "
              "\\<!channel\\> \\<b\\>&amp;\\</b\\> \\`x\\` \\~\\~y\\~\\~ \\|\\>\\#");
    EXPECT_EQ(embed["url"], "https://watch.example.net/game/UT2004/server/192.0.2.7:7777");
    EXPECT_EQ(embed["footer"]["text"], "tarnpoll-watch \xc2\xb7 event 7");
    EXPECT_EQ(embed["fields"][2]["value"], "3/16");
}

TEST(messages, slack_and_matrix_escape_their_own_markup) {
    std::vector<event> events{appeared(7, hostile)};
    nlohmann::json slack = nlohmann::json::parse(slack_message(events, {}).json);
    const std::string text = slack["blocks"][0]["text"]["text"];
    EXPECT_EQ(text.find("<!channel>"), std::string::npos) << text;
    EXPECT_NE(text.find("&lt;!channel&gt; &lt;b&gt;&amp;amp;&lt;/b&gt;"), std::string::npos)
        << text;

    nlohmann::json matrix = nlohmann::json::parse(matrix_message(events, {}).json);
    EXPECT_EQ(matrix["msgtype"], "m.notice");
    const std::string html = matrix["formatted_body"];
    EXPECT_EQ(html.find("<b>&amp;"), std::string::npos) << html;
    EXPECT_NE(html.find("&lt;b&gt;&amp;amp;&lt;/b&gt;"), std::string::npos) << html;
    EXPECT_NE(std::string(matrix["body"]).find("<b>&amp;</b>"), std::string::npos);
}

// A message holds at most ten events, and Discord's 6,000 characters.
TEST(messages, a_message_takes_what_fits_of_many_events) {
    std::vector<event> many;
    for (int i = 1; i <= 25; ++i) many.push_back(appeared(i, std::string(5000, 'N')));
    for (auto* make : {&discord_message, &slack_message, &matrix_message}) {
        message_body m = (*make)(many, {});
        EXPECT_GE(m.events, 1u);
        EXPECT_LE(m.events, 10u);
        EXPECT_TRUE(nlohmann::json::accept(m.json));
    }
    message_body d = discord_message(many, {});
    std::size_t characters = 0;
    const nlohmann::json parsed = nlohmann::json::parse(d.json);
    for (const auto& embed : parsed["embeds"]) {
        characters += std::string(embed["title"]).size();
        for (const auto& f : embed["fields"])
            characters += std::string(f["name"]).size() + std::string(f["value"]).size();
        characters += std::string(embed["footer"]["text"]).size();
    }
    EXPECT_LE(characters, 6000u);
}

TEST(messages, a_status_message_edit_replaces_the_first_one) {
    status_view view{"Games", {{"UT2004", "40 servers, 285 players", true, ""}}, 1767225600};
    nlohmann::json first = nlohmann::json::parse(matrix_status_message(view, ""));
    EXPECT_FALSE(first.contains("m.relates_to"));
    nlohmann::json edit = nlohmann::json::parse(matrix_status_message(view, "$abc:example.org"));
    EXPECT_EQ(edit["m.relates_to"]["rel_type"], "m.replace");
    EXPECT_EQ(edit["m.relates_to"]["event_id"], "$abc:example.org");
    EXPECT_EQ(edit["m.new_content"]["body"], first["body"]);
    // The digest follows what is shown, not when.
    status_view later = view;
    later.updated += 60;
    EXPECT_EQ(status_digest(later), status_digest(view));
    later.items[0].value = "41 servers, 285 players";
    EXPECT_NE(status_digest(later), status_digest(view));
}

TEST(retry, the_waits_a_server_asks_for) {
    const double now = 1767225600;
    struct wait_case {
        std::map<std::string, std::string> headers;
        std::string body;
        double wait;
    } cases[] = {
        {{{"retry-after", "5"}}, "", 5},
        {{{"retry-after", "Thu, 01 Jan 2026 00:00:30 GMT"}}, "", 30},
        {{{"retry-after", "Wed, 31 Dec 2025 00:00:00 GMT"}}, "", 0},
        {{}, R"({"message": "You are being rate limited.", "retry_after": 1.5})", 1.5},
        {{}, R"({"errcode": "M_LIMIT_EXCEEDED", "retry_after_ms": 2000})", 2},
        {{{"retry-after", "172800"}}, "", most_server_wait},
        {{{"retry-after", "soon"}}, "not json", -1},
        {{{"retry-after", "-3"}}, "", -1},
        {{}, "", -1},
    };
    for (const wait_case& c : cases) {
        EXPECT_DOUBLE_EQ(server_wait_seconds(c.headers, c.body, now), c.wait) << c.body;
    }
    EXPECT_DOUBLE_EQ(
        pacing_seconds({{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset-after", "0.75"}}),
        0.75);
    EXPECT_DOUBLE_EQ(
        pacing_seconds({{"x-ratelimit-remaining", "4"}, {"x-ratelimit-reset-after", "0.75"}}), 0);
}

TEST(retry, what_an_answer_means_and_the_back_off) {
    struct answer {
        bool completed;
        int status;
        answer_kind kind;
    } answers[] = {
        {false, 0, answer_kind::retry},      {true, 200, answer_kind::delivered},
        {true, 204, answer_kind::delivered}, {true, 429, answer_kind::retry},
        {true, 503, answer_kind::retry},     {true, 408, answer_kind::retry},
        {true, 400, answer_kind::give_up},   {true, 413, answer_kind::give_up},
        {true, 401, answer_kind::disable},   {true, 404, answer_kind::disable},
        {true, 410, answer_kind::disable},   {true, 302, answer_kind::give_up},
    };
    for (const answer& a : answers) EXPECT_EQ(classify(a.completed, a.status), a.kind) << a.status;

    std::mt19937_64 random(1);
    for (int attempt = 1; attempt <= 12; ++attempt) {
        double full = std::min(300.0, std::pow(2.0, attempt - 1));
        for (int i = 0; i < 50; ++i) {
            double wait = backoff_seconds(attempt, random);
            EXPECT_GE(wait, full / 2);
            EXPECT_LE(wait, full);
        }
    }
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A kill in the middle of a write leaves part of a line: it is cut off at
// the next start, and the last whole line says how far the file got.
TEST(events_file, its_end_says_how_far_it_got_and_a_cut_line_goes) {
    std::string folder = test_folder();
    std::string path = folder + "/events.jsonl";
    std::string lines;
    append_event_json(appeared(11), lines);
    append_event_json(appeared(12), lines);
    {
        std::ofstream out(path, std::ios::binary);
        out << lines << "{\"id\":13,\"event\":\"server_app";
    }
    events_file file;
    std::string error;
    ASSERT_TRUE(file.open(path, error)) << error;
    EXPECT_EQ(file.newest_id(), 12);
    EXPECT_EQ(read_all(path), lines);
    std::string more;
    append_event_json(appeared(13), more);
    ASSERT_TRUE(file.append(more, error)) << error;
    EXPECT_EQ(read_all(path), lines + more);

    struct tail_case {
        std::string text;
        std::size_t offset;
        std::int64_t id;
        std::size_t keep;
    } tails[] = {
        {"{\"id\":5,\"event\":\"x\"}\n", 0, 5, 21},
        {"{\"event\":\"x\"}\n", 0, 0, 14},  // events of an older recorder
        {"x\"}\n{\"id\":9,\"e\":1}\n{\"id\":10", 100, 9, 119},
        {"no line end at all", 0, 0, 0},
        {"\"}\n", 500, 0, 0},  // the last line begins before what was read
    };
    for (const tail_case& t : tails) {
        file_tail got = read_tail(t.text, t.offset);
        EXPECT_EQ(got.id, t.id) << t.text;
        EXPECT_EQ(got.keep, t.keep) << t.text;
    }
}

TEST(event_choice, kinds_games_servers_and_a_minimum_interval) {
    destination_settings d;
    d.events = {"server_appeared", "server_vanished", "master_down"};
    d.games = {"ut2004"};
    d.servers = {"192.0.2.7:7777"};
    d.min_interval = 300;
    event_choice choice(d);
    std::vector<event> events;
    events.push_back(appeared(1));
    event other_game = appeared(2);
    other_game.game = "Q3";
    events.push_back(other_game);
    event other_server = appeared(3);
    other_server.port = 7778;
    events.push_back(other_server);
    event changed = appeared(4);
    changed.type = "server_changed";
    events.push_back(changed);
    event down;
    down.id = 5;
    down.type = "master_down";
    down.game = "UT2004";
    down.master = "m1";
    events.push_back(down);
    event gone = appeared(6);
    gone.type = "server_vanished";
    gone.time += 60;  // the same server within the interval
    events.push_back(gone);
    event back = appeared(7);
    back.time += 400;
    events.push_back(back);
    EXPECT_EQ(choice.choose(events), (std::vector<std::size_t>{0, 4, 6}));

    // What was sent holds the next ones back; what was chosen but not
    // sent does not.
    std::vector<std::size_t> chosen = choice.choose(events);
    choice.sent(events, chosen, 1);
    std::vector<event> later{appeared(8)};
    later[0].time += 100;
    EXPECT_TRUE(choice.choose(later).empty());
    later[0].time += 300;
    EXPECT_EQ(choice.choose(later).size(), 1u);
}

}  // namespace
}  // namespace tarnpoll::watch
