#include "protocol/scramble.h"

#include <cstring>
#include <utility>

namespace tarnpoll {

namespace {

// Mode 2 rotates pairs through the offsets 32, 64, 128, ... below n - 2.
constexpr std::size_t first_chain_position = 32;

bool has_chain_position(std::size_t d, std::size_t n) { return n > 2 && d < n - 2; }

// c[i] ^= c[i - 1] for i = end - 1 down to begin + 1, each with the byte
// before it still scrambled, and c[begin] ^= before (the scrambled byte that
// stood before begin). Going down, a block of bytes only reads bytes that are
// not yet written, so 32 at a time can be done at once, as four words.
// REQUIRES: 2 <= begin < end.
void undo_running_xor(unsigned char* c, std::size_t begin, std::size_t end, unsigned char before) {
    constexpr std::size_t block = 32;
    std::size_t i = end;  // bytes [i, end) are done
    while (i - begin >= block + 1) {
        std::uint64_t word[4];
        std::uint64_t previous[4];
        std::memcpy(word, c + i - block, block);
        std::memcpy(previous, c + i - block - 1, block);
        word[0] ^= previous[0];
        word[1] ^= previous[1];
        word[2] ^= previous[2];
        word[3] ^= previous[3];
        std::memcpy(c + i - block, word, block);
        i -= block;
    }
    for (std::size_t k = i - 1; k > begin; --k) c[k] = static_cast<unsigned char>(c[k] ^ c[k - 1]);
    c[begin] = static_cast<unsigned char>(c[begin] ^ before);
}

}  // namespace

void scramble_payload(scramble_mode mode, unsigned char* p, std::size_t n,
                      std::uint8_t random_byte) {
    if (n < 2 || (mode != scramble_mode::xor_only && mode != scramble_mode::rotate_and_xor)) return;
    unsigned char carry0 = p[0];
    unsigned char carry1 = p[1];
    if (mode == scramble_mode::rotate_and_xor) {
        // d doubles until it reaches n - 2; in size_t it can't wrap before
        // that for any buffer that fits in memory.
        for (std::size_t d = first_chain_position; has_chain_position(d, n); d *= 2) {
            std::swap(carry0, p[d]);
            std::swap(carry1, p[d + 1]);
        }
    }
    p[n - 2] = carry0;
    p[n - 1] = carry1;
    p[0] = static_cast<unsigned char>(static_cast<int>(mode));
    p[1] = random_byte;
    for (std::size_t i = 2; i < n; ++i) p[i] = static_cast<unsigned char>(p[i] ^ p[i - 1]);
}

std::uint8_t next_random_byte(random_source& source) {
    source.state = source.state * 214013u + 2531011u;
    return static_cast<std::uint8_t>((source.state >> 16) & 0xFFu);
}

std::size_t scramble_room(std::size_t n) {
    std::size_t padded = n + 2;
    // Three bytes give the random byte back as byte 0.
    if (padded == 3) return 3;
    std::size_t last = 0;
    for (std::size_t d = first_chain_position; has_chain_position(d, padded); d *= 2) last = d;
    return last != 0 && last == padded - 3 ? 3 : 2;
}

void unscramble_piece(unscramble_state& state, unsigned char* c, std::size_t received) {
    if (received <= state.done) return;
    if (state.done == 0) state.mode = c[0] == 1 || c[0] == 2 ? c[0] : 0;
    // Bytes 0 and 1 carry no XOR; byte 2 is taken with byte 1 as it came.
    std::size_t begin = state.done < 2 ? 2 : state.done;
    if (state.mode != 0 && received > begin) {
        unsigned char before = begin == 2 ? c[1] : state.last_scrambled;
        unsigned char last = c[received - 1];
        undo_running_xor(c, begin, received, before);
        state.last_scrambled = last;
    }
    state.done = received;
}

void finish_unscramble(const unscramble_state& state, unsigned char* c, std::size_t n) {
    if (state.mode == 0 || n < 2) return;
    unsigned char last0 = c[n - 2];
    unsigned char last1 = c[n - 1];
    std::size_t pos = 0;
    if (state.mode == 2) {
        for (std::size_t d = first_chain_position; has_chain_position(d, n); d *= 2) {
            c[pos] = c[d];
            c[pos + 1] = c[d + 1];
            pos = d;
        }
    }
    c[pos] = last0;
    c[pos + 1] = last1;
}

void unscramble_payload(unsigned char* c, std::size_t n) {
    unscramble_state state;
    unscramble_piece(state, c, n);
    finish_unscramble(state, c, n);
}

}  // namespace tarnpoll
