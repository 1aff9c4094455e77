// One cycle over the masters: see cycle.h for the rule.
#include "recording/cycle.h"

#include <algorithm>
#include <cmath>

namespace tarnpoll::watch {

double rest_seconds(int failures, double every) {
    if (failures <= 0) return 0;
    double cap = std::max(every, 900.0);
    // 2^(failures - 1) without overflow: the cap is reached long before.
    double rest = every * std::pow(2.0, std::min(failures - 1, 30));
    return std::min(rest, cap);
}

namespace {

std::int64_t to_ms(double seconds) {
    return static_cast<std::int64_t>(std::llround(seconds * 1000));
}

}  // namespace

cycle_result run_cycle(master_source& source, const std::vector<std::string>& masters,
                       std::vector<master_health>& health, const std::vector<std::string>& games,
                       const std::string& filter, double every, const cycle_clock& clock,
                       const std::function<bool()>& stop_now) {
    cycle_result result;
    double wall_start = clock.wall();
    double steady_start = clock.steady();
    result.time = static_cast<std::int64_t>(std::floor(wall_start));
    health.resize(masters.size());

    result.games.resize(games.size());
    std::vector<std::size_t> missing;  // indexes of games not answered yet
    for (std::size_t g = 0; g < games.size(); ++g) {
        result.games[g].game = games[g];
        missing.push_back(g);
    }

    auto ask = [&](int m) {
        std::unique_ptr<master_connection> connection = source.open(masters[m]);
        master_attempt attempt;
        attempt.master = m;
        attempt.ok = true;
        std::vector<std::size_t> still_missing;
        for (std::size_t i = 0; i < missing.size(); ++i) {
            std::size_t g = missing[i];
            if (!attempt.ok || result.interrupted) {
                // Not asked on this connection: the master's failure is
                // why, unless another master answers.
                if (!attempt.ok) {
                    result.games[g].master = m;
                    result.games[g].reply.error = attempt.error;
                }
                still_missing.push_back(g);
                continue;
            }
            if (stop_now()) {
                result.interrupted = true;
                still_missing.push_back(g);
                continue;
            }
            game_result& gr = result.games[g];
            double t0 = clock.steady();
            game_reply reply = connection->query(games[g], filter);
            gr.duration_ms = to_ms(clock.steady() - t0);
            gr.master = m;
            if (reply.interrupted) {
                result.interrupted = true;
                still_missing.push_back(g);
                continue;
            }
            if (!reply.answered) {
                attempt.ok = false;
                attempt.game = games[g];
                attempt.error = reply.error;
                still_missing.push_back(g);
            }
            gr.reply = std::move(reply);
        }
        attempt.ip = connection->ip();
        attempt.port = connection->port();
        missing = std::move(still_missing);
        if (result.interrupted && attempt.ok && !missing.empty()) return;  // not a verdict
        master_health& h = health[m];
        if (attempt.ok) {
            h = master_health{};
        } else {
            ++h.failures;
            h.rest_until = wall_start + rest_seconds(h.failures, every);
        }
        result.attempts.push_back(std::move(attempt));
    };

    bool asked = false;
    for (int m = 0; m < static_cast<int>(masters.size()); ++m) {
        if (missing.empty() || result.interrupted) break;
        if (health[m].rest_until > wall_start) continue;
        asked = true;
        ask(m);
    }
    if (!asked && !missing.empty() && !result.interrupted && !masters.empty()) {
        int first = 0;
        for (int m = 1; m < static_cast<int>(masters.size()); ++m) {
            if (health[m].rest_until < health[first].rest_until) first = m;
        }
        ask(first);
    }
    // A game nobody answered keeps the last error it met, or says why it
    // was not asked.
    for (std::size_t g : missing) {
        game_result& gr = result.games[g];
        if (gr.reply.error.empty()) gr.reply.error = "no master was asked";
        gr.reply.answered = false;
        gr.reply.servers.clear();
    }
    result.duration_ms = to_ms(clock.steady() - steady_start);
    return result;
}

}  // namespace tarnpoll::watch
