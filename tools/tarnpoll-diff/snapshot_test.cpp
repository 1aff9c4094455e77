// Saved lists in both forms, and the events between two.
#include <gtest/gtest.h>

#include "snapshot.h"

namespace tarnpoll::watch {
namespace {

std::vector<std::string> lines(const std::vector<event>& events) {
    std::vector<std::string> out;
    for (const event& e : events) {
        out.push_back(
            e.type + " " + e.game + " " + e.ip + ":" + std::to_string(e.port) +
            (e.field.empty() ? "" : " " + e.field + " " + e.old_value + ">" + e.new_value));
    }
    return out;
}

TEST(tarnpoll_diff, detail_lines_and_their_json_give_the_same_events) {
    const std::string old_x =
        "10.0.0.1:1234 "
        "\\hostport\\7778\\gamename\\UT2004\\hostname\\One\\numplayers\\3\\maxplayers\\16"
        "\\password\\0\\mapname\\DM-A\n"
        "10.0.0.2:1234 "
        "\\hostport\\7778\\gamename\\UT2004\\hostname\\Caf\xe9\\numplayers\\1\\maxplayers\\16"
        "\\password\\0\\mapname\\DM-A\r\n";
    const std::string new_x =
        "10.0.0.1:1234 "
        "\\hostport\\7778\\gamename\\UT2004\\hostname\\One\\numplayers\\9\\maxplayers\\16"
        "\\password\\0\\mapname\\DM-B\n"
        "\n"
        "10.0.0.3:99 "
        "\\hostport\\100\\gamename\\UT2004\\numplayers\\0\\maxplayers\\8\\password\\1\n";
    // The same lists as tarnpoll-json writes them.
    const std::string old_json =
        "{\"ip\":\"10.0.0.1\",\"port\":1234,\"hostport\":7778,\"gamename\":\"UT2004\",\"hostname\":"
        "\"One\",\"numplayers\":3,\"maxplayers\":16,\"spectators\":0,\"password\":0,\"mapname\":"
        "\"DM-A\",\"gamemode\":\"\",\"gamemod\":\"\",\"gametype\":\"\"}\n"
        "{\"ip\":\"10.0.0.2\",\"port\":1234,\"hostport\":7778,\"gamename\":\"UT2004\",\"hostname\":"
        "\"Caf\xc3\xa9\",\"numplayers\":1,\"maxplayers\":16,\"spectators\":0,\"password\":0,"
        "\"mapname\":\"DM-A\",\"gamemode\":\"\",\"gamemod\":\"\",\"gametype\":\"\"}\n";
    const std::vector<std::string> expected = {
        "server_changed UT2004 10.0.0.1:1234 mapname DM-A>DM-B",
        "players_above UT2004 10.0.0.1:1234",
        "server_appeared UT2004 10.0.0.3:99",
        "server_vanished UT2004 10.0.0.2:1234",
    };
    snapshot a = read_snapshot(old_x, "");
    snapshot b = read_snapshot(new_x, "");
    EXPECT_TRUE(a.errors.empty());
    EXPECT_TRUE(b.errors.empty());
    std::vector<event> from_lines = diff_snapshots(a, b, 100, 50, 5);
    EXPECT_EQ(lines(from_lines), expected);
    snapshot j = read_snapshot(old_json, "");
    std::vector<event> from_json = diff_snapshots(j, b, 100, 50, 5);
    EXPECT_EQ(lines(from_json), expected);
    // The vanished server's fields, Latin-1 and all, are the same both ways.
    std::string x, y;
    append_event_json(from_lines.back(), x);
    append_event_json(from_json.back(), y);
    EXPECT_EQ(x, y);
    EXPECT_NE(x.find("\"hostname\":\"Caf\xc3\xa9\""), std::string::npos) << x;
    EXPECT_NE(x.find("\"last_seen\":\"1970-01-01T00:00:50Z\""), std::string::npos) << x;
}

TEST(tarnpoll_diff, bad_lines_are_reported_with_their_number_and_skipped) {
    snapshot s = read_snapshot(
        "garbage\n{\"ip\":\"10.0.0.1\"}\n{not "
        "json\n[1,2]\n10.0.0.9:5\n{\"ip\":\"1.2.3.4\",\"port\":70000}\n",
        "Q3");
    ASSERT_EQ(s.servers.size(), 1u);
    EXPECT_EQ(s.servers[0].game, "Q3");
    ASSERT_EQ(s.errors.size(), 5u);
    EXPECT_EQ(s.errors[0].substr(0, 3), "1: ");
    EXPECT_EQ(s.errors[4].substr(0, 3), "6: ");
}

// The newer list of a query that failed is refused rather than read as
// every server gone: empty, blank or bad lines only, or tarnpoll's error
// line saved with what it listed before.
TEST(tarnpoll_diff, a_newer_list_from_a_failed_query_is_refused) {
    const std::string one =
        "10.0.0.1:1234 \\hostport\\7778\\gamename\\UT2004\\numplayers\\3\\maxplayers\\16"
        "\\password\\0\n";
    struct {
        std::string text;
        std::string refused;  // "" when the list is taken
    } cases[] = {
        {one, ""},
        {one + "\n" + one, ""},
        {"", "holds no server (from a query that failed?)"},
        {"\n\r\n", "holds no server (from a query that failed?)"},
        {"not a server\n", "holds no server (from a query that failed?)"},
        {"\nError: Connection refused\n",
         "is from a query that failed (line 2: Error: Connection refused)"},
        {one + "\nError: connection lost, no reply received\n" + one,
         "is from a query that failed (line 3: Error: connection lost, no reply received)"},
    };
    for (const auto& c : cases) {
        snapshot s = read_snapshot(c.text, "");
        EXPECT_EQ(refusal(s), c.refused) << c.text;
        // The error line is the client's, not a bad line of the list.
        EXPECT_TRUE(s.errors.empty() || c.text.starts_with("not")) << c.text;
    }
}

}  // namespace
}  // namespace tarnpoll::watch
