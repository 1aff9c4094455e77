// Frames on the master-server connection: an 8-byte header (0xCE 0xCE 0x00
// 0x00 and the payload length, 32 bits little-endian) and the payload,
// scrambled by the sender.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/socket.h"

namespace tarnpoll {

constexpr std::size_t frame_header_size = 8;
constexpr unsigned char frame_magic = 0xCE;
// Every read of a frame waits at most this long for the next bytes.
constexpr int frame_read_wait_seconds = 10;

// Writes the header for a payload of length bytes.
void put_frame_header(unsigned char* out, std::uint32_t length);

// Checks the two magic bytes (bytes 2 and 3 are not looked at) and gives the
// announced payload length.
bool parse_frame_header(const unsigned char* header, std::uint32_t& length);

// Waits until s has data to read. 0 when it has, -1 when the time ran out or
// the wait failed.
int wait_readable(socket_handle s, int seconds);

// Reads exactly n bytes, waiting at most wait_ms before each single read.
// Returns n, 0 at once for n == 0, or -1 on a time-out, a closed
// connection or an error.
long long recv_exact(socket_handle s, unsigned char* buffer, std::size_t n,
                     int wait_ms = frame_read_wait_seconds * 1000);

// Sends one frame with the payload scrambled in mode (the caller's bytes stay
// plain), with one send call. 0 when the whole frame was taken, else -1.
int send_frame(socket_handle s, int mode, const unsigned char* payload, std::size_t n);

struct frame_payload {
    unsigned char* data;  // in the process-wide receive buffer
    long long length;     // -1 on failure
};

// Receives one frame and unscrambles its payload. The bytes stay valid until
// the next receive_frame. An empty payload is a valid result.
frame_payload receive_frame(socket_handle s, int wait_ms = frame_read_wait_seconds * 1000);

// Frees the send and receive buffers at the end of a run.
void release_frame_buffers();

}  // namespace tarnpoll
