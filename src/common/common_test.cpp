// The shared helpers: reading typed numbers, the case-folding search, the
// dotted address text and the buffers that only grow.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>

#include "common/grow_buffer.h"
#include "common/ipv4_text.h"
#include "common/number.h"
#include "common/stristr.h"
#include "platform/socket.h"
#include "support/test_platform.h"
#include "tool/fatal_error.h"
#include "tool/program_exit.h"

namespace tarnpoll {
namespace {

using namespace std::string_literals;

// Pins the rules for text typed by a user: leading white space and one sign are taken, reading
// stops at the first byte that isn't a digit, and no digits give 0. Values too large wrap instead
// of failing: -2147483649 is 2147483647 modulo 2^32, and 4294967295 reads as -1.
TEST(ReadNumber, ReadsLikeAtoiAndWrapsModulo2To32) {
    struct number_case {
        std::string text;
        std::int32_t value;
    };
    const number_case cases[] = {
        {"", 0},
        {"abc", 0},
        {"10s", 10},
        {"007", 7},
        {"1 2", 1},
        {" \t\n\v\f\r42", 42},
        {"+7", 7},
        {"-7", -7},
        {"-0", 0},
        {"+", 0},
        {"-", 0},
        {"+-7", 0},
        {"--7", 0},
        {"- 7", 0},
        {"x7", 0},
        {"\xff"
         "7",
         0},
        {"\xa0"
         "7",
         0},  // not white space without a locale
        {"2147483647", 2147483647},
        {"2147483648", std::numeric_limits<std::int32_t>::min()},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"-2147483649", 2147483647},
        {"4294967295", -1},
        {"4294967296", 0},
        {"4294967297", 1},
        {"-4294967297", -1},
        // 10^20 mod 2^32 = 1661992960
        {"100000000000000000000", 1661992960},
        {"12\0"
         "34"s,
         12},
    };
    for (const number_case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_number(c.text), c.value);
    }
    // 10^100000 - 1 modulo 2^32, worked out in 64 bits, where the same
    // recurrence cannot overflow.
    std::uint64_t nines = 0;
    // The remainder stays below 2^32, so ten times it plus nine stays below 2^36.
    for (int i = 0; i < 100000; ++i) nines = (nines * 10 + 9) % (std::uint64_t{1} << 32);
    EXPECT_EQ(read_number(std::string(100000, '9')),
              to_signed32(static_cast<std::uint32_t>(nines)));
}

// atoi is undefined for values an int can't hold, so it can serve as the reference only for texts
// inside the range; the wrapping cases above need fixed results.
TEST(ReadNumber, AgreesWithAtoiInsideTheRange) {
    for (const char* text : {"0", "1", "-1", " 255", "\t-256x", "+65535", "2147483647",
                             "-2147483647", "12list.txt", "  +0009"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_number(text), std::atoi(text));
    }
}

