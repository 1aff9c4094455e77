// Detail lines: the order of keys, the fields left out, cleaned texts in
// both colour modes, texts of every length, and hostile texts that must not
// split a line or add a key.
#include "output/detail_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/record.h"
#include "support/captured_stream.h"
#include "text/clean_text.h"

namespace tarnpoll {
namespace {

using namespace std::string_literals;

std::string line_of(const server_entry& entry, colour_mode colours) {
    testing::captured_stream out;
    byte_buffer line;
    write_detail_line(entry, out.get(), colours, line);
    release_buffer(line);
    return out.text();
}

server_entry example_server() {
    server_entry entry;
    entry.ip = {10, 0, 0, 1};
    entry.port = 1234;
    entry.hostport = 7778;
    entry.gamename = "game1";
    entry.numplayers = 3;
    entry.maxplayers = 16;
    entry.mapname = "map01";
    return entry;
}

TEST(DetailLine, ExampleServerByteForByte) {
    const std::string expected =
        "10.0.0.1:1234 \\hostport\\7778\\gamename\\game1\\numplayers\\3\\maxplayers\\16"
        "\\password\\0\\mapname\\map01\n";
    EXPECT_EQ(line_of(example_server(), colour_mode::filter), expected);
    EXPECT_EQ(line_of(example_server(), colour_mode::keep), expected);
}

TEST(DetailLine, KeysInOrderAndFieldsLeftOut) {
    struct line_case {
        std::string name;
        server_entry entry;
        std::string filtered;  // colour mode 2
        std::string kept;      // colour mode 0
    };
    std::vector<line_case> cases;
    {
        server_entry e;
        e.ip = {1, 2, 3, 4};
        const std::string line =
            "1.2.3.4:0 \\hostport\\0\\numplayers\\0\\maxplayers\\0\\password\\0\n";
        cases.push_back({"all empty", e, line, line});
    }
    {
        server_entry e;
        e.ip = {255, 255, 255, 255};
        e.port = 65535;
        e.hostport = 65535;
        e.gamename = "g";
        e.hostname = "h";
        e.numplayers = 65535;
        e.maxplayers = 65535;
        e.spectators = 65535;
        e.password = 255;
        e.mapname = "m";
        e.gamemode = "mode";
        e.gamemod = "mod";
        e.gametype = "type";
        const std::string line =
            "255.255.255.255:65535 \\hostport\\65535\\gamename\\g\\hostname\\h\\numplayers\\65535"
            "\\maxplayers\\65535\\spectators\\65535\\password\\255\\mapname\\m\\gamemode\\mode"
            "\\gamemod\\mod\\gametype\\type\n";
        cases.push_back({"every field, largest numbers", e, line, line});
    }
    {
        server_entry e;
        e.ip = {0, 0, 0, 0};
        e.spectators = 1;
        e.password = 1;
        e.gametype = "ctf";
        const std::string line =
            "0.0.0.0:0 \\hostport\\0\\numplayers\\0\\maxplayers\\0\\spectators\\1\\password\\1"
            "\\gametype\\ctf\n";
        cases.push_back({"spectators and only the last text", e, line, line});
    }
    {
        server_entry e = example_server();
        e.hostname = "^1\n";
        e.mapname = "^1Red^7 Team";
        e.gamemode = "a\\b";
        e.gamemod = "\x1b[1mx";
        e.gametype = "\xe9\t\x7f\x88";
        cases.push_back(
            {"cleaned texts", e,
             "10.0.0.1:1234 \\hostport\\7778\\gamename\\game1\\hostname\\\\numplayers\\3"
             "\\maxplayers\\16\\password\\0\\mapname\\Red Team\\gamemode\\a/b\\gamemod\\x"
             "\\gametype\\e ^\n",
             "10.0.0.1:1234 \\hostport\\7778\\gamename\\game1\\hostname\\^1\\numplayers\\3"
             "\\maxplayers\\16\\password\\0\\mapname\\^1Red^7 Team\\gamemode\\a/b"
             "\\gamemod\\\x1b[1mx\\gametype\\\xe9\t\x7f\x88\n"});
    }
    {
        // A zero byte ends that value only; the fields after it follow.
        server_entry e = example_server();
        static const std::string host = "ab\0cd"s;
        static const std::string map = "\0map"s;
        e.hostname = host;
        e.mapname = map;
        const std::string line =
            "10.0.0.1:1234 \\hostport\\7778\\gamename\\game1\\hostname\\ab\\numplayers\\3"
            "\\maxplayers\\16\\password\\0\\mapname\\\n";
        cases.push_back({"zero bytes inside texts", e, line, line});
    }
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(line_of(c.entry, colour_mode::filter), c.filtered);
        EXPECT_EQ(line_of(c.entry, colour_mode::keep), c.kept);
    }
}

TEST(DetailLine, LongTextsAfterShortOnesAndShortOnesAfterLong) {
    // The working buffer grows with the longest line and is reused; nothing
    // of a longer line may show in a later, shorter one.
    const std::vector<std::size_t> lengths = {1, 300, 70000, 2, 0, 255, 140000, 5};
    for (std::size_t length : lengths) {
        SCOPED_TRACE(length);
        std::string host;
        std::string expected_host;
        for (std::size_t i = 0; i < length; ++i) {
            static const char pattern[] = "^1ab\\\n";
            char c = pattern[i % 6];
            host += c;
        }
        for (colour_mode mode : {colour_mode::filter, colour_mode::keep}) {
            expected_host.clear();
            for (std::size_t i = 0; i < length; ++i) {
                std::size_t k = i % 6;
                bool code =
                    mode == colour_mode::filter && (k == 0 || k == 1) && (i / 6 * 6 + 1 < length);
                if (code || host[i] == '\n') continue;
                expected_host += host[i] == '\\' ? '/' : host[i];
            }
            server_entry e = example_server();
            e.hostname = host;
            e.gametype = host;
            std::string expected = "10.0.0.1:1234 \\hostport\\7778\\gamename\\game1" +
                                   (length > 0 ? "\\hostname\\" + expected_host : std::string()) +
                                   "\\numplayers\\3\\maxplayers\\16\\password\\0\\mapname\\map01" +
                                   (length > 0 ? "\\gametype\\" + expected_host : std::string()) +
                                   "\n";
            EXPECT_EQ(line_of(e, mode), expected) << "colour mode " << static_cast<int>(mode);
        }
    }
}

TEST(DetailLine, HostileTextsStayInsideTheirValueOnOneLine) {
    const std::vector<std::string> hostile = {
        "evil\n1.2.3.4:5 \\hostport\\1",
        "\\password\\1\\hostname\\x",
        "\r\r\n\n\x1b[2J\x1b]0;t\x07",
        "^\\^\n^\x1b"
        "abc",
        "\x1b",
        "tail\x1b\n",
        "\x85\x8d\x8f\x90\x9d\xa0\xad",
        "\0\n\\"s,
        std::string(1000, '\\'),
    };
    for (const std::string& text : hostile) {
        for (colour_mode mode : {colour_mode::filter, colour_mode::keep}) {
            SCOPED_TRACE(::testing::PrintToString(text) + " colour mode " +
                         std::to_string(static_cast<int>(mode)));
            server_entry e = example_server();
            e.gamename = text;
            e.hostname = text;
            e.mapname = text;
            e.gamemode = text;
            e.gamemod = text;
            e.gametype = text;
            std::string line = line_of(e, mode);
            ASSERT_FALSE(line.empty());
            EXPECT_EQ(line.back(), '\n');
            EXPECT_EQ(line.find('\n'), line.size() - 1);
            EXPECT_EQ(line.find('\r'), std::string::npos);
            EXPECT_EQ(line.find('\0'), std::string::npos);
            // Ten keys, two backslashes each: no value adds one.
            std::size_t backslashes = 0;
            for (char c : line) backslashes += c == '\\';
            EXPECT_EQ(backslashes, 20u);
            if (mode == colour_mode::filter) {
                for (unsigned char c : line.substr(0, line.size() - 1))
                    EXPECT_TRUE(c >= 0x20 && c <= 0x7e) << static_cast<int>(c);
            }
        }
    }
}

}  // namespace
}  // namespace tarnpoll
