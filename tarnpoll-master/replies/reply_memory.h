// What tarnpoll-master's replies cost in memory, and the replies it keeps
// for identical queries: the budget that requests, replies being built and
// replies being sent share (--max-memory), and the cache of filtered
// replies. Both belong to the event loop's thread.
//
// A reply is immutable once built and shared by pointer: the budget counts
// each reply once, however many connections send it and whether or not the
// cache holds it too.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "replies/master_replies.h"

namespace tarnpoll {

class memory_budget {
  public:
    explicit memory_budget(std::uint64_t limit) : limit_(limit) {}

    std::uint64_t limit() const { return limit_; }
    std::uint64_t used() const { return used_; }
    // True when bytes more keep the total within ceiling (at most limit()).
    bool fits(std::uint64_t bytes, std::uint64_t ceiling) const {
        return bytes <= ceiling && used_ <= ceiling - bytes;
    }

    // Plain amounts: a request being read, a reply being built.
    void charge(std::uint64_t bytes) { used_ += bytes; }
    void refund(std::uint64_t bytes) { used_ -= bytes; }

    // A holder of reply: the first one charges its frame, the last one to
    // let go refunds it.
    void hold(const shared_reply& reply);
    void let_go(const prepared_reply* reply);
    std::size_t holders(const prepared_reply* reply) const;

    // What a reply costs: its frame as allocated.
    static std::uint64_t cost(const prepared_reply& reply) { return reply.frame.capacity(); }

  private:
    struct held_reply {
        std::uint64_t bytes = 0;
        std::size_t holders = 0;
    };
    std::uint64_t limit_;
    std::uint64_t used_ = 0;
    std::unordered_map<const prepared_reply*, held_reply> held_;
};

// Filtered replies by query (query_key), kept for ttl after they were last
// asked for and at most most_bytes of them together; the one asked for
// least recently goes first. Replies larger than most_bytes are not kept.
class reply_cache {
  public:
    using clock_type = std::chrono::steady_clock;
    using time_point = clock_type::time_point;

    reply_cache(std::uint64_t most_bytes, std::chrono::milliseconds ttl)
        : most_bytes_(most_bytes), ttl_(ttl) {}

    // The reply kept for key, or null. A hit counts as asked for now.
    shared_reply find(const std::string& key, time_point now);
    // Keeps reply for key (replacing what was kept), and moves the replies
    // it drops to make room into dropped. False when reply is too large to
    // be kept.
    bool put(const std::string& key, shared_reply reply, time_point now,
             std::vector<shared_reply>& dropped);
    // Drops the replies whose time has run out.
    void expire(time_point now, std::vector<shared_reply>& dropped);
    // Drops the reply asked for least recently; false when none is kept.
    bool drop_oldest(std::vector<shared_reply>& dropped);
    // The same among the replies for which in_use is false; false when
    // there is none.
    template <typename Predicate>
    bool drop_oldest_unused(Predicate in_use, std::vector<shared_reply>& dropped) {
        for (auto at = entries_.rbegin(); at != entries_.rend(); ++at) {
            if (in_use(at->reply.get())) continue;
            drop(std::prev(at.base()), dropped);
            return true;
        }
        return false;
    }
    // Whether reply is one of those kept, and dropping it by itself.
    bool keeps(const prepared_reply* reply) const { return by_reply_.count(reply) != 0; }
    void forget(const prepared_reply* reply, std::vector<shared_reply>& dropped);
    // When the next reply's time runs out (max() when none is kept).
    time_point next_expiry() const;

    std::size_t size() const { return entries_.size(); }
    std::uint64_t bytes() const { return bytes_; }

  private:
    struct entry {
        std::string key;
        shared_reply reply;
        time_point last_asked;
    };
    void drop(std::list<entry>::iterator at, std::vector<shared_reply>& dropped);

    std::uint64_t most_bytes_;
    std::chrono::milliseconds ttl_;
    std::uint64_t bytes_ = 0;
    // Asked for most recently first.
    std::list<entry> entries_;
    std::unordered_map<std::string, std::list<entry>::iterator> by_key_;
    std::unordered_map<const prepared_reply*, std::list<entry>::iterator> by_reply_;
};

}  // namespace tarnpoll
