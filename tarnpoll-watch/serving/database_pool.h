// Read-only connections to the database of `serve`, opened when needed,
// reused, and dropped after an error (the next request opens a new one):
// at most 16 at once, a request waiting up to 10 seconds for one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storing/database.h"

namespace tarnpoll::watch {

class database_pool {
  public:
    explicit database_pool(std::string target) : target_(std::move(target)) {}

    // A connection, or null when none was free within database_wait_ms.
    // Throws database_error when a new one cannot be opened.
    std::unique_ptr<database> take();

    // Returns a connection (null: it was dropped).
    void give_back(std::unique_ptr<database> db);

  private:
    std::string target_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<database>> idle_;
    std::size_t leased_ = 0;  // given out, or being opened
};

}  // namespace tarnpoll::watch
