#include "catalog/country_catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "support/captured_stream.h"
#include "support/documented_texts.h"

namespace tarnpoll {
namespace {

// The codes in listing order and the names that are fixed, against the
// documented list.
TEST(country_catalog, holds_the_documented_codes_and_names_in_listing_order) {
    const auto documented = testing::documented_rows("countries");
    ASSERT_EQ(documented.size(), 241u);
    auto rows = country_catalog();
    ASSERT_EQ(rows.size(), 242u);
    for (std::size_t i = 0; i < documented.size(); ++i) {
        SCOPED_TRACE(documented[i][0]);
        ASSERT_EQ(documented[i].size(), 2u);
        EXPECT_EQ(rows[i + 1].code, documented[i][0]);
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
    for (const country_entry& country : rows.subspan(1)) {
        ASSERT_EQ(country.code.size(), 2u) << country.code;
        for (char c : country.code) EXPECT_TRUE(c >= 'A' && c <= 'Z') << country.code;
        EXPECT_TRUE(seen.insert(country.code).second) << "duplicate " << country.code;
        EXPECT_FALSE(country.name.empty()) << country.code;
        for (char c : country.name) {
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
        bool found = false;
        for (const country_entry& country : country_catalog()) {
            if (country.code != want.code) continue;
            found = true;
            EXPECT_EQ(country.name, want.name) << want.code;
        }
        EXPECT_TRUE(found) << want.code;
    }
}

TEST(list_countries, writes_every_row_to_standard_error) {
    testing::captured_output streams;
    list_countries(streams.sink);
    std::string text = streams.err_text();

    std::string expected;
    for (const country_entry& country : country_catalog()) {
        expected += std::string(country.code) + "   " + std::string(country.name) + "\n";
    }
    EXPECT_EQ(text, expected);
    EXPECT_EQ(text.rfind("[Codes]   \nUS   United States\nZZ   Other\n", 0), 0u);
    EXPECT_TRUE(text.ends_with("\nZW   Zimbabwe\n"));
    EXPECT_EQ(streams.out_text(), "") << "nothing belongs on standard output";
}

TEST(list_countries, quiet_mode_does_not_shorten_the_list) {
    testing::captured_output streams;
    streams.sink.quiet = true;
    list_countries(streams.sink);
    std::string text = streams.err_text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 242);
}

// Whatever standard output still holds must reach it before the list, so
// that with 2>&1 the bytes keep the order they were written in.
TEST(list_countries, flushes_standard_output_first) {
    testing::captured_output streams;
    std::fputs("pending", streams.out.get());
    ASSERT_EQ(streams.out.on_disk(), "");
    list_countries(streams.sink);
    EXPECT_EQ(streams.out.on_disk(), "pending");
}

}  // namespace
}  // namespace tarnpoll
