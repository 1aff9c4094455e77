// The one way bytes reach standard output and standard error, and the order
// between them.
//
// Server list lines are gathered in a block of their own before they reach
// their stream (one call into the stream library per line would cost more
// than formatting it). Before anything goes to standard error the block is
// handed on and standard output flushed, so on a terminal, in a pipe or with
// 2>&1 the bytes of both streams appear in the order in which they were
// written. Progress messages are dropped in quiet mode.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "common/grow_buffer.h"

namespace tarnpoll {

enum class message_kind {
    always,    // banner, errors, "- target", "   Execute:", country list
    progress,  // left out with -q
};

// The block of list lines waiting for their stream.
constexpr std::size_t list_block_size = std::size_t{1} << 16;

struct output_sink {
    std::FILE* standard_output = stdout;
    std::FILE* standard_error = stderr;
    bool quiet = false;

    byte_buffer block;  // list_block_size bytes once used
    std::size_t block_used = 0;
    std::FILE* block_stream = nullptr;

    // The first write that failed (a full disk, an I/O error): its stream
    // and errno value. A closed pipe is not a failure: its reader has gone,
    // and the run goes on as it would with one.
    std::FILE* failed_stream = nullptr;
    int failed_error = 0;

    output_sink() = default;
    output_sink(std::FILE* out, std::FILE* err) : standard_output(out), standard_error(err) {}
    ~output_sink() { release_buffer(block); }
    output_sink(const output_sink&) = delete;
    output_sink& operator=(const output_sink&) = delete;
};

// Writes text to standard error (unless it is a progress message in quiet
// mode), after handing on the block and flushing standard output.
void report(output_sink& sink, message_kind kind, std::string_view text);
void reportf(output_sink& sink, message_kind kind, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Hands on the block and flushes standard output: before a child process
// runs, before the pause between cycles and at the end of the run.
void flush_standard_output(output_sink& sink);

// Room for n more bytes (n at most list_block_size) in the block, for
// stream: a block holding another stream's lines, or too full, is handed on
// first. The caller writes at most n bytes there and then commits them.
char* block_room_slow(output_sink& sink, std::FILE* stream, std::size_t n);
inline char* block_room(output_sink& sink, std::FILE* stream, std::size_t n) {
    // Inline: called once per server of every list.
    if (sink.block_stream == stream && list_block_size - sink.block_used >= n &&
        sink.block.capacity != 0)
        return reinterpret_cast<char*>(sink.block.data) + sink.block_used;
    return block_room_slow(sink, stream, n);
}
inline void commit_block(output_sink& sink, std::size_t n) { sink.block_used += n; }

// Writes the block to its stream.
void write_pending_block(output_sink& sink);

// Writes n bytes to stream with one call, after the block when it holds
// lines for the same stream. A failure is kept in the sink.
void sink_write(output_sink& sink, std::FILE* stream, const void* data, std::size_t n);
inline void sink_write(output_sink& sink, std::FILE* stream, std::string_view text) {
    sink_write(sink, stream, text.data(), text.size());
}

// Keeps the failure of a write or flush that returned ok == false, with the
// errno value it left (a closed pipe does not count).
void note_write(output_sink& sink, std::FILE* stream, bool ok);

}  // namespace tarnpoll
