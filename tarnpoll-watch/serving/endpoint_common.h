// What the endpoints of the API share (endpoints.h): the error that ends a
// request with a 400 or 404, its parameters checked against the names an
// endpoint takes, the game and the server a path names, and the answer's
// JSON form.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "serving/api.h"
#include "serving/json_out.h"
#include "storing/history.h"

namespace tarnpoll::watch {

constexpr std::int64_t hour = 3600;
constexpr std::int64_t day = 86400;

// A request that cannot be answered as asked: its status and message.
struct api_error {
    int status;
    std::string message;
};

api_response json_response(std::string body, int status = 200);
api_response error_response(int status, std::string_view message);

// The parameters of one request, checked against the names the endpoint
// takes: an unknown name or one given twice is an error, so that a typo in
// a script is seen rather than ignored.
class request_params {
  public:
    request_params(const api_request& r, std::initializer_list<std::string_view> known);
    const std::string* get(const std::string& name) const;
    // The value of name, a whole number from low to high, or fallback
    // when it is not given.
    std::int64_t integer(const std::string& name, std::int64_t low, std::int64_t high,
                         std::int64_t fallback) const;
    // The value of name, one of allowed, or fallback when it is not given.
    std::string choice(const std::string& name, std::initializer_list<std::string_view> allowed,
                       std::string_view fallback) const;

  private:
    std::map<std::string, std::string> values_;
};

// The game of that name, or a 404.
game_row need_game(database& db, std::string_view name);
// The server of a game at address ("192.0.2.7:7777"): a 400 for what is
// not an address and port, a 404 for a server the game never had.
server_row need_server(database& db, const game_row& g, std::string_view address);

// Seconds from one cycle to the next: the median gap of the newest
// cycles (neither a restart's long gap nor the short one after an overlong
// cycle moves it), or fallback with fewer than two.
std::int64_t cycle_interval(database& db, std::int64_t fallback);

// The members that name a server and say whether it is listed now.
void write_server_identity(json_out& j, const game_row& g, const server_row& s);

}  // namespace tarnpoll::watch
