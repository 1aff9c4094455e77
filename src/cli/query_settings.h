// Every setting of a run, filled from the command line and then only read,
// except the output mode and stream, which the output changes per game.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "output/output.h"
#include "protocol/request.h"

namespace tarnpoll {

// The project's own master server runs on this machine by default
// (tarnpoll-master listens on 127.0.0.1:12451).
constexpr std::string_view default_master_host = "localhost";
constexpr std::uint16_t default_master_port = 12451;

// What a run does: query the servers of its game names, list the game
// catalogue, or send the update request.
enum class query_action { query, list, update };

struct query_settings {
    std::optional<std::string_view> game_names;
    query_action action = query_action::query;
    std::optional<std::string_view> search_pattern;
    std::optional<std::string_view> filter_text;
    output_settings output;  // -o, -X, -C
    // The texts refer to argument texts, which live as long as the
    // process. Quiet mode is the output sink's (-q).
    std::string master_host{default_master_host};
    std::uint16_t master_port = default_master_port;
    std::int32_t loop_seconds = 0;
};

}  // namespace tarnpoll
