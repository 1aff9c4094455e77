// The hex dump of raw replies: the exact bytes of full and short lines and
// the character column.
#include "output/hex_dump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/captured_stream.h"

namespace tarnpoll {
namespace {

using namespace std::string_literals;

std::string dump_of(const std::string& bytes) {
    testing::captured_stream out;
    hex_dump(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.get());
    return out.text();
}

TEST(HexDump, LinesOfSixteenAndFewerBytesByteForByte) {
    struct dump_case {
        std::string name;
        std::string bytes;
        std::string dump;
    };
    const std::string abc16 = "ABCDEFGHIJKLMNOP";
    const std::string hex16 = "41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 ";
    const std::vector<dump_case> cases = {
        {"empty", "", ""},
        {"three bytes", "\x41\x00\x7f"s, "41 00 7f " + std::string(50 - 9, ' ') + "A..\n"},
        {"one byte", "\xff", "ff " + std::string(47, ' ') + ".\n"},
        {"sixteen bytes", abc16, hex16 + "  " + abc16 + "\n"},
        {"seventeen bytes", abc16 + "q",
         hex16 + "  " + abc16 + "\n" + "71 " + std::string(47, ' ') + "q\n"},
        {"fifteen bytes", abc16.substr(0, 15),
         hex16.substr(0, 45) + std::string(5, ' ') + abc16.substr(0, 15) + "\n"},
        {"space, tilde and the bytes around them", "\x1f\x20\x7e\x7f\x80\x0a"s,
         "1f 20 7e 7f 80 0a " + std::string(32, ' ') + ". ~...\n"},
        {"thirty-two bytes", abc16 + abc16,
         hex16 + "  " + abc16 + "\n" + hex16 + "  " + abc16 + "\n"},
    };
    for (const dump_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dump_of(c.bytes), c.dump);
    }
    EXPECT_EQ(dump_of("\x41\x00\x7f"s).size(), 54u);
    EXPECT_EQ(dump_of(abc16).size(), 67u);
    EXPECT_EQ(dump_of(abc16 + "q").size(), 67u + 52u);
}

TEST(HexDump, EveryByteValueHasLowercaseDigitsAndItsCharacter) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string expected;
    for (int line = 0; line < 16; ++line) {
        std::string characters;
        for (int i = 0; i < 16; ++i) {
            int b = line * 16 + i;
            char group[4];
            std::snprintf(group, sizeof group, "%02x ", static_cast<unsigned>(b));
            expected += group;
            characters += (b >= 0x20 && b <= 0x7e) ? static_cast<char>(b) : '.';
        }
        expected += "  " + characters + "\n";
    }
    EXPECT_EQ(dump_of(all), expected);
}

}  // namespace
}  // namespace tarnpoll
