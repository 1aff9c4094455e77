// The command line of tarnpoll-master (master_settings.h): every option, its
// value's form and range, and the --help text.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "command_line/master_settings.h"
#include "log/master_log.h"
#include "system/master_platform.h"

namespace tarnpoll {

namespace {

constexpr const char* help_text =
    "Usage: tarnpoll-master [options]\n"
    "\n"
    "A local master server for tarnpoll: it answers the client's queries with the\n"
    "servers of a list file and/or a generated list, to many connections at once.\n"
    "\n"
    "Options:\n"
    "  --listen ADDR          address to listen on (default 127.0.0.1)\n"
    "  --port N               port to listen on (default 12451; 0 picks a free one).\n"
    "                         The first line of standard output is the port number.\n"
    "  --servers FILE         load the servers of FILE (may be given more than once)\n"
    "  --max-servers N        at most N servers from the server files together\n"
    "                         (default 1000000)\n"
    "  --generate N           add N synthetic servers of the game of --game\n"
    "  --game NAME            game name of the generated servers (default UT2004;\n"
    "                         the last --game counts)\n"
    "  --compress-above BYTES send lists larger than BYTES bzip2-compressed\n"
    "                         (default 4096)\n"
    "  --scramble 0|1|2       scramble mode of the replies; 0 sends them plain\n"
    "                         (default 2)\n"
    "  --close-after N        close a connection after N replies (default: never)\n"
    "  --delay-ms M           wait M milliseconds before each reply\n"
    "  --piece-size K         send each reply in pieces of K bytes\n"
    "  --max-connections N    exit after serving N connections (0: run until stopped)\n"
    "  --max-open N           connections open at once (default 1024); at the limit\n"
    "                         a new one replaces the least recently active idle one\n"
    "  --new-connection-grace S\n"
    "                         seconds a new connection counts as active, for its\n"
    "                         request to come, when room is made (default 1)\n"
    "  --max-per-address N    connections open at once from one address (default 512)\n"
    "  --max-memory SIZE      memory for requests and built replies together, in\n"
    "                         bytes or with K, M or G (default 256M)\n"
    "  --workers N            threads that build filtered replies (2 to 64; default\n"
    "                         by the number of cores)\n"
    "  --first-byte-wait S    seconds for a new connection's first request byte\n"
    "                         (default 10)\n"
    "  --request-wait S       seconds for a request, from its first byte (default 10)\n"
    "  --idle-wait S          seconds for the next request after a reply (default 120)\n"
    "  --reply-wait S         seconds a reply may wait for the client to take any\n"
    "                         of its bytes (default 60)\n"
    "  --min-reply-rate BYTES bytes a second a reply must have gone at on average\n"
    "                         once it has been on its way 10 s (or --reply-wait);\n"
    "                         with K or M, 0 for no least rate (default 4K)\n"
    "  --log                  a line on standard error for every request and every\n"
    "                         connection that ends in a fault (see tarnpoll-master(1))\n"
    "  --strict               make the warnings about server file rows fatal\n"
    "  --version              print the version and exit\n"
    "  -h, --help             this text\n"
    "\n"
    "Server file: one server a line, fields separated by white space:\n"
    "  address port hostport gamename players maxplayers spectators password(0/1)\n"
    "  country map gamemode mod gametype hostname\n"
    "The host name runs to the end of the line; a field '-' stands for an empty\n"
    "text; lines beginning with '#' and blank lines are skipped. A line may hold\n"
    "65536 bytes. A row whose players exceed its maxplayers, whose spectators are\n"
    "negative or whose country is neither '-' nor two letters loads with a warning\n"
    "(an error with --strict).\n"
    "\n"
    "Queries: the game name is compared ignoring the case of A-Z; the empty name\n"
    "selects the servers of every game. Filters: players, slots (maxplayers) and\n"
    "free slots (maxplayers - players) between their bounds, both ends included;\n"
    "password without/with; mod, map and country equal ignoring case. The record\n"
    "has no version and no TV proxy field: the version text and the TV proxy\n"
    "condition are accepted and ignored. Country is known only to this master\n"
    "and is used for filtering only. An update request (tarnpoll -u) gets a short\n"
    "fixed text. Filtered replies are kept for 60 s after they were last asked\n"
    "for and shared by identical queries. A request that is malformed or over\n"
    "1 MiB, and a connection that misses one of the waits or the least rate, cost\n"
    "their connection and one line on standard error (at most 10 lines of a kind\n"
    "in 10 s, then a count).\n"
    "\n"
    "SIGTERM and SIGINT stop the accepting, give the replies in flight up to 2 s,\n"
    "and end the master with exit status 0. Exit status 2 for bad options or\n"
    "server files, 1 when the port can't be opened.\n";

[[noreturn]] void usage_error(const std::string& text) {
    write_error_text("Error: " + text + "\nUse --help for the options.\n");
    std::exit(2);
}

[[noreturn]] void print_and_end(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    std::exit(0);
}

// Plain decimal digits only, no sign, no spaces, within [0, most].
bool read_count(std::string_view text, unsigned long long most, unsigned long long& value) {
    if (text.empty() || text.size() > 20) return false;
    unsigned long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        unsigned digit = static_cast<unsigned>(c - '0');
        if (v > most / 10) return false;
        v *= 10;
        if (digit > most - v) return false;
        v += digit;
    }
    value = v;
    return true;
}

unsigned long long count_option(std::string_view option, std::string_view text,
                                unsigned long long most, unsigned long long least = 0) {
    unsigned long long value;
    if (!read_count(text, most, value) || value < least) {
        usage_error(std::string(option) + " needs a whole number from " + std::to_string(least) +
                    " to " + std::to_string(most) + ", not '" + std::string(text) + "'");
    }
    return value;
}

// Seconds with at most three decimals ("10", "0.5"), from 0.001 to a day.
std::chrono::milliseconds seconds_option(std::string_view option, std::string_view text) {
    constexpr unsigned long long most_ms = 86'400'000;
    std::size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
    unsigned long long seconds = 0, thousandths = 0;
    bool good = read_count(whole, most_ms / 1000, seconds) && fraction.size() <= 3 &&
                (dot == std::string_view::npos || !fraction.empty());
    if (good && !fraction.empty()) {
        good = read_count(fraction, 999, thousandths);
        for (std::size_t i = fraction.size(); i < 3; ++i) thousandths *= 10;
    }
    unsigned long long ms = seconds * 1000 + thousandths;
    if (!good || ms == 0 || ms > most_ms) {
        usage_error(std::string(option) + " needs seconds from 0.001 to 86400, not '" +
                    std::string(text) + "'");
    }
    return std::chrono::milliseconds(static_cast<long long>(ms));
}

// Bytes, or a number of KiB, MiB or GiB with K, M or G after it.
std::uint64_t size_option(std::string_view option, std::string_view text) {
    constexpr unsigned long long most = 1ull << 40;
    unsigned shift = 0;
    std::string_view digits = text;
    if (!digits.empty()) {
        switch (digits.back()) {
            case 'K':
            case 'k': shift = 10; break;
            case 'M':
            case 'm': shift = 20; break;
            case 'G':
            case 'g': shift = 30; break;
            default: break;
        }
        if (shift != 0) digits.remove_suffix(1);
    }
    unsigned long long value = 0;
    if (!read_count(digits, most >> shift, value) || (value << shift) < least_memory) {
        usage_error(std::string(option) + " needs a size from 1M to 1024G (bytes, or a number " +
                    "with K, M or G), not '" + std::string(text) + "'");
    }
    return value << shift;
}

// Bytes a second, or KiB or MiB a second with K or M after it, from 0 to
// 1G.
std::uint64_t rate_option(std::string_view option, std::string_view text) {
    constexpr unsigned long long most = 1ull << 30;
    unsigned shift = 0;
    std::string_view digits = text;
    if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k')) shift = 10;
    if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) shift = 20;
    if (shift != 0) digits.remove_suffix(1);
    unsigned long long value = 0;
    if (!read_count(digits, most >> shift, value)) {
        usage_error(std::string(option) + " needs bytes a second from 0 to 1G (a number, or " +
                    "one with K or M), not '" + std::string(text) + "'");
    }
    return value << shift;
}

