// The one way messages reach standard error, and the way the program ends.
//
// Every message goes through report(): it flushes what standard output holds
// first, so that on a terminal, in a pipe or with 2>&1 the bytes of both
// streams appear in the order in which they were written, and it drops
// progress messages when quiet mode is on.
#pragma once

#include <cstdio>
#include <string_view>

namespace tarnpoll {

enum class message_kind {
    always,    // banner, errors, "- target", "   Execute:", country list
    progress,  // left out with -q
};

// Sets up the standard streams: standard output fully buffered (flushed by
// report() and at the points where ordering matters), standard error
// unbuffered.
void setup_standard_streams();

// The streams the program writes to; tests and fuzz targets may point them
// elsewhere.
std::FILE* standard_output();
std::FILE* standard_error();
void redirect_standard_streams(std::FILE* out, std::FILE* err);

void set_quiet_messages(bool quiet);

// Writes text to standard error (unless it is a progress message in quiet
// mode), after flushing standard output.
void report(message_kind kind, std::string_view text);
void reportf(message_kind kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Flushes standard output; called before a child process runs and before
// the pause between cycles.
void flush_standard_output();

// Output that is gathered in a block of its own before it reaches a stream
// (the server lists) registers the function that hands it on; it is called
// before standard output is flushed, before anything goes to standard error
// and before the program ends, so no message can overtake it.
void set_pending_output_writer(void (*writer)());

// Ends the process with status through the normal exit path, so that open
// streams are flushed and closed. Tests may install a hook that unwinds
// instead (it must not return).
[[noreturn]] void end_program(int status);
using end_program_hook = void (*)(int status);
void set_end_program_hook(end_program_hook hook);

// report(always, text), then end_program(1).
[[noreturn]] void fail(std::string_view text);

}  // namespace tarnpoll
