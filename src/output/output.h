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
#include <string_view>

#include "cli/query_settings.h"

namespace tarnpoll {

struct server_entry;

constexpr std::string_view single_output_file = "tarnpoll-out.kvt";

// The help text of -o, for standard output.
extern const std::string_view output_mode_help;

// Before the request of a game name is sent: opens the game's file in modes 1
// to 4 (after the "- output file:" message), points the output stream at
// standard output in modes 5 and 6. A file that can't be opened ends the
// program through fatal_socket_error.
void open_game_output(query_settings& settings, std::string_view game_name);

// Mode 6 only: hex dump of the reply payload as received, then mode 0.
void dump_raw_reply(query_settings& settings, const unsigned char* payload, std::size_t n);

// One server: its detail line (-X) or its list line or address record, then
// the command of -r.
void write_server_entry(query_settings& settings, const server_entry& entry);

// After the count message: flushes the output stream and closes the file of
// modes 1 to 4.
void close_game_output(query_settings& settings);

// List lines and address records are handed to the output stream a block at
// a time; this hands on what is gathered. The run never needs to call it:
// closing a game's output, running a command, any message and the end of the
// program do.
void write_pending_server_lines();

// The list line forms, for callers that format without a stream. Each writes
// at out and returns the length; out needs room for list_line_max bytes.
constexpr std::size_t list_line_max = 15 + 3 + 5 + 1;
std::size_t format_aligned_line(const server_entry& entry, char* out);  // mode 0
std::size_t format_plain_line(const server_entry& entry, char* out);    // modes 1, 2, 5
void format_address_record(const server_entry& entry, unsigned char out[6]);

}  // namespace tarnpoll
