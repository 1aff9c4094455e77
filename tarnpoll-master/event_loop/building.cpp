// The filtered replies of tarnpoll-master's event loop (loop_state.h) on
// their way to being sent: the builds the reply workers do, one for every
// connection that asked for the same query; the connections that wait for
// memory; and the room made in the budget for a new reply.
#include "event_loop/loop_state.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnpoll::master_loop {

bool event_loop::start_build(connection& c) {
    std::uint64_t most = ceiling(c.small);
    // A reply whose bound is over the ceiling waits for all of it; if it
    // turns out larger, it is refused when it is done.
    std::uint64_t reserve = std::min(c.estimate, most);
    if (!budget_.fits(reserve, most) && !make_room(reserve, most)) return false;
    budget_.charge(reserve);
    std::uint64_t id = next_build_++;
    pending_build& b = builds_[id];
    b.query = c.query;
    b.waiting.push_back(c.key);
    b.reserved = reserve;
    b.cancelled = std::make_shared<std::atomic<bool>>(false);
    build_of_query_[c.query] = id;
    ++builds_started_;
    c.state = phase::building;
    c.build = id;
    clear_timer(c);
    workers_->submit({id, c.request, c.small, b.cancelled});
    return true;
}

void event_loop::take_turns_by_address() {
    // The first waiting of each address, in the order they came, then the
    // second of each, and so on: a client never waits behind all the
    // queries of another address, however many it has sent.
    std::unordered_map<std::uint32_t, std::size_t> turns;
    std::vector<std::pair<std::size_t, std::uint64_t>> in_turn;
    in_turn.reserve(memory_waiting_.size());
    for (std::uint64_t key : memory_waiting_) {
        auto found = connections_.find(key);
        if (found == connections_.end() || found->second->state != phase::waiting_memory) continue;
        in_turn.emplace_back(turns[found->second->address]++, key);
    }
    std::stable_sort(in_turn.begin(), in_turn.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    memory_waiting_.clear();
    for (const auto& [turn, key] : in_turn) memory_waiting_.push_back(key);
}

void event_loop::admit_waiting() {
    take_turns_by_address();
    std::deque<std::uint64_t> still;
    std::uint64_t no_room_small = ~std::uint64_t{0};
    std::uint64_t no_room_large = ~std::uint64_t{0};
    while (!memory_waiting_.empty()) {
        std::uint64_t key = memory_waiting_.front();
        memory_waiting_.pop_front();
        auto found = connections_.find(key);
        if (found == connections_.end() || found->second->state != phase::waiting_memory) continue;
        connection& c = *found->second;
        if (shared_reply kept = cache_.find(c.query, clock_type::now())) {
            clear_timer(c);
            begin_reply(c, std::move(kept), true);
            continue;
        }
        auto building = build_of_query_.find(c.query);
        if (building != build_of_query_.end()) {
            clear_timer(c);
            c.state = phase::building;
            c.build = building->second;
            builds_.at(c.build).waiting.push_back(c.key);
            continue;
        }
        // Later ones may overtake: a small reply may fit where a large one
        // does not. One that needs as much as one that found no room, under
        // the same ceiling, finds none either: only the room is looked for
        // again, not the whole list of connections for every one waiting.
        std::uint64_t& no_room = c.small ? no_room_small : no_room_large;
        std::uint64_t reserve = std::min(c.estimate, ceiling(c.small));
        if (reserve >= no_room || !start_build(c)) {
            no_room = std::min(no_room, reserve);
            still.push_back(key);
        }
    }
    memory_waiting_.swap(still);
}

bool event_loop::make_room(std::uint64_t bytes, std::uint64_t most) {
    if (bytes > most) return false;
    // Kept replies that no connection is sending go first, the least
    // recently asked for first: dropping one that is being sent would give
    // nothing back now, and lose it for the next query.
    std::vector<shared_reply> dropped;
    auto in_use = [&](const prepared_reply* reply) { return budget_.holders(reply) > 1; };
    while (!budget_.fits(bytes, most) && cache_.drop_oldest_unused(in_use, dropped))
        let_go_all(dropped);
    if (budget_.fits(bytes, most)) return true;

    // Then the slowest readers of replies that are theirs alone (or theirs
    // and kept), if closing them, and dropping what is kept of theirs, makes
    // room enough.
    time_point now = clock_type::now();
    struct candidate {
        double rate;
        std::uint64_t key;
        std::uint64_t bytes;
    };
    std::vector<candidate> candidates;
    std::uint64_t freeable = 0;
    for (auto& [key, c] : connections_) {
        if (c->state != phase::sending || !c->reply_charged) continue;
        if (now - c->reply_began < eviction_grace) continue;
        if (budget_.holders(c->reply.get()) != (cache_.keeps(c->reply.get()) ? 2u : 1u)) continue;
        double seconds = std::chrono::duration<double>(now - c->reply_began).count();
        std::uint64_t cost = memory_budget::cost(*c->reply);
        candidates.push_back({static_cast<double>(c->sent) / seconds, key, cost});
        freeable += cost;
    }
    if (budget_.used() - std::min(budget_.used(), freeable) > most - bytes) return false;
    std::sort(candidates.begin(), candidates.end(),
              [](const candidate& a, const candidate& b) { return a.rate < b.rate; });
    for (const candidate& victim : candidates) {
        if (budget_.fits(bytes, most)) break;
        connection& c = *connections_.at(victim.key);
        const prepared_reply* reply = c.reply.get();
        fault(c, fault_kind::evicted,
              "closed to make room for other replies (--max-memory): the slowest reader, " +
                  std::to_string(c.sent) + " of " + std::to_string(c.reply->frame.size()) +
                  " bytes sent in " + tenths_text(now - c.reply_began));
        cache_.forget(reply, dropped);
        let_go_all(dropped);
    }
    return budget_.fits(bytes, most);
}

void event_loop::cancel_build(std::uint64_t id) {
    auto found = builds_.find(id);
    if (found == builds_.end()) return;
    pending_build& b = found->second;
    b.cancelled->store(true);
    ++builds_given_up_;
    auto named = build_of_query_.find(b.query);
    if (named != build_of_query_.end() && named->second == id) build_of_query_.erase(named);
    // A job not yet begun never reports back; one in hand does, soon.
    if (workers_->withdraw(id)) {
        budget_.refund(b.reserved);
        memory_freed_ = true;
        builds_.erase(found);
    }
}

void event_loop::deliver_finished() {
    time_point now = clock_type::now();
    for (finished_reply& done : finished_) {
        auto found = builds_.find(done.id);
        if (found == builds_.end()) continue;
        pending_build b = std::move(found->second);
        builds_.erase(found);
        budget_.refund(b.reserved);
        memory_freed_ = true;
        auto named = build_of_query_.find(b.query);
        if (named != build_of_query_.end() && named->second == done.id)
            build_of_query_.erase(named);
        std::vector<connection*> waiting;
        for (std::uint64_t key : b.waiting) {
            auto c = connections_.find(key);
            if (c != connections_.end() && c->second->state == phase::building &&
                c->second->build == done.id)
                waiting.push_back(c->second.get());
        }
        if (done.cancelled || waiting.empty()) continue;  // gone while it was built
        std::string refusal = done.error;
        if (done.reply != nullptr) {
            std::uint64_t cost = memory_budget::cost(*done.reply);
            if (!budget_.fits(cost, budget_.limit()) && !make_room(cost, budget_.limit())) {
                refusal = "a reply of " + std::to_string(cost) +
                          " bytes, more than the memory budget leaves (--max-memory " +
                          std::to_string(budget_.limit()) + ")";
                done.reply.reset();
            }
        }
        if (done.reply == nullptr) {
            for (connection* c : waiting) fault(*c, fault_kind::no_reply, refusal);
            continue;
        }
        std::vector<shared_reply> dropped;
        if (cache_.put(b.query, done.reply, now, dropped)) budget_.hold(done.reply);
        let_go_all(dropped);
        for (connection* c : waiting) begin_reply(*c, done.reply, true);
    }
    finished_.clear();
}

void event_loop::let_go_all(std::vector<shared_reply>& dropped) {
    for (const shared_reply& reply : dropped) budget_.let_go(reply.get());
    if (!dropped.empty()) memory_freed_ = true;
    dropped.clear();
}

}  // namespace tarnpoll::master_loop
