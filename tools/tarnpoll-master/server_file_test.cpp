#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server_sources.h"

namespace tarnpoll {
namespace {

std::string row(const std::string& players, const std::string& slots, const std::string& spectators,
                const std::string& country) {
    return "192.0.2.1 27960 27961 Q3 " + players + " " + slots + " " + spectators + " 0 " +
           country + " q3dm17 ffa - ffa Some Host";
}

TEST(ServerFile, DoubtfulRowsLoadWithOneWarningPerFault) {
    struct row_case {
        std::string line;
        std::vector<std::string> warnings;
    };
    const std::vector<row_case> cases = {
        {row("8", "8", "0", "DE"), {}},
        {row("0", "0", "0", "it"), {}},
        // No country is known: not a fault.
        {row("1", "8", "0", "-"), {}},
        {row("9", "8", "0", "DE"), {"players 9 exceed maxplayers 8"}},
        {row("1", "8", "-1", "DE"), {"spectators -1 are negative"}},
        {row("1", "8", "-0", "DE"), {}},
        {row("1", "8", "0", "DEU"), {"country 'DEU' is not two letters"}},
        {row("1", "8", "0", "D"), {"country 'D' is not two letters"}},
        {row("1", "8", "0", "D1"), {"country 'D1' is not two letters"}},
        {row("65535", "0", "-32768", "\xC4\xD6"),
         {"players 65535 exceed maxplayers 0", "spectators -32768 are negative",
          "country '\xC4\xD6' is not two letters"}},
    };
    for (const row_case& c : cases) {
        server_table table;
        std::vector<std::string> warnings;
        std::string error;
        EXPECT_TRUE(parse_server_line(table, c.line, warnings, error)) << c.line << ": " << error;
        EXPECT_EQ(table.servers.size(), 1u) << c.line;
        EXPECT_EQ(warnings, c.warnings) << c.line;
    }
}

TEST(ServerFile, NegativeSpectatorsTravelAsTheir16BitPattern) {
    server_table table;
    std::vector<std::string> warnings;
    std::string error;
    ASSERT_TRUE(parse_server_line(table, row("1", "8", "-1", "DE"), warnings, error));
    server_entry entry;
    const unsigned char* begin = table.records.data();
    const unsigned char* end = begin + table.records.size();
    ASSERT_EQ(parse_server_entry(begin, end, entry), end);
    EXPECT_EQ(entry.spectators, 65535);
}

TEST(ServerFile, SpectatorsBeyondEither16BitEndAreStillErrors) {
    for (const char* spectators : {"-", "-32769", "--1", "65536", "1-"}) {
        server_table table;
        std::vector<std::string> warnings;
        std::string error;
        EXPECT_FALSE(parse_server_line(table, row("1", "8", spectators, "DE"), warnings, error))
            << spectators;
        EXPECT_EQ(error,
                  std::string("bad spectators '") + spectators + "' (expected -32768 to 65535)");
        EXPECT_TRUE(table.servers.empty());
    }
}

}  // namespace
}  // namespace tarnpoll
