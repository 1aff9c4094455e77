// The counters of serve (see serve_counters.h).
#include "serving/serve_counters.h"

namespace tarnpoll::watch {

std::string prometheus_label(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void serve_counters::count_request(const std::string& route, int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++requests_[{route, status}];
}

void serve_counters::count_cycle(const std::string& result) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++cycles_[result];
}

void serve_counters::count_lost_cycles(std::int64_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    lost_ += n;
}

void serve_counters::count_event(const std::string& type) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++events_[type];
}

std::string serve_counters::text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    auto family = [&](const char* name, const char* help) {
        out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " counter\n";
    };
    family("tarnpoll_watch_http_requests_total",
           "HTTP requests answered, by route (its pattern) and status.");
    for (const auto& [key, n] : requests_) {
        out += "tarnpoll_watch_http_requests_total{route=" + prometheus_label(key.first) +
               ",status=\"" + std::to_string(key.second) + "\"} " + std::to_string(n) + "\n";
    }
    family("tarnpoll_watch_cycles_total",
           "Cycles stored since this server started, by result (ok: every game got a complete "
           "list, partial: some, failed: none).");
    for (const char* result : {"ok", "partial", "failed"}) {
        auto it = cycles_.find(result);
        out += std::string("tarnpoll_watch_cycles_total{result=\"") + result + "\"} " +
               std::to_string(it == cycles_.end() ? 0 : it->second) + "\n";
    }
    family("tarnpoll_watch_lost_cycles_total",
           "Cycles missing from the schedule since this server started (the recorder stopped, "
           "a cycle took longer than the interval, or could not be stored).");
    out += "tarnpoll_watch_lost_cycles_total " + std::to_string(lost_) + "\n";
    if (events_here_) {
        family("tarnpoll_watch_events_total", "Change events of the stored cycles, by kind.");
        for (const char* type : {"server_appeared", "server_vanished", "server_changed",
                                 "players_above", "players_below", "master_down", "master_up"}) {
            auto it = events_.find(type);
            out += std::string("tarnpoll_watch_events_total{event=\"") + type + "\"} " +
                   std::to_string(it == events_.end() ? 0 : it->second) + "\n";
        }
    }
    return out;
}

}  // namespace tarnpoll::watch
