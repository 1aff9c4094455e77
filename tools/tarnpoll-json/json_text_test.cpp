// JSON strings from server texts: what passes, what is escaped, and how the
// Latin-1 range becomes UTF-8.
#include "json_text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarnpoll::json
