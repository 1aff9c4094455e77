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

const char* text_pool::keep(std::string_view bytes) {
    // Blocks of 1 MiB (a longer text gets one of its own), never moved.
    constexpr std::size_t block = 1 << 20;
    const std::size_t need = 4 + bytes.size();
    if (blocks_.empty() || block_used_ + need > block_size_) {
        block_size_ = std::max(block, need);
        blocks_.push_back(std::make_unique<char[]>(block_size_));
        block_used_ = 0;
    }
    char* at = blocks_.back().get() + block_used_;
    const auto size = static_cast<std::uint32_t>(bytes.size());
    std::memcpy(at, &size, 4);
    if (!bytes.empty()) std::memcpy(at + 4, bytes.data(), bytes.size());
    block_used_ += need;
    return at;
}

std::string_view text_pool::bytes(std::uint32_t text) const {
    const char* at = texts_[text];
    std::uint32_t size = 0;
    std::memcpy(&size, at, 4);
    return {at + 4, size};
}

std::uint32_t text_pool::find(std::string_view b) const {
    return index_.find(hash_bytes(b), [&](std::uint32_t at) { return bytes(at) == b; });
}

std::uint32_t text_pool::intern(std::string_view b) {
    const std::uint64_t h = hash_bytes(b);
    std::uint32_t found = index_.find(h, [&](std::uint32_t at) { return bytes(at) == b; });
    if (found != flat_index::none) return found;
    const auto number = static_cast<std::uint32_t>(texts_.size());
    texts_.push_back(keep(b));
    ids_.push_back(0);
    index_.insert(h, number, [&](std::uint32_t at) { return hash_bytes(bytes(at)); });
    return number;
}

void text_pool::reserve(std::size_t n) {
    texts_.reserve(texts_.size() + n);
    ids_.reserve(ids_.size() + n);
}

std::size_t text_pool::memory() const {
    return texts_.capacity() * sizeof(const char*) + ids_.capacity() * sizeof(std::int64_t) +
           blocks_.size() * (1 << 20) + index_.memory();
}

std::uint64_t profile_pool::hash_of(const profile& p) {
    const std::uint32_t words[] = {p.gamename, p.hostname, p.mapname,    p.gamemode,   p.gamemod,
                                   p.gametype, p.hostport, p.maxplayers, p.spectators, p.password};
    return hash_bytes(std::string_view(reinterpret_cast<const char*>(words), sizeof words));
}

std::uint32_t profile_pool::intern(const profile& p) {
    const std::uint64_t h = hash_of(p);
    std::uint32_t found = index_.find(h, [&](std::uint32_t at) { return profiles_[at] == p; });
    if (found != flat_index::none) return found;
    const auto number = static_cast<std::uint32_t>(profiles_.size());
    profiles_.push_back(p);
    ids_.push_back(0);
    index_.insert(h, number, [&](std::uint32_t at) { return hash_of(profiles_[at]); });
    return number;
}

void profile_pool::reserve(std::size_t n) {
    profiles_.reserve(profiles_.size() + n);
    ids_.reserve(ids_.size() + n);
}

std::size_t profile_pool::memory() const {
    return profiles_.capacity() * sizeof(profile) + ids_.capacity() * sizeof(std::int64_t) +
           index_.memory();
}

}  // namespace tarnpoll::watch
