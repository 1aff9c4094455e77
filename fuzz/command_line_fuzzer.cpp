// Fuzz target for the command line: the input is an argument vector, its
// arguments separated by zero bytes (argv[0] is always "tarnpoll"). The
// vector runs through run_program, as main runs it, with the two standard
// streams of the run context pointed at temporary files. The outcome must
// match a model of the option rules: the exit status, which streams (and
// which file of -o) got output, and, when reading ends normally, the
// settings.
//
// A run that would reach the master (the update action, or a query with game
// names) must not: it would resolve and connect to whatever host the input
// names. For those vectors only the reading runs (parse_command_line, with
// the end of the program caught as run_program catches it). Every other run
// ends on this machine: help texts, errors, -c, the catalogue of -l and -s,
// a query without a game name.
//
// Files named with -o are created in a temporary directory that is the
// working directory only while the program runs (libFuzzer's own relative
// paths stay valid), and are removed after each input. Two rules keep the
// file system safe and the process bounded: a '/' in an -o file name becomes
// '_', and the vector is cut before a second -o that would open a file
// (every file of -o stays open for the whole run by design, so a long fuzzing
// run would run out of descriptors).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/program.h"
#include "cli/run_context.h"
#include "fuzz_support.h"
#include "output/output.h"
#include "support/child_process.h"
#include "tool/program_exit.h"

namespace tarnpoll {
namespace {

constexpr std::size_t most_arguments = 128;
// The longest file name the file system takes.
constexpr std::size_t longest_file_name = 255;

struct environment {
    std::filesystem::path home = std::filesystem::current_path();
    std::string files = make_temp_directory("tarnpoll-fuzz-command-line");  // for -o
    std::FILE* standard_output = stand_in_stream();
    std::FILE* standard_error = stand_in_stream();

