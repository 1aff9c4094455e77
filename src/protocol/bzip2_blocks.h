// Decompressing one bzip2 stream on several threads. A stream is a header,
// blocks that each decode on their own, and an end marker with the CRC of
// them all; the blocks are found by their 48-bit magic numbers (they start
// on any bit, not on byte boundaries), each is copied into a stream of its
// own and decompressed by libbz2, and the pieces are put together in order.
//
// It gives the same bytes as the one-thread decompressor or nothing at all:
// whatever it is not sure of (a stream of one block, a magic number that
// turns out to be data, a block that does not decode, a combined CRC that
// does not match, more bytes than the room, no thread to be had) is left to
// the caller's one-thread decompression (bzip2_stream.h), which then also
// gives the exact error code of a bad stream.
//
// Memory: the output grows as the pieces are put in place, and only a few
// blocks (two per thread) may be decoded ahead of the next one to be put
// there, each into a piece of at most a few block sizes (a block that
// unpacks to more, such as one of a stream that packs gigabytes of zeros
// into kilobytes, is left to the one-thread decompressor). So beside the
// output there are at most 2 x threads pieces of about a megabyte and each
// thread's decompressor (3.6 MB for blocks of 900 kB).
#pragma once

#include <cstddef>

#include "common/grow_buffer.h"

namespace tarnpoll {

enum class blocks_result {
    done,       // out holds the stream's produced bytes
    too_large,  // limited, and the stream unpacks to more than room
    unsure,     // the caller must decompress it itself (out may hold anything)
};

// Decompresses the first stream of source[0, n) into out with up to threads
// threads, room and limited as for decompress_growing (bzip2_stream.h).
blocks_result decompress_blocks(const unsigned char* source, std::size_t n, byte_buffer& out,
                                std::size_t room, bool limited, std::size_t& produced,
                                unsigned threads);

}  // namespace tarnpoll
