// The command line of tarnpoll-master: what it serves, where it listens,
// and what its event loop gives its clients (loop_settings.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "event_loop/loop_settings.h"
#include "tarnpoll/tarnpoll_version.h"

namespace tarnpoll {

// As the client's banner gives its own.
constexpr const char* master_version = TARNPOLL_VERSION;

struct master_settings {
    std::string listen_text = "127.0.0.1";
    std::uint32_t listen_address = 0;  // network byte order, from listen_text
    std::uint16_t port = 12451;
    std::vector<std::string> server_files;  // loaded in order
    std::uint64_t max_servers = 1'000'000;  // from the server files together
    std::string generate_game = "UT2004";
    std::uint32_t generate_count = 0;
    bool generate_given = false;
    std::size_t compress_above = 4096;  // list bytes; larger lists go compressed
    int scramble_mode = 2;              // 0: replies go plain
    bool strict = false;                // warnings about server files are fatal
    loop_settings loop;
};

// More servers than this are refused by --generate: the synthetic address
// counter and the memory of an ordinary machine both end around there.
constexpr std::uint32_t most_generated_servers = 20'000'000;

// Reads the arguments into settings. --help and --version print their text
// and end with status 0; every bad option ends with a message and status 2.
void parse_master_command_line(master_settings& settings, int argc, char** argv);

}  // namespace tarnpoll
