// Every setting of a run, filled from the command line and then only read,
// except output_mode and output_stream, which the output changes per game.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "output/server_command.h"

namespace tarnpoll {

enum class query_action { query, list, update };

// The project's own master server runs on this machine by default
// (tarnpoll-master listens on 127.0.0.1:12451).
constexpr std::string_view default_master_host = "localhost";
constexpr std::uint16_t default_master_port = 12451;

struct query_settings {
    std::optional<std::string_view> game_names;
    query_action action = query_action::query;
    std::optional<std::string_view> search_pattern;
    std::optional<std::string_view> filter_text;
    std::optional<command_template> command;  // set by -r
    std::uint8_t output_mode = 0;
    std::FILE* output_stream = nullptr;  // standard output unless -o names a file
    std::FILE* named_file = nullptr;     // the file of -o, open for the whole run
    bool quiet = false;
    // The texts below refer to argument texts, which live as long as the
    // process; master_host is always terminated.
    const char* master_host = default_master_host.data();
    std::uint16_t master_port = default_master_port;
    std::int32_t loop_seconds = 0;
    bool info_lines = false;
    int colour_mode = 2;
};

}  // namespace tarnpoll
