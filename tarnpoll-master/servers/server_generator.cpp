/*
 * Makes up one server from its number and a game name. The number is mixed twice: the first result
 * decides ports, player counts and password, the second map, modes, host name and country, each
 * from its own shift of the bits. The address and the number at the end of the host name come from
 * the index itself. The caller supplies the string in which the host name is built, and each call
 * overwrites it.
 */
#include "servers/server_generator.h"

namespace tarnpoll {

namespace {

// An entry listed more than once is picked more often: mods has three empty texts among eight, so
// about three servers in eight get no mod.
template <std::size_t N>
std::string_view pick(const std::string_view (&table)[N], std::uint64_t bits) {
    return table[bits % N];
}

constexpr std::uint8_t documentation_blocks[][3] = {
    {192, 0, 2}, {198, 51, 100}, {203, 0, 113}, {233, 252, 0}};
constexpr std::uint32_t hosts_per_block = 254;  // .1 to .254
// The 4 is the number of rows in documentation_blocks, which gives 1016 addresses.
constexpr std::uint32_t documentation_hosts = 4 * hosts_per_block;

ipv4_octets generated_address(std::uint32_t i) {
    if (i < documentation_hosts) {
        const std::uint8_t* block = documentation_blocks[i / hosts_per_block];
        return {block[0], block[1], block[2], static_cast<std::uint8_t>(i % hosts_per_block + 1)};
    }
    // 240.0.0.0/4, reserved: 16 * 256 * 256 * 254 addresses, last octet
    // 1 to 254 again.
    std::uint32_t j = i - documentation_hosts;
    std::uint32_t last = j % hosts_per_block + 1;
    std::uint32_t rest = j / hosts_per_block;
    // Number 1270 has j = 254, so last is 1 and rest is 1, which makes 240.0.1.1.
    return {static_cast<std::uint8_t>(240 + (rest >> 16) % 16),
            static_cast<std::uint8_t>((rest >> 8) & 0xFF), static_cast<std::uint8_t>(rest & 0xFF),
            static_cast<std::uint8_t>(last)};
}

constexpr std::string_view maps[] = {"DM-Rankin",   "DM-Deck17",  "CTF-FaceClassic", "ONS-Torlan",
                                     "BR-Colossus", "q3dm17",     "q3tourney2",      "q3ctf1",
                                     "mp_crash",    "mp_backlot", "mp_strike",       "oasis",
                                     "goldrush",    "radar",      "fuel_depot",      "ut4_turnpike",
                                     "ut4_casa",    "de_dust2",   "cs_office",       "vl-redrock"};
constexpr std::string_view modes[] = {"DM", "TDM", "CTF", "ONS", "BR", "Duel", "SD", "OBJ"};
constexpr std::string_view mods[] = {"", "", "", "Original", "OSP", "CPMA", "ProMod", "OpenSkill"};
constexpr std::string_view types[] = {"xDeathMatch", "xTeamGame", "xCTFGame", "ffa", "tdm", "ctf"};
constexpr std::string_view countries[] = {"IT", "DE", "US", "FR", "UK", "NL", "SE",
                                          "PL", "ES", "BR", "RU", "CA", "AU", "JP"};
constexpr std::string_view adjectives[] = {"Midnight", "Rusty",   "Frozen", "Silent",
                                           "Crimson",  "Lazy",    "Mighty", "Hollow",
                                           "Electric", "Ancient", "Lucky",  "Grim"};
constexpr std::string_view nouns[] = {"Frag House", "Bunker",  "Arena",   "Outpost",
                                      "Playground", "Foundry", "Dungeon", "Harbour",
                                      "Asylum",     "Garage",  "Citadel", "Pit"};
constexpr std::string_view tags[] = {"",      "",         "",          "[EU] ",
                                     "[US] ", "^1Red^7 ", "^4Blue^7 ", "=CLAN= "};
constexpr std::uint16_t slot_counts[] = {8, 10, 12, 16, 16, 20, 24, 32, 32, 64};

}  // namespace

generated_server generate_server(std::uint32_t i, std::string_view game, std::string& hostname) {
    std::uint64_t bits = mix_bits(i);
    std::uint64_t more = mix_bits(bits);
    generated_server server;
    server_entry& entry = server.entry;
    entry.ip = generated_address(i);
    entry.port = static_cast<std::uint16_t>(27960 + bits % 5);
    entry.hostport = static_cast<std::uint16_t>(entry.port + 1);
    // The 10 is the length of slot_counts and has to change with it.
    entry.maxplayers = slot_counts[(bits >> 8) % 10];
    // About four servers in ten are empty; the rest fill at random.
    std::uint64_t fill = (bits >> 16) % 10;
    // The added 1 lets a server be full: 8 slots give 0 to 8 players, never more than maxplayers.
    entry.numplayers =
        static_cast<std::uint16_t>(fill < 4 ? 0 : (bits >> 24) % (entry.maxplayers + 1u));
    // Three bits choose the one server in eight that may have spectators, and the next two their
    // number, which can still be 0.
    entry.spectators = static_cast<std::uint16_t>((bits >> 32) % 8 == 0 ? (bits >> 35) % 4 : 0);
    entry.password = static_cast<std::uint8_t>((bits >> 40) % 10 == 0 ? 1 : 0);
    entry.gamename = game;
    entry.mapname = pick(maps, more);
    entry.gamemode = pick(modes, more >> 8);
    entry.gamemod = pick(mods, more >> 16);
    entry.gametype = pick(types, more >> 24);
    hostname.clear();
    hostname += pick(tags, more >> 32);
    hostname += pick(adjectives, more >> 40);
    hostname += ' ';
    hostname += pick(nouns, more >> 48);
    hostname += " #";
    hostname += std::to_string(i + 1);
    entry.hostname = hostname;
    // Only 8 bits are left after this shift, enough for a table of up to 256 entries.
    server.country = pick(countries, more >> 56);
    return server;
}

}  // namespace tarnpoll