// One argument of the command line: its option, and its value once taken
// (from after "=" or from the next argument).
struct option_reader {
    int argc;
    char** argv;
    int& at;
    std::string_view option;
    std::string_view value;
    bool has_value = false;

    std::string_view take_value() {
        if (has_value) return value;
        if (at + 1 >= argc) usage_error(std::string(option) + " needs a value");
        return argv[++at];
    }
};

// The options of what is served and where. False when the option is none
// of them.
bool serving_option(master_settings& settings, option_reader& arg) {
    std::string_view option = arg.option;
    if (option == "--listen") {
        std::string text(arg.take_value());
        std::uint32_t address;
        if (text.empty() || !parse_listen_address(text, address))
            usage_error("--listen needs a numeric IPv4 address, not '" + text + "'");
        settings.listen_text = text;
    } else if (option == "--port") {
        settings.port = static_cast<std::uint16_t>(count_option(option, arg.take_value(), 65535));
    } else if (option == "--servers") {
        std::string_view file = arg.take_value();
        if (file.empty()) usage_error("--servers needs a file name");
        settings.server_files.emplace_back(file);
    } else if (option == "--max-servers") {
        settings.max_servers = count_option(option, arg.take_value(), most_generated_servers, 1);
    } else if (option == "--generate") {
        settings.generate_count = static_cast<std::uint32_t>(
            count_option(option, arg.take_value(), most_generated_servers));
        settings.generate_given = true;
    } else if (option == "--game") {
        settings.generate_game = std::string(arg.take_value());
    } else if (option == "--compress-above") {
        settings.compress_above =
            static_cast<std::size_t>(count_option(option, arg.take_value(), 0xFFFFFFFFull));
    } else if (option == "--scramble") {
        settings.scramble_mode = static_cast<int>(count_option(option, arg.take_value(), 2));
    } else if (option == "--strict" && !arg.has_value) {
        settings.strict = true;
    } else {
        return false;
    }
    return true;
}

