// The keyless scrambling of frame payloads: a mode byte, a random byte, a
// rotation of byte pairs along a chain of offsets and a running XOR.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnpoll {

// The mode a scrambled payload names in its first byte. Any other value
// there means the payload is plain.
enum class scramble_mode : int {
    plain = 0,
    xor_only = 1,        // the running XOR alone
    rotate_and_xor = 2,  // pairs rotated along the chain of offsets first
};

// Scrambles n bytes in place with mode xor_only or rotate_and_xor (anything
// else, or n below 2: nothing happens). The last two bytes carry no data:
// the rotation moves a pair into them. random_byte fills offset 1.
void scramble_payload(scramble_mode mode, unsigned char* p, std::size_t n,
                      std::uint8_t random_byte);

// The sender's source of the random byte: a small generator of its own per
// connection or session, so that nothing is shared between threads.
struct random_source {
    std::uint32_t state = 1;
};
// The next byte of the generator (a linear congruential one, as C
// runtimes' rand: only the low 8 bits of its 15 are used).
std::uint8_t next_random_byte(random_source& source);

// The zero bytes a sender appends to a payload before scrambling it, so that
// the receiver gets every byte of it back: 2 for the displaced pair, or 3
// where 2 would make the last chain position overlap the end pair (padded
// lengths 35, 67, 131, ...) or give a 3-byte payload.
std::size_t scramble_room(std::size_t n);

// Unscrambles n bytes in place. A payload whose first byte is neither 1 nor
// 2 is plain and stays as it is. Afterwards bytes 0 to n-3 hold the payload.
void unscramble_payload(unsigned char* c, std::size_t n);

// The same in two steps, for a payload that arrives in pieces: the running
// XOR is undone on each piece as it arrives, while its bytes are still in the
// cache, and the pair rotation once the payload is whole. The result is
// unscramble_payload's.
struct unscramble_state {
    int mode = 0;                      // 1 or 2 once byte 0 has arrived; 0: plain
    std::size_t done = 0;              // bytes [0, done) are handled
    unsigned char last_scrambled = 0;  // byte done - 1 as it arrived
};
// Bytes [0, received) of c have arrived; the new ones are handled.
void unscramble_piece(unscramble_state& state, unsigned char* c, std::size_t received);
// After the last piece: c holds all n bytes.
void finish_unscramble(const unscramble_state& state, unsigned char* c, std::size_t n);

}  // namespace tarnpoll
