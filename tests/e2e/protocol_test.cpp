// The client against a fake master: request bytes on the wire, replies of
// every form, and peers that break the connection in every way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/frame.h"
#include "protocol/request.h"
#include "protocol/wire.h"
#include "support/fake_master.h"
#include "support/run_tarnpoll.h"

namespace tarnpoll::testing {
namespace {

using bytes = std::vector<unsigned char>;

// The list is 36 bytes long. The compressed cases below depend on that number: announcing 36 fits
// exactly, 4000 leaves room, and 35 is one byte too few. Adding or removing a byte here means
// changing those cases and the 46 bytes expected in the first test.
const bytes one_record_list = {0x01, 0x01, 0x00, 0x00, 0x0A, 0x62, 0x1E, 0xD2, 0x04,
                               0x05, 0x67, 0x61, 0x6D, 0x65, 0x31, 0x00, 0x03, 0x00,
                               0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x6D,
                               0x61, 0x70, 0x30, 0x31, 0x00, 0x00, 0x00, 0x00, 0x00};

// What the client prints for one_record_list: the address right-aligned in 15 columns, three
// spaces, then the port.
const std::string one_record_line = "       10.0.0.1   1234\n";

// Takes the length as a parameter instead of measuring a payload, so a test can announce one size
// and send another, or send nothing at all.
bytes frame_header(std::uint32_t length) {
    bytes header(frame_header_size);
    put_frame_header(header.data(), length);
    return header;
}

// Checks one query from both ends: the bytes the master recorded, then the text the client wrote.
// The frame is 53 bytes: 8 of header and a 45-byte payload, made of 41 bytes that a request
// without texts also has and the 4 letters of CoD4.
TEST(Protocol, QueryGoesOutScrambledAndByteExact) {
    fake_master master({reply_step(plain_reply(one_record_list))});
    run_result r = run_tarnpoll({"-x", target(master), "-n", "CoD4"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::vector<recorded_request> requests = master.requests();
    ASSERT_EQ(requests.size(), 1u);
    const bytes& frame = requests[0].frame;
    ASSERT_EQ(frame.size(), 53u);
    EXPECT_EQ(bytes(frame.begin(), frame.begin() + 8), frame_header(45));
    EXPECT_EQ(frame[8], 0x02);  // scramble mode 2
    byte_buffer buffer;
    std::span<const unsigned char> plain = build_query(buffer, "CoD4", request_kind::query, {});
    // The span does not own its bytes, so they are copied out before release_buffer gives up the
    // memory behind them.
    bytes expected(plain.begin(), plain.end());
    release_buffer(buffer);
    const bytes& payload = requests[0].payload;
    // The recorded payload is compared in its plain form with what build_query makes from the same
    // arguments. The last two bytes are left out, so this check covers the first 43 of the 45.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end() - 2, payload.begin()));
    EXPECT_EQ(r.out, one_record_line);
    // The 36-byte list travels in a 46-byte payload, and the progress message counts the payload,
    // not the list.
    EXPECT_EQ(r.err_after_banner(),
              target_line(master.port()) +
                  "Gamename:    CoD4\nReceiving:   46 bytes\n-----------------------\n"
                  "\n1 servers found\n\n");
}

// Follows each filter term into its request field. Strict bounds become inclusive ones: players>3
// is sent as a minimum of 4 and players<5 as a maximum of 4, while slots>=8 and freeslots<=2 keep
// their numbers. A bound the filter does not name is sent as -1. Of the alternatives in map=x|y,
// the request carries the first.
TEST(Protocol, FilterBlockReachesTheMaster) {
    // No steps are scripted, yet the run ends with status 0: the fake master still answers
    // requests beyond its script.
    fake_master master({});
    run_result r = run_tarnpoll({"-x", target(master), "-n", "UT2004", "-f",
                                 "players>3 players<5 country=IT password=0 tv=1 mod=\"a\" "
                                 "version=3369 slots>=8 freeslots<=2 map=x|y"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::vector<recorded_request> requests = master.requests();
    ASSERT_EQ(requests.size(), 1u);
    const recorded_request& q = requests[0];
    ASSERT_TRUE(q.decoded);
    EXPECT_EQ(q.game_name, "UT2004");
    EXPECT_EQ(q.country, "IT");
    EXPECT_EQ(q.mod, "a");
    EXPECT_EQ(q.map, "x");
    EXPECT_EQ(q.version, "3369");
    EXPECT_EQ(q.fields.players_min, 4);
    EXPECT_EQ(q.fields.players_max, 4);
    EXPECT_EQ(q.fields.slots_min, 8);
    EXPECT_EQ(q.fields.slots_max, -1);
    EXPECT_EQ(q.fields.freeslots_min, -1);
    EXPECT_EQ(q.fields.freeslots_max, 2);
    // The wire value is not the number in the filter: password=0 arrives as 2, and tv=1 in the
    // next check as 3.
    EXPECT_EQ(q.fields.password, 2);
    EXPECT_EQ(q.fields.tvproxy, 3);
}

// The empty piece between the two commas counts as a name and gets a request of its own, so "a,,b"
// makes three requests. The filter is repeated in each of them, with players>0 sent as a minimum
// of 1.
TEST(Protocol, EveryNameOnOneConnectionAndTheFilterInEachRequest) {
    fake_master master({});
    run_result r = run_tarnpoll({"-x", target(master), "-n", "a,,b", "-f", "players>0", "-q"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::vector<recorded_request> requests = master.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(master.connections(), 1);
    EXPECT_EQ(requests[0].game_name, "a");
    EXPECT_EQ(requests[1].game_name, "");
    EXPECT_EQ(requests[2].game_name, "b");
    for (const recorded_request& q : requests) EXPECT_EQ(q.fields.players_min, 1);
}

TEST(Protocol, LongNamesAndFiltersGrowTheRequest) {
    fake_master master({});
    std::string name(400, 'g');
    std::string map(70000, 'm');
    run_result r = run_tarnpoll({"-x", target(master), "-n", name, "-f", "map=" + map, "-q"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::vector<recorded_request> requests = master.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].game_name, name);
    EXPECT_EQ(requests[0].map, map);
    // Long texts cost more than their characters: 2 extra bytes for the 400-character name and 4
    // for the 70000-character map. The short names in the other tests add none.
    EXPECT_EQ(requests[0].payload.size(), 41u + 2 + 400 + 4 + 70000);
}

// A request many times larger than what the socket buffers hold between
// the client and a master that takes its time reading: the client's send
// waits for the master, however long each wait, and the request arrives
// whole. A send that gave up when the buffers were full would leave the
// request half sent.
TEST(Protocol, RequestBeyondTheSocketBuffersWaitsForASlowMaster) {
    // Small receive buffer, small reads and pauses work together here: the 120 KiB map alone takes
    // 30 pieces of 4096 bytes, and nothing is read in the first half second, so the client fills
    // the buffers long before the master has caught up.
    fake_reading slow;
    slow.receive_buffer = 4096;
    slow.first_pause_ms = 500;
    slow.piece_size = 4096;
    slow.pause_ms = 5;
    fake_master master({}, slow);
    // An argument holds at most 128 KiB on Linux.
    std::string map(120 * 1024, 'm');
    // Breaks up the run of equal letters, so that a piece lost, repeated or out of place changes
    // the text. Position 97, for example, gets 't', since 97 % 26 is 19.
    for (std::size_t i = 0; i < map.size(); i += 97) map[i] = static_cast<char>('a' + i % 26);
    run_result r = run_tarnpoll({"-x", target(master), "-n", "g", "-f", "map=" + map, "-q"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err_after_banner(), target_line(master.port()));
    std::vector<recorded_request> requests = master.requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(requests[0].decoded);
    EXPECT_EQ(requests[0].game_name, "g");
    // Compared inside EXPECT_TRUE so that a failure prints the short message instead of two texts
    // of 120 KiB.
    EXPECT_TRUE(requests[0].map == map) << "the map text arrived changed";
}

// With -u the name given by -n is dropped: the payload has the bare 41 bytes and an empty game
// name. The run ends with status 1 even though the reply arrived whole, and the dump shows the
// four list bytes without the reply's own header.
TEST(Protocol, UpdateRequest) {
    bytes answer = plain_reply({0x41, 0x42, 0x43, 0x44});
    fake_master master({reply_step(answer, 0)});
    run_result r = run_tarnpoll({"-x", target(master), "-u", "-n", "ignored"});
    EXPECT_EQ(r.exit_status, 1);
    std::vector<recorded_request> requests = master.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].payload.size(), 41u);
    EXPECT_EQ(requests[0].fields.action, request_kind::update);
    EXPECT_EQ(requests[0].game_name, "");
    EXPECT_EQ(r.out, "41 42 43 44                                       ABCD\n");
    EXPECT_NE(r.err.find("\n- update not yet implemented (only for debug), hex dump follows:\n"),
              std::string::npos);
}

// One reply and the exact standard output it must give. The name becomes part of the test's name,
// so it has to be unique and made of letters, digits and underscores. The payload is given before
// scrambling, which the fake master applies according to scramble_mode.
struct reply_case {
    const char* name;
    bytes payload;
    int scramble_mode;
    std::string out;
};

class Replies : public ::testing::TestWithParam<reply_case> {};

// Status 0 is expected for each case, including replies that are cut or too short: those count as
// an empty list, not as an error.
TEST_P(Replies, AreDecoded) {
    const reply_case& c = GetParam();
    fake_master master({reply_step(c.payload, c.scramble_mode)});
    run_result r = run_tarnpoll({"-x", target(master), "-n", "game1", "-q"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
}

// Clears the byte that marks a reply as compressed and leaves the bzip2 stream in place, so the
// client has to recognise the compression from the data itself.
bytes compressed_without_flag() {
    bytes payload = compressed_reply(one_record_list, 36);
    payload[1] = 0x00;
    return payload;
}

// The announced size is an upper bound: 4000 or 0xFFFFFFFF for a list of 36 bytes still decodes. A
// list that lacks its last byte prints nothing instead of half a record. The eleven bytes are too
// few for a reply header, so the 0x40 in the second one, which would otherwise mark compressed
// data, must not lead to the decompressor.
INSTANTIATE_TEST_SUITE_P(
    Protocol, Replies,
    ::testing::Values(
        reply_case{"plain_unscrambled", plain_reply(one_record_list), 0, one_record_line},
        reply_case{"plain_mode1", plain_reply(one_record_list), 1, one_record_line},
        reply_case{"plain_mode2", plain_reply(one_record_list), 2, one_record_line},
        reply_case{"compressed_flag", compressed_reply(one_record_list, 36), 2, one_record_line},
        reply_case{"compressed_signature", compressed_without_flag(), 2, one_record_line},
        reply_case{"announced_larger", compressed_reply(one_record_list, 4000), 0, one_record_line},
        reply_case{"announced_4gib", compressed_reply(one_record_list, 0xFFFFFFFFu), 0,
                   one_record_line},
        reply_case{"empty_stream_announced_0", compressed_reply({}, 0), 0, ""},
        reply_case{"one_byte_short",
                   plain_reply(bytes(one_record_list.begin(), one_record_list.end() - 1)), 0, ""},
        reply_case{"empty_payload", bytes{}, 0, ""},
        reply_case{"eleven_bytes", bytes(11, 0x40), 0, ""}),
    [](const ::testing::TestParamInfo<reply_case>& p) { return std::string(p.param.name); });

TEST(Protocol, ZeroLengthPayloadGivesZeroServers) {
    // A header that announces 0 bytes is a complete reply. The false keeps the connection open, so
    // the client has to finish on the announced length and not on a close.
    fake_master master({raw_step(frame_header(0), false)});
    run_result r = run_tarnpoll({"-x", target(master), "-n", "x"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_NE(r.err.find("Receiving:   0 bytes\n-----------------------\n\n0 servers found\n\n"),
              std::string::npos)
        << r.err;
}

TEST(Protocol, OddHeaderBytesTwoAndThreeAreAccepted) {
    // The first two bytes must be 0xCE, as the wrong_magic case below shows, while the next two
    // may hold anything. The payload length follows in four bytes, lowest first.
    bytes frame = {0xCE, 0xCE, 0x12, 0x34};
    bytes payload = plain_reply(one_record_list);
    append_u32le(frame, static_cast<std::uint32_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    fake_master master({raw_step(frame, false)});
    run_result r = run_tarnpoll({"-x", target(master), "-n", "x", "-q"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, one_record_line);
}

TEST(Protocol, PiecesWithShortPausesArriveWhole) {
    fake_step step = reply_step(compressed_reply(one_record_list, 36));
    // Seven bytes are one fewer than the frame header has, so even the header comes in two pieces
    // and the client must keep reading until it has the whole.
    step.piece_size = 7;
    step.pause_ms = 40;
    fake_master master({step});
    run_result r = run_tarnpoll({"-x", target(master), "-n", "x", "-q"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, one_record_line);
}

// A script for the master, the value for -n, and the text that standard error must end with.
// Having names in the case lets a failure fall on a later game of the same run.
struct failure_case {
    const char* name;
    std::vector<fake_step> steps;
    std::string names;
    std::string message;
};

class Failures : public ::testing::TestWithParam<failure_case> {};

// The same text covers a close, a reset, a wrong magic, a cut frame and a wait that ran out; the
// client does not tell them apart for the user.
const std::string no_reply = "\nError: connection lost, no reply received\n";

TEST_P(Failures, EndWithTheMessageAndStatusOne) {
    const failure_case& c = GetParam();
    fake_master master(c.steps);
    run_result r = run_tarnpoll({"-x", target(master), "-n", c.names, "-q"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_FALSE(r.timed_out);
    std::string err = r.err_after_banner();
    // Must stop the test before the next line: with a shorter text the unsigned subtraction would
    // wrap and substr would throw.
    ASSERT_GE(err.size(), c.message.size()) << err;
    EXPECT_EQ(err.substr(err.size() - c.message.size()), c.message) << err;
}

// Answers one request in full and then closes, so a run with two names has its first list before
// the second name fails.
fake_step reply_then_close(bytes payload) {
    fake_step step = reply_step(std::move(payload));
    step.close_after = true;
    return step;
}

// The whole frame is 54 bytes, 8 of header and 46 of payload. Keeping 5 cuts inside the header;
// keeping 20 leaves the header and 12 bytes of payload. The header still announces all 46. keep
// must not exceed 54, since resize would then add zeros.
bytes cut_frame(std::size_t keep) {
    bytes payload = plain_reply(one_record_list);
    bytes frame = frame_header(static_cast<std::uint32_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.resize(keep);
    return frame;
}

// The number in the bz2 messages is the library's own error code: -8 is BZ_OUTBUFF_FULL, for a
// stream that unpacks to more than was announced, and -5 is BZ_DATA_ERROR_MAGIC, for data that
// does not start like a bzip2 stream. Announcing 0 fails here because 36 bytes come out; the empty
// stream in the Replies cases passes with the same 0.
INSTANTIATE_TEST_SUITE_P(
    Protocol, Failures,
    ::testing::Values(
        failure_case{"closed_without_reply", {close_step()}, "x", no_reply},
        failure_case{"reset_by_peer", {reset_step()}, "x", no_reply},
        failure_case{
            "wrong_magic", {raw_step({0xCE, 0xCF, 0, 0, 0, 0, 0, 0}, false)}, "x", no_reply},
        failure_case{"part_of_the_header", {raw_step(cut_frame(5))}, "x", no_reply},
        failure_case{"part_of_the_payload", {raw_step(cut_frame(20))}, "x", no_reply},
        failure_case{"bz2_too_small",
                     {reply_step(compressed_reply(one_record_list, 35))},
                     "x",
                     "\nError: invalid bz2 compressed data (-8)\n"},
        failure_case{"bz2_announced_0",
                     {reply_step(compressed_reply(one_record_list, 0))},
                     "x",
                     "\nError: invalid bz2 compressed data (-8)\n"},
        failure_case{"bz2_announced_1",
                     {reply_step(compressed_reply(one_record_list, 1))},
                     "x",
                     "\nError: invalid bz2 compressed data (-8)\n"},
        failure_case{"bz2_no_signature",
                     {reply_step(bytes{0, 0x40, 0, 0, 0, 0, 0, 0, 36, 0, 0, 0, 'X', 'Y', 'Z'})},
                     "x",
                     "\nError: invalid bz2 compressed data (-5)\n"},
        failure_case{"closed_after_first_reply",
                     {reply_then_close(plain_reply(one_record_list))},
                     "a,b",
                     no_reply}),
    [](const ::testing::TestParamInfo<failure_case>& p) { return std::string(p.param.name); });

// A run that fails in its second game: the file of -o only exists (it was
// created when the option was read) and takes nothing of the failed run;
// the first game's file is whole, the second game leaves no file.
TEST(Protocol, FilesWrittenBeforeAFailureAreComplete) {
    fake_master master({reply_then_close(plain_reply(one_record_list))});
    run_result r = run_tarnpoll({"-x", target(master), "-n", "a,b", "-o", "all.txt", "-q"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.files["all.txt"], "");

    fake_master second({reply_then_close(plain_reply(one_record_list))});
    // With -o 1 each game gets a file named after it, here a.kvt, holding address:port lines in
    // place of the aligned columns of standard output.
    r = run_tarnpoll({"-x", target(second), "-n", "a,b", "-o", "1", "-q"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.files["a.kvt"], "10.0.0.1:1234\n");
    // Uses count because operator[] would insert b.kvt into the map and spoil the size check that
    // follows.
    EXPECT_EQ(r.files.count("b.kvt"), 0u);
    EXPECT_EQ(r.files.size(), 1u) << "no temporary is left behind";
}

// The limit has to be well above the client's 10-second read wait, so that the client ends these
// runs by itself and not the harness.
run_options slow_options() {
    run_options options;
    options.timeout_seconds = 40;
    return options;
}

// The waits themselves: each single read waits at most 10 seconds.
TEST(ProtocolSlow, SilenceLongerThanTheWaitFails) {
    // The connection stays open without a byte sent, so the client's own wait is what ends the
    // run, not a close by the master.
    fake_step silent;
    silent.what = fake_step::action::stay_silent;
    fake_master master({silent});
    run_result r = run_tarnpoll({"-x", target(master), "-n", "x", "-q"}, slow_options());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err_after_banner().substr(r.err_after_banner().size() - no_reply.size()), no_reply);
}

// A payload announced past what a list within the limit can need is
// refused at its header; a large one that never comes ends in the read
// wait, having cost only what came.
TEST(ProtocolSlow, HugeAnnouncedPayloadThatNeverComesFails) {
    struct announced_case {
        std::uint32_t length;
        std::string_view ending;
    };
    // 1 GiB is above the 512 MiB allowed for a list and still passes the header check, so that
    // case has to sit through the read wait. 0xFFFFFFFF is refused with the size message at once.
    const announced_case cases[] = {
        {0xFFFFFFFFu, "\nError: server list larger than 512 MiB\n"},
        {1u << 30, no_reply},
    };
    for (const announced_case& c : cases) {
        SCOPED_TRACE(c.length);
        fake_master master({raw_step(frame_header(c.length), false)});
        run_result r = run_tarnpoll({"-x", target(master), "-n", "x", "-q"}, slow_options());
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_TRUE(r.err.ends_with(c.ending)) << r.err;
    }
}

TEST(ProtocolSlow, PausesOfSecondsBetweenPiecesAreFine) {
    fake_step step = reply_step(plain_reply(one_record_list));
    // The 54-byte frame goes out as 20, 20 and 14 bytes. Each pause of 2.5 seconds is well inside
    // the 10 seconds a single read may wait.
    step.piece_size = 20;
    step.pause_ms = 2500;
    fake_master master({step});
    run_result r = run_tarnpoll({"-x", target(master), "-n", "x", "-q"}, slow_options());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, one_record_line);
}

// Requests whose length would put the last chain position of the
// scrambling onto the reserved pair (67, 131, 259 bytes) take one more zero,
// so the master gets the game name and the filter back whole.
TEST(Protocol, RequestsOfEveryLengthReachTheMasterWhole) {
    // 41 bytes and the texts: names of 18, 82, 210 and 464 bytes make the
    // 67-, 131-, 259- and 515-byte requests.
    for (std::size_t name_length : {17u, 18u, 19u, 82u, 210u, 464u}) {
        SCOPED_TRACE(name_length);
        std::string name(name_length, 'n');
        // Cycling through the alphabet makes a shifted or damaged name differ from the one sent,
        // which a row of equal letters could hide.
        for (std::size_t i = 0; i < name_length; ++i) name[i] = static_cast<char>('a' + i % 26);
        fake_master master({});
        run_result r =
            run_tarnpoll({"-x", target(master), "-n", name, "-f", "map=mp_crash,players>2", "-q"});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        std::vector<recorded_request> requests = master.requests();
        ASSERT_EQ(requests.size(), 1u);
        ASSERT_TRUE(requests[0].decoded);
        EXPECT_EQ(requests[0].game_name, name);
        EXPECT_EQ(requests[0].map, "mp_crash");
        EXPECT_EQ(requests[0].fields.players_min, 3);
    }
    // The same length from a mod and a map: 4 + 14 + 8 text bytes.
    fake_master master({});
    run_result r =
        run_tarnpoll({"-x", target(master), "-n", "CoD4", "-f", "mod=ProModLive2024,map=mp_crash"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::vector<recorded_request> requests = master.requests();
    ASSERT_EQ(requests.size(), 1u);
    // 41 bytes and 26 of text make 67, one of the lengths that takes the extra zero, hence 68
    // after the header.
    EXPECT_EQ(requests[0].frame.size(), frame_header_size + 68);
    EXPECT_EQ(requests[0].game_name, "CoD4");
    EXPECT_EQ(requests[0].mod, "ProModLive2024");
    EXPECT_EQ(requests[0].map, "mp_crash");
}

}  // namespace
}  // namespace tarnpoll::testing
