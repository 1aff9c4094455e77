// One bzip2 stream decompressed into a buffer that grows with the output.
#include "protocol/bzip2_stream.h"

#include <bzlib.h>

#include <algorithm>

namespace tarnpoll {

namespace {

// The first room of an empty buffer: server lists pack to about an eighth
// of their size, so that is mostly the last growth too.
constexpr std::size_t first_room_per_input_byte = 8;
constexpr std::size_t smallest_first_room = std::size_t{64} << 10;

// libbz2 counts its output in unsigned int.
constexpr std::size_t largest_call_output = 0xFFFFFFFFu;

// Ends the decompressor however the loop is left (grow_buffer throws).
struct decompressor {
    bz_stream stream{};
    int init = BZ2_bzDecompressInit(&stream, 0, 0);
    ~decompressor() {
        if (init == BZ_OK) BZ2_bzDecompressEnd(&stream);
    }
    decompressor() = default;
    decompressor(const decompressor&) = delete;
    decompressor& operator=(const decompressor&) = delete;
};

}  // namespace

std::size_t next_output_room(std::size_t have, std::size_t filled, std::size_t used,
                             std::size_t total, std::size_t most) {
    std::size_t next = std::max<std::size_t>(have * 2, 1);
    if (used > 0 && used < total) {
        // The rate so far, and a sixteenth more for the spread of the rest.
        double foretold = static_cast<double>(filled) * static_cast<double>(total) /
                          static_cast<double>(used) * (17.0 / 16.0);
        next =
            std::max(next, static_cast<std::size_t>(std::min(foretold, static_cast<double>(most))));
    }
    // Once past half of the most it can need, the buffer takes all of it:
    // a growth is a copy where realloc can't move pages, and the most is
    // the announced size (the list's own, from an honest master) or the
    // limit.
    return next > most / 2 ? most : next;
}

bzip2_outcome decompress_growing(const unsigned char* source, std::size_t n, byte_buffer& out,
                                 std::size_t room, bool limited) {
    bzip2_outcome outcome;
    // Limited, one byte beyond the limit tells a list that passes it from
    // one that ends right at it.
    const std::size_t most = limited ? room + 1 : room;
    if (out.capacity == 0) {
        // The decompressor needs a buffer to point at even with no room.
        std::size_t first = std::max(smallest_first_room, n * first_room_per_input_byte);
        grow_buffer(out, std::max<std::size_t>(std::min(first, most), 1));
    }
    decompressor d;
    if (d.init != BZ_OK) {
        outcome.bz_error = d.init;
        return outcome;
    }
    bz_stream& z = d.stream;
    z.next_in = const_cast<char*>(reinterpret_cast<const char*>(source));
    z.avail_in = static_cast<unsigned int>(n);
    std::size_t filled = 0;
    int result = BZ_OK;
    while (true) {
        std::size_t give = std::min(std::min(out.capacity, most) - filled, largest_call_output);
        z.next_out = reinterpret_cast<char*>(out.data + filled);
        z.avail_out = static_cast<unsigned int>(give);
        result = BZ2_bzDecompress(&z);
        filled += give - z.avail_out;
        // BZ_OK means the decompressor paused: for room (avail_out is 0;
        // given more it goes on where it was), or for input (there is no
        // more: the stream ends too early).
        if (result != BZ_OK || z.avail_out > 0 || filled == most) break;
        if (filled == out.capacity)
            grow_buffer(out, next_output_room(filled, filled, n - z.avail_in, n, most));
    }
    outcome.produced = filled;
    if (limited && filled > room) {
        outcome.too_large = true;
        outcome.produced = 0;
        return outcome;
    }
    if (result == BZ_STREAM_END) return outcome;
    outcome.produced = 0;
    if (result != BZ_OK) {
        outcome.bz_error = result;
    } else {
        // As the one-call decompressor tells them apart: room left over is
        // a stream that ended early, none is one that holds more.
        outcome.bz_error = z.avail_out > 0 ? BZ_UNEXPECTED_EOF : BZ_OUTBUFF_FULL;
    }
    return outcome;
}

}  // namespace tarnpoll
