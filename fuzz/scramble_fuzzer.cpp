// Fuzz target for the payload scrambling: unscrambling arbitrary received
// bytes, compared with a step-by-step reference, and scrambling followed by
// unscrambling, which must give the payload back (all of it when the sender
// padded it by scramble_room).
//
// Input: the whole input is unscrambled as a received payload. Then byte 0
// picks the mode (bit 0: mode 1 or 2; bit 1 set: an invalid mode from the
// other bits), byte 1 is the random byte, and the rest is a plain payload to
// scramble.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "protocol/scramble.h"

namespace tarnpoll {
namespace {

std::vector<std::size_t> chain_positions(int mode, std::size_t n) {
    std::vector<std::size_t> positions;
    if (mode != 2) return positions;
    for (std::size_t d = 32; n > 2 && d < n - 2; d *= 2) positions.push_back(d);
    return positions;
}

void reference_unscramble(unsigned char* c, std::size_t n) {
    if (n == 0 || (c[0] != 1 && c[0] != 2)) return;
    int mode = c[0];
    for (std::size_t i = n; i-- > 2;) c[i] = static_cast<unsigned char>(c[i] ^ c[i - 1]);
    if (n == 1) return;
    unsigned char last0 = c[n - 2];
    unsigned char last1 = c[n - 1];
    std::size_t pos = 0;
    for (std::size_t d : chain_positions(mode, n)) {
        c[pos] = c[d];
        c[pos + 1] = c[d + 1];
        pos = d;
    }
    c[pos] = last0;
    c[pos + 1] = last1;
}

void reference_scramble(int mode, unsigned char* p, std::size_t n, unsigned char random_byte) {
    unsigned char carry[2] = {p[0], p[1]};
    for (std::size_t d : chain_positions(mode, n)) {
        unsigned char kept[2] = {p[d], p[d + 1]};
        p[d] = carry[0];
        p[d + 1] = carry[1];
        carry[0] = kept[0];
        carry[1] = kept[1];
    }
    p[n - 2] = carry[0];
    p[n - 1] = carry[1];
    p[0] = static_cast<unsigned char>(mode);
    p[1] = random_byte;
    for (std::size_t i = 2; i < n; ++i) p[i] = static_cast<unsigned char>(p[i] ^ p[i - 1]);
}

// Lengths at which the last chain position is n - 3: its pair overlaps the
// end pair, and one byte does not come back.
bool loses_a_byte(int mode, std::size_t n) {
    if (n < 4) return true;
    std::vector<std::size_t> chain = chain_positions(mode, n);
    return !chain.empty() && chain.back() == n - 3;
}

void check_unscramble(const unsigned char* data, std::size_t size) {
    auto actual = exact_copy(data, size);
    auto expected = exact_copy(data, size);
    unscramble_payload(actual.get(), size);
    reference_unscramble(expected.get(), size);
    require(std::memcmp(actual.get(), expected.get(), size) == 0,
            "unscramble_payload differs from the reference");
}

void check_round_trip(const unsigned char* data, std::size_t size) {
    if (size < 2) return;
    unsigned char control = data[0];
    unsigned char random_byte = data[1];
    const unsigned char* plain = data + 2;
    std::size_t n = size - 2;
    if (n < 2) return;

    if ((control & 2) != 0) {
        int mode = control >> 2;
        if (mode == 1 || mode == 2) return;
        auto untouched = exact_copy(plain, n);
        scramble_payload(static_cast<scramble_mode>(mode), untouched.get(), n, random_byte);
        require(std::memcmp(untouched.get(), plain, n) == 0,
                "scramble_payload changed bytes under an invalid mode");
        return;
    }

    int mode = (control & 1) != 0 ? 2 : 1;
    auto scrambled = exact_copy(plain, n);
    auto expected = exact_copy(plain, n);
    scramble_payload(static_cast<scramble_mode>(mode), scrambled.get(), n, random_byte);
    reference_scramble(mode, expected.get(), n, random_byte);
    require(std::memcmp(scrambled.get(), expected.get(), n) == 0,
            "scramble_payload differs from the reference");
    require(scrambled[0] == mode && scrambled[1] == random_byte,
            "scrambled payload does not begin with its mode and random byte");

    unscramble_payload(scrambled.get(), n);
    if (!loses_a_byte(mode, n))
        require(std::memcmp(scrambled.get(), plain, n - 2) == 0,
                "unscrambling a scrambled payload did not restore bytes 0 to n-3");
}

// A sender appends scramble_room(n) zero bytes to n bytes of data; the
// receiver must get all n back.
void check_padded_round_trip(const unsigned char* data, std::size_t size) {
    if (size < 2) return;
    int mode = (data[0] & 1) != 0 ? 2 : 1;
    const unsigned char* plain = data + 2;
    std::size_t n = size - 2;
    std::size_t room = scramble_room(n);
    require(room == 2 || room == 3, "scramble_room is neither 2 nor 3");
    auto padded = exact_copy(plain, n, room);
    for (std::size_t i = n; i < n + room; ++i) padded[i] = 0;
    scramble_payload(static_cast<scramble_mode>(mode), padded.get(), n + room, data[1]);
    unscramble_payload(padded.get(), n + room);
    require(n == 0 || std::memcmp(padded.get(), plain, n) == 0,
            "a payload padded by scramble_room did not come back whole");
}

}  // namespace
}  // namespace tarnpoll

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarnpoll::check_unscramble(data, size);
    tarnpoll::check_round_trip(data, size);
    tarnpoll::check_padded_round_trip(data, size);
    return 0;
}
