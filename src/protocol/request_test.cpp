#include "protocol/request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/frame.h"
#include "protocol/scramble.h"

namespace tarnpoll {
namespace {

using bytes = std::vector<unsigned char>;

// One request buffer for the whole test binary, as a run has one.
struct request_buffer {
    byte_buffer buffer;
    ~request_buffer() { release_buffer(buffer); }
};
request_buffer shared_buffer;

bytes request(std::string_view name, request_kind action, const query_filter& filter = {}) {
    std::span<const unsigned char> payload =
        build_query(shared_buffer.buffer, name, action, filter);
    return bytes(payload.begin(), payload.end());
}

// The last chain position of an n-byte payload in mode 2 (0 for none).
std::size_t last_chain_position(std::size_t n) {
    std::size_t last = 0;
    for (std::size_t d = 32; n > 2 && d < n - 2; d *= 2) last = d;
    return last;
}

bytes cod4_request() {
    bytes expected = {0x61, 0x80, 0x01, 0x02, 0x04, 0x00, 0x00, 0x00,
                      0x04, 0x43, 0x6F, 0x44, 0x34, 0x00, 0x00, 0x00};
    expected.insert(expected.end(), 24, 0xFF);
    expected.insert(expected.end(), {0x00, 0x00, 0x00, 0x00, 0x00});
    return expected;
}

TEST(Request, QueryWithoutFilter) {
    bytes payload = request("CoD4", request_kind::query);
    EXPECT_EQ(payload.size(), 45u);
    EXPECT_EQ(payload, cod4_request());
    EXPECT_EQ(request("", request_kind::query).size(), empty_request_size);
}

TEST(Request, ScrambledFrameOfTheCoD4Query) {
    bytes payload = cod4_request();
    bytes frame(frame_header_size + payload.size());
    encode_frame(frame, payload, scramble_mode::rotate_and_xor, 0x5A);
    EXPECT_EQ(payload, cod4_request());
    bytes expected = {0xCE, 0xCE, 0x00, 0x00, 0x2D, 0x00, 0x00, 0x00, 0x02, 0x5A, 0x5B, 0x59,
                      0x5D, 0x5D, 0x5D, 0x5D, 0x59, 0x1A, 0x75, 0x31, 0x05, 0x05, 0x05, 0x05};
    for (int i = 0; i < 8; ++i) expected.insert(expected.end(), {0xFA, 0x05});
    expected.insert(expected.end(),
                    {0x64, 0xE4, 0x1B, 0xE4, 0x1B, 0xE4, 0x1B, 0xE4, 0xE4, 0xE4, 0xE4, 0x1B, 0xE4});
    EXPECT_EQ(frame, expected);
}

TEST(Request, UpdateRequest) {
    bytes payload = request("", request_kind::update);
    EXPECT_EQ(payload.size(), 41u);
    EXPECT_EQ(bytes(payload.begin(), payload.begin() + 9),
              (bytes{0xC1, 0x80, 0x02, 0x02, 0x04, 0x00, 0x00, 0x00, 0x00}));
}

TEST(Request, FilterFieldsInTheirPlaces) {
    query_filter filter;
    filter.players_min = 4;
    bytes payload = request("CoD4", request_kind::query, filter);
    bytes expected = cod4_request();
    expected[16] = 0x04;
    expected[17] = expected[18] = expected[19] = 0x00;
    EXPECT_EQ(payload, expected);

    filter = {};
    filter.mod = "CTF";
    filter.map = "dm1";
    filter.country = "IT";
    filter.version = "1.7";
    filter.slots_max = 0x01020304;
    filter.password = server_condition::with;
    filter.tvproxy = server_condition::without;
    payload = request("Q3", request_kind::query, filter);
    bytes want = {0x61, 0x80, 0x01, 0x02, 0x04, 0,   0,   0,   2, 'Q', '3',
                  3,    'C',  'T',  'F',  3,    'd', 'm', '1', 2, 'I', 'T'};
    for (int i = 0; i < 3; ++i) want.insert(want.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    want.insert(want.end(), {0x04, 0x03, 0x02, 0x01});
    for (int i = 0; i < 2; ++i) want.insert(want.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    want.insert(want.end(), {0x03, 0x02, 3, '1', '.', '7', 0x00, 0x00});
    EXPECT_EQ(payload, want);
}

TEST(Request, LongTextsTakeLongerLengthFormsAndNothingIsCut) {
    std::string name(300, 'n');
    query_filter filter;
    filter.map = std::string(70000, 'm');
    bytes payload = request(name, request_kind::query, filter);
    EXPECT_EQ(payload.size(), 41u + 2 + 300 + 4 + 70000);
    EXPECT_EQ(bytes(payload.begin() + 8, payload.begin() + 11), (bytes{0xFF, 0x2C, 0x01}));
    decoded_request decoded;
    ASSERT_TRUE(parse_request(payload.data(), payload.size(), decoded));
    EXPECT_EQ(decoded.game_name, name);
    EXPECT_EQ(decoded.map, filter.map);
    // A short request after a long one is built afresh in the same buffer.
    EXPECT_EQ(request("CoD4", request_kind::query), cod4_request());
}

TEST(Request, ParseReadsBackWhatWasBuilt) {
    query_filter filter;
    filter.country = "DE";
    filter.players_min = -7;
    filter.freeslots_max = 2147483647;
    filter.tvproxy = server_condition::with;
    bytes payload = request("UT2004", request_kind::update, filter);
    decoded_request decoded;
    ASSERT_TRUE(parse_request(payload.data(), payload.size(), decoded));
    EXPECT_EQ(decoded.action, request_kind::update);
    EXPECT_EQ(decoded.game_name, "UT2004");
    EXPECT_EQ(decoded.country, "DE");
    EXPECT_EQ(decoded.players_min, -7);
    EXPECT_EQ(decoded.players_max, -1);
    EXPECT_EQ(decoded.freeslots_max, 2147483647);
    EXPECT_EQ(decoded.tvproxy, 3);
    for (std::size_t cut = 0; cut + 2 < payload.size(); ++cut)
        EXPECT_FALSE(parse_request(payload.data(), cut, decoded)) << cut;
    payload[0] = 0x62;
    EXPECT_FALSE(parse_request(payload.data(), payload.size(), decoded));
}

// A master that unscrambles a request gets every byte of it back, whatever
// its length: at the lengths where the last chain position would overlap the
// reserved pair (67, 131, 259, 515, ...) the request takes one more zero.
TEST(Request, EveryLengthSurvivesScramblingWhole) {
    for (std::size_t name_length = 0; name_length + empty_request_size <= 600; ++name_length) {
        // The request lengths from 41 to 600, the game name taking its
        // longer length form from 254 bytes on.
        std::string name(name_length, 'x');
        for (std::size_t i = 0; i < name_length; ++i)
            name[i] = static_cast<char>('A' + (i * 7 + name_length) % 26);
        query_filter filter;
        filter.players_min = 3;
        bytes payload = request(name, request_kind::query, filter);
        std::size_t prefix = name_length <= 253 ? 1 : 3;
        std::size_t plain_length = empty_request_size + (prefix - 1) + name_length;
        std::size_t n = payload.size();
        SCOPED_TRACE("request of " + std::to_string(n) + " bytes");
        bool overlap = last_chain_position(plain_length) == plain_length - 3;
        EXPECT_EQ(n, plain_length + (overlap ? 1 : 0));
        EXPECT_NE(last_chain_position(n), n - 3);

        bytes frame(frame_header_size + n);
        encode_frame(frame, payload, scramble_mode::rotate_and_xor, static_cast<std::uint8_t>(n));
        std::span<unsigned char> received(frame.data() + frame_header_size, n);
        decode_frame_payload(received);
        ASSERT_TRUE(std::equal(payload.begin(), payload.end() - 2, received.begin()));
        decoded_request decoded;
        ASSERT_TRUE(parse_request(received.data(), n, decoded));
        EXPECT_EQ(decoded.game_name, name);
        EXPECT_EQ(decoded.players_min, 3);
    }
}

TEST(Request, OverlapLengthsGetOneMoreZero) {
    // A 26-byte game name: 67 bytes with two reserved zeros, so 68.
    bytes payload = request(std::string(26, 'g'), request_kind::query);
    ASSERT_EQ(payload.size(), 68u);
    EXPECT_EQ(bytes(payload.end() - 3, payload.end()), (bytes{0, 0, 0}));
    EXPECT_EQ(request(std::string(25, 'g'), request_kind::query).size(), 66u);
    EXPECT_EQ(request(std::string(27, 'g'), request_kind::query).size(), 68u);
}

}  // namespace
}  // namespace tarnpoll
