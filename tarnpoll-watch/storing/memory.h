// The recorder's memory of what it stored, kept small enough for millions
// of servers: the texts it met, each once (text_pool), the profiles made
// of them (profile_pool: every field of a state but numplayers), and an
// index of records by a key (flat_index), all in a few large arrays
// rather than one allocation per entry.
//
// An entry of a pool has a local number (its index, stable for the run)
// and the database's id, 0 while it is not stored yet.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnpoll::watch {

std::uint64_t hash_bytes(std::string_view bytes, std::uint64_t seed = 0);

// An open-addressing index of local numbers (into a vector the caller
// keeps) by a key the caller hashes and compares: find gives the number
// whose key matches, or none; insert adds one whose key is not there.
class flat_index {
  public:
    static constexpr std::uint32_t none = 0xffffffffu;

    template <class Matches>
    std::uint32_t find(std::uint64_t hash, Matches&& matches) const {
        if (slots_.empty()) return none;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
            const std::uint32_t at = slots_[i];
            if (at == none) return none;
            if (matches(at)) return at;
        }
    }
    // REQUIRES: no number with an equal key is in the index. hash_of gives
    // the hash of a number already in it (for growing).
    template <class HashOf>
    void insert(std::uint64_t hash, std::uint32_t number, HashOf&& hash_of) {
        // At most three slots of four in use, so that a search ends soon.
        if ((count_ + 1) * 4 > slots_.size() * 3) grow(hash_of);
        place(hash, number);
        ++count_;
    }
    // Removes every number for which drop is true, then puts the rest back
    // (the retention's servers that went for good).
    template <class Drop, class HashOf>
    void rebuild(Drop&& drop, HashOf&& hash_of) {
        std::vector<std::uint32_t> kept;
        for (std::uint32_t at : slots_) {
            if (at != none && !drop(at)) kept.push_back(at);
        }
        std::fill(slots_.begin(), slots_.end(), none);
        count_ = 0;
        for (std::uint32_t at : kept) {
            place(hash_of(at), at);
            ++count_;
        }
    }
    void clear() {
        slots_.clear();
        count_ = 0;
    }
    std::size_t size() const { return count_; }
    std::size_t memory() const { return slots_.capacity() * sizeof(std::uint32_t); }

  private:
    void place(std::uint64_t hash, std::uint32_t number) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = static_cast<std::size_t>(hash) & mask;
        while (slots_[i] != none) i = (i + 1) & mask;
        slots_[i] = number;
    }
    template <class HashOf>
    void grow(HashOf&& hash_of) {
        std::vector<std::uint32_t> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, none);
        for (std::uint32_t at : old) {
            if (at != none) place(hash_of(at), at);
        }
    }

    std::vector<std::uint32_t> slots_;
    std::size_t count_ = 0;
};

// Every text the recorder met, once: its length and bytes in blocks of
// their own (a view of one stays valid for the run), its database id.
class text_pool {
  public:
    // The local number of bytes, added (with id 0) when new.
    std::uint32_t intern(std::string_view bytes);
    std::uint32_t find(std::string_view bytes) const;
    std::string_view bytes(std::uint32_t text) const;
    std::int64_t id(std::uint32_t text) const { return ids_[text]; }
    void set_id(std::uint32_t text, std::int64_t id) { ids_[text] = id; }
    std::size_t size() const { return ids_.size(); }
    // Room for n more texts without moving.
    void reserve(std::size_t n);
    std::size_t memory() const;

  private:
    const char* keep(std::string_view bytes);
    std::vector<const char*> texts_;  // each: 4 bytes of length, then the bytes
    std::vector<std::int64_t> ids_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t block_used_ = 0;
    std::size_t block_size_ = 0;
    flat_index index_;
};

// A profile: what a state holds besides numplayers, its texts as local
// numbers of the text pool.
struct profile {
    std::uint32_t gamename = 0, hostname = 0, mapname = 0, gamemode = 0, gamemod = 0, gametype = 0;
    std::uint16_t hostport = 0, maxplayers = 0, spectators = 0;
    std::uint8_t password = 0;
    friend bool operator==(const profile&, const profile&) = default;
};

class profile_pool {
  public:
    std::uint32_t intern(const profile& p);
    const profile& at(std::uint32_t number) const { return profiles_[number]; }
    std::int64_t id(std::uint32_t number) const { return ids_[number]; }
    void set_id(std::uint32_t number, std::int64_t id) { ids_[number] = id; }
    std::size_t size() const { return profiles_.size(); }
    void reserve(std::size_t n);
    std::size_t memory() const;

  private:
    static std::uint64_t hash_of(const profile& p);
    std::vector<profile> profiles_;
    std::vector<std::int64_t> ids_;
    flat_index index_;
};

}  // namespace tarnpoll::watch
