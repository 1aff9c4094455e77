// The blocks of a bzip2 stream decompressed side by side give the
// one-thread decompressor's bytes, or leave the stream to it: streams of
// many blocks on every bit alignment, one block, too little room, cut and
// damaged streams, blocks of long runs, a second stream behind the first; a
// limit below the list is too large; and decode_reply gives the same list
// and the same error code with one thread and with several.
#include "protocol/bzip2_blocks.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/grow_buffer.h"
#include "protocol/reply.h"

namespace tarnpoll {
namespace {

using bytes = std::vector<unsigned char>;

// Data that bzip2 packs only so far: many blocks of a compressed stream.
bytes sample(std::size_t n, std::uint32_t seed) {
    bytes data(n);
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // Words of a small alphabet with runs: like host names and maps.
        data[i] = static_cast<unsigned char>('a' + ((x >> 16) % 23));
        if ((x >> 8) % 97 == 0) data[i] = 0;
    }
    return data;
}

bytes compressed(const bytes& data, int level) {
    bytes out(data.size() + data.size() / 100 + 601);
    unsigned int size = static_cast<unsigned int>(out.size());
    EXPECT_EQ(
        BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                                 const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                 static_cast<unsigned int>(data.size()), level, 0, 0),
        BZ_OK);
    out.resize(size);
    return out;
}

struct attempt {
    blocks_result result;
    bytes out;
    std::size_t capacity;  // what the output grew to
    bool done() const { return result == blocks_result::done; }
};

attempt in_blocks(const bytes& stream, std::size_t room, unsigned threads, bool limited = false) {
    byte_buffer out;
    std::size_t produced = 0;
    blocks_result result =
        decompress_blocks(stream.data(), stream.size(), out, room, limited, produced, threads);
    attempt a{result, {}, out.capacity};
    if (a.done()) a.out.assign(out.data, out.data + produced);
    release_buffer(out);
    return a;
}

TEST(Bzip2Blocks, ManyBlocksGiveTheSameBytes) {
    // Level 1 makes blocks of 100 kB, so 2.5 MB is about 25 blocks; the
    // seeds move the block boundaries to every bit alignment.
    for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        SCOPED_TRACE(seed);
        bytes data = sample(2'500'000 + seed * 7919, seed);
        bytes stream = compressed(data, 1);
        for (unsigned threads : {2u, 4u, 16u}) {
            attempt a = in_blocks(stream, data.size(), threads);
            ASSERT_TRUE(a.done());
            EXPECT_TRUE(a.out == data);
        }
        // More room than needed is fine, as for the one-call decompressor,
        // and the output grows with what comes, not to the room: a lying
        // announcement of 4 GiB takes what the list needs.
        attempt roomy = in_blocks(stream, 0xFFFFFFFFu, 4);
        ASSERT_TRUE(roomy.done());
        EXPECT_EQ(roomy.out.size(), data.size());
        EXPECT_LE(roomy.capacity, data.size() + data.size() / 4);
    }
}

