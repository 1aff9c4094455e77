// The built-in catalogue of the games whose servers the master server lists,
// with the listing of -l and the search of -s. The catalogue only informs the
// user: a query sends whatever game name it is given, listed or not.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnpoll {

struct game_entry {
    std::string_view gamename;     // as the master server knows it and -n takes it
    std::string_view description;  // the game's title, at most 43 characters
};

// Every row in listing order; the game names are unique.
std::span<const game_entry> game_catalog();

// Whether a row's game name or description contains pattern in any letter
// case (an empty pattern matches nothing).
bool game_matches(const game_entry& game, std::string_view pattern);

// The listing of -l and -s: the header unless quiet, then the rows that
// match pattern (every row when pattern is absent), and the closing note
// only for the full list.
std::string game_listing(bool quiet, std::optional<std::string_view> pattern);

}  // namespace tarnpoll
