// The order in which idle connections make room (idle_order.h).
#include "event_loop/idle_order.h"

#include <algorithm>

namespace tarnpoll {

void idle_order::add(std::uint64_t key, std::uint32_t address, time_point rank) {
    remove(key);
    places_.emplace(key, place{address, rank});
    all_.emplace(rank, key);
    by_address_[address].emplace(rank, key);
}

void idle_order::remove(std::uint64_t key) {
    auto found = places_.find(key);
    if (found == places_.end()) return;
    const place& p = found->second;
    all_.erase({p.rank, key});
    auto of_address = by_address_.find(p.address);
    of_address->second.erase({p.rank, key});
    if (of_address->second.empty()) by_address_.erase(of_address);
    places_.erase(found);
}

std::optional<std::uint64_t> idle_order::first() const {
    if (all_.empty()) return std::nullopt;
    return all_.begin()->second;
}

std::optional<std::uint64_t> idle_order::first_of(std::uint32_t address) const {
    auto of_address = by_address_.find(address);
    if (of_address == by_address_.end()) return std::nullopt;
    return of_address->second.begin()->second;
}

idle_order::time_point idle_rank(idle_order::time_point last_active,
                                 idle_order::time_point accepted, bool served,
                                 std::chrono::milliseconds grace) {
    return served ? last_active : std::max(last_active, accepted + grace);
}

}  // namespace tarnpoll
