// The JSON API and the metrics (see api.h): a path's route from the one
// table (routes.h), each request in one read transaction.
#include "serving/api.h"

#include "serving/endpoint_common.h"
#include "serving/routes.h"

namespace tarnpoll::watch {

bool is_api_path(std::string_view path) {
    return path == "/metrics" || path == "/api" || path.starts_with("/api/") ||
           path.starts_with("/embed/");
}

api_response answer_api(database& db, const api_request& request) {
    std::optional<route_match> m = match_route(request.path);
    if (!m || m->r->kind != route_kind::api) {
        return error_response(
            404, "no such endpoint: " + request.path +
                     (request.path.starts_with("/api/v1/") ? "" : " (the API is under /api/v1/)"));
    }
    db.begin_read();
    try {
        api_response response = m->r->endpoint(db, request, m->args);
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
