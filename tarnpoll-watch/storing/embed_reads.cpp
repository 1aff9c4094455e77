// The uptimes of the embeds (see embed_reads.h).
#include "storing/embed_reads.h"

#include <algorithm>
#include <string>
#include <vector>

#include "storing/history.h"

namespace tarnpoll::watch {

namespace {

struct cycle_span {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::string outcome;
};

// The game's cycles in [from, to), each with the time it stands for. The
// one before from counts for the time from from to the first in it.
std::vector<cycle_span> cycles_of(database& db, std::int64_t game_id, std::int64_t from,
                                  std::int64_t to) {
    std::vector<cycle_span> out;
    db.query(db.prepare("SELECT time, outcome FROM totals WHERE game_id = $1 AND time < $3 AND "
                        "time >= COALESCE((SELECT MAX(time) FROM totals WHERE game_id = $1 AND "
                        "time <= $2), $2) ORDER BY time"),
             {game_id, from, to}, [&](const row& r) {
                 out.push_back({r.integer(0), 0, std::string(r.bytes(1))});
             });
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i].end = i + 1 < out.size() ? out[i + 1].start : to;
        out[i].start = std::max(out[i].start, from);
    }
    return out;
}

std::optional<double> share(std::int64_t up, std::int64_t known) {
    if (known <= 0) return std::nullopt;
    return static_cast<double>(up) / static_cast<double>(known);
}

}  // namespace

std::optional<double> game_uptime(database& db, std::int64_t game_id, std::int64_t from,
                                  std::int64_t to) {
    std::int64_t up = 0, known = 0;
    for (const cycle_span& c : cycles_of(db, game_id, from, to)) {
        if (c.outcome == "suspect") continue;
        known += c.end - c.start;
        if (c.outcome != "error") up += c.end - c.start;
    }
    return share(up, known);
}

std::optional<double> server_uptime(database& db, std::int64_t game_id, std::int64_t server_id,
                                    std::int64_t from, std::int64_t to) {
    bool more = false;
    std::vector<state_row> states = server_states(db, server_id, from, to, 100000, &more);
    std::int64_t up = 0, known = 0;
    std::size_t s = 0;
    for (const cycle_span& c : cycles_of(db, game_id, from, to)) {
        if (c.outcome != "ok") continue;  // no complete list: unknown for a server
        known += c.end - c.start;
        // The states are oldest first and do not overlap.
        while (s < states.size() && states[s].until && *states[s].until <= c.start) ++s;
        if (s < states.size() && states[s].since <= c.start) up += c.end - c.start;
    }
    return share(up, known);
}

}  // namespace tarnpoll::watch
