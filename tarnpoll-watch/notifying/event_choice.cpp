// A destination's choice of events (see event_choice.h).
#include "notifying/event_choice.h"

#include <algorithm>

namespace tarnpoll::watch {

event_choice::event_choice(const destination_settings& d)
    : kinds_(d.events), games_(d.games), servers_(d.servers), min_interval_(d.min_interval) {}

std::string event_choice::subject(const event& e) {
    if (!e.state.empty()) return e.game + " " + e.ip + ":" + std::to_string(e.port);
    if (!e.master.empty())
        return e.type == "list_suspect" ? "list " + e.game : "master " + e.master;
    return e.type + " " + e.game;
}

bool event_choice::passes(const event& e) const {
    if (!kinds_.empty() && std::find(kinds_.begin(), kinds_.end(), e.type) == kinds_.end())
        return false;
    if (!games_.empty() && std::none_of(games_.begin(), games_.end(), [&](const std::string& g) {
            return same_game_name(g, e.game);
        }))
        return false;
    if (!servers_.empty() && !e.state.empty()) {
        const std::string address = e.ip + ":" + std::to_string(e.port);
        if (std::find(servers_.begin(), servers_.end(), address) == servers_.end()) return false;
    }
    return true;
}

std::vector<std::size_t> event_choice::choose(std::span<const event> events) const {
    std::vector<std::size_t> out;
    std::map<std::string, std::int64_t> sent =
        min_interval_ > 0 ? last_sent_ : std::map<std::string, std::int64_t>{};
    for (std::size_t i = 0; i < events.size(); ++i) {
        const event& e = events[i];
        if (!passes(e)) continue;
        if (min_interval_ > 0) {
            auto [it, fresh] = sent.emplace(subject(e), e.time);
            if (!fresh) {
                if (e.time - it->second < min_interval_) continue;
                it->second = e.time;
            }
        }
        out.push_back(i);
    }
    return out;
}

void event_choice::sent(std::span<const event> events, const std::vector<std::size_t>& chosen,
                        std::size_t count) {
    if (min_interval_ <= 0) return;
    for (std::size_t k = 0; k < count && k < chosen.size(); ++k) {
        const event& e = events[chosen[k]];
        last_sent_[subject(e)] = e.time;
    }
    // Old entries can no longer hold anything back.
    if (last_sent_.size() > 100000 && !events.empty()) {
        const std::int64_t now = events.back().time;
        std::erase_if(last_sent_,
                      [&](const auto& entry) { return now - entry.second >= min_interval_; });
    }
}

}  // namespace tarnpoll::watch
