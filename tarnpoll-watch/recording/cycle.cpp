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

// A cycle while it runs: what it was given, and the games no master has
// answered yet (indexes into games).
struct cycle_run {
    master_source& source;
    const std::vector<std::string>& masters;
    std::vector<master_health>& health;
    const std::vector<std::string>& games;
    const std::string& filter;
    double every;
    const cycle_clock& clock;
    const std::function<bool()>& stop_now;
    double wall_start;
    cycle_result result;
    std::vector<std::size_t> missing;
};

// Asks master m for the games still missing, over one connection, and
// notes how it went.
void ask(cycle_run& c, int m, bool probe) {
    c.health[m].last_asked = c.wall_start;
    std::unique_ptr<master_connection> connection = c.source.open(c.masters[m], probe);
    master_attempt attempt;
    attempt.master = m;
    attempt.ok = true;
    std::vector<std::size_t> still_missing;
    for (std::size_t i = 0; i < c.missing.size(); ++i) {
        std::size_t g = c.missing[i];
        if (!attempt.ok || c.result.interrupted) {
            // Not asked on this connection: the master's failure is
            // why, unless another master answers.
            if (!attempt.ok) {
                c.result.games[g].master = m;
                c.result.games[g].reply.error = attempt.error;
            }
            still_missing.push_back(g);
            continue;
        }
        if (c.stop_now()) {
            c.result.interrupted = true;
            still_missing.push_back(g);
            continue;
        }
        game_result& gr = c.result.games[g];
        double t0 = c.clock.steady();
        game_reply reply = connection->query(c.games[g], c.filter);
        gr.duration_ms = to_ms(c.clock.steady() - t0);
        gr.master = m;
        if (reply.interrupted) {
            c.result.interrupted = true;
            still_missing.push_back(g);
            continue;
        }
        if (!reply.answered) {
            attempt.ok = false;
            attempt.game = c.games[g];
            attempt.error = reply.error;
            still_missing.push_back(g);
        }
        gr.reply = std::move(reply);
    }
    attempt.ip = connection->ip();
    attempt.port = connection->port();
    c.missing = std::move(still_missing);
    if (c.result.interrupted && attempt.ok && !c.missing.empty()) return;  // not a verdict
    master_health& h = c.health[m];
    if (attempt.ok) {
        h = master_health{};
    } else {
        ++h.failures;
        h.rest_until = c.wall_start + rest_seconds(h.failures, c.every);
    }
    c.result.attempts.push_back(std::move(attempt));
}

}  // namespace

cycle_result run_cycle(master_source& source, const std::vector<std::string>& masters,
                       std::vector<master_health>& health, const std::vector<std::string>& games,
                       const std::string& filter, double every, const cycle_clock& clock,
                       const std::function<bool()>& stop_now) {
    cycle_run c{source, masters,  health,       games, filter, every,
                clock,  stop_now, clock.wall(), {},    {}};
    cycle_result& result = c.result;
    std::vector<std::size_t>& missing = c.missing;
    double steady_start = clock.steady();
    result.time = static_cast<std::int64_t>(std::floor(c.wall_start));
    health.resize(masters.size());

    result.games.resize(games.size());
    for (std::size_t g = 0; g < games.size(); ++g) {
        result.games[g].game = games[g];
        missing.push_back(g);
    }

    bool asked = false;
    for (int m = 0; m < static_cast<int>(masters.size()); ++m) {
        if (missing.empty() || result.interrupted) break;
        const bool resting = health[m].rest_until > c.wall_start;
        const bool probe = resting && c.wall_start >= health[m].last_asked + probe_every;
        if (resting && !probe) continue;
        asked = true;
        ask(c, m, probe);
    }
    if (!asked && !missing.empty() && !result.interrupted && !masters.empty()) {
        int first = 0;
        for (int m = 1; m < static_cast<int>(masters.size()); ++m) {
            if (health[m].rest_until < health[first].rest_until) first = m;
        }
        ask(c, first, false);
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
    return std::move(c.result);
}

}  // namespace tarnpoll::watch
