// Where each game's server list goes and how each server is written, by
// output mode:
//   0  list lines "%15s   %hu\n" to the output stream (standard output or
//      the file of -o)
//   1  "%s:%hu\n" lines to "<game>.kvt"        2  the same to "tarnpoll-out.kvt"
//   3  6-byte address records to "<game>.kvt"  4  the same to "tarnpoll-out.kvt"
//   5  "%s:%hu\n" lines to standard output
//   6  a hex dump of the first reply, then as mode 0 on standard output
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "common/grow_buffer.h"
#include "output/output_sink.h"
#include "text/clean_text.h"
#include "tool/output_file.h"

namespace tarnpoll {

struct server_entry;
struct command_template;

enum class output_mode : std::uint8_t {
    screen = 0,              // aligned lines to the output stream
    game_text_file = 1,      // ip:port lines, a file per game
    single_text_file = 2,    // ip:port lines, tarnpoll-out.kvt
    game_record_file = 3,    // address records, a file per game
    single_record_file = 4,  // address records, tarnpoll-out.kvt
    standard_text = 5,       // ip:port lines to standard output
    hex_dump_first = 6,      // hex dump of the first reply, then screen
};
constexpr int output_mode_count = 7;

// What a mode means, as one row per mode.
enum class file_rule { none, per_game, single };  // "%s.kvt", "tarnpoll-out.kvt"
enum class line_form { aligned, plain, record };  // "%15s   %hu\n", "%s:%hu\n", 6 bytes
enum class stream_rule { unchanged, standard_output, file };
struct output_mode_rule {
    file_rule file;
    line_form line;
    stream_rule stream;
};
const output_mode_rule& rule_of(output_mode mode);

// The settings the output of a run reads, and the two it changes: the mode
// (6 becomes 0 after the first dump) and the output stream (a file per game
// name in modes 1 to 4, standard output in modes 5 and 6).
struct output_settings {
    output_mode mode = output_mode::screen;
    std::FILE* output_stream = nullptr;  // standard output unless -o names a file
    // The files of -o, each open for the whole run; the last one named
    // receives the output.
    std::list<output_file> named_files;
    output_file game_file;  // modes 1 to 4, while a game's list is written
    // Folders whose renames are not yet on disk: synced once a cycle.
    std::vector<std::string> unsynced_folders;
    bool info_lines = false;  // -X
    colour_mode colours = colour_mode::filter;
};

// What writing a game's list needs besides the settings.
struct output_run {
    output_settings& settings;
    output_sink& sink;
    byte_buffer& detail_line;   // grown for the longest detail line
    command_template* command;  // the prepared -r, or null
};

constexpr std::string_view single_output_file = "tarnpoll-out.kvt";

// The help text of -o, for standard output.
extern const std::string_view output_mode_help;

// Before the request of a game name is sent: opens the game's file in modes 1
// to 4 (after the "- output file:" message), points the output stream at
// standard output in modes 5 and 6. A file that can't be opened ends the
// program through fatal_socket_error.
void open_game_output(output_run& run, std::string_view game_name);

// -o with a file name: the file is opened (created when absent, its content
// kept until the run replaces it) and receives the output from now on. A
// file that can't be opened ends the program through fatal_socket_error.
void open_named_file(output_settings& settings, std::string_view name);

// Mode 6 only: hex dump of the reply payload as received, then mode 0.
void dump_raw_reply(output_run& run, const unsigned char* payload, std::size_t n);

// One server: its detail line (-X) or its list line or address record, then
// the command of -r.
void write_server_entry(output_run& run, const server_entry& entry);

// Every server of a server list, in list order, as write_server_entry
// writes it; returns how many the list yielded.
std::uint32_t write_server_list(output_run& run, const unsigned char* list, std::size_t m);

// After the count message: hands on the gathered lines, flushes the output
// stream, and puts the complete file of modes 1 to 4 in its place. A file
// that could not be written whole ends the program with
// "\nError: FILE: REASON\n" (the temporary removed, the old file kept).
void close_game_output(output_run& run);

// At the end of a cycle (more_cycles: another follows) or of a run that
// wrote to the files of -o: each is put in its place, whole, and the
// folders of the cycle's files are synced. Failures end the program as in
// close_game_output.
void commit_named_files(output_run& run, bool more_cycles);

// Standard output, and every file still open, checked for a failed write:
// one ends the program with "\nError: NAME: REASON\n" (NAME "standard
// output" for it).
void check_written(output_run& run);

// A run that ends otherwise: every file still being written is dropped,
// and the old files stay as they were (those already replaced are synced).
void abandon_output_files(output_settings& settings);

}  // namespace tarnpoll
