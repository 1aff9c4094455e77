// The blocks of a bzip2 stream decompressed side by side give the one-call
// decompressor's bytes, or leave the stream to it: streams of many blocks on
// every bit alignment, one block, too little room, cut and damaged streams,
// a second stream behind the first; and decode_reply gives the same list and
// the same error code with one thread and with several.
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
    bool done;
    bytes out;
};

attempt in_blocks(const bytes& stream, std::size_t capacity, unsigned threads) {
    bytes out(capacity);
    std::size_t produced = 0;
    bool done =
        decompress_blocks(stream.data(), stream.size(), out.data(), capacity, produced, threads);
    if (done) out.resize(produced);
    return {done, out};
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
            ASSERT_TRUE(a.done);
            EXPECT_TRUE(a.out == data);
        }
        // More room than needed is fine, as for the one-call decompressor.
        attempt roomy = in_blocks(stream, data.size() + 1000, 4);
        ASSERT_TRUE(roomy.done);
        EXPECT_EQ(roomy.out.size(), data.size());
    }
}

TEST(Bzip2Blocks, WhatItIsNotSureOfIsLeftToTheCaller) {
    bytes data = sample(1'000'000, 11);
    bytes stream = compressed(data, 1);
    EXPECT_FALSE(in_blocks(stream, data.size(), 1).done) << "one thread";
    EXPECT_FALSE(in_blocks(stream, data.size() - 1, 4).done) << "too little room";
    bytes one_block = compressed(sample(50'000, 12), 9);
    EXPECT_FALSE(in_blocks(one_block, 50'000, 4).done) << "one block";
    bytes cut(stream.begin(), stream.begin() + static_cast<long>(stream.size() / 2));
    EXPECT_FALSE(in_blocks(cut, data.size(), 4).done) << "cut";
    bytes no_end(stream.begin(), stream.end() - 6);
    EXPECT_FALSE(in_blocks(no_end, data.size(), 4).done) << "combined CRC cut";
    for (std::size_t at : {stream.size() / 3, stream.size() / 2, stream.size() - 8}) {
        bytes damaged = stream;
        damaged[at] ^= 0x10;
        EXPECT_FALSE(in_blocks(damaged, data.size(), 4).done) << "damaged at " << at;
    }
    EXPECT_FALSE(in_blocks(bytes{'B', 'Z', 'h'}, 10, 4).done);
    EXPECT_FALSE(in_blocks(bytes{'x', 'y', 'z', '9', 0, 0}, 10, 4).done);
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
    };
    for (const reply_case& c : cases) {
        SCOPED_TRACE(c.name);
        bytes payload(12, 0);
        payload[1] = reply_compressed_flag;
        payload[8] = static_cast<unsigned char>(c.announced);
        payload[9] = static_cast<unsigned char>(c.announced >> 8);
        payload[10] = static_cast<unsigned char>(c.announced >> 16);
        payload[11] = static_cast<unsigned char>(c.announced >> 24);
        payload.insert(payload.end(), c.stream.begin(), c.stream.end());
        byte_buffer one;
        byte_buffer many;
        decoded_reply a = decode_reply(payload.data(), payload.size(), one, 1);
        decoded_reply b = decode_reply(payload.data(), payload.size(), many, 6);
        EXPECT_EQ(a.bz_error, b.bz_error);
        ASSERT_EQ(a.length, b.length);
        EXPECT_TRUE(a.length == 0 || std::memcmp(a.data, b.data, a.length) == 0);
        release_buffer(one);
        release_buffer(many);
    }
}

}  // namespace
}  // namespace tarnpoll
