// What tarnpoll-master answers: the choice of servers for a query, the
// server lists and reply frames built from them, and the replies that are
// built once at start-up so that a benchmark measures the client alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/request.h"
#include "server_table.h"

namespace tarnpoll {

struct reply_options {
    std::size_t compress_above = 4096;
    int scramble_mode = 2;
};

// A whole frame, header and scrambled payload, ready to send.
using reply_frame = std::vector<unsigned char>;

// A server list under construction: the records go in first, the count is
// put in front of them at the end without moving them.
struct list_builder {
    std::vector<unsigned char> bytes;
    std::uint32_t count = 0;
};

void begin_list(list_builder& list);
void add_record(list_builder& list, const server_table& table, const master_server& server);
// The finished list (count and records), valid until the builder is used
// again.
struct list_view {
    const unsigned char* data;
    std::size_t size;
};
list_view finish_list(list_builder& list);

// The frame for a list: plain up to compress_above bytes, bzip2 above, with
// the bytes that the scrambling needs at the end. False, with the reason,
// when the list can't be compressed or doesn't fit in a frame.
bool build_reply_frame(list_view list, const reply_options& options, reply_frame& frame,
                       std::string& error);

// True when the request asks for more than a game's whole list. The version
// text and the TV proxy condition don't count: the records carry neither,
// so they are accepted and ignored.
bool has_conditions(const decoded_request& request);

// The filter block against one server: bounds of -1 are open, both ends
// inclusive; password 2 without, 3 with; texts equal ignoring A-Z case.
bool matches(const master_server& server, const decoded_request& request);

// Everything the master serves, fixed once start-up is over.
struct master_catalog {
    server_table table;
    // Servers by game_key, in load order.
    std::unordered_map<std::string, std::vector<std::uint32_t>> games;
    // The filter-less reply of each game, and of the empty name (all games).
    std::unordered_map<std::string, std::shared_ptr<const reply_frame>> whole_lists;
    std::shared_ptr<const reply_frame> all_games;
    std::shared_ptr<const reply_frame> no_servers;
    reply_frame update_reply;
    reply_options options;
};

// Groups the table's servers by game and builds the cached replies. False,
// with the reason, when a list can't be built.
bool prepare_catalog(master_catalog& catalog, std::string& error);

// The frame that answers request: a cached one, or one built into scratch.
// Null, with the reason, when a filtered list can't be built.
const reply_frame* answer_request(const master_catalog& catalog, const decoded_request& request,
                                  list_builder& list, reply_frame& scratch, std::string& error);

}  // namespace tarnpoll
