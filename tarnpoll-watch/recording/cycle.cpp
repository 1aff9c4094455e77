// One cycle over the masters: see cycle.h for the rules.
#include "recording/cycle.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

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

// A cycle while it runs: what it was given, the games no master has
// answered yet (indexes into games) and, for the merged games, each
// master's reply.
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
    std::vector<std::size_t> merged_games;
    std::vector<std::vector<game_reply>> merged_replies;  // [game][master]
};

// What a master's connection is asked: the games still missing, then the
// merged ones.
std::vector<std::size_t> games_to_ask(const cycle_run& c) {
    std::vector<std::size_t> order = c.missing;
    order.insert(order.end(), c.merged_games.begin(), c.merged_games.end());
    return order;
}

bool is_merged(const cycle_run& c, std::size_t g) { return !c.merged_replies[g].empty(); }

// Asks master m for the games still missing and the merged ones, over one
// connection, and notes how it went.
void ask(cycle_run& c, int m, bool probe) {
    c.health[m].last_asked = c.wall_start;
    std::unique_ptr<master_connection> connection = c.source.open(c.masters[m], probe);
    master_attempt attempt;
    attempt.master = m;
    attempt.ok = true;
    std::vector<std::size_t> still_missing;
    for (std::size_t g : games_to_ask(c)) {
        const bool merged = is_merged(c, g);
        game_result& gr = c.result.games[g];
        master_list* part = merged ? &gr.by_master[m] : nullptr;
        if (!attempt.ok || c.result.interrupted) {
            // Not asked on this connection: the master's failure is
            // why, unless another master answers.
            if (!attempt.ok) {
                if (part != nullptr) {
                    part->asked = true;
                    part->error = attempt.error;
                } else {
                    gr.master = m;
                    gr.reply.error = attempt.error;
                }
            }
            if (part == nullptr) still_missing.push_back(g);
            continue;
        }
        if (c.stop_now()) {
            c.result.interrupted = true;
            if (part == nullptr) still_missing.push_back(g);
            continue;
        }
        double t0 = c.clock.steady();
        game_reply reply = connection->query(c.games[g], c.filter);
        const std::int64_t took = to_ms(c.clock.steady() - t0);
        if (reply.interrupted) {
            c.result.interrupted = true;
            if (part == nullptr) still_missing.push_back(g);
            continue;
        }
        if (!reply.answered) {
            attempt.ok = false;
            attempt.game = c.games[g];
            attempt.error = reply.error;
        }
        if (part != nullptr) {
            part->asked = true;
            part->answered = reply.answered;
            part->end = reply.end;
            part->servers = static_cast<std::int64_t>(reply.servers.size());
            part->duration_ms = took;
            part->error = reply.error;
            gr.duration_ms += took;
            c.merged_replies[g][m] = std::move(reply);
            continue;
        }
        gr.duration_ms = took;
        gr.master = m;
        if (!reply.answered) still_missing.push_back(g);
        gr.reply = std::move(reply);
    }
    attempt.ip = connection->ip();
    attempt.port = connection->port();
    c.missing = std::move(still_missing);
    if (c.result.interrupted && attempt.ok) return;  // not a verdict
    master_health& h = c.health[m];
    if (attempt.ok) {
        h = master_health{};
    } else {
        ++h.failures;
        h.rest_until = c.wall_start + rest_seconds(h.failures, c.every);
    }
    c.result.attempts.push_back(std::move(attempt));
}

