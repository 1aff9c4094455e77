// Temporary names: within the folder's longest name for every name that
// fits there, apart for names that begin alike, and recognised again (and
// only they) by the run that cleans up after a killed one.
#include "tool_platform/temporary_name.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnpoll {
namespace {

std::string filled(std::string name, const char* random = "a1B2c3") {
    return name.replace(name.size() - temporary_random_part.size(), temporary_random_part.size(),
                        random);
}

TEST(TemporaryName, FitsTheFolderForEveryNameThatDoes) {
    for (std::size_t name_max : {255u, 143u, 40u}) {
        for (std::size_t length = 1; length <= name_max; ++length) {
            std::string base(length, 'n');
            SCOPED_TRACE(std::to_string(name_max) + ", a name of " + std::to_string(length));
            std::string name = temporary_name(base, 4294967295ul, name_max);
            ASSERT_FALSE(name.empty());
            EXPECT_LE(name.size(), name_max);
            EXPECT_TRUE(name.ends_with(temporary_random_part));
            EXPECT_TRUE(is_temporary_of(filled(name), base, name_max));
            if (length + 19 <= name_max) {
                EXPECT_EQ(name, "." + base + ".4294967295.XXXXXX");
            }
        }
    }
    // No room at all: the caller writes the file in place instead.
    EXPECT_EQ(temporary_name("n", 1, 19), "");
    EXPECT_FALSE(is_temporary_of(".n.1.a1B2c3", "n", 19));
}

TEST(TemporaryName, LongNamesThatBeginAlikeStayApart) {
    std::string a = std::string(250, 'x') + "a.kvt";
    std::string b = std::string(250, 'x') + "b.kvt";
    std::string for_a = filled(temporary_name(a, 7, 255));
    std::string for_b = filled(temporary_name(b, 7, 255));
    EXPECT_NE(for_a, for_b);
    EXPECT_TRUE(is_temporary_of(for_a, a, 255));
    EXPECT_FALSE(is_temporary_of(for_a, b, 255));
    EXPECT_FALSE(is_temporary_of(for_b, a, 255));

    // A cut never splits a UTF-8 sequence.
    std::string accented;
    while (accented.size() < 250) accented += "\xc3\xa9";
    std::string name = temporary_name(accented, 7, 255);
    std::size_t tilde = name.find('~');
    ASSERT_NE(tilde, std::string::npos);
    EXPECT_EQ((tilde - 1) % 2, 0u) << "whole characters before the hash";
}

TEST(TemporaryName, OnlyTemporariesOfTheSameNameAreRecognised) {
    struct entry_case {
        const char* entry;
        bool is_one;
    };
    const entry_case cases[] = {
        {".g.kvt.123.a1B2c3", true},
        {".g.kvt.1.zzzzzz", true},
        {"g.kvt", false},               // the file itself
        {".g.kvt.123.a1B2c", false},    // five random letters
        {".g.kvt.123.a1B2c3d", false},  // seven
        {".g.kvt.123.a1-2c3", false},   // not mkstemp's letters
        {".g.kvt..a1B2c3", false},      // no process id
        {".g.kvt.12345678901.a1B2c3", false},
        {".g.kvt.x.123.a1B2c3", false},  // a temporary of g.kvt.x
        {".G.KVT.123.a1B2c3", false},    // another name
        {"..g.kvt.123.a1B2c3", false},   // a temporary of .g.kvt
    };
    for (const entry_case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(is_temporary_of(c.entry, "g.kvt", 255), c.is_one);
    }
    EXPECT_TRUE(is_temporary_of(".g.kvt.x.123.a1B2c3", "g.kvt.x", 255));
}

}  // namespace
}  // namespace tarnpoll
