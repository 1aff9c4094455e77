/*
 * These tests pin the byte layout of counted strings and integers, then check that the readers
 * accept what the writers produce. Lengths on both sides of the two form limits go through the
 * buffer writer and the appender, which have to agree. Hand-made and shortened inputs cover what a
 * writer does not emit: long forms of small values, cut data and lengths larger than the data.
 */
#include "protocol/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnpoll {
namespace {

using bytes = std::vector<unsigned char>;

bytes counted(std::size_t length) {
    std::string text(length, 'x');
    // Five is the longest prefix, so this is enough room for each form. The x bytes are dropped
    // again on return, which leaves the prefix alone to compare.
    bytes out(length + 5);
    out.resize(put_counted_string(out.data(), text));
    return bytes(out.begin(), out.begin() + static_cast<long>(counted_length_size(length)));
}

TEST(CountedString, LengthForms) {
    EXPECT_EQ(counted(0), bytes{0x00});
    EXPECT_EQ(counted(253), bytes{0xFD});
    EXPECT_EQ(counted(254), (bytes{0xFF, 0xFE, 0x00}));
    EXPECT_EQ(counted(65534), (bytes{0xFF, 0xFE, 0xFF}));
    EXPECT_EQ(counted(65535), (bytes{0xFE, 0xFF, 0xFF, 0x00, 0x00}));
    // 70000 is 0x00011170, so its low byte 0x70 comes first.
    EXPECT_EQ(counted(70000), (bytes{0xFE, 0x70, 0x11, 0x01, 0x00}));
}

TEST(CountedString, WriterAndAppenderAgreeAndReadBack) {
    for (std::size_t length : {0u, 1u, 253u, 254u, 65534u, 65535u, 70000u}) {
        std::string text(length, 'q');
        bytes written(length + 5);
        written.resize(put_counted_string(written.data(), text));
        bytes appended;
        append_counted_string(appended, text);
        EXPECT_EQ(written, appended) << length;
        wire_reader r{appended.data(), appended.data() + appended.size()};
        std::string_view back;
        ASSERT_TRUE(read_counted_string(r, back));
        EXPECT_EQ(back, text);
        EXPECT_EQ(r.left(), 0u);
    }
}

TEST(CountedString, ReadersAcceptLongFormsForSmallValues) {
    bytes data = {0xFF, 0x05, 0x00, 'a', 'b', 'c', 'd', 'e'};
    wire_reader r{data.data(), data.data() + data.size()};
    std::string_view text;
    ASSERT_TRUE(read_counted_string(r, text));
    EXPECT_EQ(text, "abcde");
    bytes four = {0xFE, 0x01, 0x00, 0x00, 0x00, 'z'};
    r = {four.data(), four.data() + four.size()};
    ASSERT_TRUE(read_counted_string(r, text));
    EXPECT_EQ(text, "z");
}

TEST(CountedString, EveryTruncatedPrefixFailsWithoutMoving) {
    bytes data;
    // 300 needs a three-byte prefix, so data holds 303 bytes. Cuts 0 to 2 end inside the prefix,
    // and cuts 3 to 302 end inside the text.
    append_counted_string(data, std::string(300, 'k'));
    for (std::size_t cut = 0; cut < data.size(); ++cut) {
        wire_reader r{data.data(), data.data() + cut};
        std::string_view text;
        EXPECT_FALSE(read_counted_string(r, text)) << cut;
        EXPECT_EQ(r.pos, data.data());
    }
}

TEST(CountedString, HugeLengthsCannotWrap) {
    // The prefix claims 4294967295 bytes and two follow.
    bytes data = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'};
    wire_reader r{data.data(), data.data() + data.size()};
    std::string_view text;
    EXPECT_FALSE(read_counted_string(r, text));
    bytes sixteen = {0xFF, 0xFF, 0xFF, 'a'};
    r = {sixteen.data(), sixteen.data() + sixteen.size()};
    EXPECT_FALSE(read_counted_string(r, text));
}

TEST(WireReader, IntegersAreLittleEndianAndBounded) {
    bytes data = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12};
    wire_reader r{data.data(), data.data() + data.size()};
    std::uint16_t v16;
    std::uint32_t v32;
    ASSERT_TRUE(take_u16le(r, v16));
    EXPECT_EQ(v16, 0x1234);
    ASSERT_TRUE(take_u32le(r, v32));
    EXPECT_EQ(v32, 0x12345678u);
    // The two reads above used all six bytes.
    EXPECT_FALSE(take_u16le(r, v16));
    std::uint8_t v8;
    EXPECT_FALSE(take_u8(r, v8));
    EXPECT_FALSE(skip_bytes(r, 1));
    EXPECT_TRUE(skip_bytes(r, 0));
}

}  // namespace
}  // namespace tarnpoll
