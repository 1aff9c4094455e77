/*
 * Turns the sample file into records and works out from them the address lines a query should
 * return. read_sample splits each line into thirteen blank-separated columns and a free-text host
 * name. expected_lines then filters these records by game and by the caller's predicate, keeping
 * file order, so its result can be compared with a client's output as text.
 */
#include "support/sample_servers.h"

#include <sstream>

#include "support/child_process.h"

namespace tarnpoll::testing {

const std::string sample_path = std::string(TARNPOLL_SOURCE_DIR) + "/examples/servers.txt";

std::vector<sample_server> read_sample() {
    std::vector<sample_server> servers;
    std::istringstream in(read_file(sample_path));
    std::string line;
    auto text = [](const std::string& field) { return field == "-" ? std::string() : field; };
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string f[13];
        // On a short line the remaining fields stay empty, and a blank line leaves f[0] empty,
        // which the next check skips.
        for (std::string& field : f) fields >> field;
        if (f[0].empty() || f[0][0] == '#') continue;
        std::string rest;
        std::getline(fields, rest);
        // The host name may contain blanks, so it is the whole remainder, trimmed at both ends: "
        // My Server \r" becomes "My Server". If only blanks are left, the first erase empties the
        // text and the second does nothing.
        rest.erase(0, rest.find_first_not_of(" \t"));
        rest.erase(rest.find_last_not_of(" \t\r") + 1);
        sample_server s;
        s.address = f[0];
        // std::stoul throws when a numeric column doesn't start with a number, so a malformed
        // server line ends the read with an exception.
        s.port = static_cast<unsigned>(std::stoul(f[1]));
        s.hostport = static_cast<unsigned>(std::stoul(f[2]));
        s.game = text(f[3]);
        s.players = static_cast<unsigned>(std::stoul(f[4]));
        s.maxplayers = static_cast<unsigned>(std::stoul(f[5]));
        s.spectators = static_cast<unsigned>(std::stoul(f[6]));
        s.password = static_cast<unsigned>(std::stoul(f[7]));
        s.country = text(f[8]);
        s.map = text(f[9]);
        s.gamemode = text(f[10]);
        s.mod = text(f[11]);
        s.gametype = text(f[12]);
        s.hostname = text(rest);
        servers.push_back(s);
    }
    return servers;
}

namespace {

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace

std::string expected_lines(const std::vector<sample_server>& sample, const std::string& game,
                           const std::function<bool(const sample_server&)>& passes,
                           std::size_t* count) {
    std::string lines;
    std::size_t n = 0;
    for (const sample_server& s : sample) {
        // Both names are folded, in ASCII letters only, and must then match in full.
        if (!game.empty() && upper(s.game) != upper(game)) continue;
        if (!passes(s)) continue;
        lines += s.address + ":" + std::to_string(s.port) + "\n";
        ++n;
    }
    if (count != nullptr) *count = n;
    return lines;
}

bool any(const sample_server&) { return true; }

}  // namespace tarnpoll::testing
