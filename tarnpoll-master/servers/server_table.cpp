#include "servers/server_table.h"

namespace tarnpoll {

std::string_view intern(text_pool& pool, std::string_view text) {
    auto found = pool.texts.find(text);
    if (found == pool.texts.end()) found = pool.texts.emplace(text).first;
    return *found;
}

void add_server(server_table& table, const server_entry& entry, std::string_view country) {
    master_server server;
    server.record_offset = table.records.size();
    append_server_record(table.records, entry);
    server.record_size = static_cast<std::uint32_t>(table.records.size() - server.record_offset);
    server.gamename = intern(table.texts, entry.gamename);
    server.mapname = intern(table.texts, entry.mapname);
    server.gamemod = intern(table.texts, entry.gamemod);
    server.country = intern(table.texts, country);
    server.numplayers = entry.numplayers;
    server.maxplayers = entry.maxplayers;
    server.password = entry.password;
    table.servers.push_back(server);
}

std::string game_key(std::string_view gamename) {
    std::string key(gamename);
    for (char& c : key) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return key;
}

}  // namespace tarnpoll
