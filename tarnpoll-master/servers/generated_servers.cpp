/*
 * Appends count generated servers for one game to a table, numbering them from 0 on every call.
 */
#include "servers/server_generator.h"
#include "servers/server_sources.h"

namespace tarnpoll {

void generate_servers(server_table& table, std::string_view game, std::uint32_t count) {
    table.servers.reserve(table.servers.size() + count);
    // Records run around 80 bytes with the generator's texts.
    table.records.reserve(table.records.size() + std::size_t{count} * 96);
    // Refilled by generate_server on every round, so one buffer serves all the host names.
    std::string hostname;
    for (std::uint32_t i = 0; i < count; ++i) {
        generated_server server = generate_server(i, game, hostname);
        add_server(table, server.entry, server.country);
    }
}

}  // namespace tarnpoll
