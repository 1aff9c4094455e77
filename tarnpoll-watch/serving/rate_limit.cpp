// Requests per address (see rate_limit.h).
#include "serving/rate_limit.h"

#include <algorithm>

namespace tarnpoll::watch {

bool rate_limit::take(const std::string& address, double now) {
    if (!on()) return true;
    const double most = 2.0 * per_second_;
    std::lock_guard<std::mutex> lock(mutex_);
    // An address not yet in the table starts with a full bucket; one already there is left
    // untouched and refilled below.
    auto [it, added] = buckets_.try_emplace(address, bucket{most, now});
    bucket& b = it->second;
    if (!added) {
        // With N = 5, an empty bucket holds 2.5 tokens after half a second and stops at 10 after
        // two.
        b.tokens = std::min(most, b.tokens + (now - b.at) * per_second_);
        b.at = now;
    }
    if (b.tokens < 1) return false;
    b.tokens -= 1;
    return true;
}

void rate_limit::forget_idle(double now) {
    if (!on()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const double most = 2.0 * per_second_;
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        // Erasing a full bucket loses nothing, as a returning address starts full anyway.
        if (it->second.tokens + (now - it->second.at) * per_second_ >= most) {
            it = buckets_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace tarnpoll::watch
