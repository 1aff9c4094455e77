// The blocks of a bzip2 stream decompressed side by side.
#include "protocol/bzip2_blocks.h"

#include <bzlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "protocol/bzip2_stream.h"

namespace tarnpoll {

namespace {

constexpr std::uint64_t block_magic = 0x314159265359u;  // pi, at the start of every block
constexpr std::uint64_t end_magic = 0x177245385090u;    // sqrt(pi), before the combined CRC
constexpr std::uint64_t magic_mask = 0xFFFFFFFFFFFFu;
constexpr std::size_t header_bits = 32;  // "BZh" and the block size digit
// The most a block's piece may hold, in block sizes.
constexpr std::size_t piece_cap_in_blocks = 3;

// Where the first stream's blocks begin (in bits from the start) and where
// its end marker begins. Blocks lie back to back: each ends where the next
// begins, the last where the end marker begins.
struct stream_layout {
    std::vector<std::size_t> blocks;
    std::size_t end = 0;
};

// The value of the bits [at, at + count) of data, most significant first.
// REQUIRES: count <= 57 and the bits lie in data.
std::uint64_t bits_at(const unsigned char* data, std::size_t at, unsigned count) {
    std::uint64_t value = 0;
    std::size_t byte = at / 8;
    unsigned skip = static_cast<unsigned>(at % 8);
    unsigned have = 0;
    while (have < count + skip) {
        value = (value << 8) | data[byte++];
        have += 8;
    }
    return (value >> (have - skip - count)) & ((std::uint64_t{1} << count) - 1);
}

// Looks for the magic numbers at every bit. Eight comparisons a byte of a
// 64-bit window; a stream is scanned in a small part of the time it takes
// to decompress.
bool find_layout(const unsigned char* data, std::size_t n, stream_layout& layout) {
    std::uint64_t window = 0;
    for (std::size_t i = 0; i < n; ++i) {
        window = (window << 8) | data[i];
        std::size_t bits_so_far = (i + 1) * 8;
        if (bits_so_far < header_bits + 48) continue;
        // Earlier starts first: a larger shift is an earlier start.
        for (int shift = 7; shift >= 0; --shift) {
            std::size_t start = bits_so_far - static_cast<std::size_t>(shift) - 48;
            if (start < header_bits) continue;
            std::uint64_t candidate = (window >> shift) & magic_mask;
            if (candidate == block_magic) {
                layout.blocks.push_back(start);
            } else if (candidate == end_magic && !layout.blocks.empty()) {
                layout.end = start;
                return true;
            }
        }
    }
    return false;
}

// Appends bits to a byte vector, most significant first.
struct bit_writer {
    std::vector<unsigned char>& out;
    std::uint64_t pending = 0;
    unsigned pending_bits = 0;

    void put(std::uint64_t value, unsigned count) {
        // count <= 32 keeps pending within 64 bits.
        pending = (pending << count) | (value & ((std::uint64_t{1} << count) - 1));
        pending_bits += count;
        while (pending_bits >= 8) {
            pending_bits -= 8;
            out.push_back(static_cast<unsigned char>(pending >> pending_bits));
        }
    }
    void finish() {
        if (pending_bits > 0)
            out.push_back(static_cast<unsigned char>(pending << (8 - pending_bits)));
        pending_bits = 0;
    }
};

// Block [from, to) of the source as a stream of its own: the source's
// header, the block's bits, the end marker and the block's CRC, which is the
// combined CRC of a stream of one block.
std::vector<unsigned char> stream_of_block(const unsigned char* source, std::size_t from,
                                           std::size_t to, std::uint32_t crc) {
    std::vector<unsigned char> stream;
    stream.reserve((to - from) / 8 + 16);
    stream.insert(stream.end(), source, source + 4);
    bit_writer w{stream};
    std::size_t at = from;
    // Whole bytes of the block, shifted onto byte boundaries.
    unsigned skip = static_cast<unsigned>(from % 8);
    std::size_t whole = (to - from) / 8;
    const unsigned char* in = source + from / 8;
    if (skip == 0) {
        stream.insert(stream.end(), in, in + whole);
    } else {
        for (std::size_t k = 0; k < whole; ++k)
            stream.push_back(
                static_cast<unsigned char>((in[k] << skip) | (in[k + 1] >> (8 - skip))));
    }
    at += whole * 8;
    w.put(bits_at(source, at, static_cast<unsigned>(to - at)), static_cast<unsigned>(to - at));
    w.put(end_magic >> 16, 32);
    w.put(end_magic & 0xFFFFu, 16);
    w.put(crc, 32);
    w.finish();
    return stream;
}

// The pieces of the blocks, put in place in order as they come.
struct assembly {
    std::mutex lock;
    std::condition_variable moved;  // a piece was put in place, or the work ended
    std::size_t next_block = 0;     // the next block a thread takes
    std::size_t next_piece = 0;     // the next block whose piece goes into out
    std::vector<byte_buffer> pieces;
    std::vector<std::size_t> sizes;
    std::vector<bool> ready;
    std::size_t filled = 0;
    bool ended = false;  // stop taking blocks: the result is known
    blocks_result result = blocks_result::unsure;

