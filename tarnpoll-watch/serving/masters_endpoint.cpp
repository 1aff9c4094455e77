// The masters and their outages: /api/v1/masters (see api.h).
#include <algorithm>

#include "serving/endpoint_common.h"
#include "serving/endpoints.h"

namespace tarnpoll::watch {

api_response masters_endpoint(database& db, const api_request& r) {
    request_params params(r, {"outages"});
    const auto outages = static_cast<std::size_t>(params.integer("outages", 0, 1000, 10));
    json_out j;
    j.open_object().key("masters").open_array();
    for (const master_row& m : list_masters(db, std::max<std::size_t>(outages, 1))) {
        bool down = !m.outages.empty() && !m.outages.front().ended;
        j.open_object();
        j.key("address").text(m.address);
        j.key("first_used").number(m.first_used);
        j.key("last_ok").number(m.last_ok);
        j.key("last_failed").number(m.last_failed);
        j.key("last_error").text_or_null(m.last_error);
        j.key("up").boolean(!down);
        j.key("down_since");
        if (down) {
            j.number(m.outages.front().started);
        } else {
            j.null();
        }
        j.key("outages").open_array();
        for (std::size_t i = 0; i < m.outages.size() && i < outages; ++i) {
            const outage_row& o = m.outages[i];
            j.open_object();
            j.key("started").number(o.started);
            j.key("ended").number(o.ended);
            j.key("failures").number(o.failures);
            j.key("game").text(o.game);
            j.key("error").text(o.error);
            j.key("last_error").text(o.last_error);
            j.close_object();
        }
        j.close_array().close_object();
    }
    j.close_array().close_object();
    return json_response(j.take());
}

}  // namespace tarnpoll::watch
