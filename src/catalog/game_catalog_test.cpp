#include "catalog/game_catalog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "common/stristr.h"

namespace tarnpoll {
namespace {

constexpr std::string_view header =
    "DESCRIPTION                                           GAMENAME\n"
    "-------------------------------------------------------------------------------\n";

constexpr std::string_view closing_note =
    "\n- like in kelvane you need only to know the correct gamename also if it's not\n"
    "  included in the above list (which could be not updated)\n";

// Runs list_games into a memory stream and gives back every byte written.
std::string run_list_games(std::optional<std::string_view> pattern, bool quiet = false) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&data, &size);
    EXPECT_NE(stream, nullptr);
    query_settings settings;
    settings.output_stream = stream;
    settings.quiet = quiet;
    list_games(settings, pattern);
    std::fclose(stream);
    std::string text(data, size);
    std::free(data);
    return text;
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

TEST(game_catalog, holds_the_game_names_in_listing_order) {
    // clang-format off
    const std::vector<std::string_view> expected = {
        "\"\"", "AvP2", "AAO", "ARMA2", "ARMA2OA", "ArmA", "BF1942", "BF2", "BF2142", "BFV",
        "CCR", "CoD", "CoD2", "CoD4", "CoDUO", "CoDWW", "Crysis", "CrysisWars", "DarkMessiah",
        "DVS", "D3", "EF", "EF2", "ETQW", "FEAR", "FEARXP2", "FarCry", "FFOW", "GRAW2", "HL",
        "HLWON", "HL2", "HALO", "ioQ3", "JK2", "JK3", "KF", "L4D", "L4D2", "LOTD", "MoHAA",
        "MoHPA", "MoHAAB", "MoHAAS", "NWN", "Nexuiz", "OPF", "OPFR", "PK", "Pariah", "Postal2",
        "PREY", "IGI2", "Q1", "Q2", "Q3", "Q4", "ROO", "RtCW", "Rune", "STALKER", "Sav",
        "Shockvoice", "SS:TFE", "SS:TSE", "SniperElite", "SoF2", "SWBF", "SWAT4", "SWAT4X",
        "Tremulous", "Tribes2", "TribesV", "UT", "UT2003", "UT2004", "UT3", "UrT", "Ventrilo",
        "Vietcong", "WSW", "ET", "Wolf09"};
    // clang-format on
    std::vector<std::string_view> actual;
    for (const game_entry& game : game_catalog()) actual.push_back(game.gamename);
    EXPECT_EQ(actual, expected);
    ASSERT_EQ(game_catalog().size(), 83u);
    // Two double-quote characters, which the master server takes for "any game".
    EXPECT_EQ(game_catalog()[0].gamename.size(), 2u);
}

// The descriptions that users know these games by; the searches below
// depend on them.
const std::vector<game_entry> fixed_descriptions = {
    {"\"\"", "ANY server of ANY game (the first 10000)"},
    {"CCR", "C&C Renegade"},
    {"CoD", "Call of Duty"},
    {"CoD2", "Call of Duty 2"},
    {"CoD4", "Call of Duty 4"},
    {"CoDUO", "Call of Duty: United Offensive"},
    {"CoDWW", "Call of Duty: World at War"},
    {"ETQW", "Enemy Territory: Quake Wars"},
    {"FFOW", "Frontlines-Fuel of War"},
    {"HLWON", "Half-Life (WON)"},
    {"ioQ3", "ioQuake3"},
    {"MoHAA", "Medal of Honor Allied Assault"},
    {"Q1", "Quake 1"},
    {"Q2", "Quake 2"},
    {"Q3", "Quake 3 Arena"},
    {"Q4", "Quake 4"},
    {"STALKER", "S.T.A.L.K.E.R. - Shadow of Chernobyl"},
    {"Shockvoice", "Shockvoice (v0.9.5+)"},
    {"SniperElite", "Sniper Elite PC"},
    {"UT", "Unreal Tournament"},
    {"UT2003", "Unreal Tournament 2003"},
    {"UT2004", "Unreal Tournament 2004"},
    {"UT3", "Unreal Tournament 3"},
    {"Ventrilo", "Ventrilo (v2.3.0+)"},
    {"ET", "Wolfenstein - Enemy Territory"},
};

TEST(game_catalog, keeps_the_fixed_descriptions) {
    for (const game_entry& fixed : fixed_descriptions) {
        EXPECT_EQ(find_game(fixed.gamename).description, fixed.description) << fixed.gamename;
    }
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
    std::set<std::string_view> fixed;
    for (const game_entry& game : fixed_descriptions) fixed.insert(game.gamename);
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
