#include "cli/command_line.h"

#include <cstring>
#include <string_view>

#include "catalog/country_catalog.h"
#include "cli/fatal_error.h"
#include "common/messages.h"
#include "common/number.h"
#include "common/stristr.h"
#include "filter/filter.h"
#include "output/output.h"
#include "platform/socket.h"

namespace tarnpoll {

const char* const banner =
    "\n"
    "Tarnpoll 0.1.1c\n"
    "a master server client for game server lists\n"
    "\n";

namespace {

constexpr const char* usage_text =
    "\n"
    "Usage: %s [options]\n"
    "\n"
    "Options:\n"
    "-n GAMENAME    servers list of the game GAMENAME (use -l or -s to know it)\n"
    "               you can also specify multiple GAMENAMEs: -n GN1,GN2,...,GNN\n"
    "-l             complete list of supported games and their details\n"
    "-s PATTERN     search for games in the database (case insensitve)\n"
    "-u             update the database of supported games (debug, not implemented)\n"
    "-f FILTERS     specify a filter to apply to the servers list. Use -f ? for help\n"
    "-r \"prog...\"   lets you to execute a specific program for each IP found.\n"
    "               there are 2 available parameters: #IP and #PORT automatically\n"
    "               substituited with the IP and port of the each online game server\n"
    "-o OUT         specify a different output for the servers list (default output\n"
    "               is screen). Use -o ? for the list of options\n"
    "-q             quiet output, many informations will be not shown\n"
    "-x S[:P]       specify a different master server (S) and port (P is optional)\n"
    "               default is %s:%d\n"
    "-L SEC         continuous servers list loop each SEC seconds\n"
    "-c             list of country codes to use with the \"country\" filter\n"
    "-X INFO        show the informations for each server instead of the IP list,\n"
    "               INFO is not handled at the moment so use just -X none\n"
    "-C             do not filter colors from the game info replied by the servers\n"
    "\n";

// "?" exactly, or "help" in any letter case.
bool asks_for_help(const char* value) {
    return std::strcmp(value, "?") == 0 || ascii_iequals(value, "help");
}

[[noreturn]] void option_error(const char* message) { fail(message); }

[[noreturn]] void usage_and_end(const query_settings& settings, int status) {
    print_usage(settings);
    end_program(status);
}

void read_output_option(query_settings& settings, const char* value) {
    std::uint32_t low_bits = static_cast<std::uint32_t>(read_number(value)) & 0xFFu;
    if (low_bits >= 1 && low_bits <= 6) {
        settings.output_mode = static_cast<std::uint8_t>(low_bits);
        return;
    }
    std::FILE* file = std::fopen(value, "wb");
    if (file == nullptr) fatal_socket_error();
    // An earlier file of -o stays open (and, like every stream, is flushed
    // at exit); only the latest receives output.
    settings.named_file = file;
    settings.output_stream = file;
    settings.output_mode = 0;
}

void read_master_option(query_settings& settings, char* value) {
    char* colon = std::strchr(value, ':');
    if (colon != nullptr) {
        std::uint32_t port = static_cast<std::uint32_t>(read_number(colon + 1)) & 0xFFFFu;
        settings.master_port = static_cast<std::uint16_t>(port);
        // The host is the text before the first ':'; the argument is ours to
        // cut, as it lives for the whole run.
        *colon = '\0';
    }
    settings.master_host = value;
}

}  // namespace

void print_usage(const query_settings& settings) {
    std::fprintf(standard_output(), usage_text, "tarnpoll", settings.master_host,
                 static_cast<int>(settings.master_port));
}

void parse_command_line(query_settings& settings, int argc, char** argv) {
    socket_startup();
    setup_standard_streams();
    report(message_kind::always, banner);
    settings = query_settings{};
    settings.output_stream = standard_output();
    set_quiet_messages(false);
    if (argc < 2) usage_and_end(settings, 1);

    for (int i = 1; i < argc; ++i) {
        char* arg = argv[i];
        if (stristr(arg, "--help") != std::string_view::npos) usage_and_end(settings, 0);
        if ((arg[0] != '-' && arg[0] != '/') || arg[1] == '\0' || arg[2] != '\0') {
            reportf(message_kind::always, "\nError: recheck your options (%s is not valid)\n\n",
                    arg);
            end_program(1);
        }
        char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool took_value = false;
        switch (arg[1]) {
            case 'n':
            case 'N':
                if (value == nullptr)
                    option_error(
                        "\nError: you must select a gamename\n"
                        "Use -l for the full list or -s for searching a specific game\n\n");
                settings.game_names = value;
                took_value = true;
                break;
            case 'l': settings.action = query_action::list; break;
            case 's':
                if (value == nullptr)
                    option_error(
                        "\nError: you must specify a text pattern to search in the game "
                        "database\n\n");
                settings.search_pattern = value;
                settings.action = query_action::list;
                took_value = true;
                break;
            case 'u':
            case 'U': settings.action = query_action::update; break;
            case 'f':
                if (value == nullptr || asks_for_help(value)) {
                    print_filter_help(settings.output_stream);
                    end_program(0);
                }
                settings.filter_text = value;
                took_value = true;
                break;
            case 'r':
                if (value == nullptr)
                    option_error("\nError: you missed to pass the parameter to the option\n\n");
                if (!settings.command) settings.command.emplace();
                prepare_command_template(*settings.command, value);
                took_value = true;
                break;
            case 'o':
                if (value == nullptr || asks_for_help(value)) {
                    std::fwrite(output_mode_help.data(), 1, output_mode_help.size(),
                                standard_output());
                    end_program(0);
                }
                read_output_option(settings, value);
                took_value = true;
                break;
            case 'q':
                settings.quiet = true;
                set_quiet_messages(true);
                break;
            case 'x':
                if (value == nullptr)
                    option_error(
                        "\nError: you must specify the master server and optionally its "
                        "port\n\n");
                read_master_option(settings, value);
                took_value = true;
                break;
            case 'L':
                if (value == nullptr)
                    option_error("\nError: you must specify the amount of seconds for the loop\n\n");
                settings.loop_seconds = read_number(value);
                took_value = true;
                break;
            case 'c':
                list_countries();
                end_program(0);
            case 'X':
                if (value == nullptr)
                    option_error(
                        "\nError: you must specify the informations you want to return from "
                        "quillset\n"
                        "       for example: -t -1 -X \\hostname\\gamever\\gametype\\gamemode"
                        "\\numplayers\n\n");
                settings.info_lines = true;
                took_value = true;
                break;
            case 'C': settings.colour_mode = 0; break;
            case 'h':
            case '?':
            case '-':
            case '/': usage_and_end(settings, 0);
            default:
                reportf(message_kind::always, "\nError: wrong argument (%s)\n\n", arg);
                end_program(1);
        }
        if (took_value) ++i;
    }
}

}  // namespace tarnpoll
