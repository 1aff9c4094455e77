// The destinations of the configuration file: their settings and secrets,
// what is refused and why, and serve and status leaving them alone.
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace tarnpoll::watch {
namespace {

std::map<std::string, std::string> files;

bool text_of(const std::string& path, std::string& text) {
    auto it = files.find(path);
    if (it == files.end()) {
        text = "No such file or directory";
        return false;
    }
    text = it->second;
    return true;
}

bool read(std::vector<const char*> argv, watch_settings& out, std::string& error) {
    argv.insert(argv.begin(), "tarnpoll-watch");
    return read_settings(static_cast<int>(argv.size()), argv.data(), out, error, text_of);
}

TEST(settings, destinations_with_their_secrets_from_files_and_the_environment) {
    ::setenv("TARNPOLL_TEST_MATRIX_TOKEN", "syt_secret\n", 1);
    files = {
        {"w.conf",
         "games = UT2004\nmaster-mode = merge,UT2004:fallback\n\n"
         "[destination community]\ntype = discord\nurl-file = /etc/discord-url\n"
         "events = server_appeared, master_down\ngames = UT2004\nstatus-message = yes\n"
         "[destination ops]\ntype = matrix\nhomeserver = https://matrix.example.org/\n"
         "room = !abc:example.org\ntoken-env = TARNPOLL_TEST_MATRIX_TOKEN\n"
         "servers = 192.0.2.7:7777\nmin-interval = 600\n"},
        {"/etc/discord-url", "  https://discord.com/api/webhooks/1/token\n"},
    };
    watch_settings s;
    std::string error;
    ASSERT_TRUE(read({"record", "--config", "w.conf"}, s, error)) << error;
    ASSERT_EQ(s.destinations.size(), 2u);
    EXPECT_EQ(s.destinations[0].url, "https://discord.com/api/webhooks/1/token");
    EXPECT_EQ(s.destinations[0].events,
              (std::vector<std::string>{"server_appeared", "master_down"}));
    EXPECT_TRUE(s.destinations[0].status_message);
    EXPECT_EQ(s.destinations[1].homeserver, "https://matrix.example.org");
    EXPECT_EQ(s.destinations[1].token, "syt_secret");
    EXPECT_EQ(s.destinations[1].min_interval, 600);
    EXPECT_TRUE(merges_game(s, "CoD4"));
    EXPECT_FALSE(merges_game(s, "ut2004"));
    ::unsetenv("TARNPOLL_TEST_MATRIX_TOKEN");
}

TEST(settings, what_a_destination_refuses_and_where) {
    files = {{"/key", "\n"}};
    struct refusal {
        std::string text;
        std::string says;
    } cases[] = {
        {"[destination a]\ntype = discord\nurl = https://discord.com/api/webhooks/1/t\n",
         "w.conf:3: destination a: the URL of a Discord or Slack webhook is its key"},
        {"[destination a]\ntype = slack\n",
         "w.conf:1: destination a: no url (url-file or url-env)"},
        {"[destination a]\ntype = webhook\nurl = https://x.example\nsecret-file = /key\n",
         "w.conf:4: destination a: secret-file: /key is empty"},
        {"[destination a]\ntype = webhook\nurl = https://x.example\nsecret-env = NO_SUCH_VAR_X\n",
         "secret-env: the environment has no NO_SUCH_VAR_X"},
        {"[destination a]\ntype = webhook\nurl = ftp://x.example\n",
         "url must be an http:// or https:// address"},
        {"[destination a]\ntype = webhook\nurl = https://x\nevents = server_apeared\n",
         "events: no event 'server_apeared'"},
        {"[destination a]\ntype = webhook\nurl = https://x\nservers = x:1\n",
         "servers takes IP:PORT"},
        {"[destination a]\ntype = slack\nurl-file = /none\n", "url-file: cannot read /none"},
        {"[destination a]\ntype = webhook\nurl = https://x\nstatus-message = yes\n",
         "status-message is for discord and matrix destinations"},
        {"[destination a]\ntype = webhook\nurl = https://x\nevery = 5\n",
         "(the settings of the recorder come before the first section)"},
        {"[destination on-event]\n", "the name on-event is --on-event's own"},
        {"[destination a b]\n", "a section is [destination NAME]"},
        {"[destination a]\ntype = webhook\nurl = https://x\n[destination a]\n",
         "a second destination a"},
        {"master-mode = merge,UT2004:both\n", "master-mode takes fallback or merge"},
        {"embed-ancestors = https://a.example; script-src *\n", "embed-ancestors takes sources"},
    };
    for (const refusal& c : cases) {
        files["w.conf"] = "games = UT2004\n" + c.text;
        // The file's line numbers: the games line comes first.
        watch_settings s;
        std::string error;
        EXPECT_FALSE(read({"record", "--config", "w.conf"}, s, error)) << c.text;
        std::string says = c.says;
        if (says.starts_with("w.conf:")) {
            int line = std::stoi(says.substr(7)) + 1;
            says = "w.conf:" + std::to_string(line) + says.substr(says.find(':', 7));
        }
        EXPECT_NE(error.find(says), std::string::npos) << error;
    }
}

// serve and status read the same file; the destinations are the
// recorder's, and a secret only it can read must not stop them.
TEST(settings, serve_and_status_leave_the_destinations_alone) {
    files = {{"w.conf",
              "db = x.db\nembed-ancestors = 'self' https://forum.example.net\n"
              "[destination a]\ntype = discord\nurl-file = /run/credentials/x/discord-url\n"}};
    for (const char* command : {"serve", "status"}) {
        watch_settings s;
        std::string error;
        EXPECT_TRUE(read({command, "--config", "w.conf"}, s, error)) << command << ": " << error;
        EXPECT_TRUE(s.destinations.empty());
        EXPECT_EQ(s.embed_ancestors, "'self' https://forum.example.net");
    }
    watch_settings s;
    std::string error;
    EXPECT_FALSE(read({"record", "--config", "w.conf", "--games", "Q3"}, s, error));
    EXPECT_NE(error.find("cannot read /run/credentials/x/discord-url"), std::string::npos);
}

}  // namespace
}  // namespace tarnpoll::watch
