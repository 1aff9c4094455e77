// The JSON API and the metrics (see api.h): the route of a path to its
// endpoint (endpoints.h), each request in one read transaction.
#include "serving/api.h"

#include <string_view>
#include <vector>

#include "serving/endpoint_common.h"
#include "serving/endpoints.h"

namespace tarnpoll::watch {

namespace {

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

api_response route(database& db, const api_request& r) {
    if (r.path == "/metrics") return metrics_endpoint(db, r);
    if (r.path.starts_with("/embed/")) return embed_endpoint(db, r);
    std::vector<std::string_view> p = split_path(r.path);
    // p[0] "api", p[1] "v1"
    if (p.size() < 3 || p[0] != "api" || p[1] != "v1")
        throw api_error{404, "no such endpoint: " + r.path + " (the API is under /api/v1/)"};
    if (p.size() == 3 && p[2] == "games") return games_endpoint(db, r);
    if (p.size() == 3 && p[2] == "masters") return masters_endpoint(db, r);
    if (p.size() == 4 && p[2] == "games" && !p[3].empty())
        return game_endpoint(db, r, need_game(db, p[3]));
    if (p.size() >= 5 && p[2] == "games" && !p[3].empty()) {
        if (p.size() == 5 && p[4] == "servers") return servers_endpoint(db, r, need_game(db, p[3]));
        if (p.size() == 5 && p[4] == "history") return history_endpoint(db, r, need_game(db, p[3]));
        if (p.size() == 6 && p[4] == "servers")
            return server_endpoint(db, r, need_game(db, p[3]), p[5]);
        if (p.size() == 7 && p[4] == "servers" && p[6] == "history")
            return server_history_endpoint(db, r, need_game(db, p[3]), p[5]);
    }
    throw api_error{404, "no such endpoint: " + r.path};
}

}  // namespace

bool is_api_path(std::string_view path) {
    return path == "/metrics" || path == "/api" || path.starts_with("/api/") ||
           path.starts_with("/embed/");
}

api_response answer_api(database& db, const api_request& request) {
    db.begin_read();
    try {
        api_response response = route(db, request);
        db.commit();
        return response;
    } catch (const api_error& e) {
        db.rollback();
        return error_response(e.status, e.message);
    } catch (...) {
        db.rollback();
        throw;
    }
}

}  // namespace tarnpoll::watch
