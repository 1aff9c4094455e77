// The memory budget and the reply cache of tarnpoll-master (reply_memory.h).
#include "replies/reply_memory.h"

#include <utility>

namespace tarnpoll {

// The lookup creates an entry with no holders for a new reply, which is how the first holder is
// told. The entry knows the reply by its address alone, so a holder must let go before releasing
// its pointer; otherwise a new reply at that address could pass for the old one.
void memory_budget::hold(const shared_reply& reply) {
    held_reply& held = held_[reply.get()];
    if (held.holders == 0) {
        held.bytes = cost(*reply);
        used_ += held.bytes;
    }
    ++held.holders;
}

void memory_budget::let_go(const prepared_reply* reply) {
    auto found = held_.find(reply);
    if (found == held_.end()) return;
    if (--found->second.holders == 0) {
        used_ -= found->second.bytes;
        held_.erase(found);
    }
}

std::size_t memory_budget::holders(const prepared_reply* reply) const {
    auto found = held_.find(reply);
    return found == held_.end() ? 0 : found->second.holders;
}

shared_reply reply_cache::find(const std::string& key, time_point now) {
    auto found = by_key_.find(key);
    if (found == by_key_.end()) return nullptr;
    auto at = found->second;
    if (now >= at->last_asked + ttl_) return nullptr;  // expire() takes it away
    at->last_asked = now;
    // Splicing moves the entry without invalidating its iterator, so both maps stay right.
    entries_.splice(entries_.begin(), entries_, at);
    return at->reply;
}

bool reply_cache::put(const std::string& key, shared_reply reply, time_point now,
                      std::vector<shared_reply>& dropped) {
    std::uint64_t bytes = memory_budget::cost(*reply);
    auto found = by_key_.find(key);
    // Comes before the size test, so a reply too large to keep still removes the old one for its
    // key.
    if (found != by_key_.end()) drop(found->second, dropped);
    if (bytes > most_bytes_) return false;
    // With room for 100 bytes, 90 in use and 30 to add, dropping an oldest reply of 40 leaves 50 +
    // 30 = 80, which fits.
    while (bytes_ + bytes > most_bytes_ && !entries_.empty())
        drop(std::prev(entries_.end()), dropped);
    entries_.push_front({key, std::move(reply), now});
    by_key_[key] = entries_.begin();
    // Reads the pointer from the entry, as reply was moved from above and is null.
    by_reply_[entries_.front().reply.get()] = entries_.begin();
    bytes_ += bytes;
    return true;
}

void reply_cache::expire(time_point now, std::vector<shared_reply>& dropped) {
    // The least recently asked for are at the back; times only grow
    // towards the front.
    while (!entries_.empty() && now >= entries_.back().last_asked + ttl_)
        drop(std::prev(entries_.end()), dropped);
}

bool reply_cache::drop_oldest(std::vector<shared_reply>& dropped) {
    if (entries_.empty()) return false;
    drop(std::prev(entries_.end()), dropped);
    return true;
}

reply_cache::time_point reply_cache::next_expiry() const {
    if (entries_.empty()) return time_point::max();
    return entries_.back().last_asked + ttl_;
}

void reply_cache::forget(const prepared_reply* reply, std::vector<shared_reply>& dropped) {
    auto found = by_reply_.find(reply);
    if (found != by_reply_.end()) drop(found->second, dropped);
}

// Both maps are cleared first, while the entry still has its key and pointer; the move empties the
// pointer.
void reply_cache::drop(std::list<entry>::iterator at, std::vector<shared_reply>& dropped) {
    bytes_ -= memory_budget::cost(*at->reply);
    by_key_.erase(at->key);
    by_reply_.erase(at->reply.get());
    dropped.push_back(std::move(at->reply));
    entries_.erase(at);
}

}  // namespace tarnpoll
