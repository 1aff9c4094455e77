// Back-off, the waits servers ask for, and what an answer means (see
// retry.h).
#include "notifying/retry.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tarnpoll::watch {

namespace {

// A number of seconds ("120", "1.5"), or -1.
double seconds_of(const std::string& text) {
    double v = -1;
    const char* end = text.data() + text.size();
    auto [next, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || next != end || !(v >= 0) || !std::isfinite(v)) return -1;
    return v;
}

const std::string* header(const std::map<std::string, std::string>& headers, const char* name) {
    auto it = headers.find(name);
    return it == headers.end() ? nullptr : &it->second;
}

}  // namespace

double backoff_seconds(int attempt, std::mt19937_64& random, double base, double cap) {
    double full = std::min(cap, base * std::pow(2.0, std::clamp(attempt - 1, 0, 30)));
    std::uniform_real_distribution<double> share(0.5, 1.0);
    return full * share(random);
}

double server_wait_seconds(const std::map<std::string, std::string>& headers,
                           const std::string& body, double now) {
    double wait = -1;
    if (const std::string* after = header(headers, "retry-after")) {
        wait = seconds_of(*after);
        if (wait < 0) {
            // An HTTP date.
            time_t at = curl_getdate(after->c_str(), nullptr);
            if (at != -1) wait = std::max(0.0, static_cast<double>(at) - now);
        }
    }
    if (wait < 0 && !body.empty()) {
        nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
        if (j.is_object()) {
            auto seconds = j.find("retry_after");
            auto ms = j.find("retry_after_ms");
            if (seconds != j.end() && seconds->is_number() && seconds->get<double>() >= 0)
                wait = seconds->get<double>();
            else if (ms != j.end() && ms->is_number() && ms->get<double>() >= 0)
                wait = ms->get<double>() / 1000;
        }
    }
    if (wait < 0) return -1;
    return std::min(wait, most_server_wait);
}

double pacing_seconds(const std::map<std::string, std::string>& headers) {
    const std::string* remaining = header(headers, "x-ratelimit-remaining");
    const std::string* reset = header(headers, "x-ratelimit-reset-after");
    if (remaining == nullptr || reset == nullptr || seconds_of(*remaining) != 0) return 0;
    double wait = seconds_of(*reset);
    return wait < 0 ? 0 : std::min(wait, most_server_wait);
}

answer_kind classify(bool completed, int status) {
    if (!completed) return answer_kind::retry;
    if (status >= 200 && status < 300) return answer_kind::delivered;
    if (status == 408 || status == 425 || status == 429 || status >= 500) return answer_kind::retry;
    if (status == 401 || status == 403 || status == 404 || status == 410)
        return answer_kind::disable;
    return answer_kind::give_up;
}

}  // namespace tarnpoll::watch
