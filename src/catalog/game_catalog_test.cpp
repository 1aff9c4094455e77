#include "catalog/game_catalog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "common/stristr.h"
#include "support/documented_texts.h"

namespace tarnpoll {
namespace {

constexpr std::string_view header =
    "DESCRIPTION                                           GAMENAME\n"
    "-------------------------------------------------------------------------------\n";

constexpr std::string_view closing_note =
    "\n- like in kelvane you need only to know the correct gamename also if it's not\n"
    "  included in the above list (which could be not updated)\n";

std::string run_list_games(std::optional<std::string_view> pattern, bool quiet = false) {
    return game_listing(quiet, pattern);
}

// A row as it must appear: the description padded with spaces to 53
// columns, one space, the game name.
std::string row_line(const game_entry& game) {
    std::string line(game.description);
    line.resize(53, ' ');
    line += ' ';
    line += game.gamename;
    line += '\n';
    return line;
}

const game_entry& find_game(std::string_view gamename) {
    for (const game_entry& game : game_catalog()) {
        if (game.gamename == gamename) return game;
    }
    ADD_FAILURE() << "no row for " << gamename;
    static const game_entry none{};
    return none;
}

std::string rows_of(const std::vector<std::string_view>& gamenames) {
    std::string text;
    for (std::string_view name : gamenames) text += row_line(find_game(name));
    return text;
}

// The game names in listing order and the descriptions that are fixed,
// against the documented list.
TEST(game_catalog, holds_the_documented_names_and_descriptions_in_listing_order) {
    const auto documented = testing::documented_rows("games");
    ASSERT_EQ(documented.size(), 83u);
    ASSERT_EQ(game_catalog().size(), 83u);
    for (std::size_t i = 0; i < documented.size(); ++i) {
        SCOPED_TRACE(documented[i][0]);
        ASSERT_EQ(documented[i].size(), 2u);
        EXPECT_EQ(game_catalog()[i].gamename, documented[i][0]);
        if (documented[i][1] != "*") {
            EXPECT_EQ(game_catalog()[i].description, documented[i][1]);
        }
    }
    // Two double-quote characters, which the master server takes for "any game".
    EXPECT_EQ(game_catalog()[0].gamename, "\"\"");
}

// The rows whose descriptions are fixed; the searches below depend on them.
std::set<std::string_view> fixed_rows() {
    static const auto documented = testing::documented_rows("games");
    std::set<std::string_view> fixed;
    for (const auto& row : documented)
        if (row.size() == 2 && row[1] != "*") fixed.insert(row[0]);
    return fixed;
}

TEST(game_catalog, names_are_unique_and_descriptions_fit_the_column) {
    std::set<std::string_view> seen;
    for (const game_entry& game : game_catalog()) {
        EXPECT_TRUE(seen.insert(game.gamename).second) << "duplicate " << game.gamename;
        EXPECT_FALSE(game.description.empty()) << game.gamename;
        EXPECT_LE(game.description.size(), 43u) << game.gamename;
    }
}

// A title outside the fixed rows that contained one of these words would
// join the well-known quake, UT and cod searches.
TEST(game_catalog, free_descriptions_stay_out_of_the_known_searches) {
    const std::set<std::string_view> fixed = fixed_rows();
    EXPECT_EQ(fixed.size(), 25u);
    for (const game_entry& game : game_catalog()) {
        if (fixed.contains(game.gamename)) continue;
        for (std::string_view word : {"quake", "ut", "cod", "duty"}) {
            EXPECT_EQ(stristr(game.description, word), std::string_view::npos)
                << game.gamename << " \"" << game.description << "\" contains " << word;
        }
    }
}

TEST(list_games, full_list_has_header_every_row_and_closing_note) {
    std::string expected(header);
    for (const game_entry& game : game_catalog()) expected += row_line(game);
    expected += closing_note;
    EXPECT_EQ(run_list_games(std::nullopt), expected);
}

TEST(list_games, row_puts_the_game_name_under_the_gamename_heading) {
    std::string text = run_list_games(std::nullopt);
    EXPECT_NE(text.find("\nANY server of ANY game (the first 10000)              \"\"\n"),
              std::string::npos);
    EXPECT_NE(text.find("\nWolfenstein (2009)                                    Wolf09\n"),
              std::string::npos);
    EXPECT_EQ(header.find("GAMENAME"), 54u);
}

TEST(list_games, quiet_drops_only_the_header) {
    std::string loud = run_list_games(std::nullopt);
    EXPECT_EQ(run_list_games(std::nullopt, true), loud.substr(header.size()));
    EXPECT_EQ(run_list_games("cod", true), rows_of({"CoD", "CoD2", "CoD4", "CoDUO", "CoDWW"}));
    EXPECT_EQ(run_list_games("no such game", true), "");
}

struct search_case {
    std::string_view pattern;
    std::vector<std::string_view> gamenames;
};

class list_games_search : public ::testing::TestWithParam<search_case> {};

// A search writes the header and the matching rows in table order, each
// once, and never the closing note.
TEST_P(list_games_search, writes_the_matching_rows) {
    const search_case& c = GetParam();
    EXPECT_EQ(run_list_games(c.pattern), std::string(header) + rows_of(c.gamenames));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    known_searches, list_games_search,
    ::testing::Values(
        // ETQW and ioQ3 match only by their descriptions.
        search_case{"quake", {"ETQW", "ioQ3", "Q1", "Q2", "Q3", "Q4"}},
        search_case{"QuAkE", {"ETQW", "ioQ3", "Q1", "Q2", "Q3", "Q4"}},
        // The Call of Duty rows match by "Duty".
        search_case{"UT",
                    {"CoD", "CoD2", "CoD4", "CoDUO", "CoDWW", "UT", "UT2003", "UT2004", "UT3"}},
        search_case{"cod", {"CoD", "CoD2", "CoD4", "CoDUO", "CoDWW"}},
        // Wolf09 matches by both name and description.
        search_case{"wolf", {"RtCW", "ET", "Wolf09"}},
        search_case{"crysis", {"Crysis", "CrysisWars"}},
        search_case{"\"", {"\"\""}},
        search_case{"no such game", {}},
        search_case{"", {}}));
// clang-format on

}  // namespace
}  // namespace tarnpoll
