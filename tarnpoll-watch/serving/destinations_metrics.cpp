// The destinations of the events in /metrics (see api.h): for each, how
// far behind it is, what it delivered, dropped past its backlog, gave up,
// and whether it delivers, read from its cursor (storing/outbox.h).
#include "serving/endpoints.h"
#include "storing/outbox.h"

namespace tarnpoll::watch {

namespace {

constexpr int outbox_schema = 2;  // the migration that made the outbox

std::string label(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

void destination_metrics(std::string& out, database& db) {
    if (stored_schema_version(db) < outbox_schema) return;
    std::vector<cursor_row> cursors;
    for (cursor_row& c : list_cursors(db)) {
        if (c.active) cursors.push_back(std::move(c));
    }
    if (cursors.empty()) return;
    const std::int64_t newest = outbox_newest_id(db);
    auto series = [&](const char* name, const char* type, const char* help, auto value) {
        out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
        for (const cursor_row& c : cursors) {
            out += std::string(name) + "{destination=" + label(c.destination) +
                   ",kind=" + label(c.kind) + "} " + std::to_string(value(c)) + "\n";
        }
    };
    series("tarnpoll_watch_destination_pending_events", "gauge",
           "Events of the outbox a destination has not taken yet.",
           [&](const cursor_row& c) { return std::max<std::int64_t>(0, newest - c.delivered_id); });
    series("tarnpoll_watch_destination_delivered_events_total", "counter",
           "Events a destination delivered.", [](const cursor_row& c) { return c.delivered; });
    series("tarnpoll_watch_destination_dropped_events_total", "counter",
           "Events dropped past a destination's backlog.",
           [](const cursor_row& c) { return c.dropped; });
    series("tarnpoll_watch_destination_failed_events_total", "counter",
           "Events a destination gave up after its retries, or whose command failed.",
           [](const cursor_row& c) { return c.failed; });
    series("tarnpoll_watch_destination_skipped_events_total", "counter",
           "Events a destination's choice left out.",
           [](const cursor_row& c) { return c.skipped; });
    series("tarnpoll_watch_destination_command_timeouts_total", "counter",
           "Runs of the event command ended at their time limit.",
           [](const cursor_row& c) { return c.timeouts; });
    series("tarnpoll_watch_destination_up", "gauge",
           "1 while a destination delivers, 0 while it fails or is disabled.",
           [](const cursor_row& c) { return std::int64_t{c.state == "ok" ? 1 : 0}; });
}

}  // namespace tarnpoll::watch
