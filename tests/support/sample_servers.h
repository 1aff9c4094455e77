// The sample list (examples/servers.txt) read on its own, apart from the
// master that serves it, so that a test knows what a query should leave.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tarnpoll::testing {

extern const std::string sample_path;

struct sample_server {
    std::string address, game, country, map, gamemode, mod, gametype, hostname;
    unsigned port = 0, hostport = 0, players = 0, maxplayers = 0, spectators = 0, password = 0;
};

// Every server of the sample file, in file order; "-" reads as empty text.
std::vector<sample_server> read_sample();

// Mode 5 lines of the sample servers of game (empty: every game; names
// compare ignoring case) that pass; *count, when given, gets their number.
std::string expected_lines(const std::vector<sample_server>& sample, const std::string& game,
                           const std::function<bool(const sample_server&)>& passes,
                           std::size_t* count = nullptr);

// Passes every server.
bool any(const sample_server&);

}  // namespace tarnpoll::testing
