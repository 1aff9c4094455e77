// The JSON writer: server texts (what passes, what is escaped, how the
// Latin-1 range becomes UTF-8), our own UTF-8 texts, numbers, and the
// commas and colons of nested values written as they go.
#include "tool/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace tarnpoll::json {
namespace {

using namespace std::string_literals;

std::string quoted(const std::string& bytes) {
    std::string out;
    append_string(out, bytes);
    return out;
}

TEST(JsonText, EscapesQuotesBackslashesAndControlCharacters) {
    struct example {
        std::string bytes;
        std::string json;
    };
    const example examples[] = {
        {"", R"("")"},
        {"=ABC= Rusty Bunker", R"("=ABC= Rusty Bunker")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"a\\b", R"("a\\b")"},
        {"\x00"s, R"("\u0000")"},
        {"\t\n\r", R"("\u0009\u000a\u000d")"},
        {"\x1b[1m", R"("\u001b[1m")"},
        {"\x1f \x7f", R"("\u001f \u007f")"},
        // C1 controls: escaped, the same characters once decoded.
        {"\x80\x9f", R"("\u0080\u009f")"},
        {"/^~", R"("/^~")"},
    };
    for (const example& e : examples) EXPECT_EQ(quoted(e.bytes), e.json) << e.json;
}

TEST(JsonText, WritesLatin1LettersAsUtf8) {
    EXPECT_EQ(quoted("\xa0"), "\"\xc2\xa0\"");
    EXPECT_EQ(quoted("\xbf"), "\"\xc2\xbf\"");
    EXPECT_EQ(quoted("\xc0"), "\"\xc3\x80\"");
    EXPECT_EQ(quoted("\xe9lite Fran\xe7\x61ise"), "\"\xc3\xa9lite Fran\xc3\xa7\x61ise\"");
    EXPECT_EQ(quoted("\xff"), "\"\xc3\xbf\"");
}

TEST(JsonText, AppendsToWhatIsThere) {
    std::string out = "{\"a\":";
    append_string(out, "b");
    EXPECT_EQ(out, R"({"a":"b")");
}

TEST(JsonText, OwnTextsPassValidUtf8AndReplaceEveryOtherByte) {
    struct example {
        std::string text;
        std::string json;
    };
    const example examples[] = {
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae\""},
        {"q\"\\\n\x7f", R"("q\"\\\u000a\u007f")"},
        // Stray continuation, overlong forms, a surrogate, past U+10FFFF,
        // bytes that start no sequence, a sequence cut short.
        {"\x80", R"("\ufffd")"},
        {"\xc0\xaf", R"("\ufffd\ufffd")"},
        {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
        {"\xf5\x80\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
        {"\xf8\x80\x80", R"("\ufffd\ufffd\ufffd")"},
        {"\xff", R"("\ufffd")"},
        {"a\xe2\x82", R"("a\ufffd\ufffd")"},
    };
    for (const example& e : examples) {
        std::string out;
        append_utf8_string(out, e.text);
        EXPECT_EQ(out, e.json) << e.json;
    }
}

TEST(JsonWriter, PutsCommasAndColonsInNestedValues) {
    std::string out;
    writer w(out);
    w.begin_object()
        .key("servers")
        .begin_array()
        .begin_object()
        .key("ip")
        .bytes("192.0.2.1")
        .key("port")
        .number(7777)
        .end_object()
        .begin_object()
        .end_object()
        .begin_array()
        .end_array()
        .end_array()
        .key("count")
        .number(-2)
        .key("ok")
        .boolean(true)
        .key("none")
        .null()
        .key("share")
        .decimal(12.5)
        .key("given")
        .raw("007")
        .key("game")
        .text("caf\xc3\xa9")
        .end_object();
    EXPECT_EQ(out, R"({"servers":[{"ip":"192.0.2.1","port":7777},{},[]],"count":-2,"ok":true,)"
                   R"("none":null,"share":12.5,"given":007,"game":")"
                   "caf\xc3\xa9\"}");
}

TEST(JsonWriter, KeysFromTheWireAreEscapedAsBytes) {
    std::string out;
    writer(out).begin_object().key("k\"\x01\xe9").bytes("v").end_object();
    EXPECT_EQ(out, "{\"k\\\"\\u0001\xc3\xa9\":\"v\"}");
}

TEST(JsonWriter, NumbersAndDecimals) {
    std::string out;
    writer w(out);
    w.begin_array()
        .number(0)
        .number(std::numeric_limits<std::int64_t>::min())
        .number(std::numeric_limits<std::int64_t>::max())
        .end_array();
    EXPECT_EQ(out, "[0,-9223372036854775808,9223372036854775807]");
    EXPECT_EQ(decimal_text(12), "12");
    EXPECT_EQ(decimal_text(12.333), "12.33");
    EXPECT_EQ(decimal_text(0.1), "0.1");
    EXPECT_EQ(decimal_text(-0.001), "0");
    EXPECT_EQ(decimal_text(-2.5), "-2.5");
}

// The caller may hand on what is written between any two calls: the pieces
// make the same document as one buffer would.
TEST(JsonWriter, WritesAsItGoes) {
    std::string whole;
    std::string piece;
    std::string pieces;
    writer a(whole);
    writer b(piece);
    a.begin_array();
    b.begin_array();
    for (int i = 0; i < 1000; ++i) {
        a.begin_object().key("n").number(i).end_object();
        b.begin_object().key("n").number(i).end_object();
        pieces += piece;
        piece.clear();
    }
    a.end_array();
    b.end_array();
    pieces += piece;
    EXPECT_EQ(pieces, whole);
    EXPECT_EQ(whole.substr(0, 19), R"([{"n":0},{"n":1},{")");
}

}  // namespace
}  // namespace tarnpoll::json
