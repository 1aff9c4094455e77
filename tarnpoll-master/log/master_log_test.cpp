/*
 * Checks the exact text of the log lines and, over time, the limiter that holds back floods of
 * them. The formatting tests compare whole strings, so a renamed, moved or added field makes them
 * fail. The limiter test passes its own time points instead of reading a clock, so it neither
 * sleeps nor depends on the machine's speed. Its steps share one limiter and run forward in time,
 * and later steps rely on the windows that earlier ones opened.
 */
#include "log/master_log.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnpoll {
namespace {

TEST(MasterLog, TimesAreUtcWithMilliseconds) {
    using namespace std::chrono;
    EXPECT_EQ(log_time(system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
    // The 999 microseconds have to be cut off: rounding to the nearest millisecond would give
    // .124.
    auto when = sys_days{year{2026} / 12 / 22} + hours{4} + minutes{8} + seconds{11} +
                milliseconds{123} + microseconds{999};
    EXPECT_EQ(log_time(when), "2026-12-22T04:08:11.123Z");
    // The last millisecond of a leap year's last day.
    EXPECT_EQ(log_time(sys_days{year{2024} / 12 / 31} + hours{24} - milliseconds{1}),
              "2024-12-31T23:59:59.999Z");
}

TEST(MasterLog, QuotedTextsEscapeQuotesBackslashesAndEveryByteOutsidePrintableAscii) {
    struct quote_case {
        std::string text;
        std::string quoted;
    };
    // The text with a NUL needs its explicit length of 3, as a string made from the bare literal
    // would end after the a. 0x1F and 0x7F lie just outside the printable range; the space and ~
    // are its two ends and stay as they are.
    const quote_case cases[] = {
        {"", R"("")"},
        {"UT2004 [EU] #1", R"("UT2004 [EU] #1")"},
        {"say \"hi\" C:\\q3", R"("say \"hi\" C:\\q3")"},
        {std::string("a\0b", 3), R"("a\x00b")"},
        {"\x1F\x7F\x80\xE9\xFF ~", R"("\x1F\x7F\x80\xE9\xFF ~")"},
        {"tab\there\r\n", R"("tab\x09here\x0D\x0A")"},
    };
    for (const quote_case& c : cases) {
        // Starts with some text, so that overwriting out instead of appending to it would show.
        std::string out = "x=";
        append_quoted(out, c.text);
        EXPECT_EQ(out, "x=" + c.quoted);
    }
}

TEST(MasterLog, RequestLineCarriesEveryDecodedFieldInItsPlace) {
    // The six bounds all differ, so two swapped fields would show. The empty country and the open
    // bound of -1 are written out like the others.
    decoded_request request;
    request.action = request_kind::query;
    request.game_name = "CoD4";
    request.mod = "promod";
    request.map = "mp_crash";
    request.country = "";
    request.version = "1.7";
    request.players_min = 1;
    request.players_max = 2;
    request.slots_min = 3;
    request.slots_max = 4;
    request.freeslots_min = 5;
    request.freeslots_max = -1;
    request.password = 2;
    request.tvproxy = 3;
    reply_facts facts{17, 1234, true};
    EXPECT_EQ(request_log_line("T", "127.0.0.1:5000", request, facts),
              "T 127.0.0.1:5000 request kind=query game=\"CoD4\" mod=\"promod\" map=\"mp_crash\" "
              "country=\"\" version=\"1.7\" players_min=1 players_max=2 slots_min=3 slots_max=4 "
              "freeslots_min=5 freeslots_max=-1 password=2 tvproxy=3 servers=17 bytes=1234 "
              "compressed=yes\n");
    // Sets the action alone, which pins the defaults of a decoded request: -1 for the bounds, 0
    // for password and tvproxy.
    decoded_request update;
    update.action = request_kind::update;
    EXPECT_EQ(request_log_line("T", "P", update, reply_facts{0, 44, false}),
              "T P request kind=update game=\"\" mod=\"\" map=\"\" country=\"\" version=\"\" "
              "players_min=-1 players_max=-1 slots_min=-1 slots_max=-1 freeslots_min=-1 "
              "freeslots_max=-1 password=0 tvproxy=0 servers=0 bytes=44 compressed=no\n");
}

TEST(MasterLog, FaultLinesNameTheirKind) {
    struct kind_case {
        fault_kind kind;
        const char* word;
    };
    // The words have hyphens where the enumerators have underscores. The loop covers just the rows
    // listed, so a new kind needs its own.
    const kind_case cases[] = {
        {fault_kind::malformed, "malformed"},   {fault_kind::too_large, "too-large"},
        {fault_kind::too_slow, "too-slow"},     {fault_kind::reset, "reset"},
        {fault_kind::over_limit, "over-limit"}, {fault_kind::no_reply, "no-reply"},
        {fault_kind::evicted, "evicted"}};
    for (const kind_case& c : cases) {
        EXPECT_EQ(
            fault_log_line("T", "10.0.0.1:7", c.kind, "why \"so\""),
            std::string("T 10.0.0.1:7 fault kind=") + c.word + " reason=\"why \\\"so\\\"\"\n");
    }
}

TEST(MasterLog, NumbersAreGroupedByThousands) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {1234, "1,234"},
        {123456, "123,456"},
        {1234567, "1,234,567"},
        {18446744073709551615u, "18,446,744,073,709,551,615"}};
    for (const auto& [n, text] : cases) EXPECT_EQ(grouped_number(n), text);
}

// A burst of lines of one kind goes out whole; past it they are counted, and
// the end of the window writes the last of them with the count of the
// others. Kinds are limited apart.
TEST(MasterLog, LinesOfOneKindAreLimitedToABurstAndACount) {
    using namespace std::chrono_literals;
    line_limiter lines(2);
    const line_limiter::clock_type::time_point t0{};
    std::string out;
    // 1,245 lines, 1 ms apart, all fall in the window that the first one opens. 10 go out and
    // 1,235 are held; the last of these is written and the other 1,234 are counted.
    for (int i = 0; i < 1245; ++i)
        out += lines.take(0, "a " + std::to_string(i) + "\n", t0 + 1ms * i);
    std::string expected;
    for (int i = 0; i < 10; ++i) expected += "a " + std::to_string(i) + "\n";
    EXPECT_EQ(out, expected);
    // Kind 1 gets its own window, ending at 12 s. Nothing is held back in it, so next_due still
    // gives the 10 s of kind 0.
    EXPECT_EQ(lines.take(1, "b\n", t0 + 2s), "b\n");
    EXPECT_EQ(lines.next_due(), t0 + 10s);
    EXPECT_EQ(lines.flush_due(t0 + 10s - 1ms), "");
    EXPECT_EQ(lines.flush_due(t0 + 10s), "a 1244 (1,234 more in the last 10 s)\n");
    EXPECT_EQ(lines.next_due(), line_limiter::clock_type::time_point::max());
    // A new window after the old one ended, with a single line held back:
    // that line, without a count.
    out.clear();
    for (int i = 0; i < 11; ++i) out += lines.take(0, "c\n", t0 + 11s);
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += "c\n";
    EXPECT_EQ(out, ten);
    // The held line comes out with the next line of its kind once the
    // window is over, before it.
    EXPECT_EQ(lines.take(0, "d\n", t0 + 21s), "c\nd\n");
    EXPECT_EQ(lines.flush_all(), "");
    // Kind 1's earlier window is over by 30 s, so a new one opens: 10 lines go out and 2 are held.
    // flush_all writes them without waiting for 40 s.
    for (int i = 0; i < 12; ++i) lines.take(1, "e\n", t0 + 30s);
    EXPECT_EQ(lines.flush_all(), "e (1 more in the last 10 s)\n");
}

}  // namespace
}  // namespace tarnpoll
