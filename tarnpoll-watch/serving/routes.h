// Every path that `serve` answers, in one table: the pages, their files,
// the JSON API, the live events and the metrics. A pattern's "{name}" is
// one segment of the path, percent-decoded after the path is split, so
// that a game named "a/b?c" (a%2Fb%3Fc) is one segment. The metrics count
// requests by a route's pattern; later endpoints get their line here and
// their code in a file of their family (endpoints.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "serving/api.h"

namespace tarnpoll::watch {

enum class route_kind { page, asset, api, events };

using route_args = std::vector<std::string>;  // the "{...}" segments, decoded
using api_endpoint = api_response (*)(database& db, const api_request& r, const route_args& a);

struct route {
    std::string_view pattern;  // "/api/v1/games/{game}/history"
    route_kind kind;
    api_endpoint endpoint;  // for route_kind::api
};

const std::vector<route>& routes();

struct route_match {
    const route* r = nullptr;
    route_args args;
};

// The route of a path as sent (still percent-encoded, without its query);
// none when no pattern fits or a segment is not valid percent-encoding.
std::optional<route_match> match_route(std::string_view raw_path);

// A request target split: its path as sent and its query's parameters,
// decoded ('+' a space), in their order. False with the reason when a
// value holds a raw '=' (ambiguous: where does it end?) or a bad escape.
bool split_target(std::string_view target, std::string& raw_path,
                  std::vector<std::pair<std::string, std::string>>& params, std::string& error);

// Percent-decoding of one part; false for a bad escape.
bool percent_decode(std::string_view text, bool plus_is_space, std::string& out);

}  // namespace tarnpoll::watch
