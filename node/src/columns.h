// A server list as columns: what a list handle of the library becomes before
// it reaches JavaScript. Made on any thread (the thread pool's, for a large
// list), turned into JavaScript values on the loop's thread, where lib/
// servers.js makes one Server object a record from them.
#pragma once

#include <napi.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tarnpoll/tarnpoll.h"

namespace tarnpoll_node {

// The texts of a record, in the order lib/servers.js reads them: the dotted
// address first, then the record's six texts.
constexpr std::size_t texts_per_server = 7;
// hostport, port, numplayers, maxplayers, spectators, password.
constexpr std::size_t numbers_per_server = 6;

struct columns {
    // Every text of the list, byte for byte, one chunk after the other (a
    // Buffer each for JavaScript); every server's texts lie whole in one
    // chunk.
    std::vector<std::string> chunks;
    std::vector<std::uint32_t> chunk_servers;  // servers per chunk
    // Where each text ends in its chunk (it begins where the one before ends,
    // or at 0 for the first server of a chunk).
    std::vector<std::uint32_t> ends;
    std::vector<std::uint16_t> numbers;
};

// Fills out with every record of list. False when memory could not be had
// (for the library's records or for the columns).
bool make_columns(const tarnpoll_list* list, columns& out);

// The list for lib/servers.js: the columns, why it ended, the announced
// count, whether it came compressed, and the list handle itself (freed when
// the value is collected), from which its other forms are read. Takes over
// list and the columns' memory.
Napi::Object list_value(Napi::Env env, tarnpoll_list* list, columns&& made);

// The list handle inside a value of list_value, or null.
tarnpoll_list* list_of(const Napi::Value& handle);

}  // namespace tarnpoll_node
