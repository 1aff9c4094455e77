// The client against replies that would take all memory, and against bad
// compressed data on both of its decompressors.
//
// tests/data/zeros-*.bz2 are bzip2 -9 streams of 256 MiB, 1 GiB and 4 GiB
// of zero bytes (head -c N /dev/zero | bzip2 -9): a few hundred bytes to
// three kilobytes that unpack to a list whose count is 0. Announced at
// their true size (the largest announcement there is for the 4 GiB one),
// the two larger ones pass the client's limit of 512 MiB.
//
// The client decompresses a stream of several blocks on every processor;
// run on one processor it keeps to the one-thread decompressor. Every case
// of bad data must end the same either way: the same bytes on both streams
// and the same exit status.
#include <bzlib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/reply.h"
#include "protocol/wire.h"
#include "support/child_process.h"
#include "support/documented_texts.h"
#include "support/fake_master.h"
#include "support/run_tarnpoll.h"

namespace tarnpoll::testing {
namespace {

using bytes = std::vector<unsigned char>;

constexpr long mib = 1024;  // in KiB
constexpr long list_limit_kib = 512 * mib;
// What a program may have resident beyond the list it holds: its code, its
// buffers, its threads.
constexpr long allowance_kib = 100 * mib;

// Under AddressSanitizer (the test build) every byte written has an eighth
// of a byte of shadow, and freed memory waits in a quarantine, which these
// runs turn off so that what is measured is what the program holds.
constexpr bool sanitized = TARNPOLL_SANITIZED != 0;
constexpr long sanitizer_kib = sanitized ? list_limit_kib / 8 : 0;

std::vector<std::string> measured_environment() {
    if (!sanitized) return {};
    const char* inherited = std::getenv("ASAN_OPTIONS");
    std::string options = inherited != nullptr ? inherited : "";
    return {"ASAN_OPTIONS=" + options + (options.empty() ? "" : ":") + "quarantine_size_mb=0"};
}

void expect_within_the_limit(long peak_rss_kib) {
    EXPECT_GT(peak_rss_kib, 0);
    EXPECT_LT(peak_rss_kib, list_limit_kib + allowance_kib + sanitizer_kib);
}

std::string documented_too_large() {
    std::string text;
    for (const std::string& line : documented_lines("list_too_large")) text += line + "\n";
    return text;
}

bytes fixture(const std::string& name) {
    std::string content = read_file(std::string(TARNPOLL_SOURCE_DIR) + "/tests/data/" + name);
    return bytes(content.begin(), content.end());
}

// A compressed reply of a bzip2 stream as it is, announcing announced bytes.
bytes reply_of_stream(const bytes& stream, std::uint32_t announced) {
    bytes payload(8, 0);
    payload[1] = reply_compressed_flag;
    append_u32le(payload, announced);
    payload.insert(payload.end(), stream.begin(), stream.end());
    return payload;
}

struct bomb_case {
    const char* file;
    std::uint32_t announced;
    bool too_large;
};

const bomb_case bombs[] = {
    {"zeros-256MiB.bz2", 256u << 20, false},
    {"zeros-1GiB.bz2", 1u << 30, true},
    {"zeros-4GiB.bz2", 0xFFFFFFFFu, true},
};

// The list stops unpacking at the limit: a few kilobytes take at most the
// limit's memory, not the gigabytes they hold or announce.
TEST(ReplyLimits, BombsEndAtTheLimitWithoutTheMemory) {
    const std::string too_large = documented_too_large();
    ASSERT_FALSE(too_large.empty());
    for (const bomb_case& c : bombs) {
        SCOPED_TRACE(c.file);
        fake_master master({plain_step(reply_of_stream(fixture(c.file), c.announced))});
        run_options options;
        options.environment = measured_environment();
        run_result r = run_tarnpoll({"-x", target(master), "-n", "x"}, options);
        ASSERT_FALSE(r.timed_out);
        std::string err = r.err_after_banner();
        if (c.too_large) {
            EXPECT_EQ(r.exit_status, 1);
            ASSERT_GE(err.size(), too_large.size()) << err;
            EXPECT_EQ(err.substr(err.size() - too_large.size()), too_large);
        } else {
            EXPECT_EQ(r.exit_status, 0) << err;
            EXPECT_NE(err.find("\n0 servers found\n"), std::string::npos) << err;
        }
        EXPECT_EQ(r.out, "");
        // Under Wine the memory is Wine's as much as the client's.
        if (!windows_client()) expect_within_the_limit(r.peak_rss_kib);
    }
}

// A reply whose header announces more than a list within the limit can
// need is refused there, before any of it is read; one that announces much
// and sends little costs what it sends, then ends in the read wait.
TEST(ReplyLimits, AnnouncedPayloadsAreNotTakenAtTheirWord) {
    const std::string too_large = documented_too_large();
    ASSERT_FALSE(too_large.empty());
    fake_master master(
        {raw_step({0xCE, 0xCE, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}, false)});
    run_options options;
    options.environment = measured_environment();
    run_result r = run_tarnpoll({"-x", target(master), "-n", "x"}, options);
    ASSERT_FALSE(r.timed_out);
    std::string err = r.err_after_banner();
    EXPECT_EQ(r.exit_status, 1);
    ASSERT_GE(err.size(), too_large.size()) << err;
    EXPECT_EQ(err.substr(err.size() - too_large.size()), too_large);
    if (!windows_client()) {
        EXPECT_LT(r.peak_rss_kib, allowance_kib + sanitizer_kib);
    }
}

// The same through the library, in a program of its own: the C example.
TEST(ReplyLimits, TheLibraryStopsAtTheLimitToo) {
    for (const bomb_case& c : bombs) {
        SCOPED_TRACE(c.file);
        fake_master master({plain_step(reply_of_stream(fixture(c.file), c.announced))});
        run_options options;
        options.environment = measured_environment();
        options.command = {TARNPOLL_LIST_SERVERS_BINARY, target(master), "x"};
        run_result r = run_tarnpoll({}, options);
        ASSERT_FALSE(r.timed_out);
        if (c.too_large) {
            EXPECT_EQ(r.exit_status, 1);
            EXPECT_EQ(r.err, "list_servers: server list larger than 512 MiB\n");
        } else {
            EXPECT_EQ(r.exit_status, 0) << r.err;
            EXPECT_EQ(r.out, "0 servers, complete\n");
        }
        expect_within_the_limit(r.peak_rss_kib);
    }
}

// Servers enough for a list of a few megabytes.
bytes large_list(std::size_t count) {
    std::vector<server_entry> servers;
    servers.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        servers.push_back(
            make_server({10, static_cast<unsigned char>(i >> 16),
                         static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)},
                        static_cast<std::uint16_t>(1000 + i % 5000), 7777, "game",
                        i % 3 == 0 ? "a host of its own" : "x", 0, 16,
                        i % 2 == 0 ? "map01" : "longer map name"));
    return server_list(servers);
}

// Blocks of 100 kB: a list of megabytes is many blocks.
bytes bzip2_level1(const bytes& data) {
    bytes out(data.size() + data.size() / 100 + 601);
    unsigned int size = static_cast<unsigned int>(out.size());
    EXPECT_EQ(
        BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                                 const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                 static_cast<unsigned int>(data.size()), 1, 0, 0),
        BZ_OK);
    out.resize(size);
    return out;
}

