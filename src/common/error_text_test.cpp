// The socket error table against the documented one.
#include "common/error_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>

#include "support/documented_texts.h"

namespace tarnpoll {
namespace {

// Every code from well below the first row to well past the last gives the
// documented text, or nothing when it has no row: the lookup finds each row
// and only those (which also holds the table to code order, as its search by
// halves needs).
TEST(SocketErrorMessage, EveryCodeAgainstTheDocumentedTable) {
    std::map<int, std::string> documented;
    for (const auto& row : testing::documented_rows("socket_errors")) {
        ASSERT_EQ(row.size(), 3u);
        ASSERT_TRUE(documented.emplace(std::stoi(row[0]), row[2]).second) << row[0];
    }
    ASSERT_EQ(documented.size(), 50u);
    for (int code = 9000; code <= 12000; ++code) {
        SCOPED_TRACE(code);
        auto found = documented.find(code);
        EXPECT_EQ(socket_error_message(code), found == documented.end() ? "" : found->second);
    }
    for (int code : {0, 1, -1, 10061 + 65536, -10061, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(socket_error_message(code).empty());
    }
}

}  // namespace
}  // namespace tarnpoll
