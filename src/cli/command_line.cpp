#include "cli/command_line.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "catalog/country_catalog.h"
#include "common/number.h"
#include "common/stristr.h"
#include "filter/filter.h"
#include "output/output.h"
#include "output/output_sink.h"
#include "tarnpoll/tarnpoll_version.h"
#include "tool/fatal_error.h"
#include "tool/program_exit.h"

namespace tarnpoll {

const char* const banner =
    "\n"
    "Tarnpoll " TARNPOLL_VERSION
    "\n"
    "a master server client for game server lists\n"
    "\n";

namespace {

// A printf format: usage() fills it with the program name, the master's host and its port, in that
// order. A new conversion needs a matching argument in both snprintf calls there, and a literal
// percent sign must be doubled.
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
    // value must not be null, as strcmp reads it at once; the callers test for that first.
    return std::strcmp(value, "?") == 0 || ascii_iequals(value, "help");
}

[[noreturn]] void option_error(output_sink& sink, const char* message) {
    report(sink, message_kind::always, message);
    end_program(1);
}

// The text shows the settings read so far: after -x host:1234, a following -h names host:1234 as
// the default master.
[[noreturn]] void usage_and_end(run_context& context, int status) {
    sink_write(context.sink, context.sink.standard_output, usage(context.settings));
    end_program(status);
}

// A help text to the output stream (a file of -o keeps it: the run ends
// well), then the end.
[[noreturn]] void write_and_end(run_context& context, std::FILE* out, std::string_view text) {
    sink_write(context.sink, out, text);
    // finish_output commits the files of -o only when the status is 0 and this flag is set, so it
    // must be set before the run ends.
    context.keep_output_files = true;
    end_program(0);
}

void read_output_option(output_settings& output, const char* value) {
    // Only the low eight bits count, so the number 258 selects mode 2 just as 2 does. A result of
    // 0 or above 6 makes the whole value a file name.
    std::uint32_t low_bits = static_cast<std::uint32_t>(read_number(value)) & 0xFFu;
    if (low_bits >= 1 && low_bits <= 6) {
        output.mode = static_cast<output_mode>(low_bits);
        return;
    }
    // An earlier file of -o stays open; only the latest receives output.
    open_named_file(output, value);
}

// Without a colon the port stays as it was, from the defaults or an earlier -x. With one, the port
// keeps its low 16 bits: 70000 becomes 4464.
void read_master_option(query_settings& settings, std::string_view value) {
    std::size_t colon = value.find(':');
    if (colon != std::string_view::npos) {
        std::uint32_t port =
            static_cast<std::uint32_t>(read_number(value.substr(colon + 1))) & 0xFFFFu;
        settings.master_port = static_cast<std::uint16_t>(port);
        value = value.substr(0, colon);
    }
    // The host is the text before the first ':'.
    settings.master_host.assign(value);
}

// The message of an option that needs a value and has none.
const char* missing_value_message(char option) {
    // A null result means that the option may stand last: either it takes no value, or, like -f
    // and -o, it answers a missing one with its help.
    switch (option) {
        case 'n':
        case 'N':
            return "\nError: you must select a gamename\n"
                   "Use -l for the full list or -s for searching a specific game\n\n";
        case 's':
            return "\nError: you must specify a text pattern to search in the game database\n\n";
        case 'r': return "\nError: you missed to pass the parameter to the option\n\n";
        case 'x': return "\nError: you must specify the master server and optionally its port\n\n";
        case 'L': return "\nError: you must specify the amount of seconds for the loop\n\n";
        case 'X':
            return "\nError: you must specify the informations you want to return from "
                   "quillset\n"
                   "       for example: -t -1 -X \\hostname\\gamever\\gametype\\gamemode"
                   "\\numplayers\n\n";
        default: return nullptr;
    }
}

// Reads one option (its letter after '-' or '/') with the argument after it
// as value (null at the end). Returns whether it took the value.
bool read_option(run_context& context, const char* arg, const char* value) {
    output_sink& sink = context.sink;
    query_settings& settings = context.settings;
    char option = arg[1];
    const char* missing = missing_value_message(option);
    // Checked before the switch, so the cases of these options can use value without a null test
    // of their own.
    if (missing != nullptr && value == nullptr) option_error(sink, missing);
    switch (option) {
        case 'n':
        case 'N': settings.game_names = value; return true;
        case 'l': settings.action = query_action::list; return false;
        case 's':
            settings.search_pattern = value;
            settings.action = query_action::list;
            return true;
        case 'u':
        case 'U': settings.action = query_action::update; return false;
        case 'f':
            if (value == nullptr || asks_for_help(value))
                write_and_end(context, settings.output.output_stream, filter_help);
            settings.filter_text = value;
            return true;
        case 'r':
            if (!context.command) context.command.emplace();
            prepare_command_template(*context.command, value);
            return true;
        case 'o':
            // This help goes to standard output even after an earlier -o, while the help of -f
            // follows the chosen output stream.
            if (value == nullptr || asks_for_help(value)) {
                sink_write(sink, sink.standard_output, output_mode_help);
                end_program(0);
            }
            read_output_option(settings.output, value);
            return true;
        case 'q': sink.quiet = true; return false;
        case 'x': read_master_option(settings, value); return true;
        case 'L': settings.loop_seconds = read_number(value); return true;
        case 'c': report(sink, message_kind::always, country_listing()); end_program(0);
        // The value is not looked at, but it must be reported as taken; otherwise the "none" of
        // "-X none" would be read as the next option and rejected.
        case 'X': settings.output.info_lines = true; return true;
        case 'C': settings.output.colours = colour_mode::keep; return false;
        case 'h':
        case '?':
        case '-':
        case '/': usage_and_end(context, 0);
        default:
            reportf(sink, message_kind::always, "\nError: wrong argument (%s)\n\n", arg);
            end_program(1);
    }
}

}  // namespace

