// Reading the command line and the configuration file (see settings.h).
// Both go through one table of settings, so that a name means the same in
// either place and a value is checked the same way.
#include "settings/settings.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>
#include <string_view>

namespace tarnpoll::watch {

namespace {

struct setting {
    std::string_view name;
    bool takes_value;
    bool in_file;  // may be given in the configuration file
};

constexpr setting settings_table[] = {
    {"master", true, true},
    {"games", true, true},
    {"filter", true, true},
    {"every", true, true},
    {"db", true, true},
    {"events", true, true},
    {"on-event", true, true},
    {"gone-after", true, true},
    {"players-above", true, true},
    {"keep-raw", true, true},
    {"keep-totals", true, true},
    {"connect-timeout", true, true},
    {"read-timeout", true, true},
    {"quiet", false, true},
    {"once", false, false},
    {"config", true, false},
    {"serve", false, true},
    {"listen", true, true},
    {"max-connections", true, true},
    {"max-connections-per-address", true, true},
    {"allowed-hosts", true, true},
    {"rate-limit", true, true},
    {"access-log", true, true},
    {"access-log-format", true, true},
    {"event-backlog", true, true},
    {"hook-timeout", true, true},
    {"public-url", true, true},
    {"master-mode", true, true},
    {"suspect-share", true, true},
    {"suspect-cycles", true, true},
    {"embed-ancestors", true, true},
    {"keep-hourly", true, true},
    {"keep-daily", true, true},
};

// The kinds of events a destination may choose.
constexpr std::string_view event_kinds[] = {
    "server_appeared", "server_vanished", "server_changed", "players_above",
    "players_below",   "master_down",     "master_up",      "list_suspect",
};

const setting* find_setting(std::string_view name) {
    for (const setting& s : settings_table) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

bool whole_number(std::string_view text, long long low, long long high, long long& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

// A whole number setting from low to high; false with the reason.
bool number_setting(std::string_view name, std::string_view value, long long low, long long high,
                    int& field, std::string& error) {
    long long n = 0;
    if (!whole_number(value, low, high, n)) {
        error = std::string(name) + " must be a number from " + std::to_string(low) + " to " +
                std::to_string(high) + ", not '" + std::string(value) + "'";
        return false;
    }
    field = static_cast<int>(n);
    return true;
}

// Seconds, with a fraction allowed ("2.5"), as milliseconds.
bool seconds_ms(std::string_view text, int& ms) {
    double v = 0;
    std::string copy(text);
    char* end = nullptr;
    v = std::strtod(copy.c_str(), &end);
    if (copy.empty() || end != copy.c_str() + copy.size() || !(v >= 0.001 && v <= 3600)) {
        return false;
    }
    ms = static_cast<int>(std::lround(v * 1000));
    return true;
}

std::vector<std::string> split_games(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view name = text.substr(start, comma - start);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (!name.empty()) out.emplace_back(name);
        start = comma + 1;
    }
    return out;
}

// A switch: given without a value (on the command line) it is on.
bool yes_or_no(std::string_view value, bool& field) {
    if (value == "yes" || value == "true" || value == "1" || value.empty()) {
        field = true;
    } else if (value == "no" || value == "false" || value == "0") {
        field = false;
    } else {
        return false;
    }
    return true;
}

// An http:// or https:// address without blanks, its last '/' taken off.
bool web_address(std::string_view value, std::string& out) {
    if (!value.starts_with("https://") && !value.starts_with("http://")) return false;
    std::string_view rest = value.substr(value.find("//") + 2);
    if (rest.empty() || rest.front() == '/') return false;
    for (char c : value) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f || c == '"' || c == '<' || c == '>' ||
            c == '\\')
            return false;
    }
    out = value;
    return true;
}

bool public_url(std::string_view value, std::string& field, std::string& error) {
    std::string url;
    if (!web_address(value, url)) {
        error =
            "public-url must be an http:// or https:// address, not '" + std::string(value) + "'";
        return false;
    }
    while (url.back() == '/') url.pop_back();
    field = url;
    return true;
}

// "merge", "fallback", or a list of them and GAME:MODE.
bool master_modes(std::string_view value, watch_settings& s, std::string& error) {
    std::string fallback = "fallback";
    std::vector<std::pair<std::string, std::string>> games;
    for (const std::string& item : split_games(value)) {
        std::size_t colon = item.find(':');
        std::string mode = colon == std::string::npos ? item : item.substr(colon + 1);
        if (mode != "merge" && mode != "fallback") {
            error = "master-mode takes fallback or merge, for all games or as GAME:MODE, not '" +
                    item + "'";
            return false;
        }
        if (colon == std::string::npos) {
            fallback = mode;
        } else if (colon == 0) {
            error = "master-mode: no game before ':' in '" + item + "'";
            return false;
        } else {
            games.emplace_back(item.substr(0, colon), mode);
        }
    }
    if (split_games(value).empty()) {
        error = "master-mode takes fallback or merge";
        return false;
    }
    s.master_mode = fallback;
    s.game_master_modes = std::move(games);
    return true;
}

// The sources of frame-ancestors: "*", 'self', 'none', a scheme ("https:")
// or a host with its scheme and port; nothing that ends the directive.
bool frame_ancestors(std::string_view value, std::string& field, std::string& error) {
    std::string out;
    std::size_t start = 0;
    bool any = false;
    while (start < value.size()) {
        std::size_t blank = value.find(' ', start);
        if (blank == std::string_view::npos) blank = value.size();
        std::string_view source = value.substr(start, blank - start);
        start = blank + 1;
        if (source.empty()) continue;
        bool ok = source == "'self'" || source == "'none'";
        if (!ok) {
            ok = true;
            for (char c : source) {
                bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' ||
                               c == '/' || c == '*' || c == '_' || c == '[' || c == ']';
                ok = ok && allowed;
            }
        }
        if (!ok) {
            error =
                "embed-ancestors takes sources of frame-ancestors (*, 'self', "
                "https://forum.example.net), not '" +
                std::string(source) + "'";
            return false;
        }
        if (any) out += ' ';
        out += source;
        any = true;
    }
    if (!any) {
        error = "embed-ancestors needs one or more sources ('none' for no page)";
        return false;
    }
    field = out;
    return true;
}

// The settings of what is asked and how often, which lists are believed,
// and how long what is recorded is kept: true or false as the setting was
// taken, nothing when name is none of them.
std::optional<bool> apply_recording(watch_settings& s, std::string_view name,
                                    std::string_view value, std::string& error) {
    auto number = [&](long long low, long long high, int& field) {
        return number_setting(name, value, low, high, field, error);
    };
    if (name == "master") {
        if (value.empty()) {
            error = "master needs a host or host:port";
            return false;
        }
        s.masters.emplace_back(value);
    } else if (name == "games") {
        s.games = split_games(value);
        if (s.games.empty()) {
            error = "games needs one or more game names, or all";
            return false;
        }
    } else if (name == "filter") {
        s.filter = value;
    } else if (name == "every") {
        return number(1, 86400, s.every);
    } else if (name == "db") {
        if (value.empty()) {
            error = "db needs a file or a PostgreSQL URL";
            return false;
        }
        s.db = value;
    } else if (name == "connect-timeout" || name == "read-timeout") {
        int& field = name == "connect-timeout" ? s.connect_timeout_ms : s.read_timeout_ms;
        if (!seconds_ms(value, field)) {
            error = std::string(name) + " must be seconds from 0.001 to 3600, not '" +
                    std::string(value) + "'";
            return false;
        }
    } else if (name == "quiet") {
        if (!yes_or_no(value, s.quiet)) {
            error = "quiet must be yes or no, not '" + std::string(value) + "'";
            return false;
        }
    } else if (name == "once") {
        s.once = true;
    } else if (name == "master-mode") {
        return master_modes(value, s, error);
    } else if (name == "suspect-share") {
        return number(0, 100, s.suspect_share);
    } else if (name == "suspect-cycles") {
        return number(1, 1000000, s.suspect_cycles);
    } else if (name == "keep-raw") {
        return number(0, 36500, s.keep_raw);
    } else if (name == "keep-totals") {
        return number(0, 36500, s.keep_totals);
    } else if (name == "keep-hourly") {
        return number(0, 36500, s.keep_hourly);
    } else if (name == "keep-daily") {
        return number(0, 36500, s.keep_daily);
    } else {
        return std::nullopt;
    }
    return true;
}

// The settings of the events and of the hook that gets them: as
// apply_recording.
std::optional<bool> apply_events(watch_settings& s, std::string_view name, std::string_view value,
                                 std::string& error) {
    auto number = [&](long long low, long long high, int& field) {
        return number_setting(name, value, low, high, field, error);
    };
    if (name == "events") {
        s.events = value;
    } else if (name == "on-event") {
        s.on_event = value;
    } else if (name == "gone-after") {
        return number(1, 1000000, s.gone_after);
    } else if (name == "players-above") {
        return number(0, 65535, s.players_above);
    } else if (name == "event-backlog") {
        return number(1, 10000000, s.event_backlog);
    } else if (name == "hook-timeout") {
        if (!seconds_ms(value, s.hook_timeout_ms)) {
            error =
                "hook-timeout must be seconds from 0.001 to 3600, not '" + std::string(value) + "'";
            return false;
        }
    } else {
        return std::nullopt;
    }
    return true;
}

// The settings of the web pages, the API and their server: as
// apply_recording.
std::optional<bool> apply_serving(watch_settings& s, std::string_view name, std::string_view value,
                                  std::string& error) {
    auto number = [&](long long low, long long high, int& field) {
        return number_setting(name, value, low, high, field, error);
    };
    if (name == "serve") {
        if (!yes_or_no(value, s.serve)) {
            error = "serve must be yes or no, not '" + std::string(value) + "'";
            return false;
        }
    } else if (name == "listen") {
        std::string host;
        int port = 0;
        if (!split_listen(value, host, port)) {
            error = "listen must be HOST:PORT (127.0.0.1:8080, [::1]:8080), not '" +
                    std::string(value) + "'";
            return false;
        }
        s.listen = value;
    } else if (name == "max-connections") {
        return number(1, 16384, s.max_connections);
    } else if (name == "max-connections-per-address") {
        return number(0, 16384, s.max_connections_per_address);
    } else if (name == "allowed-hosts") {
        s.allowed_hosts = split_games(value);
        if (s.allowed_hosts.empty()) {
            error = "allowed-hosts needs one or more host names (or *)";
            return false;
        }
    } else if (name == "rate-limit") {
        return number(0, 1000000, s.rate_limit);
    } else if (name == "access-log") {
        s.access_log = value;
    } else if (name == "access-log-format") {
        if (value != "common" && value != "json") {
            error = "access-log-format must be common or json, not '" + std::string(value) + "'";
            return false;
        }
        s.access_log_format = value;
    } else if (name == "public-url") {
        return public_url(value, s.public_url, error);
    } else if (name == "embed-ancestors") {
        return frame_ancestors(value, s.embed_ancestors, error);
    } else {
        return std::nullopt;
    }
    return true;
}

// Applies one setting; false with the reason in error. A name of no
// setting is let pass: the callers have checked it against the table.
bool apply(watch_settings& s, std::string_view name, std::string_view value, std::string& error) {
    if (std::optional<bool> taken = apply_recording(s, name, value, error)) return *taken;
    if (std::optional<bool> taken = apply_events(s, name, value, error)) return *taken;
    if (std::optional<bool> taken = apply_serving(s, name, value, error)) return *taken;
    if (name == "config") s.config = value;
    return true;
}

std::string_view trim(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r'))
        t.remove_suffix(1);
    return t;
}

using text_reader = bool (*)(const std::string& path, std::string& text);

// A secret from a file (its text without the line end and blanks around
// it) or from an environment variable.
bool read_secret(std::string_view name, std::string_view how, std::string_view value,
                 text_reader text_of, std::string& out, std::string& error) {
    std::string text;
    if (how == "file") {
        if (!text_of(std::string(value), text)) {
            error = std::string(name) + "-file: cannot read " + std::string(value) + ": " + text;
            return false;
        }
    } else {
        const char* v = std::getenv(std::string(value).c_str());
        if (v == nullptr) {
            error = std::string(name) + "-env: the environment has no " + std::string(value);
            return false;
        }
        text = v;
    }
    std::string_view t = text;
    while (!t.empty() &&
           (t.back() == '\n' || t.back() == '\r' || t.back() == ' ' || t.back() == '\t'))
        t.remove_suffix(1);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    if (t.empty() || t.find('\n') != std::string_view::npos) {
        error = std::string(name) + "-" + std::string(how) + ": " + std::string(value) +
                (t.empty() ? " is empty" : " holds more than one line");
        return false;
    }
    out = t;
    return true;
}

bool address_and_port(std::string_view text) {
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return false;
    int dots = 0;
    for (char c : text.substr(0, colon)) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    long long port = 0;
    return dots == 3 && whole_number(text.substr(colon + 1), 0, 65535, port);
}

// The settings that say where a destination is and how to reach it (its
// type, addresses and secrets): true or false as the setting was taken,
// nothing when name is none of them.
std::optional<bool> apply_address(destination_settings& d, std::string_view name,
                                  std::string_view value, text_reader text_of, std::string& error) {
    if (name == "type") {
        if (value != "discord" && value != "matrix" && value != "slack" && value != "webhook") {
            error =
                "type must be discord, matrix, slack or webhook, not '" + std::string(value) + "'";
            return false;
        }
        d.type = value;
    } else if (name == "url") {
        if (d.type == "discord" || d.type == "slack" || d.type.empty()) {
            error =
                "the URL of a Discord or Slack webhook is its key: give it with url-file or "
                "url-env (and type first)";
            return false;
        }
        if (!web_address(value, d.url)) {
            error = "url must be an http:// or https:// address";
            return false;
        }
    } else if (name == "url-file" || name == "url-env") {
        std::string url;
        if (!read_secret("url", name.substr(4), value, text_of, url, error)) return false;
        if (!web_address(url, d.url)) {
            error = std::string(name) + ": " + std::string(value) +
                    " holds no http:// or https:// address";
            return false;
        }
    } else if (name == "homeserver") {
        if (!web_address(value, d.homeserver)) {
            error = "homeserver must be an http:// or https:// address";
            return false;
        }
        while (d.homeserver.back() == '/') d.homeserver.pop_back();
    } else if (name == "room") {
        if (value.size() < 3 || (value.front() != '!' && value.front() != '#') ||
            value.find(':') == std::string_view::npos) {
            error = "room must be a room id (!abc:example.org), not '" + std::string(value) + "'";
            return false;
        }
        d.room = value;
    } else if (name == "token-file" || name == "token-env") {
        return read_secret("token", name.substr(6), value, text_of, d.token, error);
    } else if (name == "secret-file" || name == "secret-env") {
        return read_secret("secret", name.substr(7), value, text_of, d.secret, error);
    } else if (name == "ca-file") {
        if (value.empty()) {
            error = "ca-file needs a file";
            return false;
        }
        d.ca_file = value;
    } else {
        return std::nullopt;
    }
    return true;
}

// The settings of what a destination is sent and how often: as
// apply_address.
std::optional<bool> apply_choice(destination_settings& d, std::string_view name,
                                 std::string_view value, std::string& error) {
    auto number = [&](long long low, long long high, int& field) {
        return number_setting(name, value, low, high, field, error);
    };
    auto list = [&](std::vector<std::string>& field) {
        field = split_games(value);
        if (field.empty()) {
            error = std::string(name) + " needs one or more names";
            return false;
        }
        return true;
    };
    if (name == "events") {
        if (!list(d.events)) return false;
        for (const std::string& kind : d.events) {
            bool known = false;
            for (std::string_view k : event_kinds) known = known || k == kind;
            if (!known) {
                error = "events: no event '" + kind + "' (server_appeared, server_vanished, " +
                        "server_changed, players_above, players_below, master_down, master_up, " +
                        "list_suspect)";
                return false;
            }
        }
    } else if (name == "games") {
        return list(d.games);
    } else if (name == "servers") {
        if (!list(d.servers)) return false;
        for (const std::string& server : d.servers) {
            if (!address_and_port(server)) {
                error = "servers takes IP:PORT (192.0.2.7:7777), not '" + server + "'";
                return false;
            }
        }
    } else if (name == "min-interval") {
        return number(0, 86400, d.min_interval);
    } else if (name == "status-message") {
        if (!yes_or_no(value, d.status_message) || value.empty()) {
            error = "status-message must be yes or no, not '" + std::string(value) + "'";
            return false;
        }
    } else if (name == "status-interval") {
        return number(10, 86400, d.status_interval);
    } else if (name == "backlog") {
        return number(1, 10000000, d.backlog);
    } else if (name == "attempts") {
        return number(1, 100, d.attempts);
    } else {
        return std::nullopt;
    }
    return true;
}

// One setting of a destination; false with the reason in error.
bool apply_destination(destination_settings& d, std::string_view name, std::string_view value,
                       text_reader text_of, std::string& error) {
    if (std::optional<bool> taken = apply_address(d, name, value, text_of, error)) return *taken;
    if (std::optional<bool> taken = apply_choice(d, name, value, error)) return *taken;
    error = "unknown setting '" + std::string(name) + "' of a destination";
    return false;
}

// What a destination must have; false with the reason.
bool check_destination(const destination_settings& d, std::string& error) {
    if (d.type.empty()) {
        error = "no type (discord, matrix, slack or webhook)";
    } else if (d.type == "matrix" && (d.homeserver.empty() || d.room.empty() || d.token.empty())) {
        error = "a matrix destination needs homeserver, room and token-file or token-env";
    } else if (d.type != "matrix" && d.url.empty()) {
        error = d.type == "webhook" ? "no url (url, url-file or url-env)"
                                    : "no url (url-file or url-env)";
    } else if (d.status_message && d.type != "discord" && d.type != "matrix") {
        error = "status-message is for discord and matrix destinations";
    } else if (!d.homeserver.empty() && d.type != "matrix") {
        error = "homeserver is for matrix destinations";
    } else if (!d.secret.empty() && d.type != "webhook") {
        error = "secret-file and secret-env are for webhook destinations";
    } else {
        return true;
    }
    return false;
}

// "[destination NAME]": the name, or "" when the line is no such header.
std::string destination_header(std::string_view line) {
    constexpr std::string_view head = "[destination ";
    if (!line.starts_with(head) || line.back() != ']') return "";
    std::string_view name = line.substr(head.size(), line.size() - head.size() - 1);
    if (name.empty() || name.size() > 64) return "";
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.';
        if (!ok) return "";
    }
    return std::string(name);
}

