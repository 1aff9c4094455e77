#include "catalog/country_catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "common/messages.h"

namespace tarnpoll {
namespace {

TEST(country_catalog, holds_the_codes_in_listing_order) {
    // clang-format off
    const std::vector<std::string_view> expected = {
        "[Codes]", "US", "ZZ", "AF", "AL", "DZ", "AS", "AD", "AO", "AI", "AQ", "AG", "AR", "AM",
        "AW", "AU", "AT", "AZ", "BS", "BH", "BD", "BB", "BY", "BE", "BZ", "BJ", "BM", "BT", "BO",
        "BA", "BW", "BV", "BR", "IO", "BN", "BG", "BF", "BI", "KH", "CM", "CA", "CV", "CT", "KY",
        "CF", "TD", "CL", "CN", "CX", "CC", "CO", "KM", "CG", "CK", "CR", "CI", "HR", "CU", "CY",
        "CZ", "DK", "DJ", "DM", "DO", "TP", "EC", "EG", "SV", "GQ", "ER", "EE", "ET", "FK", "FO",
        "FJ", "FI", "FR", "FX", "GF", "PF", "TF", "GA", "GM", "GE", "DE", "GH", "GI", "GR", "GL",
        "GD", "GP", "GU", "GT", "GN", "GW", "GY", "HT", "HM", "HN", "HK", "HU", "IS", "IN", "ID",
        "IR", "IQ", "IE", "IL", "IT", "JM", "JP", "JO", "KZ", "KE", "KI", "KP", "KR", "KW", "KG",
        "LA", "LV", "LB", "LS", "LR", "LY", "LI", "LT", "LU", "MO", "MK", "MG", "MW", "MY", "MV",
        "ML", "MT", "MH", "MQ", "MR", "MU", "YT", "MX", "FM", "MD", "MC", "MN", "MS", "MA", "MZ",
        "MM", "NA", "NR", "NP", "NL", "AN", "NC", "NZ", "NI", "NE", "NG", "NU", "NF", "MP", "NO",
        "OM", "PK", "PW", "PA", "PG", "PY", "PE", "PH", "PN", "PL", "PT", "PR", "QA", "RE", "RO",
        "RU", "RW", "KN", "LC", "VC", "WS", "SM", "ST", "SA", "SN", "SC", "SL", "SG", "SK", "SI",
        "SB", "SO", "ZA", "GS", "ES", "LK", "SH", "PM", "SD", "SR", "SJ", "SZ", "SE", "CH", "SY",
        "TW", "TJ", "TZ", "TH", "TG", "TK", "TO", "TT", "TN", "TR", "TM", "TC", "TV", "UG", "UA",
        "AE", "UK", "UM", "UY", "UZ", "VU", "VA", "VE", "VN", "VG", "VI", "WF", "EH", "YE", "YU",
        "ZR", "ZM", "ZW"};
    // clang-format on
    std::vector<std::string_view> actual;
    for (const country_entry& country : country_catalog()) actual.push_back(country.code);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(country_catalog().size(), 242u);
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

TEST(country_catalog, keeps_the_codes_the_master_server_uses) {
    const std::vector<country_entry> expected = {
        {"US", "United States"},
        {"ZZ", "Other"},
        {"CT", "Catalonia"},
        {"TP", "East Timor"},
        {"FX", "France Metropolitan"},
        {"AN", "Netherlands Antilles"},
        {"UK", "United Kingdom"},
        {"YU", "Yugoslavia"},
        {"ZR", "Zaire"},
        {"KP", "North Korea"},
        {"KR", "South Korea"},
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

// Points the program's standard streams at memory for one test.
class list_countries_test : public ::testing::Test {
  protected:
    void SetUp() override {
        out_ = open_memstream(&out_data_, &out_size_);
        err_ = open_memstream(&err_data_, &err_size_);
        ASSERT_NE(out_, nullptr);
        ASSERT_NE(err_, nullptr);
        redirect_standard_streams(out_, err_);
    }
    void TearDown() override {
        redirect_standard_streams(nullptr, nullptr);
        set_quiet_messages(false);
        if (out_ != nullptr) std::fclose(out_);
        if (err_ != nullptr) std::fclose(err_);
        std::free(out_data_);
        std::free(err_data_);
    }
    std::string error_text() {
        std::fflush(err_);
        return std::string(err_data_, err_size_);
    }

    std::FILE* out_ = nullptr;
    std::FILE* err_ = nullptr;
    char* out_data_ = nullptr;
    char* err_data_ = nullptr;
    std::size_t out_size_ = 0;
    std::size_t err_size_ = 0;
};

TEST_F(list_countries_test, writes_every_row_to_standard_error) {
    list_countries();
    std::string text = error_text();

    std::string expected;
    for (const country_entry& country : country_catalog()) {
        expected += std::string(country.code) + "   " + std::string(country.name) + "\n";
    }
    EXPECT_EQ(text, expected);
    EXPECT_EQ(text.rfind("[Codes]   \nUS   United States\nZZ   Other\n", 0), 0u);
    EXPECT_TRUE(text.ends_with("\nZW   Zimbabwe\n"));
    std::fflush(out_);
    EXPECT_EQ(out_size_, 0u) << "nothing belongs on standard output";
}

TEST_F(list_countries_test, quiet_mode_does_not_shorten_the_list) {
    set_quiet_messages(true);
    list_countries();
    std::string text = error_text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 242);
}

// Whatever standard output still holds must reach it before the list, so
// that with 2>&1 the bytes keep the order they were written in.
TEST_F(list_countries_test, flushes_standard_output_first) {
    std::fputs("pending", out_);
    ASSERT_EQ(out_size_, 0u);
    list_countries();
    EXPECT_EQ(std::string(out_data_, out_size_), "pending");
}

}  // namespace
}  // namespace tarnpoll
