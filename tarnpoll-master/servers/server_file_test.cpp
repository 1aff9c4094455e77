// Server file rows: the doubtful ones that load with a warning, the ones
// that are errors, and files read line by line within their bounds.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "servers/server_sources.h"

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

// A file in a temporary directory, removed with it.
struct list_file {
    std::filesystem::path directory;
    std::string path;
    explicit list_file(const std::string& content) {
        std::random_device random;
        directory = std::filesystem::temp_directory_path() /
                    ("tarnpoll-server-file-" + std::to_string(random()));
        std::filesystem::create_directory(directory);
        path = (directory / "servers.txt").string();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    ~list_file() {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
};

struct load_result {
    bool ok = false;
    std::size_t servers = 0;
    std::vector<std::string> warnings;
    std::string error;
};

load_result load(const std::string& content, std::uint64_t most_servers = 1000) {
    list_file file(content);
    server_table table;
    load_result result;
    result.ok = load_server_file(table, file.path, most_servers, result.warnings, result.error);
    result.servers = table.servers.size();
    // The messages name the file; the tests compare what follows.
    std::string prefix = file.path + ":";
    if (result.error.starts_with(prefix)) result.error.erase(0, prefix.size());
    for (std::string& warning : result.warnings)
        if (warning.starts_with(prefix)) warning.erase(0, prefix.size());
    return result;
}

TEST(ServerFile, FilesAreReadLineByLineWithinTheirBounds) {
    const std::string good = row("1", "8", "0", "DE") + "\n";
    // Lines across the reads of 64 KiB: a thousand rows of about 60 bytes.
    std::string many;
    for (int i = 0; i < 1000; ++i) many += good;
    many += row("9", "8", "0", "DE") + "\n";
    load_result r = load(many, 2000);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.servers, 1001u);
    EXPECT_EQ(r.warnings, std::vector<std::string>{"1001: players 9 exceed maxplayers 8"});

    // The last line needs no line feed; CR LF line ends are fine.
    r = load("# list\r\n" + row("1", "8", "0", "DE") + "\r\n" + row("2", "8", "0", "DE"));
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.servers, 2u);

    // At the limit exactly, with comments and blank lines beyond it.
    r = load(good + good + "# more\n\n", 2);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.servers, 2u);
    r = load(good + good + "\n" + good, 2);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "4: more than 2 servers in the server files (--max-servers)");

    // The longest line there may be, and one byte more, after a line that
    // is fine; the line feed is not part of the line.
    std::string longest = row("1", "8", "0", "DE") + " ";
    longest += std::string(longest_server_line - longest.size(), 'x');
    ASSERT_EQ(longest.size(), longest_server_line);
    r = load(good + longest + "\n");
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.servers, 2u);
    r = load(good + longest + "x\n" + good);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "2: line longer than 65536 bytes");
    // Without any line feed at all, as a file of something else would be.
    r = load(std::string(3 * longest_server_line, 'a'));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "1: line longer than 65536 bytes");
}

}  // namespace
}  // namespace tarnpoll
