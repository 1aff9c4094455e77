// What one cycle of the recorder got: each game's reply (its servers, how
// the list ended, or the error in its place) and how each master asked
// did. The cycle (recording/cycle.h) fills it; the store (storing/store.h)
// writes it and finds its events; neither needs the other to read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/server_state.h"

namespace tarnpoll::watch {

// partial: a list merged from the masters that answered while another
// failed or rested; like a truncated one it says nothing of the servers it
// lacks.
enum class list_end { complete, truncated, malformed, partial };

// One game's reply, or why there was none.
struct game_reply {
    bool answered = false;
    // When answered: the servers in the order of the list, how the list
    // ended, the count it announced, and the reply's size.
    server_list servers;
    list_end end = list_end::complete;
    std::int64_t announced = 0;
    std::int64_t bytes = 0;
    // When not answered: the error in the client's own wording
    // ("Connection refused", "connection lost, no reply received").
    std::string error;
    // The query was given up because the recorder is stopping at once.
    bool interrupted = false;
};

// How one master did for a game whose lists are merged.
struct master_list {
    int master = -1;
    bool asked = false;  // false: it was resting
    bool answered = false;
    list_end end = list_end::complete;
    std::int64_t servers = 0;
    std::int64_t duration_ms = 0;
    std::string error;
};

struct game_result {
    std::string game;
    int master = -1;  // the master that answered, or the last one asked (-1: none)
    game_reply reply;
    std::int64_t duration_ms = 0;
    // Merged games: every master's part, in the order of the settings
    // (empty for a game whose masters are alternatives).
    std::vector<master_list> by_master;
};

struct master_attempt {
    int master = -1;
    bool ok = false;
    std::string game;   // the game asked for when it failed
    std::string error;  // when not ok
    std::string ip;     // the master's address, if it was resolved
    std::uint16_t port = 0;
};

struct cycle_result {
    std::int64_t time = 0;  // Unix seconds at its start
    std::int64_t late_ms = 0;
    std::int64_t duration_ms = 0;
    std::vector<game_result> games;  // in the order of the settings
    std::vector<master_attempt> attempts;
    bool interrupted = false;  // given up: the recorder stops at once
};

}  // namespace tarnpoll::watch
