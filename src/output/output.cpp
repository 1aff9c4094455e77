#include "output/output.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "output/detail_line.h"
#include "output/hex_dump.h"
#include "output/output_sink.h"
#include "output/server_command.h"
#include "platform/socket.h"
#include "protocol/record.h"
#include "text/list_line.h"
#include "tool/fatal_error.h"
#include "tool/program_exit.h"

namespace tarnpoll {

const std::string_view output_mode_help =
    "\n"
    "  1 = text output to a file for each game (ex: serioussam.kvt).\n"
    "      string: 1.2.3.4:1234 (plus a final line-feed)\n"
    "  2 = text output as above but to only one file (tarnpoll-out.kvt)\n"
    "  3 = binary output to a file for each game: 4 bytes IP, 2 port\n"
    "      example: (hex) 7F0000011E62 = 127.0.0.1 7778\n"
    "  4 = binary output as above but to only one file (tarnpoll-out.kvt)\n"
    "  5 = exactly like 1 but to stdout\n"
    "  6 = hexadecimal visualization of the raw servers list as is\n"
    "  FILENAME = if OUT is a filename all the screen output will be\n"
    "             dumped into the file FILENAME\n"
    "\n";

namespace {

constexpr output_mode_rule mode_rules[output_mode_count] = {
    {file_rule::none, line_form::aligned, stream_rule::unchanged},        // 0
    {file_rule::per_game, line_form::plain, stream_rule::file},           // 1
    {file_rule::single, line_form::plain, stream_rule::file},             // 2
    {file_rule::per_game, line_form::record, stream_rule::file},          // 3
    {file_rule::single, line_form::record, stream_rule::file},            // 4
    {file_rule::none, line_form::plain, stream_rule::standard_output},    // 5
    {file_rule::none, line_form::aligned, stream_rule::standard_output},  // 6
};

// A file that can't be opened ends the program through the fatal error
// reporter, as every open does; a FIFO that no program reads would never
// take a byte and has a message of its own.
[[noreturn]] void open_failed(const output_file& file, int error) {
    if (!file.unread_fifo) fatal_system_error(error);
    char line[program_exit::message_room];
    std::snprintf(line, sizeof line, "\nError: %s: nothing reads this FIFO\n", file.name.c_str());
    throw program_exit(1, line);
}

}  // namespace

const output_mode_rule& rule_of(output_mode mode) {
    return mode_rules[static_cast<std::uint8_t>(mode)];
}

void open_game_output(output_run& run, std::string_view game_name) {
    output_settings& settings = run.settings;
    const output_mode_rule& rule = rule_of(settings.mode);
    if (rule.stream == stream_rule::standard_output)
        settings.output_stream = run.sink.standard_output;
    if (rule.file == file_rule::none) return;
    std::string file_name;
    if (rule.file == file_rule::per_game) {
        file_name.assign(game_name);
        file_name += ".kvt";
    } else {
        file_name.assign(single_output_file);
    }
    reportf(run.sink, message_kind::progress, "- output file: %s\n", file_name.c_str());
    // Where there was no file, a game whose query fails leaves none: an
    // empty file would read as a list of no servers.
    int error = 0;
    if (!open_output_file(settings.game_file, file_name, absent_file::left_absent, error))
        open_failed(settings.game_file, error);
    settings.output_stream = settings.game_file.stream;
}

void open_named_file(output_settings& settings, std::string_view name) {
    output_file& file = settings.named_files.emplace_back();
    int error = 0;
    if (!open_output_file(file, name, absent_file::created, error)) {
        output_file failed = std::move(file);
        settings.named_files.pop_back();
        open_failed(failed, error);
    }
    settings.output_stream = file.stream;
    settings.mode = output_mode::screen;
}

namespace {

// The name of the file a stream writes, for the message of a failed write.
std::string name_of(const output_run& run, std::FILE* stream) {
    if (stream == run.sink.standard_output) return "standard output";
    if (stream == run.settings.game_file.stream) return run.settings.game_file.name;
    for (const output_file& file : run.settings.named_files)
        if (file.stream == stream) return file.name;
    return "output";
}

[[noreturn]] void write_failed(output_run& run, const std::string& name, int error) {
    abandon_output_files(run.settings);
    char reason[256];
    system_error_text(error, reason, sizeof reason);
    std::string line = "\nError: " + name + ": " + reason + "\n";
    throw program_exit(1, line);
}

}  // namespace

void check_written(output_run& run) {
    output_sink& sink = run.sink;
    if (sink.failed_stream == nullptr) return;
    write_failed(run, name_of(run, sink.failed_stream), sink.failed_error);
}

void dump_raw_reply(output_run& run, const unsigned char* payload, std::size_t n) {
    if (run.settings.mode != output_mode::hex_dump_first) return;
    // The message hands on any list lines still waiting, so the dump can't
    // overtake them.
    report(run.sink, message_kind::always, "\n\n");
    hex_dump(payload, n, run.settings.output_stream, &run.sink);
    report(run.sink, message_kind::always, "\n");
    run.settings.mode = output_mode::screen;
}

void write_server_entry(output_run& run, const server_entry& entry) {
    output_settings& settings = run.settings;
    std::FILE* out = settings.output_stream;
    if (settings.info_lines) {
        write_detail_line(entry, out, settings.colours, run.detail_line, &run.sink);
    } else {
        char* line = block_room(run.sink, out, list_line_max);
        switch (rule_of(settings.mode).line) {
            case line_form::plain: commit_block(run.sink, format_plain_line(entry, line)); break;
            case line_form::record:
                format_address_record(entry, reinterpret_cast<unsigned char*>(line));
                commit_block(run.sink, 6);
                break;
            case line_form::aligned:
                commit_block(run.sink, format_aligned_line(entry, line));
                break;
        }
    }
    if (run.command != nullptr) run_server_command(*run.command, entry, run.sink);
}

std::uint32_t write_server_list(output_run& run, const unsigned char* list, std::size_t m) {
    const output_settings& settings = run.settings;
    if (settings.info_lines || run.command != nullptr)
        return walk_server_list(list, m,
                                [&](const server_entry& entry) { write_server_entry(run, entry); });
    // The lines alone: the form is chosen once for the list, not per server
    // (the mode does not change while a list is written).
    std::FILE* out = settings.output_stream;
    output_sink& sink = run.sink;
    switch (rule_of(settings.mode).line) {
        case line_form::plain:
            return walk_server_list(list, m, [&](const server_entry& entry) {
                commit_block(sink, format_plain_line(entry, block_room(sink, out, list_line_max)));
            });
        case line_form::record:
            return walk_server_list(list, m, [&](const server_entry& entry) {
                format_address_record(entry,
                                      reinterpret_cast<unsigned char*>(block_room(sink, out, 6)));
                commit_block(sink, 6);
            });
        case line_form::aligned: break;
    }
    return walk_server_list(list, m, [&](const server_entry& entry) {
        commit_block(sink, format_aligned_line(entry, block_room(sink, out, list_line_max)));
    });
}

void close_game_output(output_run& run) {
    output_settings& settings = run.settings;
    output_sink& sink = run.sink;
    write_pending_block(sink);
    if (rule_of(settings.mode).stream != stream_rule::file) {
        errno = 0;
        note_write(sink, settings.output_stream, std::fflush(settings.output_stream) == 0);
        check_written(run);
        return;
    }
    // The game's file is complete: checked, then put in place.
    check_written(run);
    int error = 0;
    output_file& file = settings.game_file;
    std::string name = file.name;
    if (!commit_output_file(file, false, settings.unsynced_folders, error))
        write_failed(run, name, error);
    // Nothing is written to it again; the next game name opens its own.
    settings.output_stream =
        !settings.named_files.empty() ? settings.named_files.back().stream : sink.standard_output;
}

void commit_named_files(output_run& run, bool more_cycles) {
    output_settings& settings = run.settings;
    write_pending_block(run.sink);
    check_written(run);
    for (output_file& file : settings.named_files) {
        bool current = settings.output_stream == file.stream;
        int error = 0;
        std::string name = file.name;
        // Between cycles the file stays open: the next cycle's lists follow
        // at its end.
        if (!commit_output_file(file, more_cycles, settings.unsynced_folders, error))
            write_failed(run, name, error);
        if (current) settings.output_stream = file.stream;
    }
    if (settings.output_stream == nullptr) settings.output_stream = run.sink.standard_output;
    sync_folders(settings.unsynced_folders);
}

void abandon_output_files(output_settings& settings) {
    abandon_output_file(settings.game_file);
    for (output_file& file : settings.named_files) abandon_output_file(file);
    settings.named_files.clear();
    sync_folders(settings.unsynced_folders);
}

}  // namespace tarnpoll
