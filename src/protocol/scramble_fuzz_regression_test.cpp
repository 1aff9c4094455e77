// Inputs that the scramble fuzz target found to break the scrambling, kept as
// unit tests.
#include <gtest/gtest.h>

#include <vector>

#include "protocol/scramble.h"

namespace tarnpoll {
namespace {

// One byte of data padded by scramble_room(1) = 2 makes a 3-byte payload,
// whose end pair overwrites byte 1 with the random byte: the receiver got the
// random byte in place of the data. (Fuzz input 02 5A 59.)
TEST(ScrambleFuzzRegression, OneBytePaddedByScrambleRoomComesBack) {
    for (int mode : {1, 2}) {
        std::vector<unsigned char> sent = {0x59};
        sent.insert(sent.end(), scramble_room(sent.size()), 0);
        scramble_payload(static_cast<scramble_mode>(mode), sent.data(), sent.size(), 0x5A);
        unscramble_payload(sent.data(), sent.size());
        EXPECT_EQ(sent[0], 0x59) << "mode " << mode;
    }
}

}  // namespace
}  // namespace tarnpoll
