#include "protocol/transport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/socket.h"
#include "platform/system.h"
#include "protocol/frame.h"
#include "support/test_platform.h"

namespace tarnpoll {
namespace {

using bytes = std::vector<unsigned char>;

struct pair_fixture : ::testing::Test {
    socket_handle ends[2] = {no_socket, no_socket};
    frame_buffers buffers;
    void SetUp() override { ASSERT_TRUE(socket_pair(ends)); }
    void TearDown() override {
        close_socket(ends[0]);
        close_socket(ends[1]);
        release_frame_buffers(buffers);
    }
    void feed(const bytes& data) { ASSERT_EQ(send_all(ends[1], data.data(), data.size()), 0); }
    void close_peer() {
        close_socket(ends[1]);
        ends[1] = no_socket;
    }
    bytes received(const frame_payload& frame) {
        return bytes(frame.data, frame.data + frame.length);
    }
};

bytes frame_of(const bytes& payload) {
    bytes frame(frame_header_size);
    put_frame_header(frame.data(), static_cast<std::uint32_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

using Transport = pair_fixture;

TEST_F(Transport, SendThenReceiveRoundTrip) {
    bytes payload = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x00, 0x00};
    ASSERT_EQ(send_frame(buffers, ends[0], 2, payload.data(), payload.size()), 0);
    EXPECT_EQ(payload, (bytes{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x00, 0x00}));
    frame_payload got = receive_frame(buffers, ends[1], 1000);
    ASSERT_EQ(got.length, 8);
    EXPECT_EQ(received(got), (bytes{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x10, 0x11}));
}

TEST_F(Transport, HeaderBytesTwoAndThreeAreIgnored) {
    bytes frame = {0xCE, 0xCE, 0x12, 0x34, 0x03, 0, 0, 0, 0x00, 'a', 'b'};
    feed(frame);
    frame_payload got = receive_frame(buffers, ends[0], 1000);
    ASSERT_EQ(got.length, 3);
    EXPECT_EQ(received(got), (bytes{0x00, 'a', 'b'}));
}

TEST_F(Transport, WrongMagicFailsWithoutReadingThePayload) {
    feed({0xCE, 0xCF, 0x00, 0x00, 0x02, 0, 0, 0, 0xCE, 0xCE});
    EXPECT_EQ(receive_frame(buffers, ends[0], 1000).length, -1);
}

TEST_F(Transport, EmptyPayloadAtOnce) {
    feed(frame_of({}));
    frame_payload got = receive_frame(buffers, ends[0], 1000);
    EXPECT_EQ(got.length, 0);
}

TEST_F(Transport, PlainPayloadIsHandedOnUnchanged) {
    bytes payload = {0x03, 0x40, 0x01, 0x02};
    feed(frame_of(payload));
    EXPECT_EQ(received(receive_frame(buffers, ends[0], 1000)), payload);
}

TEST_F(Transport, PeerClosingMidHeaderOrMidPayloadFails) {
    feed({0xCE, 0xCE, 0x00});
    close_peer();
    EXPECT_EQ(receive_frame(buffers, ends[0], 1000).length, -1);
}

TEST_F(Transport, PeerClosingMidPayloadFails) {
    bytes frame = frame_of(bytes(100, 0x00));
    frame.resize(50);
    feed(frame);
    close_peer();
    EXPECT_EQ(receive_frame(buffers, ends[0], 1000).length, -1);
}

TEST_F(Transport, PiecesWithPausesArriveWhole) {
    bytes payload(3000);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<unsigned char>(i);
    payload[0] = 0;  // plain
    bytes frame = frame_of(payload);
    std::thread writer([&] {
        for (std::size_t at = 0; at < frame.size(); at += 700) {
            sleep_milliseconds(30);
            send_all(ends[1], frame.data() + at, std::min<std::size_t>(700, frame.size() - at));
        }
    });
    frame_payload got = receive_frame(buffers, ends[0], 1000);
    writer.join();
    EXPECT_EQ(received(got), payload);
}

TEST_F(Transport, SilenceLongerThanTheWaitFails) {
    bytes frame = frame_of(bytes(10, 0));
    feed(bytes(frame.begin(), frame.begin() + 12));
    EXPECT_EQ(receive_frame(buffers, ends[0], 100).length, -1);
}

TEST_F(Transport, RecvExactOfNothingReturnsAtOnce) {
    unsigned char byte;
    EXPECT_EQ(recv_exact(ends[0], &byte, 0, 0), 0);
}

TEST_F(Transport, SendToAClosedPeerFailsAndDoesNotKillTheProcess) {
    close_peer();
    bytes payload(64, 0);
    // Over a local stream pair (POSIX) the first frame fails at once. Over
    // the loopback TCP pair of Windows the local stack may still take it;
    // the closed peer answers with a reset, and a later frame fails.
    int result = 0;
    for (int attempt = 0; attempt < 100 && result == 0; ++attempt) {
        result = send_frame(buffers, ends[0], 2, payload.data(), payload.size());
        if (result == 0) sleep_milliseconds(10);
    }
    EXPECT_EQ(result, -1);
}

}  // namespace
}  // namespace tarnpoll
