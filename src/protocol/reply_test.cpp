#include "protocol/reply.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/record.h"

namespace tarnpoll {
namespace {

using bytes = std::vector<unsigned char>;

// The one-record list: 10.0.0.1, hostport 7778, port 1234, game1, 3 of 16
// players, map01.
const bytes one_record_list = {0x01, 0x01, 0x00, 0x00, 0x0A, 0x62, 0x1E, 0xD2, 0x04,
                               0x05, 0x67, 0x61, 0x6D, 0x65, 0x31, 0x00, 0x03, 0x00,
                               0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x6D,
                               0x61, 0x70, 0x30, 0x31, 0x00, 0x00, 0x00, 0x00, 0x00};

struct decoded {
    bytes list;
    int bz_error;
    bool too_large;
    std::size_t capacity;  // what the list buffer grew to
};

decoded decode(const bytes& payload, std::size_t max_list = default_max_list_bytes) {
    byte_buffer buffer;
    decoded_reply reply = decode_reply(payload.data(), payload.size(), buffer, 1, max_list);
    decoded result{bytes(reply.data, reply.data + reply.length), reply.bz_error, reply.too_large,
                   buffer.capacity};
    release_buffer(buffer);
    return result;
}

std::vector<server_entry> walk(const bytes& list) {
    std::vector<server_entry> entries;
    walk_server_list(list.data(), list.size(),
                     [&](const server_entry& e) { entries.push_back(e); });
    return entries;
}

bytes with_header(const bytes& list, unsigned char flags = 0) {
    bytes payload(8, 0);
    payload[1] = flags;
    payload.insert(payload.end(), list.begin(), list.end());
    return payload;
}

bytes bzip2(const bytes& data) {
    bytes out;
    EXPECT_TRUE(bzip2_compress(data.data(), data.size(), out));
    return out;
}

bytes compressed(const bytes& list, std::uint32_t announced, unsigned char flags) {
    bytes payload(8, 0);
    payload[1] = flags;
    append_u32le(payload, announced);
    bytes stream = bzip2(list);
    payload.insert(payload.end(), stream.begin(), stream.end());
    return payload;
}

TEST(Reply, ShortPayloadsHoldNoList) {
    bytes eleven(11, 0x40);
    EXPECT_EQ(decode(eleven).list.size(), 0u);
    EXPECT_EQ(decode({}).list.size(), 0u);
    bytes twelve = {0, 0, 0, 0, 0, 0, 0, 0, 0xA1, 0xA2, 0xA3, 0xA4};
    EXPECT_EQ(decode(twelve).list, (bytes{0xA1, 0xA2, 0xA3, 0xA4}));
}

TEST(Reply, OneRecordPlain) {
    decoded d = decode(with_header(one_record_list));
    ASSERT_EQ(d.bz_error, 0);
    EXPECT_EQ(d.list, one_record_list);
    std::vector<server_entry> entries = walk(d.list);
    ASSERT_EQ(entries.size(), 1u);
    const server_entry& e = entries[0];
    EXPECT_EQ(e.ip, (ipv4_octets{10, 0, 0, 1}));
    EXPECT_EQ(e.hostport, 7778);
    EXPECT_EQ(e.port, 1234);
    EXPECT_EQ(e.gamename, "game1");
    EXPECT_EQ(e.hostname, "");
    EXPECT_EQ(e.numplayers, 3);
    EXPECT_EQ(e.maxplayers, 16);
    EXPECT_EQ(e.spectators, 0);
    EXPECT_EQ(e.password, 0);
    EXPECT_EQ(e.mapname, "map01");
    EXPECT_EQ(e.gamemode, "");
    EXPECT_EQ(e.gamemod, "");
    EXPECT_EQ(e.gametype, "");
}

TEST(Reply, OneRecordCompressedByFlagOrBySignature) {
    for (unsigned char flags : bytes{0x40, 0x00, 0xC3}) {
        decoded d = decode(compressed(one_record_list, 36, flags));
        ASSERT_EQ(d.bz_error, 0) << int(flags);
        EXPECT_EQ(d.list, one_record_list);
        EXPECT_EQ(walk(d.list).size(), 1u);
    }
}

TEST(Reply, AnnouncedSizeTooSmallOrLarger) {
    EXPECT_EQ(decode(compressed(one_record_list, 35, 0x40)).bz_error, BZ_OUTBUFF_FULL);
    decoded larger = decode(compressed(one_record_list, 1000, 0x40));
    EXPECT_EQ(larger.bz_error, 0);
    EXPECT_EQ(larger.list, one_record_list);
}

TEST(Reply, AnnouncedSizeZero) {
    EXPECT_EQ(decode(compressed(one_record_list, 0, 0x40)).bz_error, BZ_OUTBUFF_FULL);
    decoded empty = decode(compressed({}, 0, 0x40));
    EXPECT_EQ(empty.bz_error, 0);
    EXPECT_EQ(empty.list.size(), 0u);
}

TEST(Reply, DamagedCompressedData) {
    bytes damaged = compressed(one_record_list, 36, 0x40);
    damaged[20] ^= 0x55;
    EXPECT_LT(decode(damaged).bz_error, 0);
    // With room to spare, a stream cut before its end mark is reported as
    // such (with exactly the room needed the library calls it too large).
    bytes cut = compressed(one_record_list, 1000, 0x40);
    cut.resize(cut.size() - 5);
    EXPECT_EQ(decode(cut).bz_error, BZ_UNEXPECTED_EOF);
    bytes no_signature = with_header({0x24, 0, 0, 0, 'X', 'Y', 'Z', '9'}, 0x40);
    EXPECT_EQ(decode(no_signature).bz_error, BZ_DATA_ERROR_MAGIC);
    bytes nothing = with_header({0x24, 0, 0, 0}, 0x40);
    EXPECT_LT(decode(nothing).bz_error, 0);
}

// The list buffer grows with the list, not to the size the reply announces:
// a list of 36 bytes that announces 4 GiB takes kilobytes.
TEST(Reply, ALyingAnnouncementTakesOnlyWhatTheListNeeds) {
    decoded d = decode(compressed(one_record_list, 0xFFFFFFFFu, 0x40));
    EXPECT_EQ(d.list, one_record_list);
    EXPECT_LE(d.capacity, std::size_t{1} << 20);
}

TEST(Reply, ListsBeyondTheLimitAreTooLarge) {
    const std::size_t size = one_record_list.size();
    struct limit_case {
        const char* name;
        bytes payload;
        std::size_t limit;
        bool too_large;
        int bz_error;
    };
    const limit_case cases[] = {
        {"plain at the limit", with_header(one_record_list), size, false, 0},
        {"plain over it", with_header(one_record_list), size - 1, true, 0},
        {"compressed at the limit, announced larger", compressed(one_record_list, 1000, 0x40), size,
         false, 0},
        {"compressed over it, announced larger", compressed(one_record_list, 1000, 0x40), size - 1,
         true, 0},
        {"compressed over it, announced 4 GiB", compressed(one_record_list, 0xFFFFFFFFu, 0x40), 10,
         true, 0},
        // Within the limit the announced size rules, as before.
        {"announced too small", compressed(one_record_list, 35, 0x40), 1000, false,
         BZ_OUTBUFF_FULL},
        {"announced too small, the limit as well", compressed(one_record_list, 35, 0x40), 35, false,
         BZ_OUTBUFF_FULL},
    };
    for (const limit_case& c : cases) {
        decoded d = decode(c.payload, c.limit);
        EXPECT_EQ(d.too_large, c.too_large) << c.name;
        EXPECT_EQ(d.bz_error, c.bz_error) << c.name;
        EXPECT_EQ(d.list.size(), c.too_large || c.bz_error != 0 ? 0 : size) << c.name;
        EXPECT_LE(d.capacity, c.limit + 1) << c.name;
    }
    EXPECT_EQ(list_too_large_text(default_max_list_bytes), "server list larger than 512 MiB");
    EXPECT_EQ(list_too_large_text(1000), "server list larger than 1000 bytes");
}

TEST(Reply, BuildersMatchTheLayout) {
    bytes plain;
    append_plain_reply(plain, one_record_list.data(), one_record_list.size());
    EXPECT_EQ(plain, with_header(one_record_list));
    bytes packed;
    ASSERT_TRUE(
        append_compressed_reply(packed, one_record_list.data(), one_record_list.size(), 36));
    EXPECT_EQ(packed[1], reply_compressed_flag);
    EXPECT_EQ(decode(packed).list, one_record_list);
}

TEST(ServerList, RecordBuilderMatchesTheKnownBytes) {
    server_entry e;
    e.ip = {10, 0, 0, 1};
    e.hostport = 7778;
    e.port = 1234;
    e.gamename = "game1";
    e.numplayers = 3;
    e.maxplayers = 16;
    e.mapname = "map01";
    bytes list;
    append_server_count(list, 1);
    append_server_record(list, e);
    EXPECT_EQ(list, one_record_list);
}

TEST(ServerList, OneByteShortYieldsNothing) {
    bytes list = one_record_list;
    list.pop_back();
    EXPECT_EQ(walk(list).size(), 0u);
}

TEST(ServerList, EveryTruncatedPrefixStopsBeforeTheCutRecord) {
    bytes list = {0x03};
    bytes record(one_record_list.begin() + 1, one_record_list.end());
    for (int i = 0; i < 3; ++i) list.insert(list.end(), record.begin(), record.end());
    for (std::size_t cut = 0; cut <= list.size(); ++cut) {
        bytes prefix(list.begin(), list.begin() + static_cast<long>(cut));
        std::size_t whole = cut == 0 ? 0 : (cut - 1) / record.size();
        EXPECT_EQ(walk(prefix).size(), whole) << cut;
    }
}

TEST(ServerList, CountsThatLie) {
    bytes record(one_record_list.begin() + 1, one_record_list.end());
    auto list_of = [&](bytes count, int records) {
        for (int i = 0; i < records; ++i) count.insert(count.end(), record.begin(), record.end());
        return count;
    };
    EXPECT_EQ(walk(list_of({0x00}, 2)).size(), 0u);
    EXPECT_EQ(walk(list_of({0x01}, 2)).size(), 1u);
    EXPECT_EQ(walk(list_of({0x03}, 2)).size(), 2u);
    EXPECT_EQ(walk(list_of({0xFF, 0x02, 0x01}, 300)).size(), 258u);
    EXPECT_EQ(walk(list_of({0xFE, 0x00, 0x00, 0x00, 0x80}, 2)).size(), 0u);
    EXPECT_EQ(walk(list_of({0xFE, 0xFF, 0xFF, 0xFF, 0x7F}, 2)).size(), 2u);
    EXPECT_EQ(walk(list_of({0xFE, 0x05, 0x00, 0x00, 0x00}, 2)).size(), 2u);
    EXPECT_EQ(walk({0xFF, 0x02}).size(), 0u);
    EXPECT_EQ(walk({0xFE, 0x01, 0x00}).size(), 0u);
    EXPECT_EQ(walk({}).size(), 0u);
}

TEST(ServerList, FieldsThatRunPastTheEnd) {
    bytes first(one_record_list.begin(), one_record_list.end());
    first[0] = 0x02;
    // Second record: its host name claims one byte more than is left.
    bytes second = {0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0x00, 0x05, 'a', 'b', 'c', 'd'};
    bytes list = first;
    list.insert(list.end(), second.begin(), second.end());
    std::vector<server_entry> entries = walk(list);
    ASSERT_EQ(entries.size(), 1u);

    // The numeric block or the two final bytes cut.
    bytes record(one_record_list.begin() + 1, one_record_list.end());
    for (std::size_t keep : {16u, 20u, 33u, 34u}) {
        bytes cut = first;
        cut.insert(cut.end(), record.begin(), record.begin() + static_cast<long>(keep));
        EXPECT_EQ(walk(cut).size(), 1u) << keep;
    }
}

TEST(ServerList, TextsMayHoldAnyByte) {
    server_entry e;
    e.ip = {1, 2, 3, 4};
    std::string host("a\0b\\c\xff", 6);
    e.hostname = host;
    e.gametype = std::string_view("\x1b[1m", 4);
    bytes list;
    append_server_count(list, 1);
    append_server_record(list, e);
    std::vector<server_entry> entries = walk(list);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].hostname, host);
    EXPECT_EQ(entries[0].gametype, "\x1b[1m");
    EXPECT_EQ(entries[0].ip, (ipv4_octets{1, 2, 3, 4}));
    EXPECT_EQ(list[1], 4);  // octets in reverse order on the wire
}

TEST(ServerList, SmallestRecord) {
    bytes list = {0x01};
    list.insert(list.end(), smallest_record_size, 0);
    EXPECT_EQ(walk(list).size(), 1u);
    list.pop_back();
    EXPECT_EQ(walk(list).size(), 0u);
}

}  // namespace
}  // namespace tarnpoll
