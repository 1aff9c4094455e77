// bzip2 built from Debian's sources for Windows: a round trip and the result
// codes of a cut and a damaged stream, as the client's reply decoding sees them.
#include <bzlib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Bzip2Windows, RoundTripAndDamagedStream) {
    std::string text(10000, 'x');
    for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
    std::vector<char> packed(text.size() + 1000);
    unsigned packed_size = static_cast<unsigned>(packed.size());
    ASSERT_EQ(BZ2_bzBuffToBuffCompress(packed.data(), &packed_size, text.data(),
                                       static_cast<unsigned>(text.size()), 9, 0, 0),
              BZ_OK);
    std::vector<char> unpacked(text.size());
    unsigned unpacked_size = static_cast<unsigned>(unpacked.size());
    ASSERT_EQ(BZ2_bzBuffToBuffDecompress(unpacked.data(), &unpacked_size, packed.data(),
                                         packed_size, 0, 0),
              BZ_OK);
    EXPECT_EQ(std::string(unpacked.data(), unpacked_size), text);

    unpacked_size = static_cast<unsigned>(unpacked.size());
    EXPECT_EQ(BZ2_bzBuffToBuffDecompress(unpacked.data(), &unpacked_size, packed.data(),
                                         packed_size / 2, 0, 0),
              BZ_UNEXPECTED_EOF);
    packed[0] = 'X';
    unpacked_size = static_cast<unsigned>(unpacked.size());
    EXPECT_EQ(BZ2_bzBuffToBuffDecompress(unpacked.data(), &unpacked_size, packed.data(),
                                         packed_size, 0, 0),
              BZ_DATA_ERROR_MAGIC);
}
