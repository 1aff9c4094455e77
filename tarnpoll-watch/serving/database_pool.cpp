// The database connections of `serve` (see database_pool.h).
#include "serving/database_pool.h"

#include <chrono>

namespace tarnpoll::watch {

namespace {

constexpr std::size_t database_connections = 16;
constexpr int database_wait_ms = 10000;

}  // namespace

std::unique_ptr<database> database_pool::take() {
    std::unique_lock<std::mutex> lock(mutex_);
    bool free = freed_.wait_for(lock, std::chrono::milliseconds(database_wait_ms), [this] {
        return !idle_.empty() || leased_ < database_connections;
    });
    if (!free) return nullptr;
    ++leased_;
    if (!idle_.empty()) {
        std::unique_ptr<database> db = std::move(idle_.back());
        idle_.pop_back();
        return db;
    }
    lock.unlock();
    try {
        database_options options;
        options.read_only = true;
        return open_database(target_, options);
    } catch (...) {
        give_back(nullptr);
        throw;
    }
}

void database_pool::give_back(std::unique_ptr<database> db) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --leased_;
        if (db) idle_.push_back(std::move(db));
    }
    freed_.notify_one();
}

}  // namespace tarnpoll::watch
