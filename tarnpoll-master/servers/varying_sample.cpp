// The seeded pattern of --vary (varying_sample.h).
#include "servers/varying_sample.h"

#include <cmath>
#include <numbers>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/record.h"
#include "servers/server_generator.h"

namespace tarnpoll {

namespace {

std::uint64_t mix(std::uint64_t a, std::uint64_t b) { return mix_bits(mix_bits(a) ^ b); }

std::uint64_t text_hash(std::string_view text) {
    // FNV-1a: stable across builds, unlike std::hash.
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    return h;
}

// A fraction in [0, 1) from the top 53 bits.
double fraction(std::uint64_t x) { return static_cast<double>(x >> 11) * 0x1.0p-53; }

}  // namespace

std::uint16_t varied_players(std::uint64_t seed, std::uint64_t step, std::uint32_t server,
                             std::uint16_t maxplayers, std::string_view game) {
    if (maxplayers == 0) return 0;
    double game_phase = fraction(mix(seed, text_hash(game_key(game))));
    double own_phase = 0.1 * fraction(mix(seed ^ 0x5EED, server));
    double turn = static_cast<double>(step % vary_wave_steps) / vary_wave_steps;
    // From a twentieth of the slots to a little over half: full servers are few.
    double level = 0.3 + 0.25 * std::sin(2 * std::numbers::pi * (turn + game_phase + own_phase));
    // One player more or fewer now and then, as people come and go.
    long long noise = static_cast<long long>(mix(mix(seed, server), step) % 3) - 1;
    long long players = std::llround(level * maxplayers) + noise;
    if (players < 0) players = 0;
    if (players > maxplayers) players = maxplayers;
    return static_cast<std::uint16_t>(players);
}

server_table varied_table(const server_table& base, std::uint64_t seed, std::uint64_t step) {
    // The maps of each game, in the order they first appear.
    std::unordered_map<std::string, std::vector<std::string_view>> maps;
    for (const master_server& server : base.servers) {
        std::vector<std::string_view>& list = maps[game_key(server.gamename)];
        bool known = false;
        for (std::string_view map : list) known = known || map == server.mapname;
        if (!known) list.push_back(server.mapname);
    }

    server_table table;
    table.records.reserve(base.records.size());
    table.servers.reserve(base.servers.size());
    for (std::uint32_t i = 0; i < base.servers.size(); ++i) {
        const master_server& server = base.servers[i];
        const unsigned char* record = record_of(base, server);
        server_entry entry;
        // The records were encoded by add_server: they always decode whole.
        if (parse_server_entry(record, record + server.record_size, entry) == nullptr) continue;
        entry.numplayers = varied_players(seed, step, i, entry.maxplayers, entry.gamename);
        const std::vector<std::string_view>& list = maps[game_key(server.gamename)];
        std::size_t at = 0;
        while (list[at] != server.mapname) ++at;
        // Step 0 serves the maps as loaded; each server moves on at its own step.
        std::uint64_t offset = mix(seed ^ 0x3A95, i) % vary_map_steps;
        entry.mapname = list[(at + (step + offset) / vary_map_steps) % list.size()];
        add_server(table, entry, server.country);
    }
    return table;
}

}  // namespace tarnpoll
