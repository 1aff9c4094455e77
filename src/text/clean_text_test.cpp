// Cleaning of server texts in both colour modes: colour codes, escape
// sequences, control bytes, the transliteration of high bytes, the count
// rules, cleaning in place, and hostile texts that must not reach a terminal.
#include "text/clean_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tarnpoll {
namespace {

using namespace std::string_literals;

// The source is copied into a block of exactly its size, so that the
// address sanitizer catches a read past the count.
std::string cleaned(const std::string& source, long long count, colour_mode colours,
                    std::size_t* returned = nullptr) {
    std::size_t room = count < 0 ? source.size() + 1 : static_cast<std::size_t>(count);
    std::unique_ptr<unsigned char[]> exact(new unsigned char[room == 0 ? 1 : room]);
    std::memcpy(exact.get(), source.data(), room < source.size() ? room : source.size());
    if (count < 0) exact[source.size()] = 0;
    std::size_t dest_room = (count < 0 ? source.size() : static_cast<std::size_t>(count)) + 1;
    std::vector<unsigned char> dest(dest_room, 0xAA);
    std::size_t n = clean_text(dest.data(), exact.get(), count, colours);
    if (returned != nullptr) *returned = n;
    EXPECT_LT(n, dest.size());
    if (n >= dest.size()) return "<overflow>";
    EXPECT_EQ(dest[n], 0) << "the result is zero-terminated";
    return std::string(reinterpret_cast<const char*>(dest.data()), n);
}

std::string cleaned(const std::string& source, colour_mode colours) {
    return cleaned(source, static_cast<long long>(source.size()), colours);
}

TEST(CleanText, TableInBothColourModes) {
    struct clean_case {
        std::string source;
        std::string filtered;  // colour mode 2
        std::string kept;      // colour mode 0
    };
    const std::vector<clean_case> cases = {
        {"^1Red^7 Team", "Red Team", "^1Red^7 Team"},
        {"a\\b", "a/b", "a/b"},
        {"^^1x", "^x", "^^1x"},
        {"^Bb", "^Bb", "^Bb"},
        {"abc^", "abc^", "abc^"},
        {"^0^9^a^z", "", "^0^9^a^z"},
        // The bytes just outside '0'-'9' and 'a'-'z' start no colour code.
        {"^/^:^`^{^A^Z^ ", "^/^:^`^{^A^Z^ ", "^/^:^`^{^A^Z^ "},
        {"^\\", "^/", "^/"},
        {"^\n1", "^1", "^1"},
        {"\x1b[1mx", "x", "\x1b[1mx"},
        {"a\x1b\x1b\x1b\x1b"
         "b",
         "ab",
         "a\x1b\x1b\x1b\x1b"
         "b"},
        {"a\x1b^1\\b", "ab", "a\x1b^1/b"},
        // An escape byte among the last three bytes ends the text.
        {"ab\x1b", "ab", "ab\x1b"},
        {"ab\x1b[", "ab", "ab\x1b["},
        {"ab\x1b[1", "ab", "ab\x1b[1"},
        {"\xe9", "e", "\xe9"},
        {"\x7f", " ", "\x7f"},
        {"\x88", "^", "\x88"},
        // A caret from the table starts no colour code.
        {"\x88"
         "1x",
         "^1x",
         "\x88"
         "1x"},
        {"Caf\xe9 \xc0 la cr\xe8me", "Cafe A la creme", "Caf\xe9 \xc0 la cr\xe8me"},
        {"a\tb", "ab", "a\tb"},
        {"a\nb\rc\r\n", "abc", "abc"},
        {"\x01\x02\x08\x1f x", " x", "\x01\x02\x08\x1f x"},
        {"a\0b"s, "a", "a"},
        {"\0abc"s, "", ""},
        // Inside an escape sequence a zero byte is dropped like any other.
        {"\x1b\0\0\0x"s, "x", "\x1b"},
        {"^1\n", "", "^1"},
        {"", "", ""},
    };
    for (const clean_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.source));
        EXPECT_EQ(cleaned(c.source, colour_mode::filter), c.filtered);
        EXPECT_EQ(cleaned(c.source, colour_mode::keep), c.kept);
    }
}

TEST(CleanText, TransliteratesEveryHighByte) {
    std::string high;
    for (int b = 0x7f; b <= 0xff; ++b) high += static_cast<char>(b);
    const std::string expected =
        " "
        "E ,f,.t ^%S<E Z "
        " ``\"\".--~`S>e ZY"
        "YiceoYIS`ca<--E-"
        "`+23`uP-,1`>%%%?"
        "AAAAAAACEEEEIIII"
        "DNOOOOOx0UUUUYDB"
        "aaaaaaeceeeeiiii"
        "onooooo+ouuuuyby";
    ASSERT_EQ(expected.size(), 129u);
    EXPECT_EQ(cleaned(high, colour_mode::filter), expected);
    EXPECT_EQ(cleaned(high, colour_mode::keep), high);
    for (int b = 0x7f; b <= 0xff; ++b) {
        unsigned char t = transliterate(static_cast<unsigned char>(b));
        EXPECT_EQ(t, static_cast<unsigned char>(expected[b - 0x7f])) << b;
        EXPECT_TRUE(t >= 0x20 && t <= 0x7e && t != '\\') << b;
    }
}

