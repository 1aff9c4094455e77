// One server line of tarnpoll into one JSON object (server_line.h).
#include "server_line.h"

#include <array>
#include <cstddef>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tool/json_writer.h"

namespace tarnpoll::json {

namespace {

// The keys of a detail line in the order the client writes them, which is
// also the order of the members. A "most" of 0 marks a text; the numbers
// are the client's 16-bit fields and its one-byte password flag. The
// required keys are the ones the client always writes: a line without them
// was cut or did not come from it.
struct detail_key {
    std::string_view name;
    unsigned most;
    bool required;
};

constexpr std::array<detail_key, 11> detail_keys{{
    {"hostport", 65535, true},
    {"gamename", 0, false},
    {"hostname", 0, false},
    {"numplayers", 65535, true},
    {"maxplayers", 65535, true},
    {"spectators", 65535, false},
    {"password", 255, true},
    {"mapname", 0, false},
    {"gamemode", 0, false},
    {"gamemod", 0, false},
    {"gametype", 0, false},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the decimal digits at the front of text, at most `most`; false when
// there are none or the value is larger. Leading zeros are accepted and
// dropped, as JSON numbers cannot carry them.
bool read_number(std::string_view& text, unsigned most, unsigned& value) {
    std::size_t n = 0;
    unsigned long v = 0;
    while (n < text.size() && is_digit(text[n])) {
        v = v * 10 + static_cast<unsigned>(text[n] - '0');
        if (v > most) return false;
        ++n;
    }
    if (n == 0) return false;
    text.remove_prefix(n);
    value = static_cast<unsigned>(v);
    return true;
}

bool read_ipv4(std::string_view& text, std::string& dotted) {
    dotted.clear();
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.') return false;
            text.remove_prefix(1);
            dotted += '.';
        }
        unsigned octet;
        if (!read_number(text, 255, octet)) return false;
        dotted += std::to_string(octet);
    }
    return true;
}

// A number already checked by read_number, written again without leading
// zeros.
unsigned checked_number(std::string_view text) {
    unsigned value = 0;
    read_number(text, 65535, value);
    return value;
}

// What a detail line says, as views into the line.
struct detail_values {
    std::array<std::string_view, detail_keys.size()> values{};
    std::array<bool, detail_keys.size()> seen{};
    std::vector<std::pair<std::string_view, std::string_view>> others;
    // The unknown keys seen so far, so that a line of many keys is read in
    // time proportional to its length.
    std::unordered_set<std::string_view> other_keys;
};

// Keeps one "\key\value" pair; false with the reason when it can't be.
bool keep_pair(detail_values& d, std::string_view key, std::string_view value, std::string& error) {
    std::size_t k = 0;
    while (k < detail_keys.size() && detail_keys[k].name != key) ++k;
    if (k == detail_keys.size()) {
        // A key this reader does not know is kept as a text rather than
        // refused: the object still says everything the line said.
        if (!d.other_keys.insert(key).second) {
            error = "key '" + std::string(key) + "' given twice";
            return false;
        }
        d.others.emplace_back(key, value);
        return true;
    }
    if (d.seen[k]) {
        error = "key '" + std::string(key) + "' given twice";
        return false;
    }
    if (detail_keys[k].most != 0) {
        std::string_view digits = value;
        unsigned number;
        if (!read_number(digits, detail_keys[k].most, number) || !digits.empty()) {
            error = std::string(key) + " is not a number from 0 to " +
                    std::to_string(detail_keys[k].most);
            return false;
        }
    }
    d.seen[k] = true;
    d.values[k] = value;
    return true;
}

// The part of a detail line after "ip:port ": pairs of "\key\value".
bool read_details(std::string_view details, detail_values& d, std::string& error) {
    // Backslashes cannot occur inside a text (the client writes them as
    // '/'), so every one of them separates a key from a value.
    while (!details.empty()) {
        if (details.front() != '\\') {
            error = "expected '\\' before a key";
            return false;
        }
        details.remove_prefix(1);
        std::size_t key_end = details.find('\\');
        if (key_end == std::string_view::npos) {
            error = "key without a value";
            return false;
        }
        std::string_view key = details.substr(0, key_end);
        details.remove_prefix(key_end + 1);
        std::size_t value_end = details.find('\\');
        std::string_view value = details.substr(0, value_end);
        details.remove_prefix(value_end == std::string_view::npos ? details.size() : value_end);
        if (key.empty()) {
            error = "empty key";
            return false;
        }

        if (!keep_pair(d, key, value, error)) return false;
    }

    for (std::size_t k = 0; k < detail_keys.size(); ++k) {
        if (detail_keys[k].required && !d.seen[k]) {
            error = "no " + std::string(detail_keys[k].name);
            return false;
        }
    }
    return true;
}

void write_details(detail_values& d, writer& out) {
    for (std::size_t k = 0; k < detail_keys.size(); ++k) {
        out.key(detail_keys[k].name);
        if (detail_keys[k].most == 0) {
            out.bytes(d.values[k]);
        } else {
            out.number(d.seen[k] ? checked_number(d.values[k]) : 0);
        }
    }
    // The address and the port are the list line's own: an unknown key of
    // either name goes in with an underscore in front, one more for every
    // name of the line it would meet ("_ip", or "__ip" when the line has a
    // key "_ip" too), so that no member is ever there twice.
    std::vector<std::string> renamed;
    // Only the two names are renamed: the views into renamed stay put.
    renamed.reserve(2);
    for (const auto& [key, value] : d.others) {
        std::string_view name = key;
        if (key == "ip" || key == "port") {
            std::string candidate(1, '_');
            candidate += key;
            while (d.other_keys.count(candidate) != 0) candidate.insert(0, 1, '_');
            renamed.push_back(std::move(candidate));
            d.other_keys.insert(renamed.back());
            name = renamed.back();
        }
        out.key(name).bytes(value);
    }
}

}  // namespace

bool convert_line(std::string_view line, std::string& out, std::string& error) {
    const std::size_t rollback = out.size();
    std::string_view rest = line;
    // The aligned form pads the address on the left to 15 columns.
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);

    std::string dotted;
    if (!read_ipv4(rest, dotted)) {
        error = "not a server line (no address at its start)";
        return false;
    }
    if (rest.empty() || (rest.front() != ':' && rest.front() != ' ')) {
        error = "no port after the address";
        return false;
    }
    bool colon = rest.front() == ':';
    if (colon) {
        rest.remove_prefix(1);
    } else {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    }
    unsigned port;
    if (!read_number(rest, 65535, port)) {
        error = "no port from 0 to 65535 after the address";
        return false;
    }

    writer object(out);
    object.begin_object().key("ip").bytes(dotted).key("port").number(port);
    if (!rest.empty()) {
        if (!colon || rest.size() < 2 || rest.substr(0, 2) != " \\") {
            error = "unexpected text after the port";
            out.resize(rollback);
            return false;
        }
        rest.remove_prefix(1);
        detail_values details;
        if (!read_details(rest, details, error)) {
            out.resize(rollback);
            return false;
        }
        write_details(details, object);
    }
    object.end_object();
    out += '\n';
    return true;
}

}  // namespace tarnpoll::json
