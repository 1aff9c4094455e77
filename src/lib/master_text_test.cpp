// The library's reading of a master's text: host and port in every form it
// takes, and every port that is not a number from 1 to 65535 refused rather
// than wrapped (the command line's -x wraps it: 70000 is 4464 there).
#include "lib/master_text.h"

#include <gtest/gtest.h>

namespace tarnpoll {
namespace {

TEST(MasterText, HostsAndPortsInEveryForm) {
    struct good_case {
        const char* text;
        const char* host;
        std::uint16_t port;
    };
    const good_case cases[] = {
        {"example.org", "example.org", 12451},
        {"example.org:80", "example.org", 80},
        {"10.0.0.1:1", "10.0.0.1", 1},
        {"10.0.0.1:65535", "10.0.0.1", 65535},
        {"host:012451", "host", 12451},
        {"[::1]:2000", "::1", 2000},
        {"[2001:db8::7]", "2001:db8::7", 12451},
        {"::1", "::1", 12451},
        {"2001:db8::7", "2001:db8::7", 12451},
        {":7000", "", 7000},
        {"", "", 12451},
    };
    for (const good_case& c : cases) {
        SCOPED_TRACE(c.text);
        master_text m = parse_master_text(c.text, 12451);
        ASSERT_TRUE(m.ok) << m.error;
        EXPECT_EQ(m.host, c.host);
        EXPECT_EQ(m.port, c.port);
    }
}

TEST(MasterText, PortsOutOfRangeOrNotDigitsAreRefused) {
    const char* cases[] = {"host:99999",  "host:65536", "host:-1",  "host:abc", "host:",
                           "host:0",      "host: 80",   "host:80 ", "host:+80", "host:4294967377",
                           "[::1]:99999", "[::1]:",     "[::1",     "[::1]80"};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        master_text m = parse_master_text(text, 12451);
        EXPECT_FALSE(m.ok) << "port " << m.port;
        EXPECT_NE(m.error.find(text), std::string::npos) << m.error;
    }
    EXPECT_EQ(parse_master_text("host:99999", 12451).error,
              "the port of the master \"host:99999\" is not a number from 1 to 65535");
}

}  // namespace
}  // namespace tarnpoll
