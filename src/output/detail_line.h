// Detail lines (-X): every field of a server as backslash-separated keys and
// values on one line, texts cleaned for the terminal.
#pragma once

#include <cstdio>

#include "common/grow_buffer.h"
#include "output/output_sink.h"
#include "text/clean_text.h"

namespace tarnpoll {

struct server_entry;

// Writes the detail line of entry to out, with one write. The line is built
// in line_buffer (grown as needed, never shrunk), its texts cleaned with
// clean_text straight into it.
// With a sink, the write goes through it, which keeps a failed one.
void write_detail_line(const server_entry& entry, std::FILE* out, colour_mode colours,
                       byte_buffer& line_buffer, output_sink* sink = nullptr);

}  // namespace tarnpoll
