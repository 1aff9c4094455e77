// Decompressing one bzip2 stream in one thread into a buffer that grows as
// the output comes, instead of one sized for what the sender announced: a
// few kilobytes that announce four gigabytes then take no more memory than
// they really unpack to, and no more than the limit the caller sets.
//
// The result codes are those of libbz2's one-call decompressor
// (BZ2_bzBuffToBuffDecompress) given `room` bytes of output: the stream is
// fed to the same state machine (BZ2_bzDecompress) with all of its input at
// once, and only the output is handed over in pieces, which changes where
// the decompressor pauses but nothing it decides.
#pragma once

#include <cstddef>

#include "common/grow_buffer.h"

namespace tarnpoll {

struct bzip2_outcome {
    std::size_t produced = 0;
    int bz_error = 0;        // 0, or libbz2's code (BZ_OUTBUFF_FULL is -8, ...)
    bool too_large = false;  // limited, and the stream unpacks to more than room
};

// Decompresses the first stream of source[0, n) into out, from its start.
// Not limited: exactly the codes and bytes of the one-call decompressor with
// room bytes of output (-8 when the stream holds more). Limited (room is a
// limit below the size the sender announced): the same as long as the
// output stays within room; one byte more is too_large instead of -8.
// out grows as needed, to at most room + 1 bytes, and never shrinks.
// Throws std::bad_alloc when it can't grow.
// REQUIRES: n < 2^32 and room < 2^32.
bzip2_outcome decompress_growing(const unsigned char* source, std::size_t n, byte_buffer& out,
                                 std::size_t room, bool limited);

// What a buffer of `have` bytes grows to next, when `filled` bytes of output
// came from `used` of `total` input bytes: the whole output's size as that
// rate foretells it, or at least twice the room, and `most` itself once
// that is more than half of it.
// REQUIRES: have < most.
std::size_t next_output_room(std::size_t have, std::size_t filled, std::size_t used,
                             std::size_t total, std::size_t most);

}  // namespace tarnpoll
