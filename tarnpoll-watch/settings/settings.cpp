// Reading the command line and the configuration file (see settings.h).
// Both go through one table of settings, so that a name means the same in
// either place and a value is checked the same way.
#include "settings/settings.h"

#include <charconv>
#include <cmath>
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
    {"keep-hourly", true, true},
    {"keep-daily", true, true},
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

// Applies one setting; false with the reason in error.
bool apply(watch_settings& s, std::string_view name, std::string_view value, std::string& error) {
    long long n = 0;
    auto number = [&](long long low, long long high, int& field) {
        if (!whole_number(value, low, high, n)) {
            error = std::string(name) + " must be a number from " + std::to_string(low) + " to " +
                    std::to_string(high) + ", not '" + std::string(value) + "'";
            return false;
        }
        field = static_cast<int>(n);
        return true;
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
    } else if (name == "events") {
        s.events = value;
    } else if (name == "on-event") {
        s.on_event = value;
    } else if (name == "gone-after") {
        return number(1, 1000000, s.gone_after);
    } else if (name == "players-above") {
        return number(0, 65535, s.players_above);
    } else if (name == "keep-raw") {
        return number(0, 36500, s.keep_raw);
    } else if (name == "keep-totals") {
        return number(0, 36500, s.keep_totals);
    } else if (name == "keep-hourly") {
        return number(0, 36500, s.keep_hourly);
    } else if (name == "keep-daily") {
        return number(0, 36500, s.keep_daily);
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
    } else if (name == "serve") {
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
    } else if (name == "config") {
        s.config = value;
    }
    return true;
}

std::string_view trim(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r'))
        t.remove_suffix(1);
    return t;
}

bool read_file_settings(const std::string& path, const std::string& text, watch_settings& s,
                        std::string& error) {
    std::size_t start = 0;
    int line_number = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line = trim(std::string_view(text).substr(start, end - start));
        start = end + 1;
        ++line_number;
        if (line.empty() || line.front() == '#') continue;
        auto where = [&] { return path + ":" + std::to_string(line_number) + ": "; };
        std::size_t eq = line.find('=');
        std::string_view name = trim(line.substr(0, eq));
        const setting* found = find_setting(name);
        if (found == nullptr || !found->in_file) {
            error = where() + "unknown setting '" + std::string(name) + "'";
            return false;
        }
        if (eq == std::string_view::npos) {
            error = where() + "no '=' after " + std::string(name);
            return false;
        }
        std::string apply_error;
        if (!apply(s, name, trim(line.substr(eq + 1)), apply_error)) {
            error = where() + apply_error;
            return false;
        }
    }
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
        if (!read_file_settings(cli.config, text, merged, error)) return false;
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
           "  --gone-after N          complete lists without a server before it has\n"
           "                          vanished (3)\n"
           "  --players-above N       events when a server's players go above N and back\n"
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
           "  --config FILE           read settings from FILE first\n"
           "  -h, --help              this text\n"
           "  --version               the version\n"
           "\n"
           "SIGTERM or SIGINT ends the recorder after the current cycle; a second one\n"
           "ends it at once, the cycle rolled back. See tarnpoll-watch(1).\n";
}

}  // namespace tarnpoll::watch