std::string usage(const query_settings& settings) {
    // The first call only measures. Its count leaves out the terminating null, so the buffer gets
    // one more character, which pop_back removes again: a count of 1500 means 1501 characters,
    // then 1500. If formatting fails, the result is empty.
    int n = std::snprintf(nullptr, 0, usage_text, "tarnpoll", settings.master_host.c_str(),
                          static_cast<int>(settings.master_port));
    std::string text(static_cast<std::size_t>(n > 0 ? n : 0) + 1, '\0');
    std::snprintf(text.data(), text.size(), usage_text, "tarnpoll", settings.master_host.c_str(),
                  static_cast<int>(settings.master_port));
    text.pop_back();
    return text;
}

void write_banner(output_sink& sink) { report(sink, message_kind::always, banner); }

void parse_command_line(run_context& context, int argc, const char* const* argv) {
    output_sink& sink = context.sink;
    query_settings& settings = context.settings;
    settings = query_settings{};
    // Must follow the reset, which replaces the output settings too, and precede the options,
    // since the help of -f writes to this stream.
    settings.output.output_stream = sink.standard_output;
    sink.quiet = false;
    if (argc < 2) usage_and_end(context, 1);

    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Matches anywhere in the argument and in any letter case. It comes before the form check,
        // which would refuse "--help" as too long. An argument already taken as a value never gets
        // here.
        if (stristr(arg, "--help") != std::string_view::npos) usage_and_end(context, 0);
        // An option is exactly two characters: "-q" and "/q" pass, "-", "-L5" and "-qC" do not.
        // The order of the tests keeps the reads inside the string, as arg[2] is read only when
        // arg[1] is not the terminator.
        if ((arg[0] != '-' && arg[0] != '/') || arg[1] == '\0' || arg[2] != '\0') {
            reportf(sink, message_kind::always,
                    "\nError: recheck your options (%s is not valid)\n\n", arg);
            end_program(1);
        }
        // A taken value is skipped whatever it looks like, so "-n -q" asks for a game named "-q"
        // and does not turn on quiet.
        if (read_option(context, arg, i + 1 < argc ? argv[i + 1] : nullptr)) ++i;
    }
}

}  // namespace tarnpoll