// The name of the destination that the header line opens; what is wrong
// with it instead when it is no header, a name of the settings' own, or
// the name of a destination already read.
std::string new_section_name(std::string_view line, const watch_settings& s, std::string& name) {
    name = destination_header(line);
    if (name.empty()) return "a section is [destination NAME] (letters, digits, - _ .)";
    if (name == "events" || name == "on-event")
        return "the name " + name + " is --" + name + "'s own";
    for (const destination_settings& d : s.destinations) {
        if (d.name == name) return "a second destination " + name;
    }
    return "";
}

// A destination is checked whole when its section ends, and reported at
// its header's line. Only the recorder's destinations count.
bool section_complete(const std::string& path, const watch_settings& s,
                      const destination_settings* section, std::string& error) {
    if (section == nullptr || s.what != watch_settings::command::record) return true;
    std::string why;
    if (check_destination(*section, why)) return true;
    error = path + ":" + std::to_string(section->where_line) + ": destination " + section->name +
            ": " + why;
    return false;
}

bool read_file_settings(const std::string& path, const std::string& text, watch_settings& s,
                        text_reader text_of, std::string& error) {
    std::size_t start = 0;
    int line_number = 0;
    destination_settings* section = nullptr;
    auto close_section = [&] { return section_complete(path, s, section, error); };
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line = trim(std::string_view(text).substr(start, end - start));
        start = end + 1;
        ++line_number;
        if (line.empty() || line.front() == '#') continue;
        auto where = [&] { return path + ":" + std::to_string(line_number) + ": "; };
        if (line.front() == '[') {
            std::string name;
            if (std::string why = new_section_name(line, s, name); !why.empty()) {
                error = where() + why;
                return false;
            }
            if (!close_section()) return false;
            s.destinations.emplace_back();
            section = &s.destinations.back();
            section->name = name;
            section->where_line = line_number;
            continue;
        }
        std::size_t eq = line.find('=');
        std::string_view name = trim(line.substr(0, eq));
        std::string apply_error;
        const setting* found = find_setting(name);
        if (section != nullptr) {
            // Only the recorder delivers events: serve and status leave the
            // destinations (and the secrets they name) alone.
            if (s.what != watch_settings::command::record) continue;
            if (eq == std::string_view::npos) {
                error = where() + "no '=' after " + std::string(name);
                return false;
            }
            if (!apply_destination(*section, name, trim(line.substr(eq + 1)), text_of,
                                   apply_error)) {
                error = where() + "destination " + section->name + ": " + apply_error;
                if (found != nullptr && found->in_file)
                    error += " (the settings of the recorder come before the first section)";
                return false;
            }
            continue;
        }
        if (found == nullptr || !found->in_file) {
            error = where() + "unknown setting '" + std::string(name) + "'";
            return false;
        }
        if (eq == std::string_view::npos) {
            error = where() + "no '=' after " + std::string(name);
            return false;
        }
        if (!apply(s, name, trim(line.substr(eq + 1)), apply_error)) {
            error = where() + apply_error;
            return false;
        }
    }
    if (!close_section()) return false;
    if (s.what != watch_settings::command::record) s.destinations.clear();
    return true;
}