TEST(Bzip2Blocks, WhatItIsNotSureOfIsLeftToTheCaller) {
    bytes data = sample(1'000'000, 11);
    bytes stream = compressed(data, 1);
    struct unsure_case {
        const char* name;
        bytes stream;
        std::size_t room;
        unsigned threads;
    };
    bytes zeros(12'000'000, 0);
    const unsure_case cases[] = {
        {"one thread", stream, data.size(), 1},
        {"too little room", stream, data.size() - 1, 4},
        {"one block", compressed(sample(50'000, 12), 9), 50'000, 4},
        {"cut", bytes(stream.begin(), stream.begin() + static_cast<long>(stream.size() / 2)),
         data.size(), 4},
        {"end marker cut", bytes(stream.begin(), stream.end() - 6), data.size(), 4},
        // The end marker whole, its combined CRC cut: read past the end
        // without the check of its bounds.
        {"combined CRC cut", bytes(stream.begin(), stream.end() - 2), data.size(), 4},
        // Blocks that unpack to many times their size, as a stream that
        // packs gigabytes of zeros into kilobytes: pieces that large are not
        // held side by side.
        {"blocks of runs", compressed(zeros, 1), zeros.size(), 4},
        {"header only", bytes{'B', 'Z', 'h'}, 10, 4},
        {"no signature", bytes{'x', 'y', 'z', '9', 0, 0}, 10, 4},
    };
    for (const unsure_case& c : cases) {
        attempt a = in_blocks(c.stream, c.room, c.threads);
        EXPECT_EQ(a.result, blocks_result::unsure) << c.name;
    }
    for (std::size_t at : {stream.size() / 3, stream.size() / 2, stream.size() - 8}) {
        bytes damaged = stream;
        damaged[at] ^= 0x10;
        EXPECT_FALSE(in_blocks(damaged, data.size(), 4).done()) << "damaged at " << at;
    }
}

// Limited, the room is a limit below the announced size: a stream that
// unpacks beyond it is too large, without the output growing past it.
TEST(Bzip2Blocks, BeyondTheLimitIsTooLarge) {
    bytes data = sample(1'200'000, 31);
    bytes stream = compressed(data, 1);
    attempt over = in_blocks(stream, 500'000, 4, true);
    EXPECT_EQ(over.result, blocks_result::too_large);
    EXPECT_LE(over.capacity, 500'001u);
    attempt at = in_blocks(stream, data.size(), 4, true);
    ASSERT_TRUE(at.done());
    EXPECT_TRUE(at.out == data);
    EXPECT_EQ(in_blocks(stream, data.size() - 1, 4, true).result, blocks_result::too_large);
}

// decode_reply with several threads: the same list, or the same error code,
// as with one, whatever the stream holds.
TEST(Bzip2Blocks, RepliesDecodeAsWithOneThread) {
    bytes data = sample(1'500'000, 21);
    bytes stream = compressed(data, 1);
    bytes second = compressed(sample(300'000, 22), 1);
    struct reply_case {
        const char* name;
        bytes stream;
        std::uint32_t announced;
    };
    bytes damaged = stream;
    damaged[damaged.size() / 2] ^= 0x01;
    bytes two = stream;
    two.insert(two.end(), second.begin(), second.end());
    const reply_case cases[] = {
        {"whole", stream, static_cast<std::uint32_t>(data.size())},
        {"room to spare", stream, static_cast<std::uint32_t>(data.size() + 77)},
        {"room short", stream, static_cast<std::uint32_t>(data.size() - 1)},
        {"damaged", damaged, static_cast<std::uint32_t>(data.size())},
        {"cut", bytes(stream.begin(), stream.end() - 100), static_cast<std::uint32_t>(data.size())},
        {"a second stream behind", two, static_cast<std::uint32_t>(data.size() + 400'000)},
        {"announcing 4 GiB", stream, 0xFFFFFFFFu},
    };
    // The limit below the list, at it, and far above it.
    const std::size_t limits[] = {data.size() / 3, data.size(), default_max_list_bytes};
    for (const reply_case& c : cases) {
        SCOPED_TRACE(c.name);
        bytes payload(12, 0);
        payload[1] = reply_compressed_flag;
        payload[8] = static_cast<unsigned char>(c.announced);
        payload[9] = static_cast<unsigned char>(c.announced >> 8);
        payload[10] = static_cast<unsigned char>(c.announced >> 16);
        payload[11] = static_cast<unsigned char>(c.announced >> 24);
        payload.insert(payload.end(), c.stream.begin(), c.stream.end());
        for (std::size_t limit : limits) {
            SCOPED_TRACE(limit);
            byte_buffer one;
            byte_buffer many;
            decoded_reply a = decode_reply(payload.data(), payload.size(), one, 1, limit);
            decoded_reply b = decode_reply(payload.data(), payload.size(), many, 6, limit);
            EXPECT_EQ(a.bz_error, b.bz_error);
            EXPECT_EQ(a.too_large, b.too_large);
            ASSERT_EQ(a.length, b.length);
            EXPECT_TRUE(a.length == 0 || std::memcmp(a.data, b.data, a.length) == 0);
            release_buffer(one);
            release_buffer(many);
        }
    }
}

}  // namespace
}  // namespace tarnpoll
