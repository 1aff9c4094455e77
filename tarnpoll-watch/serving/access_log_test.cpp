// The access log's lines: a hostile target writes no line of its own, in
// either format, and the JSON form is JSON.
#include <gtest/gtest.h>

#include "serving/access_log.h"
#include "serving/gzip.h"

namespace tarnpoll::watch {
namespace {

http_request hostile() {
    http_request r;
    r.method = "GET";
    r.version = "HTTP/1.1";
    r.target = "/x\"\n127.0.0.1 - - [forged] \"GET / HTTP/1.1\" 200 1\\\xff";
    r.remote = "192.0.2.7";
    r.received = 1798880940;
    r.headers = {{"Host", "localhost:8080"}, {"User-Agent", "a\"b\nc"}};
    return r;
}

TEST(access_log, a_line_is_one_line_whatever_the_request_holds) {
    std::string common = access_log::line(hostile(), 404, 12, 1.5, false);
    EXPECT_EQ(common,
              "192.0.2.7 - - [02/Jan/2027:09:09:00 +0000] \"GET /x\\x22\\x0a127.0.0.1 - - "
              "[forged] \\x22GET / HTTP/1.1\\x22 200 1\\x5c\\xff HTTP/1.1\" 404 12\n");
    std::string json = access_log::line(hostile(), 200, -1, 1.234, true);
    EXPECT_EQ(json.find('\n'), json.size() - 1) << json;
    EXPECT_NE(json.find("\"target\":\"/x\\\"\\u000a127.0.0.1"), std::string::npos) << json;
    EXPECT_NE(json.find("\"bytes\":null"), std::string::npos) << json;
    EXPECT_NE(json.find("\"user_agent\":\"a\\\"b\\u000ac\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"time\":\"2027-01-02T09:09:00Z\""), std::string::npos) << json;
}

TEST(gzip, accept_encoding_as_clients_write_it) {
    struct {
        const char* field;
        bool gzip;
    } cases[] = {
        {"gzip", true},
        {"gzip, deflate, br", true},
        {"br;q=1.0, gzip;q=0.5", true},
        {"GZIP", true},
        {"*", true},
        {"x-gzip", true},
        {"", false},
        {"identity", false},
        {"br", false},
        {"gzip;q=0", false},
        {"gzip;q=0.0, *", false},
        {"*;q=0", false},
        {"deflate, gzip ; q=0.001", true},
    };
    for (const auto& c : cases) EXPECT_EQ(takes_gzip(c.field), c.gzip) << c.field;
}

}  // namespace
}  // namespace tarnpoll::watch
