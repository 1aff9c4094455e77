/*
 * Checks the filter parser by the fields it leaves in the filter block, then the functions and
 * tables beside it. The parsing tests go through parsed, which runs parse_filters over a block
 * that already holds values, and two parameterized fixtures feed it tables of texts with the
 * fields expected from each. Another test calls apply_range and range_operator_of directly,
 * without a text to parse. The last two compare the help text with its documented lines and the
 * key table with a list of spellings.
 */
#include "filter/filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/captured_stream.h"
#include "support/documented_texts.h"

namespace tarnpoll {
namespace {

int code(server_condition condition) { return static_cast<int>(condition); }

// The block starts with a mod and a players_min already set: a parse that did not reset it first
// would let "stale" or 99 through, even when there is no text at all.
query_filter parsed(std::optional<std::string_view> text) {
    query_filter filter;
    filter.mod = "stale";
    filter.players_min = 99;
    parse_filters(filter, text);
    return filter;
}

// An unset bound is -1, an unset condition 0 and an unset text empty, so a bound of 0, as "slots="
// gives, still differs from no bound.
bool is_default(const query_filter& f) {
    return f.mod.empty() && f.map.empty() && f.country.empty() && f.version.empty() &&
           f.players_min == -1 && f.players_max == -1 && f.slots_min == -1 && f.slots_max == -1 &&
           f.freeslots_min == -1 && f.freeslots_max == -1 && code(f.password) == 0 &&
           code(f.tvproxy) == 0;
}

TEST(Filter, NothingToParseGivesTheDefaults) {
    EXPECT_TRUE(is_default(parsed(std::nullopt)));
    EXPECT_TRUE(is_default(parsed("")));
    EXPECT_TRUE(is_default(parsed(" ,;|()\"'\t\x01")));
    // The length is given because a view made from the bare literal would stop at the first zero
    // byte and only repeat the empty text.
    EXPECT_TRUE(is_default(parsed(std::string_view("\0\0", 2))));
}

struct range_case {
    const char* text;
    std::int32_t min;
    std::int32_t max;
};

class PlayerRanges : public ::testing::TestWithParam<range_case> {};

TEST_P(PlayerRanges, Bounds) {
    const range_case& c = GetParam();
    query_filter f = parsed(c.text);
    EXPECT_EQ(f.players_min, c.min) << c.text;
    EXPECT_EQ(f.players_max, c.max) << c.text;
    EXPECT_EQ(f.slots_min, -1);
    // Matters for "players> ,country=IT": the country word is part of the players token there and
    // must not be applied on its own.
    EXPECT_TRUE(f.country.empty());
}

// The first operator character picks the operation, a later "=" can make it the or-equal form, and
// the value starts after the last operator. So "players>3players<5" is one token, greater with the
// value 5, and min becomes 6, while "players> ,country=IT" turns into greater-or-equal with the
// value IT, which reads as 0. 4294967297 is 2^32 + 1 and keeps only its low 32 bits, 1.
INSTANTIATE_TEST_SUITE_P(
    Filter, PlayerRanges,
    ::testing::Values(range_case{"players>3 players<5", 4, 4}, range_case{"players>=3", 3, -1},
                      range_case{"players<=5", -1, 5}, range_case{"players=4", 4, 4},
                      range_case{"players==4", 4, 4}, range_case{"players:4", -1, -1},
                      range_case{"players:=4", -1, -1}, range_case{"players>>3", 4, -1},
                      range_case{"players=>3", 3, 3}, range_case{"players<>3", -1, 2},
                      range_case{"players>3players<5", 6, -1}, range_case{"players> 3", 4, -1},
                      range_case{"players > 3", 4, -1}, range_case{"players>= 3", 0, -1},
                      range_case{"players>", 1, -1}, range_case{"players=5 players>2", 3, 5},
                      range_case{"players> ,country=IT", 0, -1},
                      range_case{"password players>0", -1, -1}, range_case{"PLAYERS>3", 4, -1},
                      range_case{"players>abc", 1, -1}, range_case{"players>-4", -3, -1},
                      range_case{"players>+4x", 5, -1},
                      // The ends of the 32-bit range wrap.
                      range_case{"players>2147483647", -2147483647 - 1, -1},
                      range_case{"players<-2147483648", -1, 2147483647},
                      range_case{"players=4294967297", 1, 1}));

TEST(Filter, SlotsAndFreeSlots) {
    // Two spellings of one field each set one side: 2 + 1 = 3 and 9 - 1 = 8. The "slots=" at the
    // end has no word left to take, so its value reads as 0 for both bounds.
    query_filter f = parsed("free_slots>2 freeslots<9 slots=");
    EXPECT_EQ(f.slots_min, 0);
    EXPECT_EQ(f.slots_max, 0);
    EXPECT_EQ(f.freeslots_min, 3);
    EXPECT_EQ(f.freeslots_max, 8);
    // An empty value after delimiters takes the next word as its value.
    f = parsed("slots= free_slots>2");
    // The operator stays the first "=", but the value moves behind the ">", so both slots bounds
    // become 2 and freeslots is never seen as a key.
    EXPECT_EQ(f.slots_min, 2);
    EXPECT_EQ(f.slots_max, 2);
    EXPECT_EQ(f.freeslots_min, -1);
}

struct condition_case {
    const char* text;
    std::int32_t password;
    std::int32_t tvproxy;
};

class Conditions : public ::testing::TestWithParam<condition_case> {};

TEST_P(Conditions, Values) {
    query_filter f = parsed(GetParam().text);
    EXPECT_EQ(code(f.password), GetParam().password) << GetParam().text;
    EXPECT_EQ(code(f.tvproxy), GetParam().tvproxy) << GetParam().text;
}

// Which operator is used makes no difference here, only whether the value reads as zero: 0, "abc"
// and nothing give 2, while 1, 5, 7 and -1 give 3. A key without an operator leaves 0. "foo bar=1"
// is a single token named by its first word, so bar is lost with it; in "x=1 password=1" the first
// token is complete and the second counts.
INSTANTIATE_TEST_SUITE_P(
    Filter, Conditions,
    ::testing::Values(condition_case{"password=1", 3, 0}, condition_case{"password=0", 2, 0},
                      condition_case{"password=abc", 2, 0}, condition_case{"password=", 2, 0},
                      condition_case{"password=-1", 3, 0}, condition_case{"password", 0, 0},
                      condition_case{"password<7", 3, 0}, condition_case{"tv=1", 0, 3},
                      condition_case{"tvproxy=1", 0, 3}, condition_case{"tv_proxy=5", 0, 3},
                      condition_case{"TV_Proxy:0", 0, 2}, condition_case{"tv=1 tv=0", 0, 2},
                      condition_case{"foo bar=1", 0, 0}, condition_case{"a b c password=1", 0, 0},
                      condition_case{"x=1 password=1", 3, 0}));

TEST(Filter, Texts) {
    query_filter f = parsed("PLAYERS>3 MaP=X");
    EXPECT_EQ(f.players_min, 4);
    EXPECT_EQ(f.map, "X");
    EXPECT_EQ(parsed("mapname=dm1").map, "dm1");
    f = parsed("password=1,map=bloodgulch,mod=CTF");
    EXPECT_EQ(code(f.password), 3);
    EXPECT_EQ(f.map, "bloodgulch");
    EXPECT_EQ(f.mod, "CTF");
    // A delimiter ends a value, so "x|y" leaves "x", but ":" and "=" are operators and restart it,
    // so "a:b" and "a=b" leave "b".
    EXPECT_EQ(parsed("map=x|y").map, "x");
    EXPECT_EQ(parsed("map=a:b").map, "b");
    EXPECT_EQ(parsed("map=a=b").map, "b");
    EXPECT_EQ(parsed("mod=\"a b\"").mod, "a");
    EXPECT_EQ(parsed("country<IT").country, "IT");
    EXPECT_EQ(parsed("version = 1.0").version, "1.0");
    EXPECT_EQ(parsed("map=\xe9t\xff").map, "\xe9t\xff");
    f = parsed("players>0 country=IT password=0");
    EXPECT_EQ(f.players_min, 1);
    EXPECT_EQ(f.country, "IT");
    EXPECT_EQ(code(f.password), 2);
}

TEST(Filter, KeysFoldOnlyAsciiLetters) {
    EXPECT_TRUE(parsed("m\xc0p=x").map.empty());
    // Underscores are not skipped: "free_slots" works because the table lists it, and "map_name"
    // is not listed.
    EXPECT_TRUE(parsed("map_name=x").map.empty());
    // A key that begins with an operator character is no key of the table.
    EXPECT_TRUE(is_default(parsed("=map=x")));
}

TEST(Filter, ApplyRangeOperators) {
    // These two bounds run through the calls below, so the checks also show what a call leaves
    // alone: colon keeps 8 and 9, while equal overwrites both with 2.
    std::int32_t min = -1, max = -1;
    apply_range(range_operator::greater, min, max, "7");
    EXPECT_EQ(min, 8);
    apply_range(range_operator::less_equal, min, max, "9");
    EXPECT_EQ(max, 9);
    apply_range(range_operator::colon, min, max, "1");
    EXPECT_EQ(min, 8);
    EXPECT_EQ(max, 9);
    apply_range(range_operator::equal, min, max, "2");
    EXPECT_EQ(min, 2);
    EXPECT_EQ(max, 2);
    apply_range(range_operator::greater_equal, min, max, "5");
    apply_range(range_operator::less, min, max, "5");
    EXPECT_EQ(min, 5);
    EXPECT_EQ(max, 4);
    // The or-equal form of each first operator character.
    EXPECT_EQ(range_operator_of(':', false), range_operator::colon);
    EXPECT_EQ(range_operator_of(':', true), range_operator::colon);
    EXPECT_EQ(range_operator_of('=', false), range_operator::equal);
    EXPECT_EQ(range_operator_of('=', true), range_operator::equal);
    EXPECT_EQ(range_operator_of('>', false), range_operator::greater);
    EXPECT_EQ(range_operator_of('>', true), range_operator::greater_equal);
    EXPECT_EQ(range_operator_of('<', false), range_operator::less);
    EXPECT_EQ(range_operator_of('<', true), range_operator::less_equal);
}

TEST(Filter, HelpTextIsTheDocumentedText) {
    std::string expected;
    for (const std::string& line : testing::documented_lines("filter_help"))
        expected += line + "\n";
    EXPECT_EQ(filter_help, expected);
    // Counted on the documented text, since two empty texts would also have compared equal.
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 13);
}

TEST(Filter, EveryKeyOfTheHelpIsKnown) {
    // The keys named on the help's second line, and the other spellings.
    for (std::string_view key :
         {"mod", "map", "country", "version", "players", "slots", "freeslots", "password",
          "tv_proxy", "mapname", "free_slots", "tv", "tvproxy"}) {
        SCOPED_TRACE(key);
        bool found = false;
        for (const filter_key& known : filter_keys()) found = found || known.key == key;
        EXPECT_TRUE(found);
    }
    // Thirteen different keys were found above, so this size also proves that the table holds none
    // beyond them.
    EXPECT_EQ(filter_keys().size(), 13u);
}

}  // namespace
}  // namespace tarnpoll