// Takes the setting called name from the command line's settings (from)
// over the configuration file's (to).
void take_setting(watch_settings& to, const watch_settings& from, const std::string& name) {
    if (name == "master")
        to.masters = from.masters;
    else if (name == "games")
        to.games = from.games;
    else if (name == "filter")
        to.filter = from.filter;
    else if (name == "every")
        to.every = from.every;
    else if (name == "db")
        to.db = from.db;
    else if (name == "events")
        to.events = from.events;
    else if (name == "on-event")
        to.on_event = from.on_event;
    else if (name == "gone-after")
        to.gone_after = from.gone_after;
    else if (name == "players-above")
        to.players_above = from.players_above;
    else if (name == "keep-raw")
        to.keep_raw = from.keep_raw;
    else if (name == "keep-totals")
        to.keep_totals = from.keep_totals;
    else if (name == "keep-hourly")
        to.keep_hourly = from.keep_hourly;
    else if (name == "keep-daily")
        to.keep_daily = from.keep_daily;
    else if (name == "connect-timeout")
        to.connect_timeout_ms = from.connect_timeout_ms;
    else if (name == "read-timeout")
        to.read_timeout_ms = from.read_timeout_ms;
    else if (name == "quiet")
        to.quiet = from.quiet;
    else if (name == "once")
        to.once = from.once;
    else if (name == "serve")
        to.serve = from.serve;
    else if (name == "listen")
        to.listen = from.listen;
    else if (name == "max-connections")
        to.max_connections = from.max_connections;
    else if (name == "max-connections-per-address")
        to.max_connections_per_address = from.max_connections_per_address;
    else if (name == "allowed-hosts")
        to.allowed_hosts = from.allowed_hosts;
    else if (name == "rate-limit")
        to.rate_limit = from.rate_limit;
    else if (name == "access-log")
        to.access_log = from.access_log;
    else if (name == "access-log-format")
        to.access_log_format = from.access_log_format;
    else if (name == "event-backlog")
        to.event_backlog = from.event_backlog;
    else if (name == "hook-timeout")
        to.hook_timeout_ms = from.hook_timeout_ms;
    else if (name == "public-url")
        to.public_url = from.public_url;
    else if (name == "master-mode") {
        to.master_mode = from.master_mode;
        to.game_master_modes = from.game_master_modes;
    } else if (name == "suspect-share")
        to.suspect_share = from.suspect_share;
    else if (name == "suspect-cycles")
        to.suspect_cycles = from.suspect_cycles;
    else if (name == "embed-ancestors")
        to.embed_ancestors = from.embed_ancestors;
}