    environment() { require(!files.empty(), "no temporary directory"); }
    ~environment() { remove_tree(files); }
    environment(const environment&) = delete;
    environment& operator=(const environment&) = delete;
};

environment& setup() {
    static environment env;
    return env;
}

// Whether a stream must hold output after the run, must not, or may (the
// catalogue in quiet mode with a pattern that may match no row).
enum class output { none, some, either };

// What running the arguments must lead to, by the option rules.
struct expected_outcome {
    int status = 0;
    bool reading_ends = false;  // the options were all read
    bool reaches_master = false;
    output standard_output = output::none;
    output file = output::none;  // the file of -o
    bool reported = false;       // anything on standard error after the banner
    std::optional<std::string> game_names, search_pattern, filter_text, command;
    query_action action = query_action::query;
    std::uint8_t output_mode = 0;
    std::optional<std::string> file_name;
    bool quiet = false;
    std::string master_host{default_master_host};
    std::uint16_t master_port = default_master_port;
    std::int32_t loop_seconds = 0;
    bool info_lines = false;
    colour_mode colours = colour_mode::filter;
};

bool contains_help(std::string_view arg) {
    for (std::size_t i = 0; i + 6 <= arg.size(); ++i)
        if (reference_iequals(arg.substr(i, 6), "--help")) return true;
    return false;
}

bool asks_for_help(std::string_view value) {
    return value == "?" || reference_iequals(value, "help");
}

bool file_name_opens(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= longest_file_name;
}

// After every option was read: what the run does.
void model_run(expected_outcome& e) {
    e.reading_ends = true;
    if (e.action == query_action::list) {
        output listing = e.quiet && e.search_pattern ? output::either : output::some;
        (e.file_name ? e.file : e.standard_output) = listing;
    } else if (e.action == query_action::query && !e.game_names) {
        e.status = 1;
        e.reported = true;
    } else {
        e.reaches_master = true;
    }
}

// Walks the arguments as the rules read them. Rewrites the -o file names and
// may cut the vector (see the top of the file), so it runs first and the
// program gets the result.
expected_outcome model(std::vector<std::string>& args) {
    expected_outcome e;
    // The program ends while the options are read.
    auto ends = [&e](int status, output standard_output, bool reported) {
        e.status = status;
        e.standard_output = standard_output;
        e.reported = reported;
        return e;
    };
    auto usage = [&](int status) { return ends(status, output::some, false); };
    auto error = [&] { return ends(1, output::none, true); };
    if (args.empty()) return usage(1);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (contains_help(arg)) return usage(0);
        if (arg.size() != 2 || (arg[0] != '-' && arg[0] != '/')) return error();
        bool has_value = i + 1 < args.size();
        std::string* value = has_value ? &args[i + 1] : nullptr;
        switch (arg[1]) {
            case 'n':
            case 'N':
                if (!has_value) return error();
                e.game_names = *value;
                ++i;
                break;
            case 'l': e.action = query_action::list; break;
            case 's':
                if (!has_value) return error();
                e.search_pattern = *value;
                e.action = query_action::list;
                ++i;
                break;
            case 'u':
            case 'U': e.action = query_action::update; break;
            case 'f':
                if (!has_value || asks_for_help(*value)) {
                    // The filter help goes to the output stream.
                    if (!e.file_name) return ends(0, output::some, false);
                    e.file = output::some;
                    return ends(0, output::none, false);
                }
                e.filter_text = *value;
                ++i;
                break;
            case 'r':
                if (!has_value) return error();
                e.command = *value;
                ++i;
                break;
            case 'o': {
                if (!has_value || asks_for_help(*value)) return ends(0, output::some, false);
                std::uint32_t mode = reference_number_bits(*value) & 0xFFu;
                if (mode >= 1 && mode <= 6) {
                    e.output_mode = static_cast<std::uint8_t>(mode);
                } else {
                    if (e.file_name) {
                        args.resize(i);
                        model_run(e);
                        return e;
                    }
                    for (char& c : *value)
                        if (c == '/') c = '_';
                    if (!file_name_opens(*value)) return error();
                    e.file_name = *value;
                    e.output_mode = 0;
                }
                ++i;
                break;
            }
            case 'q': e.quiet = true; break;
            case 'x': {
                if (!has_value) return error();
                std::size_t colon = value->find(':');
                if (colon != std::string::npos) {
                    e.master_port = static_cast<std::uint16_t>(
                        reference_number_bits(std::string_view(*value).substr(colon + 1)) &
                        0xFFFFu);
                    e.master_host = value->substr(0, colon);
                } else {
                    e.master_host = *value;
                }
                ++i;
                break;
            }
            case 'L':
                if (!has_value) return error();
                e.loop_seconds = reference_signed(reference_number_bits(*value));
                ++i;
                break;
            case 'c': return ends(0, output::none, true);  // the country list
            case 'X':
                if (!has_value) return error();
                e.info_lines = true;
                ++i;
                break;
            case 'C': e.colours = colour_mode::keep; break;
            case 'h':
            case '?':
            case '-':
            case '/': return usage(0);
            default: return error();
        }
    }
    model_run(e);
    return e;
}

bool same(const std::optional<std::string_view>& got, const std::optional<std::string>& want) {
    return got.has_value() == want.has_value() && (!got || *got == *want);
}

void check_settings(const run_context& context, const expected_outcome& e) {
    const query_settings& s = context.settings;
    require(same(s.game_names, e.game_names), "game_names differs");
    require(s.action == e.action, "action differs");
    require(same(s.search_pattern, e.search_pattern), "search_pattern differs");
    require(same(s.filter_text, e.filter_text), "filter_text differs");
    require(context.command.has_value() == e.command.has_value() &&
                (!context.command || context.command->text == *e.command),
            "command template differs");
    require(s.output.mode == static_cast<output_mode>(e.output_mode), "output mode differs");
    // (A whole run has put the file of -o in place and closed it by now.)
    if (e.reaches_master)
        require((s.output.output_stream != context.sink.standard_output) == e.file_name.has_value(),
                "output_stream is not the file of -o or standard output");
    require(context.sink.quiet == e.quiet, "quiet differs");
    require(std::string_view(s.master_host) == e.master_host, "master_host differs");
    require(s.master_port == e.master_port, "master_port differs");
    require(s.loop_seconds == e.loop_seconds, "loop_seconds differs");
    require(s.output.info_lines == e.info_lines, "info_lines differs");
    require(s.output.colours == e.colours, "colour mode differs");
}

bool matches(output expected, std::size_t written) {
    return expected == output::either || (written > 0) == (expected == output::some);
}

void check_streams(environment& env, const expected_outcome& e) {
    std::string out = take_written(env.standard_output);
    std::string err = take_written(env.standard_error);
    require(matches(e.standard_output, out.size()),
            "standard output holds output it must not, or lacks output it must hold");
    std::string_view start(banner);
    require(std::string_view(err).substr(0, start.size()) == start,
            "standard error does not begin with the banner");
    require((err.size() > start.size()) == e.reported,
            "standard error holds a message it must not, or lacks one it must hold");
}

// Drops the file of -o of a run that only read its options (a whole run
// has put it in place or dropped it itself), checks what the directory
// holds, and empties it.
void check_and_remove_files(const environment& env, run_context& context,
                            const expected_outcome& e) {
    if (e.reaches_master)
        require(context.settings.output.named_files.empty() != e.file_name.has_value(),
                "the file of -o was not opened, or opened without -o");
    std::filesystem::current_path(env.files);
    abandon_output_files(context.settings.output);
    std::filesystem::current_path(env.home);
    std::vector<std::string> names = list_directory(env.files);
    if (!e.file_name) {
        require(names.empty(), "a file was created without -o");
        return;
    }
    require(names.size() == 1 && names[0] == *e.file_name, "the file of -o has another name");
    std::filesystem::path path = std::filesystem::path(env.files) / names[0];
    require(matches(e.file, std::filesystem::file_size(path)),
            "the file of -o holds the wrong output");
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace tarnpoll

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnpoll;
    environment& env = setup();

    std::vector<std::string> args;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty() && args.size() < most_arguments) {
        std::size_t zero = rest.find('\0');
        args.emplace_back(rest.substr(0, zero));
        if (zero == std::string_view::npos) break;
        rest.remove_prefix(zero + 1);
    }
    expected_outcome expected = model(args);

    std::string program = "tarnpoll";
    std::vector<const char*> argv;
    argv.push_back(program.c_str());
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size() - 1);

    run_context context(env.standard_output, env.standard_error);
    int status = -1;
    std::filesystem::current_path(env.files);
    if (expected.reaches_master) {
        // As run_program begins, without going on to the master.
        write_banner(context.sink);
        try {
            parse_command_line(context, argc, argv.data());
        } catch (const program_exit& end) {
            status = end.status();
        }
    } else {
        status = run_program(context, argc, argv.data());
    }
    std::filesystem::current_path(env.home);

    if (expected.reaches_master) {
        require(status == -1, "the program ended while reading options the rules accept");
    } else {
        require(status == expected.status, "the program ended with another status");
    }
    if (expected.reading_ends) check_settings(context, expected);
    check_streams(env, expected);
    check_and_remove_files(env, context, expected);
    return 0;
}
