#include "bench_data.h"

#include <string_view>

namespace tarnpoll::bench {

namespace {

// splitmix64's finaliser: each server's fields depend on its index alone,
// so every run measures the same list.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

template <std::size_t N>
std::string_view pick(const std::string_view (&table)[N], std::uint64_t bits) {
    return table[bits % N];
}

constexpr std::string_view maps[] = {"DM-Rankin", "CTF-FaceClassic", "ONS-Torlan", "q3dm17",
                                     "mp_crash",  "de_dust2",        "goldrush",   "ut4_casa"};
constexpr std::string_view modes[] = {"DM", "TDM", "CTF", "ONS", "Duel", "SD"};
constexpr std::string_view mods[] = {"", "", "Original", "OSP", "CPMA", "ProMod"};
constexpr std::string_view types[] = {"xDeathMatch", "xTeamGame", "xCTFGame", "ffa", "ctf"};
constexpr std::string_view tags[] = {"", "", "[EU] ", "^1Red^7 ", "^4Blue^7 ", "=CLAN= "};
constexpr std::string_view names[] = {"Midnight Frag House", "Rusty Bunker", "Frozen Arena",
                                      "Silent Outpost",      "Crimson Pit",  "Lucky Foundry"};
constexpr std::uint16_t slots[] = {8, 12, 16, 16, 24, 32};

}  // namespace

server_entry synthetic_entry(std::uint32_t i, std::string& hostname) {
    std::uint64_t bits = mix(i);
    std::uint64_t more = mix(bits);
    server_entry entry;
    // Spread over the whole address space, so the dotted texts have every
    // length from 7 to 15 characters.
    entry.ip = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
    entry.port = static_cast<std::uint16_t>(bits % 3 == 0 ? 7777 + (bits >> 32) % 8
                                                          : 1000 + (bits >> 32) % 64000);
    entry.hostport = static_cast<std::uint16_t>(entry.port + 1);
    entry.maxplayers = slots[(bits >> 40) % 6];
    entry.numplayers = static_cast<std::uint16_t>((bits >> 44) % (entry.maxplayers + 1u));
    entry.spectators = static_cast<std::uint16_t>((bits >> 52) % 8 == 0 ? 2 : 0);
    entry.password = static_cast<std::uint8_t>((bits >> 56) % 10 == 0 ? 1 : 0);
    entry.gamename = "UT2004";
    entry.mapname = pick(maps, more);
    entry.gamemode = pick(modes, more >> 8);
    entry.gamemod = pick(mods, more >> 16);
    entry.gametype = pick(types, more >> 24);
    hostname.clear();
    hostname += pick(tags, more >> 32);
    hostname += pick(names, more >> 40);
    hostname += " #";
    hostname += std::to_string(i + 1);
    entry.hostname = hostname;
    return entry;
}

std::vector<unsigned char> synthetic_list(std::uint32_t count) {
    std::vector<unsigned char> list;
    list.reserve(std::size_t{count} * 80 + 8);
    append_server_count(list, count);
    std::string hostname;
    for (std::uint32_t i = 0; i < count; ++i) append_server_record(list, synthetic_entry(i, hostname));
    return list;
}

entry_set synthetic_entries(std::uint32_t count) {
    entry_set set;
    set.hostnames.resize(count);
    set.entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) set.entries.push_back(synthetic_entry(i, set.hostnames[i]));
    // The strings were all in place before the first view was taken, and
    // moving the vector out keeps its elements where they are.
    return set;
}

const std::vector<std::string>& colour_coded_texts() {
    static const std::vector<std::string> texts = {
        "^1Red^7 Team vs ^4Blue^7 Team",
        "=CLAN= ^3Midnight ^2Frag ^5House^7 #12 [EU] 24/7 DM",
        "Caf\xE9 Fran\xE7" "ais \xAB" "Deathmatch\xBB ^9only",
        "\x1B[1mBold\x1B[0m and ^^1carets^ everywhere ^",
        "C:\\games\\ut2004\\maps\\DM-Rankin.ut2\r\n",
        "plain host name without anything special in it at all",
        "^0^1^2^3^4^5^6^7^8^9^a^b^c^d^e^f colour soup",
        "Tabs\tand\tcontrol\x01\x02\x03 bytes \xFF\xFE\xFD",
    };
    return texts;
}

}  // namespace tarnpoll::bench
