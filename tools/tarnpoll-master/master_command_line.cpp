/*
 * Turns the command line into a filled master_settings, or ends the process. Arguments are taken
 * from left to right in one pass. A value may be attached with an equals sign or stand as the next
 * argument, and numbers go through one strict digit reader with a range for each option. Any
 * mistake prints one error and exits with status 2, so a caller that gets control back has
 * settings that passed every check here. The checks that depend on the whole line, the final
 * listen address and whether there is anything to serve, come after the loop.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "master_log.h"
#include "master_platform.h"
#include "master_settings.h"

namespace tarnpoll {

namespace {

// The defaults and limits below are plain text that nothing ties to the settings or to the bounds
// used in the parser, so a change to either has to be repeated here by hand.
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
    "  --max-open N           connections open at once (default 1024); one more is\n"
    "                         closed at once, with a line on standard error\n"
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
    "text; lines beginning with '#' and blank lines are skipped. A row whose\n"
    "players exceed its maxplayers, whose spectators are negative or whose country\n"
    "is neither '-' nor two letters loads with a warning (an error with --strict).\n"
    "\n"
    "Queries: the game name is compared ignoring the case of A-Z; the empty name\n"
    "selects the servers of every game. Filters: players, slots (maxplayers) and\n"
    "free slots (maxplayers - players) between their bounds, both ends included;\n"
    "password without/with; mod, map and country equal ignoring case. The record\n"
    "has no version and no TV proxy field: the version text and the TV proxy\n"
    "condition are accepted and ignored. Country is known only to this master\n"
    "and is used for filtering only. An update request (tarnpoll -u) gets a short\n"
    "fixed text. A request that is malformed, over 1 MiB, or not complete within\n"
    "10 s, and a reply of which the client takes nothing for 10 s, cost their\n"
    "connection and one line on standard error.\n"
    "\n"
    "SIGTERM and SIGINT stop the accepting, give the replies in flight up to 2 s,\n"
    "and end the master with exit status 0. Exit status 2 for bad options or\n"
    "server files, 1 when the port can't be opened.\n";

// Being noreturn lets the callers go straight on after a failed check, with no error value to pass
// back up. std::exit doesn't unwind the stack, so destructors of the callers' locals don't run.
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
    // 20 digits are enough for the largest 64-bit number. Leading zeros count towards the length
    // too.
    if (text.empty() || text.size() > 20) return false;
    unsigned long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        unsigned digit = static_cast<unsigned>(c - '0');
        // Both tests come before the arithmetic they guard, so v can't wrap even when most is the
        // type's maximum. With most 65535 and the text "65536", v reaches 6553, which equals most
        // / 10 and passes; v becomes 65530, and the last digit 6 is more than the 5 left, so the
        // text is refused.
        if (v > most / 10) return false;
        v *= 10;
        if (digit > most - v) return false;
        v += digit;
    }
    // Written only on success; after a false return the caller's variable is untouched.
    value = v;
    return true;
}

unsigned long long count_option(std::string_view option, std::string_view text,
                                unsigned long long most, unsigned long long least = 0) {
    // Left unset on purpose: the || below reads it only once read_count has succeeded and filled
    // it.
    unsigned long long value;
    if (!read_count(text, most, value) || value < least) {
        usage_error(std::string(option) + " needs a whole number from " + std::to_string(least) +
                    " to " + std::to_string(most) + ", not '" + std::string(text) + "'");
    }
    return value;
}

}  // namespace

void parse_master_command_line(master_settings& settings, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Acts as soon as it is reached, so a bad option further left is reported instead, and one
        // further right is never looked at.
        if (arg == "-h" || arg == "--help") print_and_end(help_text);
        if (arg == "--version")
            print_and_end(std::string("tarnpoll-master ") + master_version + "\n");
        std::string_view option = arg;
        std::string_view value;
        bool has_value = false;
        // Both --port 0 and --port=0.
        std::size_t equals = arg.find('=');
        // Only the first equals sign splits, so "--servers=a=b" gives the option "--servers" and
        // the value "a=b". Single-dash arguments are never split.
        if (arg.substr(0, 2) == "--" && equals != std::string_view::npos) {
            option = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            has_value = true;
        }
        // Call this at most once for an option: without an attached value it moves i on, so that
        // the loop doesn't read the value as an option. The next argument is taken whatever it
        // looks like; "--port --log" fails because "--log" is not a number. An attached but empty
        // value, as in "--port=", counts as given and doesn't reach for the next argument.
        auto take_value = [&]() -> std::string_view {
            if (has_value) return value;
            if (i + 1 >= argc) usage_error(std::string(option) + " needs a value");
            return argv[++i];
        };
        if (option == "--listen") {
            std::string text(take_value());
            std::uint32_t address;
            if (text.empty() || !parse_listen_address(text, address))
                usage_error("--listen needs a numeric IPv4 address, not '" + text + "'");
            // Only the text is kept; the address parsed above serves as a check, and the number is
            // set once after the loop.
            settings.listen_text = text;
        } else if (option == "--port") {
            // The bound passed to count_option is the largest value of the target type, so the
            // cast can't cut anything off.
            settings.port = static_cast<std::uint16_t>(count_option(option, take_value(), 65535));
        } else if (option == "--servers") {
            std::string_view file = take_value();
            if (file.empty()) usage_error("--servers needs a file name");
            settings.server_files.emplace_back(file);
        } else if (option == "--generate") {
            settings.generate_count = static_cast<std::uint32_t>(
                count_option(option, take_value(), most_generated_servers));
            // Kept apart from the count, so that "--generate 0" still counts as something to serve
            // in the check at the end.
            settings.generate_given = true;
        } else if (option == "--game") {
            // Any text is accepted, the empty one included, and a repeated option replaces the
            // earlier name.
            settings.generate_game = std::string(take_value());
        } else if (option == "--compress-above") {
            settings.compress_above =
                static_cast<std::size_t>(count_option(option, take_value(), 0xFFFFFFFFull));
        } else if (option == "--scramble") {
            settings.scramble_mode = static_cast<int>(count_option(option, take_value(), 2));
        } else if (option == "--close-after") {
            settings.close_after =
                static_cast<std::uint32_t>(count_option(option, take_value(), 0xFFFFFFFFull));
        } else if (option == "--delay-ms") {
            settings.delay_ms =
                static_cast<std::uint32_t>(count_option(option, take_value(), 600'000));
        } else if (option == "--piece-size") {
            settings.piece_size =
                static_cast<std::size_t>(count_option(option, take_value(), 0xFFFFFFFFull));
        } else if (option == "--max-connections") {
            settings.max_connections =
                static_cast<std::uint32_t>(count_option(option, take_value(), 0xFFFFFFFFull));
        } else if (option == "--max-open") {
            // The least value of 1 makes "--max-open 0" an error, unlike the other counts, which
            // accept 0.
            settings.max_open = static_cast<std::uint32_t>(
                count_option(option, take_value(), most_open_connections, 1));
        } else if (option == "--log" && !has_value) {
            settings.log_requests = true;
        } else if (option == "--strict" && !has_value) {
            settings.strict = true;
        } else {
            // Stray words without dashes end here too, as do "--log=1" and "--strict=1", since
            // those two take no value. The message shows the whole argument, not just the part
            // before the equals sign.
            usage_error("unknown option '" + std::string(arg) + "'");
        }
    }
    // Runs even without --listen, so the default text is turned into a number the same way. With
    // several --listen options the last one decides; each was checked when it was read.
    parse_listen_address(settings.listen_text, settings.listen_address);
    if (settings.server_files.empty() && !settings.generate_given)
        usage_error("nothing to serve: give --servers FILE and/or --generate N");
}

}  // namespace tarnpoll
