// A saved server list, as tarnpoll -X writes it (detail lines) or as
// tarnpoll-json turns it into JSON Lines, read into servers with their
// states, and the events between two of them.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "model/events.h"

namespace tarnpoll::watch {

struct snapshot_server {
    std::string game;
    std::string ip;
    std::uint16_t port = 0;
    std::string state;  // packed (server_state.h)
};

struct snapshot {
    std::vector<snapshot_server> servers;  // in the order of the file
    std::vector<std::string> errors;       // "LINE: what is wrong", one per bad line
    // "LINE: Error: ..." for the first error line of tarnpoll that the file
    // holds (its standard error saved with the list): the query failed, and
    // the list may lack every server after it.
    std::string failed_query;
};

// Reads text (lines ending in LF or CR LF; empty ones skipped). A line that
// starts with '{' is a JSON object with tarnpoll-json's members, any other
// a detail line. game, when not empty, is the game of every server;
// otherwise the gamename of each record is.
snapshot read_snapshot(const std::string& text, const std::string& game);

// Why new_list can't be compared as the newer list, or "" when it can: a
// list with no server, or with an error line of tarnpoll, is a query that
// failed, and would make every server of the older list vanish.
std::string refusal(const snapshot& new_list);

// The events that turn old into new: server_appeared and server_changed
// (and players crossings) in the order of new, then server_vanished in
// the order of old. Every event gets time; vanished ones last_seen.
std::vector<event> diff_snapshots(const snapshot& old_list, const snapshot& new_list,
                                  std::int64_t time, std::int64_t last_seen, int players_above);

}  // namespace tarnpoll::watch