TEST(ToSigned32, IsTheTwosComplementView) {
    EXPECT_EQ(to_signed32(0u), 0);
    EXPECT_EQ(to_signed32(0x7FFFFFFFu), 2147483647);
    EXPECT_EQ(to_signed32(0x80000000u), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(to_signed32(0xFFFFFFFFu), -1);
    // 0xFFFFFF06 is 4294967046, and taking off 2^32 leaves -250.
    EXPECT_EQ(to_signed32(0xFFFFFF06u), -250);
}

// An empty needle is never found, unlike with strstr, which matches it at the start. The result is
// an index into the haystack, or npos.
TEST(Stristr, FindsTheFirstMatchFoldingOnlyAToZ) {
    constexpr std::size_t none = std::string_view::npos;
    struct search_case {
        std::string haystack;
        std::string needle;
        std::size_t at;
    };
    // "aaab" with "aab" needs a restart one byte after a partial match that failed. The row with a
    // zero byte shows that the length, not a terminator, ends the search.
    const search_case cases[] = {
        {"--help", "--help", 0},
        {"-x--HeLp", "--help", 2},
        {"--HELP--help", "--help", 0},
        {"xaBab", "AB", 1},
        {"aaab", "aab", 1},
        {"ab", "abc", none},
        {"abc", "abd", none},
        {"", "x", none},
        {"", "", none},
        {"abc", "", none},
        {"help", "HELP", 0},
        {"ZzZ", "zZz", 0},
        // Bytes that differ from a letter by 0x20 but are not letters.
        {"[", "{", none},
        {"@", "`", none},
        {"^", "~", none},
        {"]", "}", none},
        // No folding above 0x7F: 0xE9 and 0xC9 stay apart.
        {"caf\xe9", "CAF\xc9", none},
        {"caf\xe9", "CAF\xe9", 0},
        {"\x80\xff", "\xff", 1},
        {"a\0b"s, "B", 2},
    };
    for (const search_case& c : cases) {
        SCOPED_TRACE(c.haystack + " / " + c.needle);
        EXPECT_EQ(stristr(c.haystack, c.needle), c.at);
    }
}

// The needle begins with the last two of the 102400 dashes, so the match is at 102398. In the
// haystack of dashes alone, almost every position matches two bytes before it fails, the slow case
// for a search.
TEST(Stristr, LongHaystackWithTheNeedleAtTheEnd) {
    std::string haystack(100 * 1024, '-');
    haystack += "HeLp";
    EXPECT_EQ(stristr(haystack, "--help"), 100 * 1024 - 2);
    EXPECT_EQ(stristr(std::string(100 * 1024, '-'), "--help"), std::string_view::npos);
}

// Unlike stristr, two empty texts count as equal here, and a common beginning is not enough.
TEST(AsciiIequals, ComparesWholeTexts) {
    EXPECT_TRUE(ascii_iequals("help", "HeLp"));
    EXPECT_TRUE(ascii_iequals("", ""));
    EXPECT_FALSE(ascii_iequals("help", "helps"));
    EXPECT_FALSE(ascii_iequals("hel", "help"));
    EXPECT_FALSE(ascii_iequals("\xe9", "\xc9"));
}

TEST(Ipv4Text, EveryOctetValueInEveryPlace) {
    char expected[32];
    for (unsigned v = 0; v < 256; ++v) {
        const std::uint8_t o = static_cast<std::uint8_t>(v);
        const std::uint8_t w = static_cast<std::uint8_t>(255 - v);
        std::snprintf(expected, sizeof expected, "%u.%u.%u.%u", v, 255 - v, v, 255 - v);
        ASSERT_EQ(ipv4_text({o, w, o, w}).view(), expected);
        std::snprintf(expected, sizeof expected, "%u.%u.%u.%u", 255 - v, v, 255 - v, v);
        ASSERT_EQ(ipv4_text({w, o, w, o}).view(), expected);
    }
    EXPECT_EQ(ipv4_text({0, 0, 0, 0}).view(), "0.0.0.0");
    EXPECT_EQ(ipv4_text({255, 255, 255, 255}).view(), "255.255.255.255");
    // Four octets of three digits and three dots make 15 characters, the longest text there is.
    EXPECT_EQ(ipv4_text({255, 255, 255, 255}).length, ipv4_text_max);
    EXPECT_EQ(ipv4_text({10, 0, 0, 1}).view(), "10.0.0.1");
    // Each text is its own: a later call does not change an earlier one.
    ipv4_string first = ipv4_text({1, 2, 3, 4});
    ipv4_string second = ipv4_text({200, 201, 202, 203});
    EXPECT_EQ(first.view(), "1.2.3.4");
    EXPECT_EQ(second.view(), "200.201.202.203");
}

TEST(Ipv4Text, FormatTouchesNoMoreThanItsRoom) {
    // One byte more than the formatter may use: the '#' in it must survive the longest address.
    char out[ipv4_format_room + 1];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(format_ipv4({200, 100, 250, 199}, out), 15u);
    EXPECT_EQ(std::string_view(out, 15), "200.100.250.199");
    EXPECT_EQ(out[ipv4_format_room], '#');
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(format_ipv4({1, 2, 3, 4}, out), 7u);
    EXPECT_EQ(std::string_view(out, 7), "1.2.3.4");
    // The last octet is copied as four bytes: three at most after the text.
    EXPECT_EQ(std::string_view(out + 10, 7), "#######");
}

TEST(FormatU16, EveryValueAgreesWithPrintf) {
    char expected[8];
    // Five bytes hold 65535 without a terminator; format_u16 returns the length, which is what
    // bounds the view below.
    char out[5];
    for (unsigned v = 0; v <= 65535; ++v) {
        int n = std::snprintf(expected, sizeof expected, "%u", v);
        ASSERT_EQ(std::string_view(out, format_u16(static_cast<std::uint16_t>(v), out)),
                  std::string_view(expected, static_cast<std::size_t>(n)));
    }
}

// Callers keep data between calls, so growing must preserve the bytes already there, and a request
// that fits must leave the block where it is.
TEST(GrowBuffer, GrowsToExactlyWhatIsAskedAndNeverShrinks) {
    byte_buffer buffer;
    grow_buffer(buffer, 0);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.capacity, 0u);

    grow_buffer(buffer, 10);
    ASSERT_NE(buffer.data, nullptr);
    EXPECT_EQ(buffer.capacity, 10u);
    std::memcpy(buffer.data, "0123456789", 10);

    unsigned char* before = buffer.data;
    grow_buffer(buffer, 5);
    grow_buffer(buffer, 10);
    grow_buffer(buffer, 0);
    // The same pointer shows that smaller, equal and zero requests did not reallocate.
    EXPECT_EQ(buffer.data, before);
    EXPECT_EQ(buffer.capacity, 10u);

    grow_buffer(buffer, 100000);
    EXPECT_EQ(buffer.capacity, 100000u);
    EXPECT_EQ(std::memcmp(buffer.data, "0123456789", 10), 0);
    // Writes the last byte, so a memory checker would notice a block shorter than the stated
    // capacity.
    buffer.data[99999] = 1;

    release_buffer(buffer);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.capacity, 0u);
    // A released buffer is back in its first state and can grow again.
    grow_buffer(buffer, 1);
    EXPECT_EQ(buffer.capacity, 1u);
    release_buffer(buffer);
}

