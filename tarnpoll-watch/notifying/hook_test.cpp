// The event command, run for real: its text from the one #IP/#PORT
// substitution, its environment safe with any host name, texts far larger
// than an environment entry or a pipe, and a command that overruns.
#include "notifying/hook.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/test_databases.h"

namespace tarnpoll::watch {
namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

event server_event_with(std::string hostname) {
    event e;
    e.id = 41;
    e.type = "server_appeared";
    e.time = 1767225600;
    e.game = "UT2004";
    e.ip = "192.0.2.7";
    e.port = 7777;
    server_view s;
    s.hostport = 7778;
    s.maxplayers = 16;
    s.hostname = hostname;
    pack_state(s, e.state);
    return e;
}

TEST(event_hook, port_before_ip_and_a_hostile_name_stay_in_their_places) {
    const std::string hostile = "$(touch pwned) #IP `id` ;#PORT";
    event_hook hook("x #PORT y #IP z #IP", 10000);
    EXPECT_EQ(hook.command_for(server_event_with(hostile)), "x 7777 y 192.0.2.7 z #IP");
}

TEST(event_hook, the_environment_holds_names_as_utf8_without_control_bytes) {
    std::string folder = test_folder();
    // Colour codes stay (they are text), Latin-1 becomes UTF-8, every
    // control byte goes: a line feed, an escape, a zero, C1.
    const std::string raw =
        std::string("^1Caf\xe9\n\x1b[31m\x01z\x7f\x85") + std::string(1, '\0') + "end";
    event_hook hook("printf '%s' \"$TARNPOLL_HOSTNAME\" > " + folder + "/name", 10000);
    hook_result r = hook.run(server_event_with(raw));
    ASSERT_EQ(r.outcome, hook_outcome::ran) << r.reason;
    EXPECT_EQ(read_all(folder + "/name"), "^1Caf\xc3\xa9[31mzend");
}

// 300 KB texts: the command still starts (an environment entry holds at
// most 128 KiB), reads the whole event on its standard input, and finds
// each text in its environment cut to the stated length.
TEST(event_hook, texts_larger_than_an_environment_entry_or_a_pipe) {
    std::string folder = test_folder();
    event e = server_event_with("a server");
    e.type = "server_changed";
    e.field = "hostname";
    e.old_value = std::string(300 * 1024, 'o');
    e.new_value = std::string(300 * 1024, '\xe9');
    std::string json;
    append_event_json(e, json);
    event_hook hook("wc -c > " + folder + "/input; printf '%s %s' \"${#TARNPOLL_OLD}\" " +
                        "\"$(printf '%s' \"$TARNPOLL_NEW\" | wc -c)\" > " + folder + "/lengths",
                    30000);
    hook_result r = hook.run(e);
    ASSERT_EQ(r.outcome, hook_outcome::ran) << r.reason;
    EXPECT_EQ(std::stoul(read_all(folder + "/input")), json.size());
    // In bytes: 1024 of 'o', and 512 two-byte characters.
    EXPECT_EQ(read_all(folder + "/lengths"), "1024 1024");
}

// A command that never reads its 300 KB of input and outlives its limit is
// ended within it: asked first, then by force when it ignores that.
TEST(event_hook, a_command_that_overruns_is_ended_and_says_how) {
    event e = server_event_with(std::string(60000, 'h'));
    e.type = "server_changed";
    e.field = "hostname";
    e.old_value = std::string(300 * 1024, 'o');
    struct overrun {
        std::string command;
        std::string reason;
    } cases[] = {
        {"sleep 30", "overran 300 ms; ended by SIGTERM"},
        {"trap '' TERM; sleep 30", "overran 300 ms; killed after the grace"},
    };
    for (const overrun& c : cases) {
        SCOPED_TRACE(c.command);
        event_hook hook(c.command, 300);
        hook_result r = hook.run(e);
        EXPECT_EQ(r.outcome, hook_outcome::timed_out);
        EXPECT_EQ(r.reason, c.reason);
    }
    event_hook failing("exit 3", 10000);
    hook_result r = failing.run(e);
    EXPECT_EQ(r.outcome, hook_outcome::failed);
    EXPECT_EQ(r.reason, "exit status 3");
}

}  // namespace
}  // namespace tarnpoll::watch
