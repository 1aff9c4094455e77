// Delivering a cycle's events (see event_delivery.h).
#include "recording/event_delivery.h"

#include <cerrno>
#include <cstring>

#include "platform/watch_log.h"
#include "platform/watch_platform.h"

namespace tarnpoll::watch {

namespace {

// How long one run of the event command may take.
constexpr int event_command_timeout_ms = 10000;

// Latin-1 to UTF-8, control characters left out.
std::string environment_text(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || (b >= 0x7f && b < 0xa0)) continue;
        if (b < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xc0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3f));
        }
    }
    return out;
}

}  // namespace

bool event_sink::open(const std::string& target, std::string& error) {
    target_ = target;
    if (target == "-") {
        out_ = stdout;
        return true;
    }
    out_ = std::fopen(target.c_str(), "ab");
    if (out_ == nullptr) {
        error = target + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void event_sink::reopen() {
    if (target_.empty() || target_ == "-") return;
    close();
    std::string error;
    if (!open(target_, error)) log_line("events: %s", error.c_str());
}

void event_sink::write(const std::string& lines) {
    if (out_ == nullptr || lines.empty()) return;
    if (std::fwrite(lines.data(), 1, lines.size(), out_) != lines.size() ||
        std::fflush(out_) != 0) {
        if (!failed_) log_line("events: cannot write to %s", target_.c_str());
        failed_ = true;
    } else {
        failed_ = false;
    }
}

void event_sink::close() {
    if (out_ != nullptr && out_ != stdout) std::fclose(out_);
    out_ = nullptr;
}

std::vector<std::pair<std::string, std::string>> event_environment(const event& e) {
    std::vector<std::pair<std::string, std::string>> env = {
        {"TARNPOLL_EVENT", e.type},
        {"TARNPOLL_TIME", iso_time(e.time)},
        {"TARNPOLL_GAME", environment_text(e.game)},
        {"TARNPOLL_IP", e.ip},
        {"TARNPOLL_PORT", std::to_string(e.port)},
    };
    if (!e.state.empty()) {
        server_view s = unpack_state(e.state);
        env.insert(env.end(), {
                                  {"TARNPOLL_HOSTPORT", std::to_string(s.hostport)},
                                  {"TARNPOLL_GAMENAME", environment_text(s.gamename)},
                                  {"TARNPOLL_HOSTNAME", environment_text(s.hostname)},
                                  {"TARNPOLL_NUMPLAYERS", std::to_string(s.numplayers)},
                                  {"TARNPOLL_MAXPLAYERS", std::to_string(s.maxplayers)},
                                  {"TARNPOLL_SPECTATORS", std::to_string(s.spectators)},
                                  {"TARNPOLL_PASSWORD", std::to_string(s.password)},
                                  {"TARNPOLL_MAPNAME", environment_text(s.mapname)},
                                  {"TARNPOLL_GAMEMODE", environment_text(s.gamemode)},
                                  {"TARNPOLL_GAMEMOD", environment_text(s.gamemod)},
                                  {"TARNPOLL_GAMETYPE", environment_text(s.gametype)},
                              });
    }
    if (!e.field.empty()) {
        env.emplace_back("TARNPOLL_FIELD", e.field);
        env.emplace_back("TARNPOLL_OLD", environment_text(e.old_value));
        env.emplace_back("TARNPOLL_NEW", environment_text(e.new_value));
    }
    if (e.threshold >= 0) env.emplace_back("TARNPOLL_THRESHOLD", std::to_string(e.threshold));
    if (e.last_seen != 0) env.emplace_back("TARNPOLL_LAST_SEEN", iso_time(e.last_seen));
    if (!e.master.empty()) {
        env.emplace_back("TARNPOLL_MASTER", environment_text(e.master));
        if (!e.error.empty()) env.emplace_back("TARNPOLL_ERROR", environment_text(e.error));
        if (e.down_since != 0) env.emplace_back("TARNPOLL_DOWN_SINCE", iso_time(e.down_since));
        if (e.failures != 0) env.emplace_back("TARNPOLL_FAILURES", std::to_string(e.failures));
    }
    return env;
}

std::string event_command(const std::string& command_template, const event& e) {
    // The first "#IP" and the first "#PORT", both found in the template as
    // given (they cannot overlap); the address and port are digits and dots.
    struct placeholder {
        std::size_t at;
        std::size_t length;
        std::string value;
    };
    std::vector<placeholder> found;
    if (std::size_t at = command_template.find("#IP"); at != std::string::npos)
        found.push_back({at, 3, e.ip});
    if (std::size_t at = command_template.find("#PORT"); at != std::string::npos)
        found.push_back({at, 5, std::to_string(e.port)});
    if (found.size() == 2 && found[1].at < found[0].at) std::swap(found[0], found[1]);
    std::string out;
    std::size_t from = 0;
    for (const placeholder& p : found) {
        out.append(command_template, from, p.at - from);
        out += p.value;
        from = p.at + p.length;
    }
    out.append(command_template, from, std::string::npos);
    return out;
}

void deliver_events(const std::vector<event>& events, event_sink& sink,
                    const std::string& on_event) {
    std::string lines;
    for (const event& e : events) append_event_json(e, lines);
    sink.write(lines);
    if (on_event.empty()) return;
    for (const event& e : events) {
        if (stop_requests() > 0) break;
        std::string line;
        append_event_json(e, line);
        std::string error;
        if (!run_command(event_command(on_event, e), event_environment(e), line,
                         event_command_timeout_ms, error)) {
            log_line("event command for %s %s:%u: %s", e.type.c_str(), e.ip.c_str(), e.port,
                     error.c_str());
        }
    }
}

}  // namespace tarnpoll::watch
