#include "protocol/scramble.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace tarnpoll {
namespace {

using bytes = std::vector<unsigned char>;

bytes scrambled(int mode, bytes p, unsigned char random_byte) {
    scramble_payload(static_cast<scramble_mode>(mode), p.data(), p.size(), random_byte);
    return p;
}

bytes unscrambled(bytes c) {
    unscramble_payload(c.data(), c.size());
    return c;
}

// Undo only the running XOR, to look at the pairs the rotation moved.
bytes without_xor(bytes c) {
    for (std::size_t i = c.size() - 1; i >= 2; --i)
        c[i] = static_cast<unsigned char>(c[i] ^ c[i - 1]);
    return c;
}

bytes counting(std::size_t n) {
    bytes p(n);
    std::iota(p.begin(), p.end(), static_cast<unsigned char>(0x10));
    return p;
}

TEST(Scramble, WorkedExampleBothModesAndBack) {
    const bytes plain = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x00, 0x00};
    EXPECT_EQ(scrambled(2, plain, 0x5A), (bytes{0x02, 0x5A, 0x48, 0x5B, 0x4F, 0x5A, 0x4A, 0x5B}));
    EXPECT_EQ(scrambled(1, plain, 0x5A), (bytes{0x01, 0x5A, 0x48, 0x5B, 0x4F, 0x5A, 0x4A, 0x5B}));
    EXPECT_EQ(unscrambled({0x02, 0x5A, 0x48, 0x5B, 0x4F, 0x5A, 0x4A, 0x5B}),
              (bytes{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x10, 0x11}));
    EXPECT_EQ(unscrambled({0x01, 0x5A, 0x48, 0x5B, 0x4F, 0x5A, 0x4A, 0x5B}),
              (bytes{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x10, 0x11}));
}

TEST(Scramble, ShortPayloadsAreAlikeInBothModesButByteZero) {
    for (std::size_t n : {2u, 3u, 20u, 34u}) {
        bytes one = scrambled(1, counting(n), 0x33);
        bytes two = scrambled(2, counting(n), 0x33);
        EXPECT_EQ(one[0], 1);
        EXPECT_EQ(two[0], 2);
        one[0] = two[0] = 0;
        EXPECT_EQ(one, two) << n;
    }
    // From 35 bytes on the first chain position exists.
    bytes one = scrambled(1, counting(35), 0x33);
    bytes two = scrambled(2, counting(35), 0x33);
    one[0] = two[0] = 0;
    EXPECT_NE(one, two);
}

TEST(Scramble, FortyBytesRotateThroughOffsetThirtyTwo) {
    bytes plain = counting(40);
    bytes rotated = without_xor(scrambled(2, plain, 0x00));
    EXPECT_EQ(rotated[32], plain[0]);
    EXPECT_EQ(rotated[33], plain[1]);
    EXPECT_EQ(rotated[38], plain[32]);
    EXPECT_EQ(rotated[39], plain[33]);
    bytes back = unscrambled(scrambled(2, plain, 0x77));
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 38, back.begin()));
}

TEST(Scramble, RoundTripRestoresAllButTheEndPair) {
    for (int mode : {1, 2}) {
        for (std::size_t n = 4; n <= 600; ++n) {
            bytes plain = counting(n);
            bytes back = unscrambled(scrambled(mode, plain, static_cast<unsigned char>(n)));
            std::size_t last_chain = 0;
            for (std::size_t d = 32; d < n - 2; d *= 2) last_chain = d;
            bool overlaps = mode == 2 && last_chain != 0 && last_chain == n - 3;
            if (!overlaps) {
                EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + (n - 2), back.begin()))
                    << "mode " << mode << " n " << n;
                continue;
            }
            // The last chain pair overlaps the end pair: the byte after the
            // chain position before it comes back as the plain byte n - 3.
            std::size_t previous = last_chain == 32 ? 0 : last_chain / 2;
            bytes expected(plain.begin(), plain.begin() + (n - 2));
            expected[previous + 1] = plain[n - 3];
            EXPECT_EQ(bytes(back.begin(), back.begin() + (n - 2)), expected) << "n " << n;
        }
    }
}

TEST(Scramble, OverlapLengthsAreTheKnownOnes) {
    for (std::size_t n : {35u, 67u, 131u, 259u}) {
        bytes plain = counting(n);
        bytes back = unscrambled(scrambled(2, plain, 0x01));
        EXPECT_FALSE(std::equal(plain.begin(), plain.begin() + (n - 2), back.begin())) << n;
    }
    bytes plain = counting(35);
    bytes back = unscrambled(scrambled(2, plain, 0x01));
    EXPECT_EQ(back[1], plain[32]);
}

