// Fuzz target for the frame reader: the input is the byte stream that the
// master sends. It is written into one end of a local stream pair, that end
// is closed, and receive_frame is called on the other end once per frame the
// stream holds, plus once more for the frame that fails. Every result is
// compared with what the stream says: the announced length and the
// unscrambled bytes, or a failure for a bad magic, a short header or a cut
// payload.
//
// The writer end is closed before reading, so a frame that announces more
// than the stream holds fails at once on the closed connection instead of
// waiting out its read time.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "platform/socket.h"
#include "protocol/frame.h"
#include "protocol/scramble.h"

namespace tarnpoll {
namespace {

// Below the local socket buffer, so the whole stream is written before the
// first read.
constexpr std::size_t largest_stream = 64 * 1024;
// receive_frame grows its buffer to the announced length before reading; a
// frame larger than the stream can only fail, so a stream is cut before a
// header that would make the buffer needlessly huge.
constexpr std::uint32_t largest_announced = 1u << 20;
// Keeps one input cheap: each frame costs a few system calls.
constexpr std::size_t most_frames = 64;
// Never waited for: the peer is closed before the first read.
constexpr int wait_ms = 50;

struct expected_frame {
    bool received;
    std::size_t offset;  // of the payload in the stream
    std::uint32_t length;
};

}  // namespace
}  // namespace tarnpoll

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnpoll;
    if (size > largest_stream) size = largest_stream;

    std::vector<expected_frame> expected;
    std::size_t fed = size;
    std::size_t at = 0;
    while (true) {
        if (expected.size() == most_frames) {
            fed = at;
            expected.push_back({false, 0, 0});
            break;
        }
        if (size - at < frame_header_size || data[at] != 0xCE || data[at + 1] != 0xCE) {
            expected.push_back({false, 0, 0});
            break;
        }
        std::uint32_t length = le32(data + at + 4);
        if (length > largest_announced) {
            fed = at;
            expected.push_back({false, 0, 0});
            break;
        }
        if (length > size - at - frame_header_size) {
            expected.push_back({false, 0, 0});
            break;
        }
        expected.push_back({true, at + frame_header_size, length});
        at += frame_header_size + length;
    }

    socket_handle ends[2];
    require(socket_pair(ends), "no local socket pair");
    require(send_all(ends[1], data, fed) == 0, "could not write the stream");
    close_socket(ends[1]);

    for (const expected_frame& frame : expected) {
        frame_payload got = receive_frame(ends[0], wait_ms);
        if (!frame.received) {
            require(got.length == -1, "receive_frame accepted a bad or cut frame");
            break;
        }
        require(got.length == static_cast<long long>(frame.length),
                "receive_frame gave another length than the header announced");
        if (frame.length == 0) continue;
        auto plain = exact_copy(data + frame.offset, frame.length);
        unscramble_payload(plain.get(), frame.length);
        require(std::memcmp(got.data, plain.get(), frame.length) == 0,
                "receive_frame gave other bytes than the unscrambled payload");
    }
    close_socket(ends[0]);
    return 0;
}