enum class parsed { go_on, finished, failed };

// The command (record, status or serve) in first place, or --help or
// --version instead of one.
parsed read_command(int argc, const char* const* argv, int& i, watch_settings& cli,
                    watch_settings& out, std::string& error) {
    if (i >= argc) return parsed::go_on;
    std::string_view first = argv[i];
    if (first == "record" || first == "status" || first == "serve") {
        cli.what = first == "record"   ? watch_settings::command::record
                   : first == "status" ? watch_settings::command::status
                                       : watch_settings::command::serve;
        ++i;
    } else if (first == "-h" || first == "--help" || first == "help") {
        out.what = watch_settings::command::help;
        return parsed::finished;
    } else if (first == "--version") {
        out.what = watch_settings::command::version;
        return parsed::finished;
    } else if (!first.starts_with("-")) {
        error = "unknown command '" + std::string(first) + "' (record, serve or status)";
        return parsed::failed;
    }
    return parsed::go_on;
}

// The options from argv[i] on, into cli; given gets the name of each.
parsed read_options(int argc, const char* const* argv, int i, watch_settings& cli,
                    watch_settings& out, std::set<std::string>& given, std::string& error) {
    for (; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            out.what = watch_settings::command::help;
            return parsed::finished;
        }
        if (!arg.starts_with("--")) {
            error = "unexpected argument '" + std::string(arg) + "'";
            return parsed::failed;
        }
        std::string_view name = arg.substr(2);
        std::string_view value;
        bool inline_value = false;
        if (std::size_t eq = name.find('='); eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inline_value = true;
        }
        const setting* found = find_setting(name);
        if (found == nullptr) {
            error = "unknown option '" + std::string(arg) + "'";
            return parsed::failed;
        }
        if (found->takes_value && !inline_value) {
            if (i + 1 >= argc) {
                error = "--" + std::string(name) + " needs a value";
                return parsed::failed;
            }
            value = argv[++i];
        } else if (!found->takes_value && inline_value) {
            error = "--" + std::string(name) + " takes no value";
            return parsed::failed;
        }
        // A list given on the command line starts anew.
        if (name == "master" && !given.count("master")) cli.masters.clear();
        if (!apply(cli, name, value, error)) return parsed::failed;
        given.insert(std::string(name));
    }
    return parsed::go_on;
}

}  // namespace