TEST(Scramble, ThreeBytesGiveTheRandomByteBackAsByteZero) {
    bytes back = unscrambled(scrambled(2, {0x41, 0x42, 0x00}, 0x99));
    EXPECT_EQ(back[0], 0x99);
}

TEST(Scramble, PlainPayloadsAndBadModesAreLeftAlone) {
    for (int first : {0x00, 0x03, 0x80, 0xFF}) {
        bytes payload = {static_cast<unsigned char>(first), 0x11, 0x22, 0x33, 0x44};
        EXPECT_EQ(unscrambled(payload), payload);
    }
    bytes p = counting(10);
    EXPECT_EQ(scrambled(0, p, 1), p);
    EXPECT_EQ(scrambled(3, p, 1), p);
    bytes one = {0x42};
    EXPECT_EQ(scrambled(2, one, 1), one);
    unscramble_payload(nullptr, 0);
}

TEST(Scramble, SinglePayloadByteModeOneOrTwoIsKept) {
    EXPECT_EQ(unscrambled({0x02}), bytes{0x02});
    EXPECT_EQ(unscrambled({0x01, 0x07}), (bytes{0x01, 0x07}));
}

}  // namespace
}  // namespace tarnpoll

namespace tarnpoll {
namespace {

TEST(Scramble, RoomAppendedBySendersKeepsEveryByte) {
    for (std::size_t n = 1; n <= 1100; ++n) {
        std::vector<unsigned char> payload(n);
        for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<unsigned char>(i * 7 + 1);
        payload[0] = 0x00;
        std::vector<unsigned char> sent = payload;
        sent.insert(sent.end(), scramble_room(n), 0);
        scramble_payload(scramble_mode::rotate_and_xor, sent.data(), sent.size(), 0x42);
        unscramble_payload(sent.data(), sent.size());
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), sent.begin())) << n;
    }
    EXPECT_EQ(scramble_room(33), 3u);
    EXPECT_EQ(scramble_room(65), 3u);
    EXPECT_EQ(scramble_room(40), 2u);
}

}  // namespace
}  // namespace tarnpoll

namespace tarnpoll {
namespace {

// A payload that arrives in pieces, each unscrambled as it comes, ends as
// the whole one unscrambled at once: every length up to 300 and a long one,
// split at every single place and in many uneven pieces, in both modes and
// plain.
TEST(Scramble, PiecesGiveWhatTheWholePayloadGives) {
    auto check = [](const std::vector<unsigned char>& scrambled,
                    const std::vector<std::size_t>& cuts) {
        std::vector<unsigned char> whole = scrambled;
        unscramble_payload(whole.data(), whole.size());
        std::vector<unsigned char> pieces = scrambled;
        unscramble_state state;
        for (std::size_t cut : cuts)
            if (cut <= pieces.size()) unscramble_piece(state, pieces.data(), cut);
        unscramble_piece(state, pieces.data(), pieces.size());
        finish_unscramble(state, pieces.data(), pieces.size());
        return whole == pieces;
    };
    for (std::size_t n = 1; n <= 300; ++n) {
        for (int mode : {0, 1, 2}) {
            std::vector<unsigned char> payload(n);
            for (std::size_t i = 0; i < n; ++i)
                payload[i] = static_cast<unsigned char>(i * 31 + n + 5);
            payload[0] = static_cast<unsigned char>(mode == 0 ? 7 : 0);
            if (mode != 0)
                scramble_payload(static_cast<scramble_mode>(mode), payload.data(), n, 0x5A);
            for (std::size_t cut = 0; cut <= n; ++cut)
                ASSERT_TRUE(check(payload, {cut}))
                    << "n " << n << " mode " << mode << " cut " << cut;
            ASSERT_TRUE(check(payload, {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233}))
                << "n " << n << " mode " << mode;
        }
    }
    std::vector<unsigned char> large(1 << 20);
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    scramble_payload(scramble_mode::rotate_and_xor, large.data(), large.size(), 0x11);
    std::vector<std::size_t> cuts;
    for (std::size_t at = 1; at < large.size(); at += 1 + at % 65521) cuts.push_back(at);
    EXPECT_TRUE(check(large, cuts));
}

}  // namespace
}  // namespace tarnpoll
