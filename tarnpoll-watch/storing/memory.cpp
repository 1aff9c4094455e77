// The recorder's pools of texts and profiles (see memory.h).
#include "storing/memory.h"

#include <algorithm>
#include <cstring>

namespace tarnpoll::watch {

std::uint64_t hash_bytes(std::string_view bytes, std::uint64_t seed) {
    // FNV-1a over the bytes, then a finishing mix so that the low bits the
    // index uses depend on every byte.
    std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;
    for (char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

std::string_view text_pool::keep(std::string_view bytes) {
    // Blocks of 1 MiB (a longer text gets one of its own), never moved.
    constexpr std::size_t block = 1 << 20;
    if (bytes.empty()) return {};
    if (block_used_ + bytes.size() > block_size_) {
        block_size_ = std::max(block, bytes.size());
        blocks_.push_back(std::make_unique<char[]>(block_size_));
        block_used_ = 0;
    }
    char* at = blocks_.back().get() + block_used_;
    std::memcpy(at, bytes.data(), bytes.size());
    block_used_ += bytes.size();
    return {at, bytes.size()};
}

std::uint32_t text_pool::find(std::string_view bytes) const {
    return index_.find(hash_bytes(bytes),
                       [&](std::uint32_t at) { return entries_[at].bytes == bytes; });
}

std::uint32_t text_pool::intern(std::string_view bytes) {
    const std::uint64_t h = hash_bytes(bytes);
    std::uint32_t found =
        index_.find(h, [&](std::uint32_t at) { return entries_[at].bytes == bytes; });
    if (found != flat_index::none) return found;
    const auto number = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back({keep(bytes), 0});
    hashes_.push_back(h);
    index_.insert(h, number, [&](std::uint32_t at) { return hashes_[at]; });
    return number;
}

std::size_t text_pool::memory() const {
    return entries_.capacity() * sizeof(entry) + hashes_.capacity() * sizeof(std::uint64_t) +
           blocks_.size() * (1 << 20) + index_.memory();
}

std::uint64_t profile_pool::hash_of(const profile& p) {
    const std::uint32_t words[] = {p.gamename,   p.hostname,   p.mapname,
                                   p.gamemode,   p.gamemod,    p.gametype,
                                   p.hostport,   p.maxplayers, p.spectators,
                                   p.password};
    return hash_bytes(std::string_view(reinterpret_cast<const char*>(words), sizeof words));
}

std::uint32_t profile_pool::intern(const profile& p) {
    const std::uint64_t h = hash_of(p);
    std::uint32_t found = index_.find(h, [&](std::uint32_t at) { return entries_[at].p == p; });
    if (found != flat_index::none) return found;
    const auto number = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back({p, 0});
    index_.insert(h, number, [&](std::uint32_t at) { return hash_of(entries_[at].p); });
    return number;
}

std::size_t profile_pool::memory() const {
    return entries_.capacity() * sizeof(entry) + index_.memory();
}

}  // namespace tarnpoll::watch
