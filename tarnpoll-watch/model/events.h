// The change events of tarnpoll-watch and tarnpoll-diff: what they are,
// how they are found between two states of a server, and their JSON Lines
// form. Field names and text encoding are those of tarnpoll-json (texts
// read as Latin-1, written as UTF-8), so one jq filter reads both.
//
//   server_appeared   a server not listed before (or gone) is listed
//   server_vanished   a server was missing from enough lists in a row
//   server_changed    its mapname, hostname or gametype changed
//                     ("field", "old", "new")
//   players_above     numplayers went from at most the threshold to above
//   players_below     and back ("threshold")
//   master_down       a master failed ("master", "error")
//   master_up         it answered again ("master", "down_since",
//                     "failures")
//   list_suspect      a complete list far shorter than the last trusted
//                     one, not taken for the truth ("master", "servers",
//                     "expected")
//
// Every event has "event", "time" (ISO 8601, UTC), "game", "ip" and "port"
// (for master and list events the master's address and port, and the game
// asked for). Server events carry the server's fields as tarnpoll-json
// writes them (for server_vanished the last ones known). An event of the
// recorder's outbox has an "id" first: increasing, unique in its database,
// the same however often it is delivered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/server_state.h"

namespace tarnpoll::watch {

struct event {
    std::int64_t id = 0;  // in the outbox; 0: none (tarnpoll-diff)
    std::string type;
    std::int64_t time = 0;
    std::string game;
    std::string ip;
    std::uint16_t port = 0;
    // Server events: the state (packed, see server_state.h); empty for
    // master events.
    std::string state;
    // server_changed
    std::string field;
    std::string old_value;
    std::string new_value;
    // players_above, players_below
    int threshold = -1;
    // server_vanished: the last list that had it
    std::int64_t last_seen = 0;
    // master events
    std::string master;
    std::string error;
    std::int64_t down_since = 0;
    int failures = 0;
    // list_suspect: the servers of the list and of the last trusted one
    std::int64_t servers = -1;
    std::int64_t expected = -1;
};

// "2026-05-01T12:00:00Z"
std::string iso_time(std::int64_t unix_seconds);

// The event as one JSON object and a line feed, appended to out.
void append_event_json(const event& e, std::string& out);

// The events between an old and a new state of one server that stayed
// listed: server_changed for each of mapname, hostname and gametype that
// differ, and a crossing of players_threshold (-1: none) up or down.
// base holds time, game, ip and port.
void compare_states(const event& base, const server_view& before, const server_view& after,
                    int players_threshold, std::vector<event>& out);

// A server event of type with base's time, game and address and state.
event server_event(std::string type, const event& base, const server_view& state);

}  // namespace tarnpoll::watch