// A request the allocator refuses ends the program with the errno text.
TEST(GrowBufferDeathTest, AllocationFailureEndsTheProgram) {
    // The child of the death test is started afresh, so it reads the
    // sanitizer options set here: without them AddressSanitizer would stop
    // the child itself instead of letting realloc return null.
    const char* old = std::getenv("ASAN_OPTIONS");
    const bool had_options = old != nullptr;
    // Copied before the variable is changed, since the pointer from getenv may not stay valid
    // after that.
    const std::string saved = had_options ? old : "";
    set_environment_variable("ASAN_OPTIONS", (saved + ":allocator_may_return_null=1").c_str());
    // The fast style would fork this process, whose sanitizer options have already been read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in the child alone. Status 1 means the allocation was refused and reported; 99 means
    // grow_buffer returned, which fails the test.
    auto attempt = [] {
        byte_buffer buffer;
        try {
            // Half of the size range is more than any allocator can supply, yet it is a valid
            // argument for realloc.
            grow_buffer(buffer, std::numeric_limits<std::size_t>::max() / 2);
        } catch (const std::bad_alloc&) {
            // As the program ends for memory it can't have.
            program_exit end = fatal_socket_exit(socket_error{0, ENOMEM});
            std::fwrite(end.message().data(), 1, end.message().size(), stderr);
            std::exit(end.status());
        }
        std::exit(99);
    };
    const std::string message = std::string("\nError: ") + std::strerror(ENOMEM) + "\n";
    // The expected text is matched as a pattern against the child's standard error, which is why
    // the attempt writes the message itself.
    EXPECT_EXIT(attempt(), ::testing::ExitedWithCode(1), message);
    // Puts the old options back for later tests, with null when there were none.
    set_environment_variable("ASAN_OPTIONS", had_options ? saved.c_str() : nullptr);
}

}  // namespace
}  // namespace tarnpoll
