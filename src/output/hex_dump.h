// Hex dumps of raw protocol data: lines of sixteen bytes, hexadecimal on the
// left, the same bytes as characters from column 50.
#pragma once

#include <cstddef>
#include <cstdio>

#include "output/output_sink.h"

namespace tarnpoll {

// Writes the dump of n bytes to out, one write per line (67 bytes for a full
// line, 51 + k for a last line of k bytes). Nothing for n == 0. With a sink,
// the writes go through it, which keeps a failed one.
void hex_dump(const unsigned char* data, std::size_t n, std::FILE* out,
              output_sink* sink = nullptr);

}  // namespace tarnpoll
