/*
 * Tests the country table against a documented list and against its own format rules, then the
 * listing and the name lookup built on it. Row 0 of the table is a header and not a country, so
 * the comparisons shift by one or skip it.
 */
#include "catalog/country_catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "support/documented_texts.h"

namespace tarnpoll {
namespace {

// The codes in listing order and the names that are fixed, against the
// documented list.
TEST(country_catalog, holds_the_documented_codes_and_names_in_listing_order) {
    const auto documented = testing::documented_rows("countries");
    ASSERT_EQ(documented.size(), 241u);
    auto rows = country_catalog();
    // The header adds one row to the 241 documented ones. This has to be an ASSERT, because the
    // loop below reads up to rows[241].
    ASSERT_EQ(rows.size(), 242u);
    for (std::size_t i = 0; i < documented.size(); ++i) {
        SCOPED_TRACE(documented[i][0]);
        ASSERT_EQ(documented[i].size(), 2u);
        EXPECT_EQ(rows[i + 1].code, documented[i][0]);
        // An asterisk leaves the name open, so that row has only its code compared.
        if (documented[i][1] != "*") {
            EXPECT_EQ(rows[i + 1].name, documented[i][1]);
        }
    }
}

TEST(country_catalog, rows_are_two_capitals_with_a_plain_name) {
    auto rows = country_catalog();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].code, "[Codes]");
    EXPECT_EQ(rows[0].name, "");
    std::set<std::string_view> seen;
    // The header must be skipped: its code has seven characters and its name is empty, so it would
    // fail both checks.
    for (const country_entry& country : rows.subspan(1)) {
        ASSERT_EQ(country.code.size(), 2u) << country.code;
        for (char c : country.code) EXPECT_TRUE(c >= 'A' && c <= 'Z') << country.code;
        // insert() reports false in second when the code is already in the set.
        EXPECT_TRUE(seen.insert(country.code).second) << "duplicate " << country.code;
        EXPECT_FALSE(country.name.empty()) << country.code;
        for (char c : country.name) {
            // Where char is signed, bytes from 0x80 up are negative and fail the lower bound.
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << country.code << " has a byte outside ASCII";
        }
    }
}

TEST(country_catalog, names_of_the_rows_left_to_english_fit_their_countries) {
    const std::vector<country_entry> expected = {
        {"KP", "North Korea"},
        {"KR", "South Korea"},
        {"DE", "Germany"},
        {"IT", "Italy"},
    };
    for (const country_entry& want : expected) {
        // Without this flag a code absent from the table would pass unnoticed, since the inner
        // loop would compare nothing.
        bool found = false;
        for (const country_entry& country : country_catalog()) {
            if (country.code != want.code) continue;
            found = true;
            EXPECT_EQ(country.name, want.name) << want.code;
        }
        EXPECT_TRUE(found) << want.code;
    }
}

TEST(country_listing, every_row_as_code_and_name) {
    std::string text = country_listing();
    // Rebuilt from the table itself, so this comparison covers the row format and order; the
    // literal texts below pin actual content.
    std::string expected;
    for (const country_entry& country : country_catalog()) {
        expected += std::string(country.code) + "   " + std::string(country.name) + "\n";
    }
    EXPECT_EQ(text, expected);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The first line ends in three spaces because the header's name is empty.
    EXPECT_EQ(text.rfind("[Codes]   \nUS   United States\nZZ   Other\n", 0), 0u);
    EXPECT_TRUE(text.ends_with("\nZW   Zimbabwe\n"));
    // One newline for each row, the header included: 241 + 1.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 242);
}

TEST(country_name, finds_codes_exactly_and_not_the_header) {
    EXPECT_EQ(country_name("IT"), "Italy");
    EXPECT_EQ(country_name("UK"), "United Kingdom");
    EXPECT_EQ(country_name("it"), "");
    EXPECT_EQ(country_name("[Codes]"), "");
    EXPECT_EQ(country_name(""), "");
}

}  // namespace
}  // namespace tarnpoll
