// The servers tarnpoll-master knows: every record already in its wire form,
// one after the other in load order, plus the few fields that queries filter
// on. Records are encoded once, at load time, so answering a query is a
// matter of copying bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "protocol/record.h"

namespace tarnpoll {

struct master_server {
    std::size_t record_offset = 0;  // into server_table::records
    std::uint32_t record_size = 0;
    // Interned in server_table::texts; compared ignoring the case of A-Z.
    std::string_view gamename;
    std::string_view mapname;
    std::string_view gamemod;
    std::string_view country;  // not in the record: this master's own
    std::uint16_t numplayers = 0;
    std::uint16_t maxplayers = 0;
    std::uint8_t password = 0;
};

// Texts shared by many servers (game, map, mod and country names) are kept
// once; the views handed out stay valid as long as the pool.
struct text_pool {
    struct hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    std::unordered_set<std::string, hash, std::equal_to<>> texts;
};

std::string_view intern(text_pool& pool, std::string_view text);

struct server_table {
    std::vector<unsigned char> records;
    std::vector<master_server> servers;
    text_pool texts;
};

// Encodes entry at the end of the table; country is kept beside it.
void add_server(server_table& table, const server_entry& entry, std::string_view country);

// The wire form of server i.
inline const unsigned char* record_of(const server_table& table, const master_server& server) {
    return table.records.data() + server.record_offset;
}

// The game name as the key of the per-game lists: A-Z folded to upper case,
// as queries compare game names.
std::string game_key(std::string_view gamename);

}  // namespace tarnpoll
