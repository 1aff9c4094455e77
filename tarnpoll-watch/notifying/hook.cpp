// The event command (see hook.h).
#include "notifying/hook.h"

#include <cstring>

#include "common/grow_buffer.h"
#include "tool_platform/process.h"

namespace tarnpoll::watch {

// Turns an event into one run of an external command and reports how that run ended. The
// constructor prepares the command template once; each run expands it with the event's address and
// port, collects the environment, writes the event as JSON for standard input, then starts the
// child and waits. A child still running at the time limit is stopped, and the result carries the
// outcome with a reason. Names and other free text pass through environment_text on their way into
// the environment.
std::string environment_text(std::string_view bytes, std::size_t limit) {
    std::string out;
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        // Skips C0, DEL and the C1 range 0x80 to 0x9f. A zero byte has to go in any case, since it
        // would end the variable's value early.
        if (b < 0x20 || (b >= 0x7f && b < 0xa0)) continue;
        std::size_t size = b < 0x80 ? 1 : 2;
        // The size is checked before anything is appended, so a two-byte character goes in whole
        // or not at all: with 1023 of 1024 bytes used, 0xe9 ends the loop and the text stays at
        // 1023.
        if (out.size() + size > limit) break;
        if (b < 0x80) {
            out += c;
        } else {
            // The top two bits go into the lead byte and the low six into the continuation: 0xe9
            // gives 0xc3 0xa9.
            out += static_cast<char>(0xc0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3f));
        }
    }
    return out;
}

// A detail the event lacks leaves its variable unset rather than empty, so a command can test
// whether it is there.
std::vector<std::pair<std::string, std::string>> event_environment(const event& e) {
    std::vector<std::pair<std::string, std::string>> env = {
        {"TARNPOLL_EVENT", e.type},
        {"TARNPOLL_TIME", iso_time(e.time)},
        {"TARNPOLL_GAME", environment_text(e.game)},
        {"TARNPOLL_IP", e.ip},
        {"TARNPOLL_PORT", std::to_string(e.port)},
    };
    if (e.id != 0) env.emplace_back("TARNPOLL_ID", std::to_string(e.id));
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
    // Zero is a real threshold, so a negative value marks absence; the server counts below follow
    // the same rule.
    if (e.threshold >= 0) env.emplace_back("TARNPOLL_THRESHOLD", std::to_string(e.threshold));
    if (e.last_seen != 0) env.emplace_back("TARNPOLL_LAST_SEEN", iso_time(e.last_seen));
    if (!e.master.empty()) {
        env.emplace_back("TARNPOLL_MASTER", environment_text(e.master));
        if (!e.error.empty()) env.emplace_back("TARNPOLL_ERROR", environment_text(e.error));
        if (e.down_since != 0) env.emplace_back("TARNPOLL_DOWN_SINCE", iso_time(e.down_since));
        if (e.failures != 0) env.emplace_back("TARNPOLL_FAILURES", std::to_string(e.failures));
    }
    if (e.servers >= 0) env.emplace_back("TARNPOLL_SERVERS", std::to_string(e.servers));
    if (e.expected >= 0) env.emplace_back("TARNPOLL_EXPECTED", std::to_string(e.expected));
    return env;
}

event_hook::event_hook(std::string command, int timeout_ms)
    : text_(std::move(command)), timeout_ms_(timeout_ms) {
    // Prepared from the member, because the parameter has already been moved from.
    prepare_command_template(prepared_, text_);
}

event_hook::~event_hook() { release_command_template(prepared_); }

std::string event_hook::command_for(const event& e) {
    return std::string(expand_command(prepared_, e.ip, e.port));
}

hook_result event_hook::run(const event& e) {
    // The command, environment and input stay in named locals until the child has ended, so they
    // outlast every use the options make of them.
    const std::string command = command_for(e);
    const auto env = event_environment(e);
    std::vector<environment_entry> entries;
    entries.reserve(env.size());
    for (const auto& [name, value] : env) entries.push_back({name, value});
    std::string input;
    append_event_json(e, input);

    process_options options;
    options.command = command;
    options.environment = entries;
    options.feed_input = true;
    options.input = input;
    options.output_to_error = true;
    options.stop_signals_default = true;
    // With a group of its own, the command can be stopped together with the processes it started,
    // without the signal reaching this program.
    options.own_group = true;
    child_process child;
    int error = 0;
    hook_result result;
    if (!start_process(options, child, error)) {
        result.outcome = hook_outcome::not_started;
        result.reason = std::strerror(error);
        return result;
    }
    process_end end;
    if (!wait_process(child, timeout_ms_, end)) {
        bool heeded = stop_process(child, hook_grace_ms, end);
        result.outcome = hook_outcome::timed_out;
        result.reason = std::string("overran ") + std::to_string(timeout_ms_) + " ms; " +
                        (heeded ? "ended by SIGTERM" : "killed after the grace");
        return result;
    }
    // A fresh result already says ran with an empty reason, so success needs nothing filled in.
    if (end.exit_code == 0) return result;
    result.outcome = hook_outcome::failed;
    // A negative exit code means that a signal ended the command, and the signal's number is
    // reported instead.
    result.reason = end.exit_code >= 0 ? "exit status " + std::to_string(end.exit_code)
                                       : "signal " + std::to_string(end.signal);
    return result;
}

}  // namespace tarnpoll::watch
