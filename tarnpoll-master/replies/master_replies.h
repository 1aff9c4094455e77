// What tarnpoll-master answers: the choice of servers for a query, the
// server lists and reply frames built from them, and the replies that are
// built once at start-up so that a benchmark measures the client alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/request.h"
#include "servers/server_table.h"

namespace tarnpoll {

struct reply_options {
    std::size_t compress_above = 4096;
    int scramble_mode = 2;
};

// A whole frame, header and scrambled payload, ready to send.
using reply_frame = std::vector<unsigned char>;

// A reply and what it holds, for the log. Replies are shared, never copied:
// the cached ones by every connection that asks for them, a filtered one by
// the worker that built it and the connection that sends it.
struct prepared_reply {
    reply_frame frame;
    std::uint32_t servers = 0;
    bool compressed = false;
};
using shared_reply = std::shared_ptr<const prepared_reply>;

// A server list under construction: the records go in first, the count is
// put in front of them at the end without moving them. frame is where its
// reply is put together before it is copied into a frame of its exact size,
// so that a reply holds no more memory than it sends. Both are kept for the
// next list, as each reply thread's scratch.
struct list_builder {
    std::vector<unsigned char> bytes;
    std::uint32_t count = 0;
    std::vector<unsigned char> frame;
};

void begin_list(list_builder& list);
void add_record(list_builder& list, const server_table& table, const master_server& server);

// The reply for the finished list: plain up to compress_above bytes, bzip2
// above, with the bytes that the scrambling needs at the end, scrambled with
// random_byte at offset 1; its frame's capacity is its size. False, with
// the reason, when the list can't be compressed or doesn't fit in a frame.
bool build_list_reply(list_builder& list, const reply_options& options, std::uint8_t random_byte,
                      prepared_reply& reply, std::string& error);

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
    // The bytes of the records of each game, and of every server.
    std::unordered_map<std::string, std::uint64_t> game_record_bytes;
    std::uint64_t record_bytes = 0;
    // The filter-less reply of each game, and of the empty name (all games).
    std::unordered_map<std::string, shared_reply> whole_lists;
    shared_reply all_games;
    shared_reply no_servers;
    shared_reply update_reply;
    reply_options options;
};

// Groups the table's servers by game and builds the cached replies,
// scrambled with random_byte. False, with the reason, when a list can't be
// built.
bool prepare_catalog(master_catalog& catalog, std::uint8_t random_byte, std::string& error);

// The cached reply that answers request, or null when the request filters a
// game's list and its reply has to be built.
shared_reply cached_reply(const master_catalog& catalog, const decoded_request& request);

// How many servers the filter of request is tried on: those of its game,
// or every server for the empty name.
std::size_t servers_to_filter(const master_catalog& catalog, const decoded_request& request);

// The most bytes the reply of request can take, whatever its filter
// matches: every server of its game, compressed or not.
std::uint64_t reply_size_bound(const master_catalog& catalog, const decoded_request& request);

// What identifies the reply of a request that cached_reply left to be
// built: its game and its filter block, compared as the filter compares
// them (game, mod, map and country ignoring the case of A-Z, every bound,
// the password condition). The version text and the TV proxy condition,
// which select nothing, are left out, so queries that differ only there
// share one reply.
std::string query_key(const decoded_request& request);

// Builds the reply of a request that cached_reply left to be built, using
// list as scratch. Null, with the reason, when the list can't be built, or
// as soon as cancelled (if given) is found set. Safe to call from several
// threads at once, each with its own list.
shared_reply build_filtered_reply(const master_catalog& catalog, const decoded_request& request,
                                  list_builder& list, std::uint8_t random_byte, std::string& error,
                                  const std::atomic<bool>* cancelled = nullptr);

}  // namespace tarnpoll