std::uint32_t count32_option(option_reader& arg, unsigned long long most,
                             unsigned long long least = 0) {
    return static_cast<std::uint32_t>(count_option(arg.option, arg.take_value(), most, least));
}

// The options of the event loop: its limits, its waits, its log and the
// misbehaviour of its replies. False when the option is none of them.
bool loop_option(loop_settings& loop, option_reader& arg) {
    std::string_view option = arg.option;
    if (option == "--close-after") {
        loop.close_after = count32_option(arg, 0xFFFFFFFFull);
    } else if (option == "--delay-ms") {
        loop.delay_ms = count32_option(arg, 600'000);
    } else if (option == "--piece-size") {
        loop.piece_size = count32_option(arg, 0xFFFFFFFFull);
    } else if (option == "--max-connections") {
        loop.max_connections = count32_option(arg, 0xFFFFFFFFull);
    } else if (option == "--max-open") {
        loop.max_open = count32_option(arg, most_open_connections, 1);
    } else if (option == "--max-per-address") {
        loop.max_per_address = count32_option(arg, most_open_connections, 1);
    } else if (option == "--max-memory") {
        loop.max_memory = size_option(option, arg.take_value());
    } else if (option == "--workers") {
        loop.workers = count32_option(arg, most_workers, least_workers);
    } else if (option == "--first-byte-wait") {
        loop.first_byte_wait = seconds_option(option, arg.take_value());
    } else if (option == "--request-wait") {
        loop.request_wait = seconds_option(option, arg.take_value());
    } else if (option == "--idle-wait") {
        loop.idle_wait = seconds_option(option, arg.take_value());
    } else if (option == "--reply-wait") {
        loop.reply_wait = seconds_option(option, arg.take_value());
    } else if (option == "--min-reply-rate") {
        loop.min_reply_rate = rate_option(option, arg.take_value());
    } else if (option == "--new-connection-grace") {
        loop.new_connection_grace = seconds_option(option, arg.take_value());
    } else if (option == "--log" && !arg.has_value) {
        loop.log_requests = true;
    } else {
        return false;
    }
    return true;
}

}  // namespace

void parse_master_command_line(master_settings& settings, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view text = argv[i];
        if (text == "-h" || text == "--help") print_and_end(help_text);
        if (text == "--version")
            print_and_end(std::string("tarnpoll-master ") + master_version + "\n");
        option_reader arg{argc, argv, i, text, {}, false};
        // Both --port 0 and --port=0.
        std::size_t equals = text.find('=');
        if (text.substr(0, 2) == "--" && equals != std::string_view::npos) {
            arg.option = text.substr(0, equals);
            arg.value = text.substr(equals + 1);
            arg.has_value = true;
        }
        if (!serving_option(settings, arg) && !loop_option(settings.loop, arg))
            usage_error("unknown option '" + std::string(text) + "'");
    }
    parse_listen_address(settings.listen_text, settings.listen_address);
    if (settings.server_files.empty() && !settings.generate_given)
        usage_error("nothing to serve: give --servers FILE and/or --generate N");
}

}  // namespace tarnpoll