    explicit assembly(std::size_t count) : pieces(count), sizes(count), ready(count) {}
    ~assembly() {
        for (byte_buffer& piece : pieces) release_buffer(piece);
    }
    assembly(const assembly&) = delete;
    assembly& operator=(const assembly&) = delete;
};

// Limits of one run.
struct block_work {
    const unsigned char* source;
    std::size_t n;
    const stream_layout& layout;
    const std::vector<std::uint32_t>& crcs;
    byte_buffer& out;
    std::size_t room;
    bool limited;
    std::size_t window;     // blocks taken but not yet put in place, at most
    std::size_t piece_cap;  // the most one block's piece may hold
    std::size_t piece_first;
};

void end_work(assembly& a, blocks_result result) {
    if (!a.ended) a.result = result;
    a.ended = true;
}

// Puts the ready pieces that are next in place. REQUIRES: a.lock is held.
void put_ready_pieces(const block_work& w, assembly& a) {
    std::size_t count = a.pieces.size();
    while (!a.ended && a.next_piece < count && a.ready[a.next_piece]) {
        std::size_t i = a.next_piece;
        std::size_t size = a.sizes[i];
        if (size > w.room - a.filled) {
            // Past the room: a list over the limit, or one larger than
            // announced, whose code the one-thread decompressor gives.
            end_work(a, w.limited ? blocks_result::too_large : blocks_result::unsure);
            return;
        }
        std::size_t needed = a.filled + size;
        if (needed > w.out.capacity) {
            // The output grows to what the blocks so far foretell for the
            // whole stream.
            std::size_t used = i + 1 < count ? w.layout.blocks[i + 1] / 8 : w.n;
            std::size_t most = w.limited ? w.room + 1 : w.room;
            grow_buffer(w.out, std::max(needed, next_output_room(w.out.capacity, a.filled + size,
                                                                 used, w.n, most)));
        }
        if (size > 0) std::memcpy(w.out.data + a.filled, a.pieces[i].data, size);
        release_buffer(a.pieces[i]);
        a.filled = needed;
        ++a.next_piece;
    }
    if (!a.ended && a.next_piece == count) end_work(a, blocks_result::done);
}

void run_worker(const block_work& w, assembly& a) {
    std::size_t count = a.pieces.size();
    while (true) {
        std::size_t i;
        {
            std::unique_lock<std::mutex> held(a.lock);
            a.moved.wait(held, [&] {
                return a.ended || a.next_block >= count || a.next_block < a.next_piece + w.window;
            });
            if (a.ended || a.next_block >= count) return;
            i = a.next_block++;
        }
        byte_buffer piece;
        std::size_t size = 0;
        bool decoded = false;
        try {
            std::size_t to = i + 1 < count ? w.layout.blocks[i + 1] : w.layout.end;
            std::vector<unsigned char> stream =
                stream_of_block(w.source, w.layout.blocks[i], to, w.crcs[i]);
            grow_buffer(piece, w.piece_first);
            bzip2_outcome o =
                decompress_growing(stream.data(), stream.size(), piece, w.piece_cap, true);
            decoded = o.bz_error == 0 && !o.too_large;
            size = o.produced;
        } catch (const std::bad_alloc&) {
            decoded = false;
        }
        std::lock_guard<std::mutex> held(a.lock);
        if (!decoded) {
            release_buffer(piece);
            end_work(a, blocks_result::unsure);
        } else {
            a.pieces[i] = piece;
            a.sizes[i] = size;
            a.ready[i] = true;
            try {
                put_ready_pieces(w, a);
            } catch (const std::bad_alloc&) {
                end_work(a, blocks_result::unsure);
            }
        }
        a.moved.notify_all();
    }
}

}  // namespace

blocks_result decompress_blocks(const unsigned char* source, std::size_t n, byte_buffer& out,
                                std::size_t room, bool limited, std::size_t& produced,
                                unsigned threads) {
    if (threads < 2 || n < 4 || source[0] != 'B' || source[1] != 'Z' || source[2] != 'h' ||
        source[3] < '1' || source[3] > '9' || n > 0xFFFFFFFFu)
        return blocks_result::unsure;
    try {
        stream_layout layout;
        if (!find_layout(source, n, layout)) return blocks_result::unsure;
        // One block gains nothing; the first must follow the header at once;
        // the combined CRC must be there after the end marker.
        if (layout.blocks.size() < 2 || layout.blocks.front() != header_bits ||
            layout.end + 48 + 32 > n * 8)
            return blocks_result::unsure;
        std::size_t count = layout.blocks.size();
        std::vector<std::uint32_t> crcs(count);
        std::uint32_t combined = 0;
        for (std::size_t i = 0; i < count; ++i) {
            crcs[i] = static_cast<std::uint32_t>(bits_at(source, layout.blocks[i] + 48, 32));
            combined = ((combined << 1) | (combined >> 31)) ^ crcs[i];
        }
        // A magic number that was only data would split a block where it
        // does not end: the CRCs read at the false starts then don't add up.
        if (combined != static_cast<std::uint32_t>(bits_at(source, layout.end + 48, 32)))
            return blocks_result::unsure;

        unsigned wanted = threads < count ? threads : static_cast<unsigned>(count);
        // A block holds up to 100 kB per level of the header's digit before
        // the run-length step that bzip2 applies first; server lists have
        // few long runs, so their blocks unpack to little more.
        std::size_t block_size = static_cast<std::size_t>(source[3] - '0') * 100'000;
        block_work w{source,
                     n,
                     layout,
                     crcs,
                     out,
                     room,
                     limited,
                     std::size_t{2} * wanted,
                     piece_cap_in_blocks * block_size,
                     block_size + block_size / 8};
        assembly a(count);
        std::vector<std::thread> helpers;
        try {
            for (unsigned t = 1; t < wanted; ++t) helpers.emplace_back([&] { run_worker(w, a); });
        } catch (...) {
            // Fewer threads than asked for: the ones there are do it all.
        }
        run_worker(w, a);
        for (std::thread& helper : helpers) helper.join();
        if (a.result == blocks_result::done) produced = a.filled;
        return a.result;
    } catch (const std::bad_alloc&) {
        return blocks_result::unsure;
    }
}

}  // namespace tarnpoll
