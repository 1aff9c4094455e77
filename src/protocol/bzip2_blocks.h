// Decompressing one bzip2 stream on several threads. A stream is a header,
// blocks that each decode on their own, and an end marker with the CRC of
// them all; the blocks are found by their 48-bit magic numbers (they start
// on any bit, not on byte boundaries), each is copied into a stream of its
// own and decompressed by libbz2, and the pieces are put together in order.
//
// It gives the same bytes as the one-call decompressor or nothing at all:
// whatever it is not sure of (a stream of one block, a magic number that
// turns out to be data, a block that does not decode, a combined CRC that
// does not match, more bytes than the room, no thread to be had) is left to
// the caller's one-call decompression, which then also gives the exact
// error code of a bad stream.
#pragma once

#include <cstddef>

namespace tarnpoll {

// Decompresses the first stream of source[0, n) into out[0, capacity) with
// up to threads threads. True with produced set when it did; false when the
// caller must decompress it itself (out may then hold anything).
bool decompress_blocks(const unsigned char* source, std::size_t n, unsigned char* out,
                       std::size_t capacity, std::size_t& produced, unsigned threads);

}  // namespace tarnpoll
