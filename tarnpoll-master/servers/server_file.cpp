// Reading the server files of tarnpoll-master (server_sources.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "servers/server_sources.h"

namespace tarnpoll {

namespace {

// The line feed is missing because load_server_file splits on it; the carriage return is here so
// that trim removes it from CR LF files.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// The next white-space separated field of rest, or an empty view at the end.
std::string_view next_field(std::string_view& rest) {
    // Blanks are skipped first, so an empty field can only mean the end of the line, which the
    // caller uses to count what is there.
    rest = trim(rest);
    std::size_t end = 0;
    while (end < rest.size() && !is_blank(rest[end])) ++end;
    std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end);
    return field;
}

// Fields split at blanks cannot be empty themselves, so a lone '-' stands for an empty text.
std::string_view text_field(std::string_view field) {
    return field == "-" ? std::string_view{} : field;
}

// Takes digits only, so a sign or a blank is refused, while leading zeros pass. Ten characters at
// most keep v far from overflowing before it is compared with most. On failure value is left as it
// was.
bool read_decimal(std::string_view text, unsigned most, unsigned& value) {
    if (text.empty() || text.size() > 10) return false;
    unsigned long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > most) return false;
    value = static_cast<unsigned>(v);
    return true;
}

// Strict dotted decimal: four numbers from 0 to 255, nothing else.
bool read_address(std::string_view text, ipv4_octets& ip) {
    for (int part = 0; part < 4; ++part) {
        // The fourth part runs to the end of the text, so a further dot ends up inside it and
        // read_decimal refuses it.
        std::size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return false;
        unsigned octet;
        // No part may have more than three characters: 010 is read as decimal 10, but 0010 is
        // refused.
        if (dot > 3 || !read_decimal(text.substr(0, dot), 255, octet)) return false;
        ip[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(octet);
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return text.empty();
}

// In the order of the columns: parse_server_line uses the same index for a field and its name, so
// moving a column here means changing the numbers there too.
constexpr const char* field_names[] = {
    "address",  "port",    "hostport", "gamename", "players", "maxplayers", "spectators",
    "password", "country", "map",      "gamemode", "mod",     "gametype",   "hostname"};
constexpr std::size_t field_count = sizeof field_names / sizeof field_names[0];

std::string quoted(std::string_view text) {
    std::string q;
    q.reserve(text.size() + 2);
    q += '\'';
    q.append(text);
    q += '\'';
    return q;
}

// A country is known or it is not ('-'); a known one is two letters, as
// the client's country filter takes them.
bool is_country_code(std::string_view text) {
    // Compared by range because std::isalpha depends on the locale and is undefined for negative
    // char values; a byte such as 0xC4 simply fails here.
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    return text.size() == 2 && letter(text[0]) && letter(text[1]);
}

}  // namespace

// Blank and comment lines return true and add nothing, so a caller that must know whether a server
// came of it has to look at the table. The table is touched only at the end, after every check
// that can fail; doubtful values give warnings and load all the same.
bool parse_server_line(server_table& table, std::string_view line,
                       std::vector<std::string>& warnings, std::string& error) {
    std::string_view rest = trim(line);
    if (rest.empty() || rest.front() == '#') return true;
    std::string_view fields[field_count];
    std::size_t found = 0;
    // Stops one short of field_count, which leaves the last field, the host name, to be taken
    // whole.
    for (; found + 1 < field_count; ++found) {
        fields[found] = next_field(rest);
        if (fields[found].empty()) break;
    }
    // The host name is the rest of the line, spaces included.
    if (found + 1 == field_count) {
        // With nothing left here found stays at 13 and the row is an error; a server without a
        // name needs a '-'.
        fields[found] = trim(rest);
        if (!fields[found].empty()) ++found;
    }
    if (found < field_count) {
        error = "expected " + std::to_string(field_count) + " fields (";
        for (std::size_t i = 0; i < field_count; ++i) {
            if (i > 0) error += ' ';
            error += field_names[i];
        }
        error += "), found " + std::to_string(found);
        return false;
    }

    server_entry entry;
    if (!read_address(fields[0], entry.ip)) {
        error =
            "bad address " + quoted(fields[0]) + " (expected dotted decimal, such as 192.0.2.10)";
        return false;
    }
    unsigned numbers[6];
    // Positions in numbers are not columns: numbers[4] holds the spectators of column 6 and
    // numbers[5] the password of column 7.
    const std::size_t number_fields[] = {1, 2, 4, 5, 6, 7};
    // Some masters report -1 spectators: such a row loads, with a warning,
    // and the record carries the 16-bit pattern of the value.
    std::string_view spectators = fields[6];
    bool negative_spectators = spectators.size() > 1 && spectators.front() == '-';
    // One sign goes, and only if something follows it, so "-" and "--1" still reach read_decimal
    // with a sign and fail. fields[6] keeps the text as written for the messages.
    if (negative_spectators) spectators.remove_prefix(1);
    for (std::size_t k = 0; k < 6; ++k) {
        std::size_t at = number_fields[k];
        unsigned most = at == 7 ? 1 : 65535;
        std::string_view text = at == 6 ? spectators : fields[at];
        // The magnitude of the lowest signed 16-bit value, since the sign is already off.
        if (at == 6 && negative_spectators) most = 32768;
        if (!read_decimal(text, most, numbers[k])) {
            error = std::string("bad ") + field_names[at] + " " + quoted(fields[at]) +
                    (at == 7   ? " (expected 0 or 1)"
                     : at == 6 ? " (expected -32768 to 65535)"
                               : " (expected 0 to 65535)");
            return false;
        }
    }
    // The stored value would be 0 either way, as 65536 wraps to 0 in 16 bits; clearing the flag
    // spares the row its warning.
    if (numbers[4] == 0) negative_spectators = false;  // "-0"
    entry.port = static_cast<std::uint16_t>(numbers[0]);
    entry.hostport = static_cast<std::uint16_t>(numbers[1]);
    entry.numplayers = static_cast<std::uint16_t>(numbers[2]);
    entry.maxplayers = static_cast<std::uint16_t>(numbers[3]);
    // For -1 this gives 65536 - 1 = 65535, and for -32768 it gives 32768, so a negative count is
    // stored just like the large positive one.
    entry.spectators =
        static_cast<std::uint16_t>(negative_spectators ? 65536u - numbers[4] : numbers[4]);
    entry.password = static_cast<std::uint8_t>(numbers[5]);
    entry.gamename = text_field(fields[3]);
    entry.mapname = text_field(fields[9]);
    entry.gamemode = text_field(fields[10]);
    entry.gamemod = text_field(fields[11]);
    entry.gametype = text_field(fields[12]);
    entry.hostname = text_field(fields[13]);
    std::string_view country = text_field(fields[8]);
    if (entry.numplayers > entry.maxplayers)
        warnings.push_back("players " + std::to_string(entry.numplayers) + " exceed maxplayers " +
                           std::to_string(entry.maxplayers));
    if (negative_spectators)
        warnings.push_back("spectators " + std::string(fields[6]) + " are negative");
    if (!country.empty() && !is_country_code(country))
        warnings.push_back("country " + quoted(country) + " is not two letters");
    add_server(table, entry, country);
    return true;
}

// The limit is compared with the servers already in the table, so it spans all files loaded into
// the same one. Nothing is rolled back on failure: servers from the lines before the bad one stay
// in the table.
bool load_server_file(server_table& table, const std::string& path, std::uint64_t most_servers,
                      std::vector<std::string>& warnings, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "cannot read servers file '" + path + "': " + std::strerror(errno);
        return false;
    }
    // Read a piece at a time: only the line in hand is held, never the
    // file, so a huge file costs its servers and nothing more.
    std::vector<char> chunk(1 << 16);
    std::string line;
    std::uint64_t line_number = 1;
    bool ok = true;
    // Reads line_number when called, so the number may go up only once the line in hand is dealt
    // with.
    auto where = [&] { return path + ":" + std::to_string(line_number) + ": "; };
    auto take_line = [&]() {
        if (table.servers.size() >= most_servers) {
            // Only a line that would add a server is over the limit.
            server_table probe;
            std::vector<std::string> unused;
            std::string reason;
            // A malformed line fails in the probe as well and goes on to the parse below, which
            // then reports its real fault instead of the limit.
            if (parse_server_line(probe, line, unused, reason) && !probe.servers.empty()) {
                error = where() + "more than " + std::to_string(most_servers) +
                        " servers in the server files (--max-servers)";
                return false;
            }
        }
        std::string reason;
        std::vector<std::string> line_warnings;
        if (!parse_server_line(table, line, line_warnings, reason)) {
            error = where() + reason;
            return false;
        }
        for (const std::string& warning : line_warnings) warnings.push_back(where() + warning);
        return true;
    };
    std::size_t got;
    while (ok && (got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
        std::string_view rest(chunk.data(), got);
        while (ok && !rest.empty()) {
            std::size_t end = rest.find('\n');
            // Without a line feed end is npos and the piece is all of rest; it waits in line until
            // the next read brings the remainder.
            std::string_view piece = rest.substr(0, end);
            // Checked before appending, so line never grows past the limit even in a file without
            // line feeds.
            if (line.size() + piece.size() > longest_server_line) {
                error =
                    where() + "line longer than " + std::to_string(longest_server_line) + " bytes";
                ok = false;
                break;
            }
            line.append(piece);
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
            ok = take_line();
            line.clear();
            ++line_number;
        }
    }
    // A read error is looked for only if the lines were fine, so that it does not replace their
    // message.
    bool failed = ok && std::ferror(file) != 0;
    // Saved because fclose may change errno.
    int saved = errno;
    std::fclose(file);
    if (failed) {
        error = "cannot read servers file '" + path + "': " + std::strerror(saved);
        return false;
    }
    // A last line without its line feed still counts.
    if (ok && !line.empty()) ok = take_line();
    return ok;
}

}  // namespace tarnpoll
