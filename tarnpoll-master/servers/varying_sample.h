// The sample that moves (--vary): from the servers as loaded, the table of
// one step of a seeded pattern, so that a recorder sees players rise and
// fall and maps change as on a real master. The same seed and step give the
// same table in every run of a build, so a test can tell what a step serves.
#pragma once

#include <cstdint>

#include "servers/server_table.h"

namespace tarnpoll {

// Steps of one swell of the players: with --vary 5, one every five minutes.
constexpr std::uint64_t vary_wave_steps = 60;
// A server changes its map once in this many steps, each at its own step.
constexpr std::uint64_t vary_map_steps = 12;

// The players of a server at step, from seed: a wave over
// vary_wave_steps, its phase set by the game (so a game's total rises and
// falls together) plus a little of each server's own, between 0 and
// maxplayers; a server with no slots keeps 0.
std::uint16_t varied_players(std::uint64_t seed, std::uint64_t step, std::uint32_t server,
                             std::uint16_t maxplayers, std::string_view game);

// The table that step serves: every server of base, in its order, with its
// players from varied_players and its map one of the maps that its game has
// in base, moved on every vary_map_steps steps. Everything else, the
// country and the order included, stays as loaded.
server_table varied_table(const server_table& base, std::uint64_t seed, std::uint64_t step);

}  // namespace tarnpoll