bool read_settings(int argc, const char* const* argv, watch_settings& out, std::string& error,
                   bool (*text_of)(const std::string& path, std::string& text)) {
    watch_settings cli;
    std::set<std::string> given;  // settings the command line gave
    int i = 1;
    parsed p = read_command(argc, argv, i, cli, out, error);
    if (p == parsed::go_on) p = read_options(argc, argv, i, cli, out, given, error);
    if (p != parsed::go_on) return p == parsed::finished;

    watch_settings merged;
    merged.what = cli.what;
    if (!cli.config.empty()) {
        std::string text;
        if (!text_of(cli.config, text)) {
            error = "cannot read " + cli.config + ": " + text;
            return false;
        }
        if (!read_file_settings(cli.config, text, merged, text_of, error)) return false;
        merged.config = cli.config;
    }
    for (const std::string& name : given) take_setting(merged, cli, name);
    if (merged.what == watch_settings::command::record && merged.games.empty()) {
        error = "no games: give --games UT2004,CoD4 (or all)";
        return false;
    }
    out = std::move(merged);
    return true;
}

bool split_listen(std::string_view text, std::string& host, int& port) {
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view h = text.substr(0, colon);
    if (h.front() == '[') {
        if (h.size() < 3 || h.back() != ']') return false;
        h = h.substr(1, h.size() - 2);
    } else if (h.find(':') != std::string_view::npos) {
        return false;  // an IPv6 address needs its brackets
    }
    long long p = 0;
    if (!whole_number(text.substr(colon + 1), 0, 65535, p)) return false;
    for (char c : h) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == ':' || c == '%' || c == '_';
        if (!ok) return false;
    }
    host = h;
    port = static_cast<int>(p);
    return true;
}

