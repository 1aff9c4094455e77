// The table of routes and the reading of a target: segments decoded one by
// one (a game named "a/b?c#d%" is one segment), a query's values decoded,
// and the targets that cannot be read.
#include <gtest/gtest.h>

#include "serving/routes.h"

namespace tarnpoll::watch {
namespace {

TEST(routes, a_path_finds_its_pattern_and_decoded_segments) {
    struct {
        const char* path;
        const char* pattern;  // nullptr: no route
        route_args args;
    } cases[] = {
        {"/", "/", {}},
        {"/game/UT2004", "/game/{game}", {"UT2004"}},
        {"/game/a%2Fb%3Fc%23d%25e", "/game/{game}", {"a/b?c#d%e"}},
        {"/game/UT2004/server/192.0.2.1%3A7777",
         "/game/{game}/server/{address}",
         {"UT2004", "192.0.2.1:7777"}},
        {"/api/v1/games/a%2Fb/servers/192.0.2.1:7777/history",
         "/api/v1/games/{game}/servers/{address}/history",
         {"a/b", "192.0.2.1:7777"}},
        {"/api/v1/games/UT2004/history", "/api/v1/games/{game}/history", {"UT2004"}},
        {"/api/v1/events", "/api/v1/events", {}},
        {"/assets/app.js", "/assets/{file}", {"app.js"}},
        {"/metrics", "/metrics", {}},
        // A decoded slash is no separator: these are not one game's servers.
        {"/api/v1/games/a/b", nullptr, {}},
        {"/game/", nullptr, {}},
        {"/game//server/x", nullptr, {}},
        {"/game/%zz", nullptr, {}},
        {"/game/%4", nullptr, {}},
        {"/api/v1/games/", nullptr, {}},
        {"", nullptr, {}},
    };
    for (const auto& c : cases) {
        std::optional<route_match> m = match_route(c.path);
        if (c.pattern == nullptr) {
            EXPECT_FALSE(m) << c.path << " found " << m->r->pattern;
            continue;
        }
        ASSERT_TRUE(m) << c.path;
        EXPECT_EQ(m->r->pattern, c.pattern) << c.path;
        EXPECT_EQ(m->args, c.args) << c.path;
    }
}

TEST(routes, a_target_splits_into_its_path_and_decoded_parameters) {
    std::string path, error;
    std::vector<std::pair<std::string, std::string>> params;
    ASSERT_TRUE(split_target("/api/v1/games/a%2Fb/servers?filter=map%3DDM-R%C3%A9&q=a+b&&flag",
                             path, params, error));
    EXPECT_EQ(path, "/api/v1/games/a%2Fb/servers");
    ASSERT_EQ(params.size(), 3u);
    EXPECT_EQ(params[0], (std::pair<std::string, std::string>{"filter", "map=DM-R\xC3\xA9"}));
    EXPECT_EQ(params[1], (std::pair<std::string, std::string>{"q", "a b"}));
    EXPECT_EQ(params[2], (std::pair<std::string, std::string>{"flag", ""}));

    EXPECT_FALSE(split_target("/x?filter=map=DM-Rankin", path, params, error));
    EXPECT_NE(error.find("%3D"), std::string::npos) << error;
    EXPECT_FALSE(split_target("/x?q=%G1", path, params, error));
    EXPECT_FALSE(split_target("/x?q=%4", path, params, error));
}

}  // namespace
}  // namespace tarnpoll::watch
