// The events of a stored cycle, delivered: appended as JSON Lines to the
// events file (or standard output), and given one by one to the event
// command, their fields in its environment and the JSON on its standard
// input.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "model/events.h"

namespace tarnpoll::watch {

// Where the events go: a file opened for appending (opened again after
// SIGHUP, for log rotation), or standard output.
class event_sink {
  public:
    ~event_sink() { close(); }
    // Opens target ("-": standard output); false with the reason in error.
    bool open(const std::string& target, std::string& error);
    // Opens the file again (after SIGHUP); a failure is logged.
    void reopen();
    // Writes lines whole; the first failure of a run of them is logged.
    void write(const std::string& lines);

  private:
    void close();
    std::string target_;
    std::FILE* out_ = nullptr;
    bool failed_ = false;
};

// The environment an event's command gets: TARNPOLL_EVENT, TARNPOLL_TIME,
// TARNPOLL_GAME, TARNPOLL_IP, TARNPOLL_PORT and the event's other fields
// (TARNPOLL_HOSTNAME, TARNPOLL_MAPNAME, ...). Texts from a master are
// read as Latin-1 and written as UTF-8, without control characters; they
// are values of variables, never part of the command itself.
std::vector<std::pair<std::string, std::string>> event_environment(const event& e);

// The command for an event: "#IP" and "#PORT" (the first of each) replaced
// by the event's address and port, as tarnpoll -r does; nothing else of the
// event goes into the command's text.
std::string event_command(const std::string& command_template, const event& e);

// Writes the events to sink and runs on_event ("" for none) for each, one
// after another, until a stop signal; a command that fails is logged.
void deliver_events(const std::vector<event>& events, event_sink& sink,
                    const std::string& on_event);

}  // namespace tarnpoll::watch