// The list of a merged game from its masters' replies.
void merge_game(cycle_run& c, std::size_t g) {
    game_result& gr = c.result.games[g];
    std::vector<game_reply>& replies = c.merged_replies[g];
    std::unordered_set<server_key, server_key_hash> seen;
    game_reply& merged = gr.reply;
    merged = game_reply{};
    bool all_complete = true;
    int answered = 0;
    std::string failures;
    for (std::size_t m = 0; m < replies.size(); ++m) {
        const master_list& part = gr.by_master[m];
        game_reply& r = replies[m];
        if (!part.answered) {
            all_complete = false;
            std::string why = part.asked ? part.error : "resting";
            if (!failures.empty()) failures += "; ";
            failures += c.masters[m] + ": " + why;
            if (part.asked) gr.master = static_cast<int>(m);
            merged.error = part.asked ? part.error : merged.error;
            continue;
        }
        if (answered++ == 0) gr.master = static_cast<int>(m);
        if (r.end != list_end::complete) all_complete = false;
        merged.bytes += r.bytes;
        for (std::size_t i = 0; i < r.servers.size(); ++i) {
            const listed_server s = r.servers.at(i);
            if (seen.insert(s.key).second) merged.servers.add(s);
        }
        // Each part freed once it is in the merged list.
        r.servers.clear();
    }
    if (answered == 0) {
        if (merged.error.empty()) merged.error = "no master was asked";
        return;
    }
    merged.answered = true;
    merged.announced = static_cast<std::int64_t>(merged.servers.size());
    if (all_complete) {
        merged.end = list_end::complete;
    } else if (replies.size() == 1) {
        merged.end = replies.front().end;
    } else {
        merged.end = list_end::partial;
        merged.error = "merged from " + std::to_string(answered) + " of " +
                       std::to_string(replies.size()) + " masters (" + failures + ")";
    }
}

}  // namespace

cycle_result run_cycle(master_source& source, const std::vector<std::string>& masters,
                       std::vector<master_health>& health, const std::vector<std::string>& games,
                       const std::string& filter, double every, const cycle_clock& clock,
                       const std::function<bool()>& stop_now, const std::vector<bool>& merged) {
    cycle_run c{source,   masters,      health, games, filter, every, clock,
                stop_now, clock.wall(), {},     {},    {},     {}};
    cycle_result& result = c.result;
    double steady_start = clock.steady();
    result.time = static_cast<std::int64_t>(std::floor(c.wall_start));
    health.resize(masters.size());

    result.games.resize(games.size());
    c.merged_replies.resize(games.size());
    for (std::size_t g = 0; g < games.size(); ++g) {
        result.games[g].game = games[g];
        if (g < merged.size() && merged[g] && !masters.empty()) {
            c.merged_games.push_back(g);
            c.merged_replies[g].resize(masters.size());
            result.games[g].by_master.resize(masters.size());
            for (std::size_t m = 0; m < masters.size(); ++m)
                result.games[g].by_master[m].master = static_cast<int>(m);
        } else {
            c.missing.push_back(g);
        }
    }

    bool asked = false;
    for (int m = 0; m < static_cast<int>(masters.size()); ++m) {
        if ((c.missing.empty() && c.merged_games.empty()) || result.interrupted) break;
        const bool resting = health[m].rest_until > c.wall_start;
        const bool probe = resting && c.wall_start >= health[m].last_asked + probe_every;
        if (resting && !probe) continue;
        asked = true;
        ask(c, m, probe);
    }
    if (!asked && !(c.missing.empty() && c.merged_games.empty()) && !result.interrupted &&
        !masters.empty()) {
        int first = 0;
        for (int m = 1; m < static_cast<int>(masters.size()); ++m) {
            if (health[m].rest_until < health[first].rest_until) first = m;
        }
        ask(c, first, false);
    }
    for (std::size_t g : c.merged_games) merge_game(c, g);
    // A game nobody answered keeps the last error it met, or says why it
    // was not asked.
    for (std::size_t g : c.missing) {
        game_result& gr = result.games[g];
        if (gr.reply.error.empty()) gr.reply.error = "no master was asked";
        gr.reply.answered = false;
        gr.reply.servers.clear();
    }
    result.duration_ms = to_ms(clock.steady() - steady_start);
    return std::move(c.result);
}

}  // namespace tarnpoll::watch
