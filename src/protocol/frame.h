// The frame codec: frames of the master-server connection put together and
// taken apart over byte buffers, with no sockets. A frame is an 8-byte header
// (0xCE 0xCE 0x00 0x00 and the payload length, 32 bits little-endian) and the
// payload, scrambled by the sender. The client, tarnpoll-master and the
// tests' fake master all encode and decode frames here; transport.h moves
// them over a connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/scramble.h"

namespace tarnpoll {

// The header: two magic bytes, two bytes not looked at, the payload length.
constexpr std::size_t frame_header_size = 8;
constexpr unsigned char frame_magic = 0xCE;
// The length is 32 bits.
constexpr std::size_t largest_frame_payload = 0xFFFFFFFFu;

// Writes the header for a payload of length bytes.
void put_frame_header(unsigned char* out, std::uint32_t length);

// Checks the two magic bytes (bytes 2 and 3 are not looked at) and gives the
// announced payload length.
bool parse_frame_header(const unsigned char* header, std::uint32_t& length);

// Encodes one frame into out: the header, a copy of payload, and the copy
// scrambled in mode (plain leaves it as it is) with
// random_byte at offset 1. The caller's payload stays as it is.
// REQUIRES: out.size() == frame_header_size + payload.size(), and
// payload.size() below 2^32.
void encode_frame(std::span<unsigned char> out, std::span<const unsigned char> payload,
                  scramble_mode mode, std::uint8_t random_byte);

// For senders whose payload does not yet reserve the bytes that the
// scrambling uses: appends the frame of payload followed by
// scramble_room(payload.size()) zero bytes, so the receiver gets every byte
// of payload back. False, with out unchanged, when that doesn't fit a frame.
// REQUIRES: payload does not lie in out.
bool append_padded_frame(std::vector<unsigned char>& out, std::span<const unsigned char> payload,
                         scramble_mode mode, std::uint8_t random_byte);

// The same, in place, for a payload already built behind room for the
// header (a list of a million servers is not copied once more): frame holds
// frame_header_size bytes of any value, then the payload. Appends the
// padding, writes the header and scrambles. False, with frame unchanged,
// when that doesn't fit a frame.
// REQUIRES: frame.size() >= frame_header_size.
bool seal_padded_frame(std::vector<unsigned char>& frame, scramble_mode mode,
                       std::uint8_t random_byte);

// What the bytes at the start of a frame hold so far.
enum class frame_state {
    incomplete,  // fewer than a header, or the payload hasn't all arrived
    complete,    // a whole frame: header and payload_length bytes
    bad_magic,   // the first two bytes are not 0xCE 0xCE
};
struct frame_view {
    frame_state state = frame_state::incomplete;
    std::uint32_t payload_length = 0;  // known once the header is complete
};
frame_view inspect_frame(std::span<const unsigned char> bytes);

// Unscrambles a received payload in place; a payload whose first byte is
// neither 1 nor 2 is plain and stays as it is.
void decode_frame_payload(std::span<unsigned char> payload);

}  // namespace tarnpoll
