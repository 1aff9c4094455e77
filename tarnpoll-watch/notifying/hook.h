// The event command of --on-event: run once for each event, one at a time,
// by the programs' one process starter (tool_platform/process.h), with the
// event's fields in its environment and its JSON on its standard input.
//
// Every text of a master reaches the command as the value of a variable or
// as the JSON, never as part of its text: "#IP" and "#PORT" (the first of
// each, through the one substitution of the programs,
// tool/command_template.h) are the only parts of the event put into it. In
// the environment a text is read as Latin-1 and written as UTF-8 without
// control characters, and cut to hook_text_limit bytes (an environment
// entry cannot be longer than 128 KiB, and all of them 2 MiB); the JSON on
// standard input keeps it whole. The input is fed without blocking, inside
// the command's time limit: a command that does not read it still runs,
// and one that overruns is asked to end (SIGTERM to its process group),
// then ended by force after hook_grace_ms.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "model/events.h"
#include "tool/command_template.h"

namespace tarnpoll::watch {

constexpr std::size_t hook_text_limit = 1024;
constexpr int hook_grace_ms = 2000;

// The environment an event's command gets: TARNPOLL_EVENT, TARNPOLL_ID,
// TARNPOLL_TIME, TARNPOLL_GAME, TARNPOLL_IP, TARNPOLL_PORT and the event's
// other fields (TARNPOLL_HOSTNAME, TARNPOLL_MAPNAME, ...).
std::vector<std::pair<std::string, std::string>> event_environment(const event& e);

// A text as a variable's value: Latin-1 as UTF-8, control characters left
// out, at most limit bytes (never half a character).
std::string environment_text(std::string_view bytes, std::size_t limit = hook_text_limit);

enum class hook_outcome { ran, failed, timed_out, not_started };
struct hook_result {
    hook_outcome outcome = hook_outcome::ran;
    std::string reason;  // for all but ran: "exit status 3", "signal 9", ...
};

class event_hook {
  public:
    event_hook(std::string command, int timeout_ms);
    ~event_hook();
    event_hook(const event_hook&) = delete;
    event_hook& operator=(const event_hook&) = delete;

    // The command's text for an event.
    std::string command_for(const event& e);
    // Runs the command for one event and waits for its end (at most the
    // time limit and the grace).
    hook_result run(const event& e);

  private:
    std::string text_;
    command_template prepared_;
    int timeout_ms_;
};

}  // namespace tarnpoll::watch