struct bad_case {
    const char* name;
    bytes payload;
    int status;
    std::string message;  // the end of standard error
};

std::string bz_message(int code) {
    return "\nError: invalid bz2 compressed data (" + std::to_string(code) + ")\n";
}

std::vector<bad_case> bad_cases() {
    bytes list = large_list(60'000);
    auto size = static_cast<std::uint32_t>(list.size());
    bytes stream = bzip2_level1(list);
    bytes damaged = stream;
    damaged[damaged.size() / 2] ^= 0x08;
    bytes crc_wrong = stream;
    crc_wrong[crc_wrong.size() - 2] ^= 0x01;  // the combined CRC at the end
    bytes two = stream;
    bytes second = bzip2_level1(large_list(10));
    two.insert(two.end(), second.begin(), second.end());
    bytes cut(stream.begin(), stream.end() - 3000);
    return {
        {"whole", reply_of_stream(stream, size), 0, "\n60000 servers found\n\n"},
        {"second stream behind", reply_of_stream(two, size + 1000), 0, "\n60000 servers found\n\n"},
        {"damaged block", reply_of_stream(damaged, size), 1, bz_message(BZ_DATA_ERROR)},
        {"combined CRC wrong", reply_of_stream(crc_wrong, size), 1, bz_message(BZ_DATA_ERROR)},
        {"cut", reply_of_stream(cut, size), 1, bz_message(BZ_UNEXPECTED_EOF)},
        {"announced a byte short", reply_of_stream(stream, size - 1), 1,
         bz_message(BZ_OUTBUFF_FULL)},
        {"announced 0", reply_of_stream(stream, 0), 1, bz_message(BZ_OUTBUFF_FULL)},
        {"no signature", reply_of_stream(bytes{'X', 'Y', 'Z', '9', 1, 2, 3}, size), 1,
         bz_message(BZ_DATA_ERROR_MAGIC)},
    };
}

TEST(ReplyLimits, BadDataEndsAlikeOnEveryProcessorAndOnOne) {
    for (const bad_case& c : bad_cases()) {
        SCOPED_TRACE(c.name);
        fake_master master({plain_step(c.payload), plain_step(c.payload)});
        run_result runs[2];
        for (int one = 0; one < 2; ++one) {
            run_options options;
            options.one_processor = one == 1;
            runs[one] = run_tarnpoll({"-x", target(master), "-n", "x"}, options);
        }
        for (const run_result& r : runs) {
            EXPECT_EQ(r.exit_status, c.status);
            std::string err = r.err_after_banner();
            ASSERT_GE(err.size(), c.message.size()) << err;
            EXPECT_EQ(err.substr(err.size() - c.message.size()), c.message);
        }
        EXPECT_EQ(runs[0].err, runs[1].err);
        EXPECT_TRUE(runs[0].out == runs[1].out) << "standard output differs";
        EXPECT_EQ(runs[0].exit_status, runs[1].exit_status);
    }
}

}  // namespace
}  // namespace tarnpoll::testing
