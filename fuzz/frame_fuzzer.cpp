// Fuzz target for frames: the input is the byte stream that the master
// sends. A walk over the stream by its headers says where each frame lies;
// then
//   - the codec: inspect_frame at each frame start must find it complete
//     with the announced length (and incomplete one byte short of its end),
//     and at the first start that holds no whole frame, a bad magic or an
//     incomplete frame as the bytes say; decode_frame_payload must unscramble
//     the payload in place;
//   - the socket side: the stream is written into one end of a local stream
//     pair whose other end a master session takes as its connection, and
//     one exchange is stepped per frame plus one for the frame that fails:
//     a whole frame must arrive unscrambled, a bad magic must fail as a
//     protocol failure, and a cut frame must leave the exchange waiting for
//     the rest;
//   - append_padded_frame of the whole input as a payload must decode to
//     every byte of it.
//
// The exchanges are only stepped, never waited for: the whole stream is in
// the socket before the first step, so a cut frame shows as an exchange
// that would wait, without a read time to wait out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "platform/socket.h"
#include "protocol/frame.h"
#include "protocol/scramble.h"
#include "protocol/session.h"
#include "protocol/transport.h"
#include "support/test_platform.h"

namespace tarnpoll {
namespace {

// Below the local socket buffer, so the whole stream is written before the
// first read.
constexpr std::size_t largest_stream = 64 * 1024;
// The session grows its buffer to the announced length before reading; a
// frame larger than the stream can only fail, so a stream is cut before a
// header that would make the buffer needlessly huge.
constexpr std::uint32_t largest_announced = 1u << 20;
// Keeps one input cheap: each frame costs a few system calls.
constexpr std::size_t most_frames = 64;
// The request each exchange sends first (into the peer's buffer, unread).
const unsigned char request[8] = {};

enum class expected_state {
    complete,
    incomplete,  // a short header, or a payload cut by the end of the stream
    bad_magic,
    not_sent,  // the stream was cut here (see above)
};

struct expected_frame {
    expected_state state;
    std::size_t offset;  // of the frame in the stream
    std::uint32_t length;
};

std::vector<expected_frame> walk_stream(const std::uint8_t* data, std::size_t size) {
    std::vector<expected_frame> frames;
    std::size_t at = 0;
    while (true) {
        std::size_t left = size - at;
        if (frames.size() == most_frames) {
            frames.push_back({expected_state::not_sent, at, 0});
            break;
        }
        if ((left >= 1 && data[at] != 0xCE) || (left >= 2 && data[at + 1] != 0xCE)) {
            frames.push_back({expected_state::bad_magic, at, 0});
            break;
        }
        if (left < frame_header_size) {
            frames.push_back({expected_state::incomplete, at, 0});
            break;
        }
        std::uint32_t length = le32(data + at + 4);
        if (length > largest_announced) {
            frames.push_back({expected_state::not_sent, at, length});
            break;
        }
        if (length > left - frame_header_size) {
            frames.push_back({expected_state::incomplete, at, length});
            break;
        }
        frames.push_back({expected_state::complete, at, length});
        at += frame_header_size + length;
    }
    return frames;
}

// The payload as the receiver must see it.
std::unique_ptr<unsigned char[]> unscrambled(const std::uint8_t* data, const expected_frame& f) {
    auto plain = exact_copy(data + f.offset + frame_header_size, f.length);
    unscramble_payload(plain.get(), f.length);
    return plain;
}

void check_codec(const std::uint8_t* data, std::size_t size,
                 const std::vector<expected_frame>& frames) {
    for (const expected_frame& f : frames) {
        if (f.state == expected_state::not_sent) {
            if (f.length > largest_announced) {
                frame_view view = inspect_frame({data + f.offset, size - f.offset});
                require(view.state == frame_state::incomplete && view.payload_length == f.length,
                        "inspect_frame did not wait for the rest of a huge frame");
            }
            return;
        }
        // An exact copy of the frame (or of the rest of the stream, for the
        // one that fails), so a look past the bytes given is a heap overflow.
        std::size_t whole = frame_header_size + f.length;
        std::size_t given = f.state == expected_state::complete ? whole : size - f.offset;
        auto bytes = exact_copy(data + f.offset, given);
        std::span<const unsigned char> rest(bytes.get(), given);
        frame_view view = inspect_frame(rest);
        switch (f.state) {
            case expected_state::bad_magic:
                require(view.state == frame_state::bad_magic, "inspect_frame missed a bad magic");
                return;
            case expected_state::incomplete:
                require(view.state == frame_state::incomplete,
                        "inspect_frame took a short header or a cut payload as whole");
                require(rest.size() < frame_header_size || view.payload_length == f.length,
                        "inspect_frame read another length than the header announces");
                return;
            default: break;
        }
        require(view.state == frame_state::complete && view.payload_length == f.length,
                "inspect_frame did not find a whole frame with its announced length");
        require(inspect_frame(rest.first(whole - 1)).state == frame_state::incomplete,
                "inspect_frame took a frame one byte short as whole");
        std::span<unsigned char> payload(bytes.get() + frame_header_size, f.length);
        decode_frame_payload(payload);
        require(
            f.length == 0 || std::memcmp(payload.data(), unscrambled(data, f).get(), f.length) == 0,
            "decode_frame_payload gave other bytes than the unscrambled payload");
    }
}

void check_transport(const std::uint8_t* data, std::size_t size,
                     const std::vector<expected_frame>& frames) {
    std::size_t sent =
        frames.back().state == expected_state::not_sent ? frames.back().offset : size;
    socket_handle ends[2];
    require(socket_pair(ends), "no local socket pair");
    require(send_all(ends[1], data, sent) == 0, "could not write the stream");
    master_session session;
    require(use_connection(session, ends[0], nullptr), "the session did not take the socket");

    for (const expected_frame& f : frames) {
        if (f.state == expected_state::not_sent) break;
        require(begin_exchange(session, request).ok(), "an exchange on a connection did not begin");
        exchange_outcome outcome;
        step_result r = advance_exchange(session, outcome);
        // The magic is looked at once the whole header is in: a bad one in
        // a header cut by the end of the stream waits like any cut frame.
        bool whole_header = size - f.offset >= frame_header_size;
        if (f.state == expected_state::bad_magic && whole_header) {
            require(r == step_result::failed && outcome.failure == exchange_failure::protocol,
                    "a frame with a bad magic did not fail as a protocol failure");
            break;
        }
        if (f.state != expected_state::complete) {
            require(r == step_result::again, "a cut frame did not leave the exchange waiting");
            require(session_events(session) == wait_read,
                    "an exchange waiting for a cut frame does not wait to read");
            break;
        }
        require(r == step_result::done && session.phase == exchange_phase::complete,
                "a whole frame in the socket did not finish the exchange");
        std::span<unsigned char> got = received_payload(session);
        require(got.size() == f.length,
                "the exchange gave another length than the header announced");
        require(f.length == 0 || std::memcmp(got.data(), unscrambled(data, f).get(), f.length) == 0,
                "the exchange gave other bytes than the unscrambled payload");
    }
    close_socket(ends[1]);
}

// A sender's frame of the whole input (mode from byte 0, random byte from
// the last), after some bytes already in the buffer: the receiver must get
// every byte of the payload back, and the bytes before it stay.
void check_padded_frame(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const int mode = (data[0] & 1) != 0 ? 2 : 1;
    const std::vector<unsigned char> before = {0xCE, 0xCE, 0x00};
    std::vector<unsigned char> out = before;
    require(
        append_padded_frame(out, {data, size}, static_cast<scramble_mode>(mode), data[size - 1]),
        "append_padded_frame refused a small payload");
    std::size_t room = scramble_room(size);
    require(out.size() == before.size() + frame_header_size + size + room,
            "a padded frame is not header, payload and scramble_room bytes long");
    require(std::memcmp(out.data(), before.data(), before.size()) == 0,
            "append_padded_frame changed the bytes before its frame");
    std::span<unsigned char> frame(out.data() + before.size(), out.size() - before.size());
    frame_view view = inspect_frame(frame);
    require(view.state == frame_state::complete && view.payload_length == size + room,
            "a padded frame does not announce its padded payload");
    std::span<unsigned char> payload = frame.subspan(frame_header_size);
    require(payload[0] == mode && payload[1] == data[size - 1],
            "a padded frame does not begin with its mode and random byte");
    decode_frame_payload(payload);
    require(std::memcmp(payload.data(), data, size) == 0,
            "a padded frame did not give its whole payload back");
}

}  // namespace
}  // namespace tarnpoll

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnpoll;
    if (size > largest_stream) size = largest_stream;
    std::vector<expected_frame> frames = walk_stream(data, size);
    check_codec(data, size, frames);
    check_transport(data, size, frames);
    check_padded_frame(data, size);
    return 0;
}
