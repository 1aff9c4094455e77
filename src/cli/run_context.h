// Everything a run keeps from start to end: the settings, the output sink
// that orders the two standard streams, and the working buffers. The buffers
// are reused by every game name and cycle and only grow; the context owns
// them, so nothing below it keeps state of its own.
#pragma once

#include <optional>

#include "cli/query_settings.h"
#include "common/grow_buffer.h"
#include "output/output_sink.h"
#include "output/server_command.h"
#include "protocol/session.h"

namespace tarnpoll {

struct run_context {
    output_sink sink;
    query_settings settings;
    std::optional<command_template> command;  // -r, prepared when it is read
    master_session master;                    // the connection and its buffers
    byte_buffer request;
    byte_buffer server_list;
    byte_buffer detail_line;
    // The run wrote to the files of -o and ended well, so they take what it
    // wrote (a help text or a listing; a query run puts them in place after
    // every cycle itself).
    bool keep_output_files = false;

    run_context() = default;
    run_context(std::FILE* out, std::FILE* err) : sink(out, err) {}
    ~run_context();
    run_context(const run_context&) = delete;
    run_context& operator=(const run_context&) = delete;
};

// Frees the working buffers: the normal end of a run does, and so does the
// end of the context.
void release_run_buffers(run_context& context);

}  // namespace tarnpoll
