// Detail lines (-X): every field of a server as backslash-separated keys and
// values on one line, texts cleaned for the terminal.
#pragma once

#include <cstdio>

namespace tarnpoll {

struct server_entry;

// Writes the detail line of entry to out, with one write. Texts are cleaned
// with clean_text in colour_mode.
void write_detail_line(const server_entry& entry, std::FILE* out, int colour_mode);

void release_detail_buffers();

}  // namespace tarnpoll
