// What the endpoints share (see endpoint_common.h).
#include "serving/endpoint_common.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "model/server_state.h"

namespace tarnpoll::watch {

namespace {

// "192.0.2.7:7777" as its address and port.
void split_address(std::string_view text, std::string& ip, std::int64_t& port) {
    std::size_t colon = text.rfind(':');
    std::uint32_t address = 0;
    std::int64_t p = -1;
    if (colon != std::string_view::npos) {
        std::string_view digits = text.substr(colon + 1);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), p);
        // from_chars stops at the first character that is no digit and still reports success:
        // "77x" yields 77. Comparing end catches that, and setting p back to -1 sends it to the
        // throw below.
        if (ec != std::errc() || end != digits.data() + digits.size()) p = -1;
    }
    if (colon == std::string_view::npos || !parse_ip(text.substr(0, colon), address) || p < 0 ||
        p > 65535) {
        throw api_error{
            400, "'" + std::string(text) + "' is not a server's address and port (192.0.2.7:7777)"};
    }
    // The address is written back from its parsed number, so need_server looks it up in ip_text's
    // form, not in the caller's spelling.
    ip = ip_text(address);
    port = p;
}

}  // namespace

api_response json_response(std::string body, int status) {
    return {status, "application/json", std::move(body)};
}

api_response error_response(int status, std::string_view message) {
    json_out j;
    j.open_object().key("error").text(message).close_object();
    return json_response(j.take(), status);
}

request_params::request_params(const api_request& r,
                               std::initializer_list<std::string_view> known) {
    for (const auto& [name, value] : r.params) {
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            std::string list;
            for (std::string_view k : known) list += (list.empty() ? "" : ", ") + std::string(k);
            throw api_error{400, "unknown parameter '" + name + "'" +
                                     (list.empty() ? " (this endpoint takes none)"
                                                   : " (this endpoint takes " + list + ")")};
        }
        // emplace leaves an existing entry alone and returns false in second, which is how a
        // repeated name is noticed.
        if (!values_.emplace(name, value).second)
            throw api_error{400, "parameter '" + name + "' given more than once"};
    }
}

// Null means the parameter was not given, which differs from one given with an empty value. The
// pointer leads into values_, so it must not outlive this object.
const std::string* request_params::get(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? nullptr : &it->second;
}

std::int64_t request_params::integer(const std::string& name, std::int64_t low, std::int64_t high,
                                     std::int64_t fallback) const {
    const std::string* v = get(name);
    // The fallback is returned as it is, without a check against low and high.
    if (v == nullptr) return fallback;
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    // An empty value or one too large for 64 bits sets ec, and "5x" stops short of the end. With a
    // range of 1 to 1000, "0" and "1001" parse but fail the bounds.
    if (ec != std::errc() || end != v->data() + v->size() || n < low || n > high) {
        throw api_error{400, name + " must be a whole number from " + std::to_string(low) + " to " +
                                 std::to_string(high) + ", not '" + *v + "'"};
    }
    return n;
}

std::string request_params::choice(const std::string& name,
                                   std::initializer_list<std::string_view> allowed,
                                   std::string_view fallback) const {
    const std::string* v = get(name);
    if (v == nullptr) return std::string(fallback);
    // The match is exact, so "DESC" is refused where "desc" is allowed.
    if (std::find(allowed.begin(), allowed.end(), *v) != allowed.end()) return *v;
    std::string list;
    for (std::string_view a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
    throw api_error{400, name + " must be one of " + list + ", not '" + *v + "'"};
}

game_row need_game(database& db, std::string_view name) {
    std::optional<game_row> g = find_game(db, name);
    if (!g) throw api_error{404, "no game " + std::string(name) + " in this database"};
    return *g;
}

server_row need_server(database& db, const game_row& g, std::string_view address) {
    std::string ip;
    std::int64_t port = 0;
    // Runs before the lookup, so a malformed address is a 400 and only a well-formed one can end
    // in the 404.
    split_address(address, ip, port);
    std::optional<server_row> s = find_server(db, g.id, ip, port);
    if (!s) throw api_error{404, "no server " + std::string(address) + " of " + g.name};
    return *s;
}

std::int64_t cycle_interval(database& db, std::int64_t fallback) {
    std::vector<std::int64_t> times = newest_cycle_times(db, 11);
    std::vector<std::int64_t> gaps;
    // The subtraction relies on the times being newest first. Writing i + 1 < size() keeps an
    // empty list from wrapping around, as size() - 1 would.
    for (std::size_t i = 0; i + 1 < times.size(); ++i) gaps.push_back(times[i] - times[i + 1]);
    if (gaps.empty()) return fallback;
    std::sort(gaps.begin(), gaps.end());
    // Gaps of 60, 60, 60 and 3600 seconds give index 2, which is 60; an even count takes the upper
    // of the two middle gaps. The clamp keeps the result between a second and a day.
    return std::clamp<std::int64_t>(gaps[gaps.size() / 2], 1, 86400);
}

void write_server_identity(json_out& j, const game_row& g, const server_row& s) {
    j.key("game").text(g.name);
    j.key("ip").text(s.ip);
    j.key("port").number(s.port);
    j.key("address").text(s.ip + ":" + std::to_string(s.port));
    j.key("first_seen").number(s.first_seen);
    j.key("last_seen").number(s.last_seen);
    j.key("missed").number(s.missed);
    j.key("gone").boolean(s.gone);
    // True only while last_seen is unset and the server is not marked gone; either one alone makes
    // it false.
    j.key("listed").boolean(!s.last_seen && !s.gone);
}

}  // namespace tarnpoll::watch