TEST(CleanText, CountRules) {
    std::size_t n = 99;
    // A negative count takes the text up to its zero byte.
    EXPECT_EQ(cleaned("a^1b\\c", -1, colour_mode::filter, &n), "ab/c");
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(cleaned("a^1b\\c", -7, colour_mode::keep, &n), "a^1b/c");
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(cleaned("", -1, colour_mode::filter, &n), "");
    EXPECT_EQ(n, 0u);
    // Count 0 reads nothing and still terminates the destination.
    EXPECT_EQ(cleaned("abc", 0, colour_mode::filter, &n), "");
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(cleaned("abc", 0, colour_mode::keep, &n), "");
    EXPECT_EQ(n, 0u);

    struct count_case {
        std::string source;
        long long count;
        std::string filtered;
    };
    // Nothing past the count is read: a caret that is the last counted byte
    // is written, an escape sequence cut by the count ends the text.
    const std::vector<count_case> cases = {
        {"abcdef", 3, "abc"}, {"ab^1", 3, "ab^"},   {"ab^1", 4, "ab"},    {"\x1b[1mx", 3, ""},
        {"\x1b[1mx", 4, ""},  {"\x1b[1mx", 5, "x"}, {"x\x1b[1m", 4, "x"}, {"x\x1b[1m", 5, "x"},
    };
    for (const count_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.source) + " count " + std::to_string(c.count));
        EXPECT_EQ(cleaned(c.source, c.count, colour_mode::filter, &n), c.filtered);
        EXPECT_EQ(n, c.filtered.size());
    }
}

TEST(CleanText, CleansInPlace) {
    for (colour_mode mode : {colour_mode::filter, colour_mode::keep}) {
        SCOPED_TRACE(static_cast<int>(mode));
        std::string source =
            "^1Red\\^7\x1b[0m Te\tam\r\n\xe9\x88"
            "1^^2";
        std::string expected = cleaned(source, mode);
        std::vector<unsigned char> buffer(source.begin(), source.end());
        buffer.push_back(0);
        std::size_t n =
            clean_text(buffer.data(), buffer.data(), static_cast<long long>(source.size()), mode);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), n), expected);
        EXPECT_EQ(buffer[n], 0);
    }
    EXPECT_EQ(cleaned("^1Red\\^7\x1b[0m Te\tam\r\n\xe9\x88"
                      "1^^2",
                      colour_mode::filter),
              "Red/ Teame^1^");
}

// What no server text may bring through: in both modes a line break or a
// backslash (which would break the detail line), in colour mode 2 also any
// other control byte, an escape byte or a high byte.
void expect_harmless(const std::string& source, const std::string& result, colour_mode colours) {
    for (unsigned char c : result) {
        ASSERT_TRUE(c != '\n' && c != '\r' && c != '\\' && c != 0)
            << ::testing::PrintToString(source) << " gave " << ::testing::PrintToString(result);
        if (colours == colour_mode::filter) {
            ASSERT_TRUE(c >= 0x20 && c <= 0x7e)
                << ::testing::PrintToString(source) << " gave " << ::testing::PrintToString(result);
        }
    }
}

TEST(CleanText, HostileTextsReachNoTerminal) {
    const std::vector<std::string> hostile = {
        "\x1b]0;owned\x07",
        "\x1b[2J\x1b[H",
        "\x1b[31mred\x1b[0m",
        "\x9b"
        "31m",  // the one-byte control sequence introducer
        "\x1b\x1b\x1b\x1b\x1b",
        "\x1b",
        "^\x1b[1m",
        "\\\\\\n\\r",
        "line\nbreak\rand\r\nmore",
        "\x07\x08\x7f\x7f\x0b\x0c\x00tail"s,
        "\x1b\n\r\\x",
        "\xc2\x85\xe2\x80\xa8\xe2\x80\xa9",  // Unicode line separators
        "^\n^\r^\\^\x1b^^",
        std::string(300, '\x1b') + "x",
        std::string(1000, '\n'),
    };
    for (const std::string& text : hostile) {
        for (colour_mode mode : {colour_mode::filter, colour_mode::keep}) {
            expect_harmless(text, cleaned(text, mode), mode);
            expect_harmless(text, cleaned(text, -1, mode), mode);
        }
    }
    // Every two-byte text, and every byte between two others that start
    // codes and sequences.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            std::string text{static_cast<char>(a), static_cast<char>(b)};
            for (colour_mode mode : {colour_mode::filter, colour_mode::keep})
                expect_harmless(text, cleaned(text, mode), mode);
            std::string framed = "^" + text + "\x1b";
            expect_harmless(framed, cleaned(framed, colour_mode::filter), colour_mode::filter);
        }
    }
}

}  // namespace
}  // namespace tarnpoll
