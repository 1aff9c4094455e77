// The hex dump of raw replies: the exact bytes of full and short lines, the
// character column, and one write per line.
#include "output/hex_dump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tarnpoll {
namespace {

using namespace std::string_literals;

std::string dump_of(const std::string& bytes) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&data, &size);
    hex_dump(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
    std::fclose(out);
    std::string text(data, size);
    std::free(data);
    return text;
}

// A stream without a buffer that records the size of every write that
// reaches it, so that a line written in pieces shows up as several writes.
struct write_log {
    std::vector<std::size_t> sizes;
    std::string bytes;
};

ssize_t log_write(void* cookie, const char* data, std::size_t n) {
    auto* log = static_cast<write_log*>(cookie);
    log->sizes.push_back(n);
    log->bytes.append(data, n);
    return static_cast<ssize_t>(n);
}

std::FILE* open_write_log(write_log& log) {
    cookie_io_functions_t functions{};
    functions.write = log_write;
    std::FILE* stream = fopencookie(&log, "w", functions);
    if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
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

TEST(HexDump, WritesEachLineWithOneWriteAndNothingForNoBytes) {
    struct writes_case {
        std::size_t count;
        std::vector<std::size_t> sizes;
    };
    const std::vector<writes_case> cases = {
        {0, {}}, {3, {54}}, {16, {67}}, {17, {67, 52}}, {40, {67, 67, 59}},
    };
    const std::string bytes(40, '\x5a');
    for (const writes_case& c : cases) {
        SCOPED_TRACE(c.count);
        write_log log;
        std::FILE* stream = open_write_log(log);
        ASSERT_NE(stream, nullptr);
        hex_dump(reinterpret_cast<const unsigned char*>(bytes.data()), c.count, stream);
        EXPECT_EQ(log.sizes, c.sizes);
        std::fclose(stream);
        EXPECT_EQ(log.bytes, dump_of(bytes.substr(0, c.count)));
    }
}

}  // namespace
}  // namespace tarnpoll
