// The blocks of a bzip2 stream decompressed side by side.
#include "protocol/bzip2_blocks.h"

#include <bzlib.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

namespace tarnpoll {

namespace {

constexpr std::uint64_t block_magic = 0x314159265359u;  // pi, at the start of every block
constexpr std::uint64_t end_magic = 0x177245385090u;    // sqrt(pi), before the combined CRC
constexpr std::uint64_t magic_mask = 0xFFFFFFFFFFFFu;
constexpr std::size_t header_bits = 32;  // "BZh" and the block size digit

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

// Decompresses one block's stream whole. False when it is not one whole
// stream that libbz2 accepts.
bool decompress_stream(std::vector<unsigned char>& stream, std::vector<unsigned char>& out) {
    bz_stream z{};
    if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK) return false;
    out.resize(stream.size() * 4 + 4096);
    z.next_in = reinterpret_cast<char*>(stream.data());
    z.avail_in = static_cast<unsigned int>(stream.size());
    std::size_t done = 0;
    int result = BZ_OK;
    while (true) {
        z.next_out = reinterpret_cast<char*>(out.data() + done);
        z.avail_out = static_cast<unsigned int>(out.size() - done);
        result = BZ2_bzDecompress(&z);
        done = out.size() - z.avail_out;
        if (result != BZ_OK) break;
        if (z.avail_out == 0) {
            out.resize(out.size() * 2);
        } else if (z.avail_in == 0) {
            break;  // input used up before the end marker
        }
    }
    BZ2_bzDecompressEnd(&z);
    out.resize(done);
    return result == BZ_STREAM_END && z.avail_in == 0;
}

}  // namespace

bool decompress_blocks(const unsigned char* source, std::size_t n, unsigned char* out,
                       std::size_t capacity, std::size_t& produced, unsigned threads) {
    if (threads < 2 || n < 4 || source[0] != 'B' || source[1] != 'Z' || source[2] != 'h' ||
        source[3] < '1' || source[3] > '9' || n > 0xFFFFFFFFu)
        return false;
    try {
        stream_layout layout;
        if (!find_layout(source, n, layout)) return false;
        // One block gains nothing; the first must follow the header at once;
        // the combined CRC must be there after the end marker.
        if (layout.blocks.size() < 2 || layout.blocks.front() != header_bits ||
            layout.end + 48 + 32 > n * 8)
            return false;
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
            return false;

        std::vector<std::vector<unsigned char>> pieces(count);
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        auto work = [&] {
            try {
                for (std::size_t i = next++; i < count && !failed; i = next++) {
                    std::size_t to = i + 1 < count ? layout.blocks[i + 1] : layout.end;
                    std::vector<unsigned char> stream =
                        stream_of_block(source, layout.blocks[i], to, crcs[i]);
                    if (!decompress_stream(stream, pieces[i])) failed = true;
                }
            } catch (...) {
                failed = true;
            }
        };
        std::vector<std::thread> helpers;
        unsigned wanted = threads < count ? threads : static_cast<unsigned>(count);
        try {
            for (unsigned t = 1; t < wanted; ++t) helpers.emplace_back(work);
        } catch (...) {
            // Fewer threads than asked for: the ones there are do it all.
        }
        work();
        for (std::thread& helper : helpers) helper.join();
        if (failed) return false;

        std::size_t total = 0;
        for (const std::vector<unsigned char>& piece : pieces) total += piece.size();
        if (total > capacity) return false;
        std::size_t at = 0;
        for (std::vector<unsigned char>& piece : pieces) {
            if (!piece.empty()) std::memcpy(out + at, piece.data(), piece.size());
            at += piece.size();
            std::vector<unsigned char>().swap(piece);
        }
        produced = total;
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace tarnpoll
