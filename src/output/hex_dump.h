// Hex dumps of raw protocol data: lines of sixteen bytes, hexadecimal on the
// left, the same bytes as characters from column 50.
#pragma once

#include <cstddef>
#include <cstdio>

namespace tarnpoll {

// Writes the dump of n bytes to out, one write per line (67 bytes for a full
// line, 51 + k for a last line of k bytes). Nothing for n == 0.
void hex_dump(const unsigned char* data, std::size_t n, std::FILE* out);

}  // namespace tarnpoll
