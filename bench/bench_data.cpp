#include "bench_data.h"

#include <string_view>

#include "servers/server_generator.h"

namespace tarnpoll::bench {

server_entry synthetic_entry(std::uint32_t i, std::string& hostname) {
    return generate_server(i, "UT2004", hostname).entry;
}

std::vector<unsigned char> synthetic_list(std::uint32_t count) {
    std::vector<unsigned char> list;
    list.reserve(std::size_t{count} * 80 + 8);
    append_server_count(list, count);
    std::string hostname;
    for (std::uint32_t i = 0; i < count; ++i)
        append_server_record(list, synthetic_entry(i, hostname));
    return list;
}

entry_set synthetic_entries(std::uint32_t count) {
    entry_set set;
    set.hostnames.resize(count);
    set.entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        set.entries.push_back(synthetic_entry(i, set.hostnames[i]));
    // The strings were all in place before the first view was taken, and
    // moving the vector out keeps its elements where they are.
    return set;
}

const std::vector<std::string>& colour_coded_texts() {
    static const std::vector<std::string> texts = {
        "^1Red^7 Team vs ^4Blue^7 Team",
        "=CLAN= ^3Midnight ^2Frag ^5House^7 #12 [EU] 24/7 DM",
        "Caf\xE9 Fran\xE7"
        "ais \xAB"
        "Deathmatch\xBB ^9only",
        "\x1B[1mBold\x1B[0m and ^^1carets^ everywhere ^",
        "C:\\games\\ut2004\\maps\\DM-Rankin.ut2\r\n",
        "plain host name without anything special in it at all",
        "^0^1^2^3^4^5^6^7^8^9^a^b^c^d^e^f colour soup",
        "Tabs\tand\tcontrol\x01\x02\x03 bytes \xFF\xFE\xFD",
    };
    return texts;
}

}  // namespace tarnpoll::bench
