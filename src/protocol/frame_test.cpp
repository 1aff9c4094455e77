// The frame codec over byte strings: the header, encoding with its
// scrambling, the padding senders add, and reading a frame as its bytes
// arrive.
#include "protocol/frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocol/scramble.h"

namespace tarnpoll {
namespace {

using bytes = std::vector<unsigned char>;

TEST(FrameHeader, Layout) {
    unsigned char header[frame_header_size];
    // All four length bytes differ, so a wrong byte order cannot pass: 0x01020304 goes out as 04
    // 03 02 01.
    put_frame_header(header, 0x01020304);
    EXPECT_EQ(bytes(header, header + 8), (bytes{0xCE, 0xCE, 0, 0, 0x04, 0x03, 0x02, 0x01}));
    std::uint32_t length = 0;
    EXPECT_TRUE(parse_frame_header(header, length));
    EXPECT_EQ(length, 0x01020304u);
    header[2] = 0x12;
    header[3] = 0x34;
    EXPECT_TRUE(parse_frame_header(header, length));
    // Only the second magic byte is wrong here, so a check of the first byte alone would still
    // accept the header.
    header[1] = 0xCF;
    EXPECT_FALSE(parse_frame_header(header, length));
}

// The last two payload bytes are zeros kept free for the scrambling, which puts the mode and the
// random byte over the first two bytes of the frame's copy.
TEST(EncodeFrame, WorkedExampleInBothModesAndPlain) {
    bytes payload = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x00, 0x00};
    bytes frame(frame_header_size + payload.size());
    encode_frame(frame, payload, scramble_mode::rotate_and_xor, 0x5A);
    EXPECT_EQ(frame, (bytes{0xCE, 0xCE, 0, 0, 8, 0, 0, 0, 0x02, 0x5A, 0x48, 0x5B, 0x4F, 0x5A, 0x4A,
                            0x5B}));
    EXPECT_EQ(payload, (bytes{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x00, 0x00}));
    // The same frame buffer is reused, since encode_frame writes the header and payload afresh on
    // each call. The first payload byte tells the receiver the mode: 1 here, 2 for rotate_and_xor.
    encode_frame(frame, payload, scramble_mode::xor_only, 0x5A);
    EXPECT_EQ(frame[8], 0x01);
    encode_frame(frame, payload, scramble_mode::plain, 0x5A);
    EXPECT_EQ(bytes(frame.begin() + 8, frame.end()), payload);

    // The span stays valid through the next encode because encode_frame writes in place and the
    // vector is not resized.
    std::span<unsigned char> received(frame.data() + frame_header_size, payload.size());
    encode_frame(frame, payload, scramble_mode::rotate_and_xor, 0x5A);
    decode_frame_payload(received);
    // The first two bytes are restored from copies carried in the last two. Those copies stay
    // behind, so the tail reads 0x10, 0x11 and not the zeros that were sent.
    EXPECT_EQ(bytes(received.begin(), received.end()),
              (bytes{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x10, 0x11}));
}

// With no payload there is no place for a mode or random byte, so nothing may be written past the
// header.
TEST(EncodeFrame, EmptyPayloadIsAHeaderAlone) {
    bytes frame(frame_header_size);
    encode_frame(frame, {}, scramble_mode::rotate_and_xor, 0x5A);
    EXPECT_EQ(frame, (bytes{0xCE, 0xCE, 0, 0, 0, 0, 0, 0}));
}

// Senders that pad with the scrambling room get every data byte back, at
// every length, the overlap lengths included.
TEST(PaddedFrame, EveryDataByteComesBackAtEveryLength) {
    for (std::size_t n = 0; n <= 600; ++n) {
        SCOPED_TRACE(n);
        bytes data(n);
        // The values depend on both position and length, so shifted bytes or bytes left from
        // another length would show up.
        for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(i * 13 + n);
        bytes out = {0xAA};  // appended after what is there
        ASSERT_TRUE(append_padded_frame(out, data, scramble_mode::rotate_and_xor, 0x33));
        ASSERT_EQ(out[0], 0xAA);
        std::span<const unsigned char> frame(out.data() + 1, out.size() - 1);
        frame_view view = inspect_frame(frame);
        ASSERT_EQ(view.state, frame_state::complete);
        ASSERT_EQ(view.payload_length, n + scramble_room(n));
        // Decoding works in place and frame is a read-only view, so the payload is copied first.
        bytes payload(frame.begin() + frame_header_size, frame.end());
        decode_frame_payload(payload);
        // Only the first n bytes are compared; the padding need not come back as zeros.
        EXPECT_TRUE(std::equal(data.begin(), data.end(), payload.begin()));
    }
}

TEST(InspectFrame, EveryPrefixIsIncompleteUntilTheLastByte) {
    bytes frame;
    // 40 data bytes and 2 of padding make a payload of 42, so the frame is 50 bytes long.
    ASSERT_TRUE(append_padded_frame(frame, bytes(40, 7), scramble_mode::rotate_and_xor, 1));
    for (std::size_t cut = 0; cut < frame.size(); ++cut) {
        SCOPED_TRACE(cut);
        frame_view view = inspect_frame(std::span<const unsigned char>(frame.data(), cut));
        EXPECT_EQ(view.state, frame_state::incomplete);
        if (cut >= frame_header_size) {
            EXPECT_EQ(view.payload_length, 42u);
        }
    }
    EXPECT_EQ(inspect_frame(frame).state, frame_state::complete);
    // Bytes after the frame belong to the next one.
    frame.push_back(0xCE);
    EXPECT_EQ(inspect_frame(frame).state, frame_state::complete);
}

TEST(InspectFrame, WrongMagicIsSeenFromTheFirstByte) {
    EXPECT_EQ(inspect_frame(bytes{0xCF}).state, frame_state::bad_magic);
    EXPECT_EQ(inspect_frame(bytes{0xCE, 0x00}).state, frame_state::bad_magic);
    // One correct byte may still grow into a valid header, so it is incomplete, while a single
    // wrong byte already settles the matter.
    EXPECT_EQ(inspect_frame(bytes{0xCE}).state, frame_state::incomplete);
    EXPECT_EQ(inspect_frame(bytes{0x47, 0x45, 0x54, 0x20}).state, frame_state::bad_magic);
    // Bytes 2 and 3 are not looked at.
    EXPECT_EQ(inspect_frame(bytes{0xCE, 0xCE, 0x12, 0x34, 0, 0, 0, 0}).state,
              frame_state::complete);
}

// With 11 bytes present, adding the header size in 32 bits would turn 0xFFFFFFFF + 8 into 7, and
// the frame would seem complete.
TEST(InspectFrame, HugeAnnouncedLengthsDoNotWrap) {
    bytes frame = {0xCE, 0xCE, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3};
    frame_view view = inspect_frame(frame);
    EXPECT_EQ(view.state, frame_state::incomplete);
    EXPECT_EQ(view.payload_length, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace tarnpoll