bool same_game_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

bool merges_game(const watch_settings& s, const std::string& game) {
    std::string mode = s.master_mode;
    for (const auto& [name, m] : s.game_master_modes) {
        if (same_game_name(name, game)) mode = m;
    }
    return mode == "merge";
}

const char* usage_text() {
    return "Usage: tarnpoll-watch record --games NAME[,NAME...] [options]\n"
           "       tarnpoll-watch serve [--db TARGET] [--listen HOST:PORT] [options]\n"
           "       tarnpoll-watch status [--db TARGET] [--config FILE]\n"
           "\n"
           "record: asks the masters for the servers of every game every SEC seconds\n"
           "and keeps what changed in an SQLite or PostgreSQL database.\n"
           "serve: the history as web pages, a JSON API under /api/v1/ and /metrics,\n"
           "reading the database only.\n"
           "status: prints what the database holds.\n"
           "\n"
           "Options (in the configuration file: name = value, without the dashes):\n"
           "  --master HOST[:PORT]    a master (default localhost:12451); more than one\n"
           "                          are tried in order when one fails\n"
           "  --master-mode MODE      fallback (the masters in order) or merge (every\n"
           "                          master asked, the lists merged), for all games\n"
           "                          and as GAME:MODE: merge,UT2004:fallback\n"
           "  --games LIST            comma-separated game names, or all\n"
           "  --filter EXPR           a filter for every query, as tarnpoll -f takes it\n"
           "  --every SEC             seconds from one cycle's start to the next (60)\n"
           "  --db TARGET             an SQLite file (tarnpoll-watch.db), or a PostgreSQL\n"
           "                          URL (postgresql://...) or connection string\n"
           "  --once                  record one cycle and exit (status 0 when every game\n"
           "                          got a complete list)\n"
           "  --events FILE           append change events as JSON Lines (- for stdout)\n"
           "  --on-event CMD          run CMD for every event (fields in its environment\n"
           "                          and the event's JSON on its standard input)\n"
           "  --hook-timeout SEC      the limit of one run of CMD (10)\n"
           "  --event-backlog N       events a destination may fall behind before the\n"
           "                          oldest are dropped (10000)\n"
           "  --public-url URL        the pages' address, for links in messages\n"
           "  --gone-after N          complete lists without a server before it has\n"
           "                          vanished (3)\n"
           "  --players-above N       events when a server's players go above N and back\n"
           "  --suspect-share PCT     a complete list with less than PCT % of the last\n"
           "                          trusted one is suspect (50; 0 never)\n"
           "  --suspect-cycles N      ... until N lists in a row have been (180)\n"
           "  --keep-raw DAYS         keep server states for DAYS (30; 0 forever)\n"
           "  --keep-totals DAYS      keep per-cycle totals for DAYS (400; 0 forever);\n"
           "                          hourly and daily totals are kept\n"
           "  --keep-hourly DAYS      keep each server's hourly rollups for DAYS (90;\n"
           "                          0 forever)\n"
           "  --keep-daily DAYS       keep each server's daily rollups for DAYS (0:\n"
           "                          forever, the default)\n"
           "  --connect-timeout SEC   the connect limit (21)\n"
           "  --read-timeout SEC      the read wait (10)\n"
           "  --quiet                 log only what goes wrong\n"
           "  --serve                 record: serve the pages as well (see serve)\n"
           "  --listen HOST:PORT      where to serve (127.0.0.1:8080; port 0 picks a\n"
           "                          free one, printed as the first line of output)\n"
           "  --max-connections N     HTTP connections served at once (256)\n"
           "  --max-connections-per-address N\n"
           "                          connections from one address (128; 0 no limit)\n"
           "  --allowed-hosts LIST    Host names to answer for (the --listen address\n"
           "                          and localhost; * for any)\n"
           "  --rate-limit N          requests a second per address (0: no limit)\n"
           "  --access-log FILE       a line an HTTP answer (- for stdout)\n"
           "  --access-log-format F   common (the default) or json\n"
           "  --embed-ancestors SRC   the pages that may frame the embedded cards (*)\n"
           "  --config FILE           read settings from FILE first\n"
           "  -h, --help              this text\n"
           "  --version               the version\n"
           "\n"
           "Destinations for Discord, Matrix, Slack and webhooks are sections of the\n"
           "configuration file: [destination NAME]. SIGTERM or SIGINT ends the\n"
           "recorder after the current cycle; a second one ends it at once, the cycle\n"
           "rolled back. See tarnpoll-watch(1).\n";
}

}  // namespace tarnpoll::watch
