// The C interface against the tests' fake master: every code a query can
// end with and its message, the list's fields, end reasons and forms, the
// non-blocking form, the I/O-free calls, the catalogues and the filter
// check, and null or wrong arguments.
#include "tarnpoll/tarnpoll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "protocol/frame.h"
#include "protocol/record.h"
#include "protocol/request.h"
#include "protocol/transport.h"
#include "support/fake_master.h"
#include "support/test_platform.h"
#include "tarnpoll/tarnpoll.hpp"

namespace tarnpoll {
namespace {

using testing::fake_master;
using testing::fake_step;
using testing::target;
using bytes = std::vector<unsigned char>;

// Built from the pointer and the size together, so a text that holds a zero byte comes over whole;
// the test of zero bytes below needs that.
std::string text(tarnpoll_text t) { return std::string(t.data, t.size); }

// Waits as a session of the non-blocking form asks: for its socket and
// events, at most its time-out.
void wait_as_asked(const tarnpoll_session* s) {
    // The result of the wait is not looked at: ready or timed out, the caller steps the session
    // again and the step decides what happened. Whatever tarnpoll_events gives other than
    // TARNPOLL_WAIT_READ is waited for as writing, so call this only while a query is in progress;
    // outside one the events are 0.
    wait_socket(static_cast<socket_handle>(tarnpoll_socket(s)),
                tarnpoll_events(s) == TARNPOLL_WAIT_READ ? wait_read : wait_write,
                tarnpoll_timeout_ms(s));
}

// Steps a query begun with tarnpoll_query_start until a step gives more
// than TARNPOLL_AGAIN, and returns that.
int step_to_the_end(tarnpoll_session* s, tarnpoll_list** list) {
    // The code that ends the loop may be a failure or TARNPOLL_DECODE as well as TARNPOLL_OK, so
    // callers compare it before they touch the list.
    int code;
    while ((code = tarnpoll_step(s, list)) == TARNPOLL_AGAIN) wait_as_asked(s);
    return code;
}

// One open session, closed at the end of the test.
struct session_handle {
    // Not null even for an address the library refuses; the session then carries the error, as the
    // port tests check.
    tarnpoll_session* s;
    // Tests pass temporary strings here that are gone once the constructor returns, while later
    // queries still use the address.
    explicit session_handle(const std::string& master) : s(tarnpoll_open(master.c_str())) {}
    // Tests declare the handle after the fake master, so it is destroyed first and the session
    // closes while its master still exists. A null session would do no harm here, since
    // tarnpoll_close accepts it.
    ~session_handle() { tarnpoll_close(s); }
};

std::vector<server_entry> three_servers() {
    using testing::make_server;
    return {make_server({10, 0, 0, 1}, 7777, 7778, "ut2004", "first", 3, 16, "DM-Deck17"),
            make_server({192, 0, 2, 7}, 28960, 0, "cod4", "second", 0, 24, "mp_crash"),
            make_server({255, 255, 255, 255}, 65535, 1, "q3", "third", 1, 2, "q3dm17")};
}

TEST(LibraryQuery, ServersWithEveryFieldAndTheRequestAsTheProgramSendsIt) {
    std::vector<server_entry> servers = three_servers();
    // The fields that make_server does not take are set on the middle record, the one that is read
    // back below, so each has a value that a default could not supply.
    servers[1].spectators = 5;
    servers[1].password = 1;
    servers[1].gamemode = "tdm";
    servers[1].gamemod = "promod";
    servers[1].gametype = "war";
    fake_master master({testing::reply_step(testing::plain_reply(testing::server_list(servers)))});
    session_handle h(target(master));
    tarnpoll_list* list = nullptr;
    // An ASSERT, not an EXPECT: without a list the checks below would read through a null record.
    ASSERT_EQ(tarnpoll_query(h.s, "CoD4", "players>0 country=IT", &list), TARNPOLL_OK)
        << tarnpoll_errmsg(h.s);
    EXPECT_EQ(tarnpoll_errcode(h.s), TARNPOLL_OK);
    EXPECT_STREQ(tarnpoll_errmsg(h.s), "");
    ASSERT_EQ(tarnpoll_list_count(list), 3u);
    EXPECT_EQ(tarnpoll_list_end(list), TARNPOLL_END_COMPLETE);
    EXPECT_EQ(tarnpoll_list_announced(list), 3);
    EXPECT_EQ(tarnpoll_list_compressed(list), 0);

    const tarnpoll_server* s = tarnpoll_list_at(list, 1);
    ASSERT_NE(s, nullptr);
    // Widened to int, so that a mismatch prints the address as numbers.
    EXPECT_EQ(std::vector<int>(s->ip, s->ip + 4), (std::vector<int>{192, 0, 2, 7}));
    EXPECT_EQ(s->port, 28960);
    EXPECT_EQ(s->maxplayers, 24);
    EXPECT_EQ(s->spectators, 5);
    EXPECT_EQ(s->password, 1);
    EXPECT_EQ(text(s->gamename), "cod4");
    EXPECT_EQ(text(s->hostname), "second");
    EXPECT_EQ(text(s->mapname), "mp_crash");
    EXPECT_EQ(text(s->gamemode), "tdm");
    EXPECT_EQ(text(s->gamemod), "promod");
    EXPECT_EQ(text(s->gametype), "war");
    // Three records have the indexes 0 to 2; the first index past them gives null instead of a
    // record.
    EXPECT_EQ(tarnpoll_list_at(list, 3), nullptr);

    // The cursor walks the same records and starts again after rewind.
    int walked = 0;
    // Pointers are compared, not contents: the cursor must hand out the very records that
    // tarnpoll_list_at gives. Null ends the walk, and the count afterwards catches one that
    // stopped early.
    while (const tarnpoll_server* next = tarnpoll_list_next(list)) {
        EXPECT_EQ(next, tarnpoll_list_at(list, static_cast<size_t>(walked)));
        ++walked;
    }
    EXPECT_EQ(walked, 3);
    tarnpoll_list_rewind(list);
    EXPECT_EQ(tarnpoll_list_next(list), tarnpoll_list_at(list, 0));

    std::vector<testing::recorded_request> requests = master.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The name travels in the caller's spelling, although the records that came back say "cod4".
    EXPECT_EQ(requests[0].game_name, "CoD4");
    EXPECT_EQ(requests[0].country, "IT");
    // The filter said players>0; for whole numbers that is a minimum of 1, and the request carries
    // the minimum.
    EXPECT_EQ(requests[0].fields.players_min, 1);
    // The frame header takes 8 bytes, so index 8 is the first byte of the payload, where the
    // scrambling mode stands.
    EXPECT_EQ(requests[0].frame[8], 2) << "scrambled in mode 2 by default";
    // Freed last, because the record pointers and the texts read above lie in the list.
    tarnpoll_list_free(list);
}

TEST(LibraryQuery, TextsWithZeroBytesAndTheOtherFormsOfTheList) {
    std::vector<server_entry> servers = three_servers();
    static const char with_zero[] = {'a', '\0', 'b'};
    // The length is given explicitly; taken as a C string the name would end at its zero byte and
    // be "a".
    servers[0].hostname = std::string_view(with_zero, 3);
    bytes list_bytes = testing::server_list(servers);
    fake_master master({testing::reply_step(testing::compressed_reply(list_bytes))});
    session_handle h(target(master));
    tarnpoll_list* list = nullptr;
    // A null filter is accepted and means a query without one.
    ASSERT_EQ(tarnpoll_query(h.s, "UT2004", nullptr, &list), TARNPOLL_OK) << tarnpoll_errmsg(h.s);
    EXPECT_EQ(tarnpoll_list_compressed(list), 1);
    EXPECT_EQ(text(tarnpoll_list_at(list, 0)->hostname), std::string(with_zero, 3));

    size_t n = 0;
    // For a compressed reply this form is the list after decompression, so it equals the bytes
    // from before testing::compressed_reply packed them. The pointers from tarnpoll_list_bytes are
    // not freed by the caller; they are used before tarnpoll_list_free.
    const unsigned char* raw = tarnpoll_list_bytes(list, TARNPOLL_FORMAT_LIST, &n);
    EXPECT_EQ(bytes(raw, raw + n), list_bytes);
    const unsigned char* lines = tarnpoll_list_bytes(list, TARNPOLL_FORMAT_LINES, &n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lines), n),
              "10.0.0.1:7777\n192.0.2.7:28960\n255.255.255.255:65535\n");
    // Six bytes a server: four of address, then the port with its high byte first. Port 7777 is
    // 0x1E61 and gives 1E 61; 28960 is 0x7120 and gives 71 20; three servers make 18 bytes.
    const unsigned char* records = tarnpoll_list_bytes(list, TARNPOLL_FORMAT_RECORDS, &n);
    EXPECT_EQ(bytes(records, records + n), (bytes{10, 0, 0, 1, 0x1E, 0x61, 192, 0, 2, 7, 0x71, 0x20,
                                                  255, 255, 255, 255, 0xFF, 0xFF}));
    // The payload as it came: the reply and the two bytes the scrambling used.
    const unsigned char* payload = tarnpoll_list_bytes(list, TARNPOLL_FORMAT_PAYLOAD, &n);
    bytes sent = testing::compressed_reply(list_bytes);
    ASSERT_EQ(n, sent.size() + 2);
    // Just the part before the two added bytes is compared, since their values are not known to
    // the test; the size check above accounts for them.
    EXPECT_EQ(bytes(payload, payload + sent.size()), sent);
    // A format number that the library does not know gives null, not some default form.
    EXPECT_EQ(tarnpoll_list_bytes(list, 9, &n), nullptr);
    tarnpoll_list_free(list);
}

// The end reasons that the record walk tells apart. A list without even
// its count is malformed, also when the reply is too short to hold one;
// short replies hold no records (the client lists none) but end as the
// bytes after their header say.
TEST(LibraryQuery, ListsSayWhyTheyEnded) {
    std::vector<server_entry> servers = three_servers();
    // The second argument overrides the announced count: the list says five servers and holds
    // three whole records.
    bytes announced_five = testing::server_list(servers, 5);
    bytes cut_record = testing::server_list(servers);
    // Four bytes fewer leave the third record incomplete. The count at the front still says 3, so
    // two records are listed, three are announced and the end is malformed, not truncated.
    cut_record.resize(cut_record.size() - 4);
    // No count can be read from these four bytes, so the announced number stays 0. In contrast the
    // single bytes 00 and 02 in the cases below are read as the counts 0 and 2.
    bytes bad_count = {0xFE, 0x01, 0x02, 0x03};
    auto plain = [](const bytes& list) { return testing::plain_reply(list); };
    struct end_case {
        const char* name;
        bytes payload;
        tarnpoll_end end;
        size_t count;
        int64_t announced;
    };
    // Truncated means that the data stopped between records before the announced number was
    // reached; malformed means that it stopped inside a record or that no count could be read.
    // Both keep the records read before that point, which is why the count and the announced
    // number are checked separately.
    const end_case cases[] = {
        {"complete", plain(testing::server_list(servers)), TARNPOLL_END_COMPLETE, 3, 3},
        {"truncated", plain(announced_five), TARNPOLL_END_TRUNCATED, 3, 5},
        {"malformed record", plain(cut_record), TARNPOLL_END_MALFORMED, 2, 3},
        {"malformed count", plain(bad_count), TARNPOLL_END_MALFORMED, 0, 0},
        {"count 0", plain({0x00}), TARNPOLL_END_COMPLETE, 0, 0},
        {"count 2 and no record", plain({0x02}), TARNPOLL_END_TRUNCATED, 0, 2},
        {"no count after the header", plain({}), TARNPOLL_END_MALFORMED, 0, 0},
        {"no reply at all", {}, TARNPOLL_END_MALFORMED, 0, 0},
        {"three bytes", {0x00, 0x00, 0x00}, TARNPOLL_END_MALFORMED, 0, 0},
        {"no count after decompressing", testing::compressed_reply({}), TARNPOLL_END_MALFORMED, 0,
         0},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.name);
        tarnpoll_list* list = nullptr;
        // The call succeeds for each case, even for a payload of no bytes: a damaged list is not
        // an error code but an end reason on a list the caller still has to free.
        ASSERT_EQ(tarnpoll_decode_reply(c.payload.data(), c.payload.size(), &list, nullptr),
                  TARNPOLL_OK);
        EXPECT_EQ(tarnpoll_list_end(list), c.end);
        EXPECT_EQ(tarnpoll_list_count(list), c.count);
        EXPECT_EQ(tarnpoll_list_announced(list), c.announced);
        tarnpoll_list_free(list);
    }
}

// A scrambled reply ends in the two bytes the scrambling used, which are no
// part of the list: a list cut after a whole record ends truncated whatever
// the mode, and its bytes are the list alone; the payload form keeps them.
TEST(LibraryQuery, ScrambledListsEndWhereTheirDataEnds) {
    // Five announced and three held, with the data ending exactly after a whole record. Were the
    // two scrambling bytes taken for list data, they would look like the start of a fourth record
    // and the end would be malformed.
    bytes short_list = testing::server_list(three_servers(), 5);
    bytes reply = testing::plain_reply(short_list);
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        // A payload as it comes off the wire, for the call without I/O.
        bytes frame;
        // encode_frame writes into a buffer that already has its final size, header and reply;
        // append_padded_frame grows an empty one and adds the two scrambling bytes. The plain mode
        // has no such bytes, so its payload is exactly as long as the reply.
        if (mode == 0) {
            frame.resize(frame_header_size + reply.size());
            encode_frame(frame, reply, scramble_mode::plain, 0);
        } else {
            append_padded_frame(frame, reply, static_cast<scramble_mode>(mode), 0x5A);
        }
        // tarnpoll_decode_reply takes the payload alone, so the frame header is cut off first.
        bytes wire(frame.begin() + frame_header_size, frame.end());
        tarnpoll_list* decoded = nullptr;
        ASSERT_EQ(tarnpoll_decode_reply(wire.data(), wire.size(), &decoded, nullptr), TARNPOLL_OK);

        // The same reply in the same mode, this time over a connection, so that the path with I/O
        // and the one without are held to the same results.
        fake_master master({testing::reply_step(reply, mode)});
        session_handle h(target(master));
        tarnpoll_list* queried = nullptr;
        ASSERT_EQ(tarnpoll_query(h.s, "Q3", nullptr, &queried), TARNPOLL_OK)
            << tarnpoll_errmsg(h.s);
        for (tarnpoll_list* list : {decoded, queried}) {
            EXPECT_EQ(tarnpoll_list_count(list), 3u);
            EXPECT_EQ(tarnpoll_list_announced(list), 5);
            EXPECT_EQ(tarnpoll_list_end(list), TARNPOLL_END_TRUNCATED);
            size_t n = 0;
            const unsigned char* raw = tarnpoll_list_bytes(list, TARNPOLL_FORMAT_LIST, &n);
            EXPECT_EQ(bytes(raw, raw + n), short_list);
            // Called for the size alone: the reply's own size in mode 0 and two bytes more in
            // modes 1 and 2.
            tarnpoll_list_bytes(list, TARNPOLL_FORMAT_PAYLOAD, &n);
            EXPECT_EQ(n, wire.size());
            tarnpoll_list_free(list);
        }
    }
}

// Every failure of a query: its code, the message in the program's own
// words, the system's code where there is one, and the detail that tells
// apart the failures that share a message, with the master's address and
// port.
TEST(LibraryQuery, EveryFailureHasItsCodeMessageAndDetail) {
    // The detail is a part that must occur in the session's text, not the whole of it, because the
    // full text also names a port that differs from run to run.
    struct failure_case {
        const char* name;
        fake_step step;
        int code;
        const char* message;
        const char* detail;
        int syserr;
    };
    fake_step closed;
    closed.what = fake_step::action::close;
    fake_step reset;
    reset.what = fake_step::action::reset;
    fake_step silent;
    silent.what = fake_step::action::stay_silent;
    fake_step bad_magic;
    bad_magic.what = fake_step::action::raw;
    // A whole header of 8 bytes, so the failure comes from its first two bytes and not from a
    // header that is too short.
    bad_magic.bytes = {0xCE, 0xCF, 0, 0, 0, 0, 0, 0};
    // A reply header marked as compressed, four bytes for the announced size, here 10, and then a
    // bzip2 stream. The stream begins with the correct signature "BZh9" and goes on with bytes
    // that start no block; bzip2 reports that as -4, while a wrong signature would give a
    // different code.
    bytes bad_bzip2 = testing::plain_reply({});
    bad_bzip2.resize(12);
    bad_bzip2[1] = 0x40;
    bad_bzip2[8] = 10;
    bad_bzip2.insert(bad_bzip2.end(), {'B', 'Z', 'h', '9', 1, 2, 3});
    // The header announces a payload of 100 bytes, with the length at offset 4 and its low byte
    // first, and 10 bytes follow before the connection ends. The expected detail names both
    // numbers.
    bytes cut = {0xCE, 0xCE, 0, 0, 100, 0, 0, 0};
    cut.resize(cut.size() + 10, 0);
    // Five of the six failures share this message, so a caller can tell them apart by the code and
    // the detail alone.
    const char* no_reply = "connection lost, no reply received";
    // The system codes are Winsock's numbers, 10054 for a reset connection, and the test expects
    // them whatever platform it runs on. A failure that no system call reported, such as a
    // time-out or a bad header, has 0.
    const failure_case cases[] = {
        {"closed", closed, TARNPOLL_ERR_CLOSED, no_reply, "closed the connection without a reply",
         0},
        {"closed in the payload", testing::raw_step(cut), TARNPOLL_ERR_CLOSED, no_reply,
         "closed the connection in the middle of its reply; the header and 10 of the reply's 100 "
         "bytes received",
         0},
        {"reset", reset, TARNPOLL_ERR_RECEIVE, no_reply, ": Connection reset by peer (10054)",
         10054},
        {"silent", silent, TARNPOLL_ERR_TIMEOUT, no_reply,
         ": nothing came for the read wait of 200 ms; 0 of the reply's 8 header bytes received", 0},
        {"bad magic", bad_magic, TARNPOLL_ERR_PROTOCOL, no_reply,
         " is not a frame of the master-server protocol: it begins with CE CF, not CE CE", 0},
        {"bad bzip2", testing::reply_step(bad_bzip2), TARNPOLL_ERR_BZIP2,
         "invalid bz2 compressed data (-4)", " did not decompress: bzip2's code -4", 0},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_master master({c.step});
        session_handle h(target(master));
        // The silent case waits this long, and its expected detail quotes the 200 ms; change both
        // together.
        ASSERT_EQ(tarnpoll_setopt(h.s, TARNPOLL_OPT_READ_TIMEOUT_MS, 200), TARNPOLL_OK);
        // A pointer that is neither null nor usable: the null check after the query then shows
        // that a failure overwrites the caller's pointer. It must not be dereferenced or freed.
        tarnpoll_list* list = reinterpret_cast<tarnpoll_list*>(1);
        EXPECT_EQ(tarnpoll_query(h.s, "Q3", "", &list), c.code);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(tarnpoll_errcode(h.s), c.code);
        EXPECT_STREQ(tarnpoll_errmsg(h.s), c.message);
        std::string detail = tarnpoll_errdetail(h.s);
        EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
        // The port is known once the master listens, so this part of the detail is put together
        // here and not in the table.
        EXPECT_NE(detail.find("127.0.0.1 port " + std::to_string(master.port())), std::string::npos)
            << detail;
        EXPECT_EQ(tarnpoll_syserr(h.s), c.syserr);
    }
}

// A master that takes none of the request: the request was not sent whole,
// which the program's sending message says, and no reply is missing yet.
TEST(LibraryQuery, StalledSendIsASendFailureNotAMissingReply) {
    // The master leaves the connection unread for 1000 ms, five times the send wait of 200 ms, and
    // its receive buffer is small. With a pause shorter than the send wait it would start to read
    // in time and the send would move on.
    testing::fake_reading slow;
    slow.receive_buffer = 4096;
    slow.first_pause_ms = 1000;
    fake_master master({}, slow);
    session_handle h(target(master));
    ASSERT_EQ(tarnpoll_setopt(h.s, TARNPOLL_OPT_SEND_TIMEOUT_MS, 200), TARNPOLL_OK);
    // The game name makes a request far larger than what the connection
    // holds.
    std::string game(8 << 20, 'g');
    tarnpoll_list* list = nullptr;
    EXPECT_EQ(tarnpoll_query(h.s, game.c_str(), nullptr, &list), TARNPOLL_ERR_SEND);
    EXPECT_STREQ(tarnpoll_errmsg(h.s), "connection closed during the sending of the data");
    std::string detail = tarnpoll_errdetail(h.s);
    EXPECT_NE(detail.find("the master took none of it for the send wait of 200 ms"),
              std::string::npos)
        << detail;
    // Part of the request did leave, into the buffers, and the detail says how much.
    EXPECT_NE(detail.find("bytes sent"), std::string::npos) << detail;
}

// The deadline of a whole query ends a reply that trickles in far inside
// every read wait, blocking and step by step, and the step-by-step form is
// never told to wait past it.
TEST(LibraryQuery, DeadlineEndsAQueryWhoseReplyTrickles) {
    bytes reply = testing::plain_reply(testing::server_list(three_servers()));
    for (bool stepped : {false, true}) {
        SCOPED_TRACE(stepped ? "step by step" : "blocking");
        fake_step trickle = testing::reply_step(reply);
        // One byte every 20 ms keeps each read wait short, while the reply as a whole is too slow:
        // the 8 bytes of the frame header and the 8 of the reply header alone take about 320 ms,
        // past the deadline of 300 ms before any record arrives.
        trickle.piece_size = 1;
        trickle.pause_ms = 20;
        fake_master master({trickle});
        session_handle h(target(master));
        ASSERT_EQ(tarnpoll_setopt(h.s, TARNPOLL_OPT_DEADLINE_MS, 300), TARNPOLL_OK);
        tarnpoll_list* list = nullptr;
        int code = TARNPOLL_OK;
        if (!stepped) {
            code = tarnpoll_query(h.s, "Q3", nullptr, &list);
        } else {
            ASSERT_EQ(tarnpoll_query_start(h.s, "Q3", nullptr), TARNPOLL_OK);
            while ((code = tarnpoll_step(h.s, &list)) == TARNPOLL_AGAIN) {
                // Checked before each wait. During a query the time-out is not negative, and as
                // the deadline is the nearest limit here it cannot exceed 300.
                int wait = tarnpoll_timeout_ms(h.s);
                EXPECT_GE(wait, 0);
                EXPECT_LE(wait, 300);
                wait_as_asked(h.s);
            }
        }
        EXPECT_EQ(code, TARNPOLL_ERR_DEADLINE);
        EXPECT_EQ(list, nullptr);
        EXPECT_STREQ(tarnpoll_errmsg(h.s), "the query's deadline passed");
        std::string detail = tarnpoll_errdetail(h.s);
        // The detail also says what the query was doing when the time ran out, which the fixed
        // message does not.
        EXPECT_NE(detail.find("the query's deadline of 300 ms passed while receiving the reply "
                              "from 127.0.0.1 port "),
                  std::string::npos)
            << detail;
    }
}

// A success leaves nothing of an earlier failure: code, message, detail and
// the system's code.
TEST(LibraryQuery, ASuccessClearsTheLastFailure) {
    bytes reply = testing::plain_reply(testing::server_list(three_servers()));
    // The reset ends the first connection, so the second query has to open another one by itself;
    // the second step answers there.
    fake_master master({testing::reset_step(), testing::reply_step(reply)});
    session_handle h(target(master));
    tarnpoll_list* list = nullptr;
    ASSERT_EQ(tarnpoll_query(h.s, "Q3", nullptr, &list), TARNPOLL_ERR_RECEIVE);
    // Confirms that there was a system code to clear; without it the later check for 0 would prove
    // little.
    EXPECT_EQ(tarnpoll_syserr(h.s), 10054);
    ASSERT_EQ(tarnpoll_query(h.s, "Q3", nullptr, &list), TARNPOLL_OK) << tarnpoll_errdetail(h.s);
    EXPECT_EQ(tarnpoll_errcode(h.s), TARNPOLL_OK);
    EXPECT_STREQ(tarnpoll_errmsg(h.s), "");
    EXPECT_STREQ(tarnpoll_errdetail(h.s), "");
    EXPECT_EQ(tarnpoll_syserr(h.s), 0);
    tarnpoll_list_free(list);
}

// A port the library cannot use is refused where the session is opened and
// by every call that would connect, never wrapped into another port.
TEST(LibraryAddresses, PortsThatAreNotPortsAreRefused) {
    // Reduced to 16 bits, 99999 would become 34463 and -1 would become 65535, both usable ports,
    // so a wrapped value would connect somewhere else. The last address has a colon and no port,
    // which is refused as well and not replaced by a default.
    for (const char* master : {"127.0.0.1:99999", "127.0.0.1:-1", "127.0.0.1:abc", "127.0.0.1:"}) {
        SCOPED_TRACE(master);
        session_handle h(master);
        // Opening still returns a session, because the code and message have to be read from
        // something.
        ASSERT_NE(h.s, nullptr);
        EXPECT_EQ(tarnpoll_errcode(h.s), TARNPOLL_ERR_ARGUMENT);
        std::string message = tarnpoll_errmsg(h.s);
        EXPECT_NE(message.find("is not a number from 1 to 65535"), std::string::npos) << message;
        // An option set in between changes nothing.
        EXPECT_EQ(tarnpoll_setopt(h.s, TARNPOLL_OPT_READ_TIMEOUT_MS, 100), TARNPOLL_OK);
        tarnpoll_list* list = nullptr;
        EXPECT_EQ(tarnpoll_query(h.s, "Q3", nullptr, &list), TARNPOLL_ERR_ARGUMENT);
        // The message is the one from opening, so the refusal outlives the successful
        // tarnpoll_setopt in between.
        EXPECT_STREQ(tarnpoll_errmsg(h.s), message.c_str());
        EXPECT_EQ(tarnpoll_query_start(h.s, "Q3", nullptr), TARNPOLL_ERR_ARGUMENT);
        char address[64];
        EXPECT_EQ(tarnpoll_resolve_address(h.s, address, sizeof address, nullptr),
                  TARNPOLL_ERR_ARGUMENT);
    }
}

// A master on the IPv6 loopback, blocking and step by step, and what the
// resolve calls say of its address.
TEST(LibraryAddresses, MastersOverIpv6) {
    bytes reply = testing::plain_reply(testing::server_list(three_servers()));
    fake_master master({testing::reply_step(reply), testing::reply_step(reply)}, {},
                       testing::fake_address::ipv6_loopback);
    // A machine without IPv6 is no failure of the library, so the test is skipped before a session
    // is opened.
    if (!master.listening()) GTEST_SKIP() << "no IPv6 loopback here";
    session_handle h(master.address());
    tarnpoll_list* list = nullptr;
    ASSERT_EQ(tarnpoll_query(h.s, "Q3", nullptr, &list), TARNPOLL_OK) << tarnpoll_errdetail(h.s);
    EXPECT_EQ(tarnpoll_list_count(list), 3u);
    tarnpoll_list_free(list);
    // Drops the connection of the blocking query, so that the stepped one has to connect over IPv6
    // itself; the master therefore counts two connections below.
    tarnpoll_disconnect(h.s);
    ASSERT_EQ(tarnpoll_query_start(h.s, "Q3", nullptr), TARNPOLL_OK);
    int code = step_to_the_end(h.s, &list);
    ASSERT_EQ(code, TARNPOLL_OK) << tarnpoll_errdetail(h.s);
    EXPECT_EQ(tarnpoll_list_count(list), 3u);
    tarnpoll_list_free(list);
    EXPECT_EQ(master.connections(), 2);

    // 46 bytes hold the longest text of an IPv6 address with its terminator, the value of
    // INET6_ADDRSTRLEN.
    char address[46] = "x";
    uint16_t port = 0;
    ASSERT_EQ(tarnpoll_resolve_address(h.s, address, sizeof address, &port), TARNPOLL_OK);
    EXPECT_STREQ(address, "::1");
    EXPECT_EQ(port, master.port());
    // "::1" has three characters and needs a fourth byte for the terminator, so a size of 3 is one
    // too small. The message names the size needed, and the buffer is emptied instead of holding a
    // cut address or the one from the call before.
    EXPECT_EQ(tarnpoll_resolve_address(h.s, address, 3, &port), TARNPOLL_ERR_ARGUMENT);
    EXPECT_STREQ(tarnpoll_errmsg(h.s), "the address needs 4 bytes");
    EXPECT_STREQ(address, "");
    // The call of earlier versions gives IPv4 addresses only.
    char old[16];
    EXPECT_EQ(tarnpoll_resolve(h.s, old, &port), TARNPOLL_ERR_ARGUMENT);

    // No master is needed at this port: resolving an address does not connect to it.
    session_handle v4("127.0.0.1:7");
    ASSERT_EQ(tarnpoll_resolve_address(v4.s, address, sizeof address, &port), TARNPOLL_OK);
    EXPECT_STREQ(address, "127.0.0.1");
    ASSERT_EQ(tarnpoll_resolve(v4.s, old, &port), TARNPOLL_OK);
    EXPECT_STREQ(old, "127.0.0.1");
}

// Names with IPv6 addresses, in a network and mount namespace whose hosts
// file (tests/data/namespace_hosts) has them: ctest runs this test there
// (library.names_with_ipv6_addresses), and it is skipped elsewhere. A name
// whose first address refuses is reached on its next one.
TEST(LibraryAddresses, NamesWithIpv6Addresses) {
    if (std::getenv("TARNPOLL_TEST_NAMESPACE_HOSTS") == nullptr)
        GTEST_SKIP() << "needs the namespace of library.names_with_ipv6_addresses";
    bytes reply = testing::plain_reply(testing::server_list(three_servers()));
    struct name_case {
        const char* name;
        // The loopback address the master listens on. The name may have another one as well, and a
        // connection to that one is refused.
        testing::fake_address listens_on;
        const char* answered;
    };
    const name_case cases[] = {
        {"v6only.test", testing::fake_address::ipv6_loopback, "::1"},
        {"both.test", testing::fake_address::ipv6_loopback, "::1"},
        // ::1 comes first for both.test and refuses: 127.0.0.1 answers.
        {"both.test", testing::fake_address::ipv4_loopback, "127.0.0.1"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_master master({testing::reply_step(reply)}, {}, c.listens_on);
        // Inside the namespace both loopbacks are expected to work, so a master that does not
        // listen is a failure here and not a reason to skip.
        ASSERT_TRUE(master.listening());
        session_handle h(std::string(c.name) + ":" + std::to_string(master.port()));
        tarnpoll_list* list = nullptr;
        ASSERT_EQ(tarnpoll_query(h.s, "Q3", nullptr, &list), TARNPOLL_OK)
            << tarnpoll_errdetail(h.s);
        EXPECT_EQ(tarnpoll_list_count(list), 3u);
        tarnpoll_list_free(list);
        char address[46];
        ASSERT_EQ(tarnpoll_resolve_address(h.s, address, sizeof address, nullptr), TARNPOLL_OK);
        EXPECT_STREQ(address, c.answered);
    }
}

// A list beyond the session's limit is too large, plain or compressed
// (whatever the reply announces), in a query and in the update; the
// session goes on, and a list at the limit is whole.
TEST(LibraryQuery, ListsBeyondTheLimitAreTooLarge) {
    bytes list_bytes = testing::server_list(three_servers());
    bytes plain = testing::plain_reply(list_bytes);
    // One reply for each request in order: the plain query, the compressed one, the update and the
    // last query. The compressed reply announces 4294967295 bytes, yet the failure must read the
    // same as for the plain one.
    fake_master master({testing::reply_step(plain),
                        testing::reply_step(testing::compressed_reply(list_bytes, 0xFFFFFFFFu)),
                        testing::reply_step(plain), testing::reply_step(plain)});
    session_handle h(target(master));
    // One byte less than the list, so the smallest possible excess is already refused.
    const long long limit = static_cast<long long>(list_bytes.size()) - 1;
    ASSERT_EQ(tarnpoll_setopt(h.s, TARNPOLL_OPT_MAX_LIST_BYTES, limit), TARNPOLL_OK);
    // The message names the session's limit, not the size of the list or the size the reply
    // announces.
    const std::string message = "server list larger than " + std::to_string(limit) + " bytes";
    for (const char* form : {"plain", "compressed"}) {
        SCOPED_TRACE(form);
        tarnpoll_list* list = reinterpret_cast<tarnpoll_list*>(1);
        EXPECT_EQ(tarnpoll_query(h.s, "Q3", nullptr, &list), TARNPOLL_ERR_TOO_LARGE);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(tarnpoll_errmsg(h.s), message);
    }
    const unsigned char* update = nullptr;
    size_t size = 0;
    EXPECT_EQ(tarnpoll_update(h.s, &update, &size), TARNPOLL_ERR_TOO_LARGE);
    EXPECT_EQ(tarnpoll_errmsg(h.s), message);
    // Now the limit equals the size of the list, which is allowed. The two scrambling bytes that
    // follow the list in the reply do not count towards it.
    ASSERT_EQ(tarnpoll_setopt(h.s, TARNPOLL_OPT_MAX_LIST_BYTES, limit + 1), TARNPOLL_OK);
    tarnpoll_list* list = nullptr;
    ASSERT_EQ(tarnpoll_query(h.s, "Q3", nullptr, &list), TARNPOLL_OK) << tarnpoll_errmsg(h.s);
    EXPECT_EQ(tarnpoll_list_count(list), 3u);
    tarnpoll_list_free(list);

    // The accepted range is 1 to 4294967295, the largest 32-bit number; 4294967296 is one past it
    // and must not be cut down to 0.
    EXPECT_EQ(tarnpoll_setopt(h.s, TARNPOLL_OPT_MAX_LIST_BYTES, 0), TARNPOLL_ERR_ARGUMENT);
    EXPECT_EQ(tarnpoll_setopt(h.s, TARNPOLL_OPT_MAX_LIST_BYTES, 4294967296), TARNPOLL_ERR_ARGUMENT);
    EXPECT_EQ(tarnpoll_setopt(h.s, TARNPOLL_OPT_MAX_LIST_BYTES, 4294967295), TARNPOLL_OK);
    EXPECT_STREQ(tarnpoll_strerror(TARNPOLL_ERR_TOO_LARGE),
                 "the server list is larger than the limit");
}

TEST(LibraryQuery, RefusedUnansweredAndUnresolvedMasters) {
    // No one listens on this port of the loopback, so the connection is refused at once; 10061 is
    // Winsock's number for that.
    std::uint16_t port = unused_port();
    session_handle refused("127.0.0.1:" + std::to_string(port));
    tarnpoll_list* list = nullptr;
    EXPECT_EQ(tarnpoll_query(refused.s, "Q3", nullptr, &list), TARNPOLL_ERR_CONNECT);
    EXPECT_STREQ(tarnpoll_errmsg(refused.s), "Connection refused");
    EXPECT_EQ(tarnpoll_syserr(refused.s), 10061);

    // A listener whose queue is already full neither accepts nor refuses, which leaves the connect
    // waiting until its time-out. If the queue could not be filled, the rest would prove nothing,
    // hence the ASSERT.
    full_listener full(300);
    ASSERT_TRUE(full.filled);
    session_handle silent("127.0.0.1:" + std::to_string(full.port));
    ASSERT_EQ(tarnpoll_setopt(silent.s, TARNPOLL_OPT_CONNECT_TIMEOUT_MS, 300), TARNPOLL_OK);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tarnpoll_query(silent.s, "Q3", nullptr, &list), TARNPOLL_ERR_CONNECT_TIMEOUT);
    // A loose bound: it leaves room for a slow machine and still shows that the option of 300 ms
    // ended the wait, not the system's own, much longer one.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_STREQ(tarnpoll_errmsg(silent.s), "Connection timed out");
    EXPECT_EQ(tarnpoll_syserr(silent.s), 10060);

    // The top-level name "invalid" is reserved and never resolves. The message is compared letter
    // for letter, "resolv" included.
    session_handle unknown("nonexistent.invalid:1");
    EXPECT_EQ(tarnpoll_query(unknown.s, "Q3", nullptr, &list), TARNPOLL_ERR_RESOLVE);
    EXPECT_STREQ(tarnpoll_errmsg(unknown.s), "Unable to resolv hostname (nonexistent.invalid)");
    char address[16] = "x";
    EXPECT_EQ(tarnpoll_resolve(unknown.s, address, nullptr), TARNPOLL_ERR_RESOLVE);
}

// Several games over one session share one connection; one that the master
// closed in between is opened again by the next query.
TEST(LibraryQuery, GamesShareAConnectionAndAClosedOneIsOpenedAgain) {
    bytes reply = testing::plain_reply(testing::server_list(three_servers()));
    fake_step first = testing::reply_step(reply);
    fake_step closing = testing::reply_step(reply);
    closing.close_after = true;
    // "a" and "b" are answered on the first connection, which the master closes after "b"; "c"
    // arrives on the second. That makes the two connections counted at the end.
    fake_master master({first, closing, testing::reply_step(reply)});
    session_handle h(target(master));
    for (const char* game : {"a", "b", "c"}) {
        tarnpoll_list* list = nullptr;
        ASSERT_EQ(tarnpoll_query(h.s, game, nullptr, &list), TARNPOLL_OK) << game;
        EXPECT_EQ(tarnpoll_list_count(list), 3u);
        tarnpoll_list_free(list);
        // Time for the master's close to arrive before the next query.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(master.connections(), 2);
}

// A master on a bare listener that answers one request on the next
// connection with an empty list and hands the connection back.
socket_handle answer_one(socket_handle listener) {
    // The waits are limited to 10 seconds, so that a query that does not arrive gives no_socket
    // instead of leaving the test waiting on the future for good.
    if (wait_readable_ms(listener, 10000) != 0) return no_socket;
    socket_handle s = accept_connection(listener);
    unsigned char header[frame_header_size];
    std::uint32_t length = 0;
    bytes request;
    if (recv_exact(s, header, sizeof header, 10000) < 0 || !parse_frame_header(header, length)) {
        close_socket(s);
        return no_socket;
    }
    request.resize(length);
    // The whole request is taken off the connection but not looked at: the answer is the same for
    // any query.
    recv_exact(s, request.data(), length, 10000);
    bytes reply = testing::plain_reply(testing::server_list({}));
    bytes frame(frame_header_size + reply.size());
    encode_frame(frame, reply, scramble_mode::plain, 0);
    send_all(s, frame.data(), frame.size());
    // The connection stays open and now belongs to the caller, who decides whether it ends in a
    // reset or an ordinary close.
    return s;
}

// A connection that the master reset while it sat idle: with the reconnect
// option off, the next query goes out on it as the command line's does and
// fails in the sending (without a SIGPIPE to end the process), blocking or
// step by step, and the query after that opens another; with it on, the
// reset is noticed first and the query goes out on a new connection.
TEST(LibraryQuery, ConnectionResetWhileIdleFailsInTheSendingOrIsReplaced) {
    // Port 0 lets the system choose a free port, which local_port then reads back for the address.
    socket_handle listener = listen_tcp(loopback_address, 0, 4);
    ASSERT_NE(listener, no_socket);
    const std::string master = "127.0.0.1:" + std::to_string(local_port(listener));
    // Runs one query in either form, frees its list and returns the code alone.
    auto query = [](tarnpoll_session* s, bool stepped) {
        tarnpoll_list* list = nullptr;
        int code = TARNPOLL_OK;
        if (!stepped) {
            code = tarnpoll_query(s, "Q3", nullptr, &list);
        } else if ((code = tarnpoll_query_start(s, "Q3", nullptr)) == TARNPOLL_OK) {
            // Polls every millisecond instead of waiting on the socket. The limit of 10000 steps,
            // 10 seconds or more, makes a query that does not end return TARNPOLL_AGAIN and fail
            // the check instead of hanging the test.
            for (int steps = 0; steps < 10000; ++steps) {
                if ((code = tarnpoll_step(s, &list)) != TARNPOLL_AGAIN) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // After a failure the list is still null, which tarnpoll_list_free accepts.
        tarnpoll_list_free(list);
        return code;
    };
    struct reset_case {
        int reconnect;
        bool stepped;
    };
    for (reset_case c :
         {reset_case{0, false}, reset_case{0, true}, reset_case{1, false}, reset_case{1, true}}) {
        SCOPED_TRACE("reconnect " + std::to_string(c.reconnect) +
                     (c.stepped ? ", step by step" : ", blocking"));
        session_handle h(master);
        ASSERT_EQ(tarnpoll_setopt(h.s, TARNPOLL_OPT_RECONNECT, c.reconnect), TARNPOLL_OK);
        // The master has to run on another thread, as the query on this one does not return before
        // it is answered. It has to be started first for the same reason.
        auto served = std::async(std::launch::async, answer_one, listener);
        ASSERT_EQ(query(h.s, c.stepped), TARNPOLL_OK) << tarnpoll_errmsg(h.s);
        socket_handle first = served.get();
        ASSERT_NE(first, no_socket);
        // Ends the connection with a reset instead of an orderly close, while the session still
        // holds its side as usable.
        close_socket_with_reset(first);
        // Time for the reset to arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // No master thread is started for this query: it goes out on the old connection and fails
        // there, so a waiting accept would see nothing.
        if (c.reconnect == 0) {
            EXPECT_EQ(query(h.s, c.stepped), TARNPOLL_ERR_SEND);
            EXPECT_STREQ(tarnpoll_errmsg(h.s), "connection closed during the sending of the data");
            EXPECT_EQ(tarnpoll_syserr(h.s), 10054);
        }
        // Both settings end here with a new connection to accept: with the option off because the
        // failed query gave up the old one, with it on because the reset is noticed before
        // sending.
        served = std::async(std::launch::async, answer_one, listener);
        EXPECT_EQ(query(h.s, c.stepped), TARNPOLL_OK) << tarnpoll_errmsg(h.s);
        close_socket(served.get());
    }
    close_socket(listener);
}

TEST(LibraryQuery, ListOutlivesItsSessionAndTheUpdateGivesItsBytes) {
    bytes reply = testing::plain_reply(testing::server_list(three_servers()));
    fake_master master(
        {testing::reply_step(reply), testing::reply_step({0, 0, 0, 0, 0, 0, 0, 0, 'u', 'p', 'd'})});
    // A bare session instead of a session_handle, because it has to be closed before the list is
    // used.
    tarnpoll_session* s = tarnpoll_open(target(master).c_str());
    tarnpoll_list* list = nullptr;
    ASSERT_EQ(tarnpoll_query(s, "UT2004", nullptr, &list), TARNPOLL_OK);
    const unsigned char* update = nullptr;
    size_t size = 0;
    ASSERT_EQ(tarnpoll_update(s, &update, &size), TARNPOLL_OK) << tarnpoll_errmsg(s);
    // The reply's list bytes, with the two bytes the scrambling used.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(update), size), std::string("upd\0\0", 5));
    // The update's bytes were read before this call and are not freed by the test. The list is
    // separate from the session: its texts are read after the close, and it needs its own free.
    tarnpoll_close(s);
    EXPECT_EQ(text(tarnpoll_list_at(list, 2)->hostname), "third");
    tarnpoll_list_free(list);
    std::vector<testing::recorded_request> requests = master.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The master saw an update request and not a second query, so the two calls differ on the wire
    // and not just in how the reply is read.
    EXPECT_EQ(requests[1].fields.action, request_kind::update);
}

// 20 queries on 20 sessions, each with a master of its own that answers in
// pieces, driven from one thread as an event loop does.
TEST(LibraryNonBlocking, ManySessionsFromOneThread) {
    bytes reply = testing::plain_reply(testing::server_list(three_servers()));
    constexpr int count = 20;
    std::vector<std::unique_ptr<fake_master>> masters;
    std::vector<tarnpoll_session*> sessions;
    for (int i = 0; i < count; ++i) {
        fake_step step = testing::reply_step(reply);
        // Pieces of 16 bytes with pauses between them make a reply take several steps, so the
        // queries overlap instead of finishing one after another.
        step.piece_size = 16;
        step.pause_ms = 1;
        masters.push_back(std::make_unique<fake_master>(std::vector<fake_step>{step}));
        sessions.push_back(tarnpoll_open(target(*masters.back()).c_str()));
        ASSERT_EQ(tarnpoll_query_start(sessions.back(), "Q3", nullptr), TARNPOLL_OK);
    }
    int done = 0;
    // The limit on the rounds makes a stuck query fail at the count below; 100000 rounds with 200
    // microseconds of sleep are at least 20 seconds.
    for (int round = 0; round < 100000 && done < count; ++round) {
        for (tarnpoll_session* s : sessions) {
            // A finished session has no socket and must be passed over, since stepping it without
            // a query would be TARNPOLL_ERR_MISUSE.
            if (tarnpoll_socket(s) == TARNPOLL_NO_SOCKET) continue;
            EXPECT_NE(tarnpoll_events(s), 0);
            EXPECT_GE(tarnpoll_timeout_ms(s), 0);
            tarnpoll_list* list = nullptr;
            // Stepped without asking whether the socket is ready: a step that has nothing to do
            // yet must return TARNPOLL_AGAIN at once and not hold up the other sessions.
            int code = tarnpoll_step(s, &list);
            if (code == TARNPOLL_AGAIN) continue;
            EXPECT_EQ(code, TARNPOLL_OK) << tarnpoll_errmsg(s);
            EXPECT_EQ(tarnpoll_list_count(list), 3u);
            tarnpoll_list_free(list);
            ++done;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(done, count);
    for (tarnpoll_session* s : sessions) {
        // With no query in progress there is nothing to wait for: no events, and a time-out of -1.
        EXPECT_EQ(tarnpoll_events(s), 0);
        EXPECT_EQ(tarnpoll_timeout_ms(s), -1);
        tarnpoll_close(s);
    }
}

// A host name is looked up on a thread of its own: the query begins by
// waiting to read the lookup's socket, not by connecting or sending, and
// the step after the answer goes on from there.
TEST(LibraryNonBlocking, HostNamesAreLookedUpWithoutHoldingTheLoop) {
    bytes reply = testing::plain_reply(testing::server_list(three_servers()));
    fake_master master({testing::reply_step(reply)});
    session_handle h("localhost:" + std::to_string(master.port()));
    ASSERT_EQ(tarnpoll_query_start(h.s, "Q3", nullptr), TARNPOLL_OK) << tarnpoll_errdetail(h.s);
    // A numeric address would begin with the connect, which waits for writing; the wait for
    // reading is what shows the lookup.
    EXPECT_EQ(tarnpoll_events(h.s), TARNPOLL_WAIT_READ);
    EXPECT_NE(tarnpoll_socket(h.s), TARNPOLL_NO_SOCKET);
    EXPECT_GT(tarnpoll_timeout_ms(h.s), 0);
    tarnpoll_list* list = nullptr;
    int code = step_to_the_end(h.s, &list);
    ASSERT_EQ(code, TARNPOLL_OK) << tarnpoll_errdetail(h.s);
    EXPECT_EQ(tarnpoll_list_count(list), 3u);
    tarnpoll_list_free(list);

    // An unknown name fails in a step, with the resolve message.
    session_handle unknown("nonexistent.invalid:1");
    // The start succeeds because the lookup has not answered yet, so a caller must expect a bad
    // name from a step as well.
    ASSERT_EQ(tarnpoll_query_start(unknown.s, "Q3", nullptr), TARNPOLL_OK);
    EXPECT_EQ(step_to_the_end(unknown.s, &list), TARNPOLL_ERR_RESOLVE);
    EXPECT_STREQ(tarnpoll_errmsg(unknown.s), "Unable to resolv hostname (nonexistent.invalid)");
}

// With TARNPOLL_OPT_DECODE_APART, a reply larger than its size (or a
// compressed one that announces a larger list) is handed back whole for
// decoding on another thread; meanwhile the session says that no query is
// in progress, and afterwards it queries again on the same connection.
TEST(LibraryNonBlocking, LargeRepliesAreDecodedApart) {
    // Repeated, so that the compressed form is much smaller than its list.
    std::vector<server_entry> servers;
    for (int i = 0; i < 300; ++i)
        for (const server_entry& e : three_servers()) servers.push_back(e);
    bytes list_bytes = testing::server_list(servers);
    bytes plain = testing::plain_reply(list_bytes);
    bytes compressed = testing::compressed_reply(list_bytes);
    // The third case sets its size just above the compressed reply and relies on the list being
    // larger than that; this makes sure it is.
    ASSERT_LT(compressed.size() * 2, list_bytes.size());
    struct apart_case {
        const char* name;
        bytes reply;
        // The value for TARNPOLL_OPT_DECODE_APART; 0 turns it off.
        long long apart;
        int first_step_result;
    };
    // The two bytes added are those the scrambling appends, so the first and third payloads are
    // exactly as large as the option and not beyond it. The third is handed back all the same,
    // because of the list size it announces. The second is beyond the option by its own size.
    const apart_case cases[] = {
        {"plain, smaller", plain, static_cast<long long>(plain.size()) + 2, TARNPOLL_OK},
        {"plain, larger", plain, static_cast<long long>(plain.size()) - 1, TARNPOLL_DECODE},
        {"compressed, its list larger", compressed, static_cast<long long>(compressed.size()) + 2,
         TARNPOLL_DECODE},
        {"off", plain, 0, TARNPOLL_OK},
    };
    for (const apart_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_master master({testing::reply_step(c.reply), testing::reply_step(c.reply)});
        session_handle h(target(master));
        ASSERT_EQ(tarnpoll_setopt(h.s, TARNPOLL_OPT_DECODE_APART, c.apart), TARNPOLL_OK);
        ASSERT_EQ(tarnpoll_query_start(h.s, "Q3", nullptr), TARNPOLL_OK);
        tarnpoll_list* list = nullptr;
        int code = step_to_the_end(h.s, &list);
        ASSERT_EQ(code, c.first_step_result) << tarnpoll_errdetail(h.s);
        if (code == TARNPOLL_DECODE) {
            EXPECT_EQ(list, nullptr);
            // Until the received reply is decoded, the session accepts no new query.
            EXPECT_EQ(tarnpoll_query(h.s, "Q3", nullptr, &list), TARNPOLL_ERR_MISUSE);
            // The other thread writes the list, so this thread leaves it alone until decoded.get()
            // has returned; in between it asks the session for its socket, events and time-out.
            std::future<int> decoded = std::async(
                std::launch::async, [&] { return tarnpoll_decode_received(h.s, &list); });
            EXPECT_EQ(tarnpoll_socket(h.s), TARNPOLL_NO_SOCKET);
            EXPECT_EQ(tarnpoll_events(h.s), 0);
            EXPECT_EQ(tarnpoll_timeout_ms(h.s), -1);
            ASSERT_EQ(decoded.get(), TARNPOLL_OK) << tarnpoll_errdetail(h.s);
            // A received reply can be decoded once; a second call finds nothing to decode and is a
            // misuse.
            tarnpoll_list* none = nullptr;
            EXPECT_EQ(tarnpoll_decode_received(h.s, &none), TARNPOLL_ERR_MISUSE);
        }
        EXPECT_EQ(tarnpoll_list_count(list), servers.size());
        EXPECT_EQ(text(tarnpoll_list_at(list, 2)->hostname), "third");
        tarnpoll_list_free(list);
        // The blocking query decodes whatever its size.
        ASSERT_EQ(tarnpoll_query(h.s, "Q3", nullptr, &list), TARNPOLL_OK)
            << tarnpoll_errdetail(h.s);
        EXPECT_EQ(tarnpoll_list_count(list), servers.size());
        tarnpoll_list_free(list);
        // Both queries used one connection, so decoding apart did not cost the session its
        // connection.
        EXPECT_EQ(master.connections(), 1);
    }
}

TEST(LibraryNonBlocking, OrderOfCallsIsChecked) {
    fake_master master({});
    session_handle h(target(master));
    tarnpoll_list* list = nullptr;
    // A step needs a query that was started; without one it is a misuse, not TARNPOLL_AGAIN.
    EXPECT_EQ(tarnpoll_step(h.s, &list), TARNPOLL_ERR_MISUSE);
    ASSERT_EQ(tarnpoll_query_start(h.s, "Q3", nullptr), TARNPOLL_OK);
    EXPECT_EQ(tarnpoll_query(h.s, "Q3", nullptr, &list), TARNPOLL_ERR_MISUSE);
    EXPECT_EQ(tarnpoll_query_start(h.s, "Q3", nullptr), TARNPOLL_ERR_MISUSE);
    // Gives up the query in progress. Without it the blocking query below would be refused like
    // the one above; after it the session can be used from the start again.
    tarnpoll_disconnect(h.s);
    EXPECT_EQ(tarnpoll_socket(h.s), TARNPOLL_NO_SOCKET);
    // The master was given no steps and still answers with a reply that the query accepts.
    EXPECT_EQ(tarnpoll_query(h.s, "Q3", nullptr, &list), TARNPOLL_OK);
    tarnpoll_list_free(list);
}

TEST(LibraryArguments, NullAndWrongArgumentsAreErrorsNotCrashes) {
    tarnpoll_list* list = nullptr;
    EXPECT_EQ(tarnpoll_query(nullptr, "Q3", nullptr, &list), TARNPOLL_ERR_ARGUMENT);
    EXPECT_EQ(tarnpoll_setopt(nullptr, TARNPOLL_OPT_READ_TIMEOUT_MS, 1), TARNPOLL_ERR_ARGUMENT);
    EXPECT_EQ(tarnpoll_errcode(nullptr), TARNPOLL_ERR_ARGUMENT);
    EXPECT_STRNE(tarnpoll_errmsg(nullptr), "");
    EXPECT_EQ(tarnpoll_syserr(nullptr), 0);
    // Freeing and closing null does nothing, like free in C. The test helpers rely on it after
    // failures.
    tarnpoll_close(nullptr);
    tarnpoll_disconnect(nullptr);
    tarnpoll_list_free(nullptr);
    EXPECT_EQ(tarnpoll_list_count(nullptr), 0u);
    EXPECT_EQ(tarnpoll_list_at(nullptr, 0), nullptr);
    EXPECT_EQ(tarnpoll_list_next(nullptr), nullptr);
    EXPECT_EQ(tarnpoll_list_bytes(nullptr, TARNPOLL_FORMAT_LIST, nullptr), nullptr);

    // These calls fail on their arguments before anything connects; otherwise the queries would
    // report the connection to port 1 and not TARNPOLL_ERR_ARGUMENT.
    session_handle h("127.0.0.1:1");
    EXPECT_EQ(tarnpoll_query(h.s, nullptr, nullptr, &list), TARNPOLL_ERR_ARGUMENT);
    EXPECT_EQ(tarnpoll_query(h.s, "Q3", nullptr, nullptr), TARNPOLL_ERR_ARGUMENT);
    // A read wait of 0 is refused, while a deadline or a decode-apart size of 0 is accepted, as
    // the table below shows.
    EXPECT_EQ(tarnpoll_setopt(h.s, TARNPOLL_OPT_READ_TIMEOUT_MS, 0), TARNPOLL_ERR_ARGUMENT);
    // The modes are 0, 1 and 2, so 3 is the first value beyond them.
    EXPECT_EQ(tarnpoll_setopt(h.s, TARNPOLL_OPT_SCRAMBLE_MODE, 3), TARNPOLL_ERR_ARGUMENT);
    EXPECT_EQ(tarnpoll_setopt(h.s, 99, 1), TARNPOLL_ERR_ARGUMENT);
    // The ends of each option's range.
    struct range_case {
        int option;
        long long value;
        int code;
    };
    // Each limit is tried with the last value accepted and the first one refused: 1 to 256
    // threads, and up to 2147483647, the largest 32-bit int, for the times. 2147483648 must be
    // refused and not turned negative by a conversion to int.
    const range_case ranges[] = {
        {TARNPOLL_OPT_THREADS, 0, TARNPOLL_ERR_ARGUMENT},
        {TARNPOLL_OPT_THREADS, 1, TARNPOLL_OK},
        {TARNPOLL_OPT_THREADS, 256, TARNPOLL_OK},
        {TARNPOLL_OPT_THREADS, 257, TARNPOLL_ERR_ARGUMENT},
        {TARNPOLL_OPT_DEADLINE_MS, -1, TARNPOLL_ERR_ARGUMENT},
        {TARNPOLL_OPT_DEADLINE_MS, 0, TARNPOLL_OK},
        {TARNPOLL_OPT_DEADLINE_MS, 2147483647, TARNPOLL_OK},
        {TARNPOLL_OPT_DEADLINE_MS, 2147483648LL, TARNPOLL_ERR_ARGUMENT},
        {TARNPOLL_OPT_DECODE_APART, -1, TARNPOLL_ERR_ARGUMENT},
        {TARNPOLL_OPT_DECODE_APART, 0, TARNPOLL_OK},
        {TARNPOLL_OPT_READ_TIMEOUT_MS, 2147483647, TARNPOLL_OK},
        {TARNPOLL_OPT_READ_TIMEOUT_MS, 2147483648LL, TARNPOLL_ERR_ARGUMENT},
    };
    for (const range_case& r : ranges)
        EXPECT_EQ(tarnpoll_setopt(h.s, r.option, r.value), r.code)
            << "option " << r.option << " = " << r.value;
    EXPECT_EQ(tarnpoll_decode_received(h.s, nullptr), TARNPOLL_ERR_ARGUMENT);
    EXPECT_EQ(tarnpoll_decode_received(nullptr, &list), TARNPOLL_ERR_ARGUMENT);
    EXPECT_STREQ(tarnpoll_errdetail(nullptr), "no session");
    // Null with a size of 4 is an error, unlike an empty payload of size 0, which decodes to a
    // malformed list.
    EXPECT_EQ(tarnpoll_decode_reply(nullptr, 4, &list, nullptr), TARNPOLL_ERR_ARGUMENT);
    EXPECT_EQ(tarnpoll_build_request(nullptr, nullptr, 2, 0, nullptr, 0, nullptr),
              TARNPOLL_ERR_ARGUMENT);
    EXPECT_EQ(tarnpoll_frame_length(nullptr, nullptr), TARNPOLL_ERR_ARGUMENT);
    EXPECT_STREQ(tarnpoll_strerror(12345), "unknown error code");
    EXPECT_STREQ(tarnpoll_strerror(TARNPOLL_ERR_CONNECT_TIMEOUT), "Connection timed out");
}

// Every code has a text of its own: a program that shows only the fixed
// text must not read one failure as another.
TEST(LibraryArguments, EveryCodeHasItsOwnText) {
    std::vector<int> codes;
    // Relies on the codes being consecutive with TARNPOLL_ERR_TOO_LARGE the last one. A code added
    // after it is not covered until this end is moved; the two codes that are not failures are
    // added by hand.
    for (int code = TARNPOLL_OK; code <= TARNPOLL_ERR_TOO_LARGE; ++code) codes.push_back(code);
    codes.push_back(TARNPOLL_AGAIN);
    codes.push_back(TARNPOLL_DECODE);
    std::vector<std::string> texts;
    for (int code : codes) {
        std::string t = tarnpoll_strerror(code);
        EXPECT_NE(t, "unknown error code") << code;
        // Compares with each text seen so far; codes[i] belongs to texts[i], as both are filled in
        // the same order, so a clash names both codes.
        for (std::size_t i = 0; i < texts.size(); ++i)
            EXPECT_NE(t, texts[i]) << "codes " << codes[i] << " and " << code;
        texts.push_back(t);
    }
}

TEST(LibraryWithoutIo, RequestBytesDecodeAsTheMasterReadsThem) {
    size_t size = 0;
    // A null buffer of size 0 asks for the size alone and is no error. The seed is passed in, so
    // the same arguments can be used again to fill a buffer of that size.
    ASSERT_EQ(tarnpoll_build_request("CoD4", "map=mp_crash", 2, 0x5A, nullptr, 0, &size),
              TARNPOLL_OK);
    bytes frame(size);
    // One byte too few is refused. The size must still be the full one afterwards, because the
    // next call passes it on.
    EXPECT_EQ(
        tarnpoll_build_request("CoD4", "map=mp_crash", 2, 0x5A, frame.data(), size - 1, &size),
        TARNPOLL_ERR_ARGUMENT);
    ASSERT_EQ(tarnpoll_build_request("CoD4", "map=mp_crash", 2, 0x5A, frame.data(), size, &size),
              TARNPOLL_OK);
    uint32_t length = 0;
    ASSERT_EQ(tarnpoll_frame_length(frame.data(), &length), TARNPOLL_OK);
    // The length in the header counts the payload without the 8 bytes of the header itself.
    EXPECT_EQ(length, size - 8);
    bytes payload(frame.begin() + 8, frame.end());
    // Undoes the scrambling of mode 2 in place; the payload cannot be parsed before that.
    decode_frame_payload(payload);
    decoded_request request;
    ASSERT_TRUE(parse_request(payload.data(), payload.size(), request));
    EXPECT_EQ(request.game_name, "CoD4");
    EXPECT_EQ(request.map, "mp_crash");
    // Long enough for a header but not beginning with CE CE, so it is a protocol error and not an
    // argument error.
    const unsigned char not_a_frame[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(tarnpoll_frame_length(not_a_frame, &length), TARNPOLL_ERR_PROTOCOL);
}

TEST(LibraryTexts, CataloguesFilterCheckCleaningAndVersion) {
    EXPECT_EQ(tarnpoll_game_count(), 83u);
    // The name of the first row is two quotation marks, not an empty string.
    EXPECT_STREQ(tarnpoll_game_at(0)->name, "\"\"");
    // That row, and only that one, is the any-game row, queried as "".
    for (size_t i = 0; i < tarnpoll_game_count(); ++i)
        EXPECT_EQ(tarnpoll_game_at(i)->any_game, i == 0 ? 1 : 0) << tarnpoll_game_at(i)->name;
    EXPECT_EQ(tarnpoll_game_at(83), nullptr);
    // The search ignores case: "cod" finds the row "CoD". Not found is the largest size_t, which
    // must be ruled out before the result is used as an index.
    size_t cod = tarnpoll_game_find("cod", 0);
    ASSERT_NE(cod, static_cast<size_t>(-1));
    EXPECT_STREQ(tarnpoll_game_at(cod)->name, "CoD");
    // An empty name finds nothing, although the first row is queried as "": the search compares
    // names, and that row's name is the two quotation marks.
    EXPECT_EQ(tarnpoll_game_find("", 0), static_cast<size_t>(-1));
    EXPECT_EQ(tarnpoll_game_find(nullptr, 0), static_cast<size_t>(-1));
    EXPECT_EQ(tarnpoll_country_count(), 241u);
    EXPECT_STREQ(tarnpoll_country_at(0)->code, "US");
    EXPECT_EQ(tarnpoll_country_at(241), nullptr);

    // The parts come in the order of the text, and offset and length point into it: "players>0" is
    // 0 and 9, "contry=DE" is 10 and 9, "bogus map=dm1" is 20 and 13, which ends at the text's 33
    // characters.
    tarnpoll_filter* f = tarnpoll_filter_check("players>0 contry=DE bogus map=dm1");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(tarnpoll_filter_part_count(f), 3u);
    const tarnpoll_filter_part* p = tarnpoll_filter_part_at(f, 0);
    EXPECT_EQ(p->applied, 1);
    EXPECT_STREQ(p->field, "players");
    EXPECT_EQ(p->offset, 0u);
    EXPECT_EQ(p->length, 9u);
    p = tarnpoll_filter_part_at(f, 1);
    EXPECT_EQ(p->applied, 0);
    EXPECT_STREQ(p->reason, "unknown key");
    EXPECT_EQ(p->offset, 10u);
    EXPECT_EQ(p->length, 9u);
    // "bogus map=dm1" is one token whose key is bogus.
    p = tarnpoll_filter_part_at(f, 2);
    EXPECT_EQ(p->applied, 0);
    EXPECT_STREQ(p->reason, "unknown key");
    EXPECT_EQ(p->offset, 20u);
    EXPECT_EQ(p->length, 13u);
    EXPECT_EQ(tarnpoll_filter_part_at(f, 3), nullptr);
    const tarnpoll_filter_block* b = tarnpoll_filter_result(f);
    EXPECT_EQ(b->players_min, 1);
    // The misspelt key was dropped, so no country is set; a caller who does not look at the parts
    // would get servers of all countries.
    EXPECT_EQ(b->country.size, 0u);
    tarnpoll_filter_free(f);
    f = tarnpoll_filter_check("country");
    ASSERT_EQ(tarnpoll_filter_part_count(f), 1u);
    EXPECT_STREQ(tarnpoll_filter_part_at(f, 0)->reason, "no operator");
    tarnpoll_filter_free(f);

    char out[32];
    // The literal is split because a hex escape takes as many hex digits as follow: in one piece,
    // the letters abc would become part of \x1b.
    const char coloured[] =
        "^1Red\x1b"
        "abcX";
    // The size leaves out the literal's terminator. Cleaning removes "^1" and the byte 1B together
    // with the three bytes after it, which leaves "RedX".
    size_t n = tarnpoll_clean(coloured, sizeof coloured - 1, 0, out, sizeof out);
    EXPECT_EQ(std::string(out, n), "RedX");
    // An output of 4 bytes holds three characters and a terminator; the result is cut to fit, and
    // the returned length is what was written.
    n = tarnpoll_clean("abcdef", 6, 0, out, 4);
    EXPECT_EQ(std::string(out, n), "abc");
    EXPECT_EQ(tarnpoll_clean("x", 1, 0, nullptr, 0), 0u);
    EXPECT_STREQ(tarnpoll_version(), TARNPOLL_VERSION);
}

TEST(LibraryCpp, SessionListAndErrors) {
    fake_master master(
        {testing::reply_step(testing::plain_reply(testing::server_list(three_servers())))});
    tarnpoll::session session(target(master));
    std::vector<std::string> names;
    // The list is a temporary that lives until the loop ends, so each name is copied into a string
    // of its own.
    for (const tarnpoll::server& s : session.query("UT2004", "players>0"))
        names.emplace_back(s.hostname());
    EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "third"}));

    // Opening does not connect, so the exception is expected from the query and not from this
    // line.
    tarnpoll::session refused("127.0.0.1:" + std::to_string(unused_port()));
    try {
        refused.query("Q3");
        // Reached when the query returns normally; without it the test would pass although nothing
        // was thrown.
        ADD_FAILURE() << "no exception";
    } catch (const tarnpoll::error& e) {
        EXPECT_EQ(e.code(), TARNPOLL_ERR_CONNECT);
        EXPECT_STREQ(e.what(), "Connection refused");
        EXPECT_NE(e.detail().find("connecting to 127.0.0.1 port "), std::string::npos)
            << e.detail();
    }
}

// The servers of a list are a range of views: range-for by reference,
// random access, and a copy that <algorithm> sorts; the password prints as
// a number.
TEST(LibraryCpp, ServersAreARangeForTheStandardAlgorithms) {
    std::vector<server_entry> servers = three_servers();
    servers[1].password = 1;
    fake_master master({testing::reply_step(testing::plain_reply(testing::server_list(servers)))});
    tarnpoll::session session(target(master));
    const tarnpoll::list list = session.query("UT2004");
    std::vector<std::string> names;
    // A reference that is not const binds to real objects only, so this compiles only if the
    // iterator gives references and not temporaries.
    for (auto& s : list) names.emplace_back(s.hostname());
    EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "third"}));
    ASSERT_EQ(list.end() - list.begin(), 3);
    EXPECT_EQ(list.begin()[2].hostname(), "third");
    // The vector holds copies of the views, which still read from the list, so the list has to
    // outlive them. Sorting moves the views and leaves the list's own order as it was.
    std::vector<tarnpoll::server> by_players(list.begin(), list.end());
    std::sort(by_players.begin(), by_players.end(),
              [](const tarnpoll::server& a, const tarnpoll::server& b) {
                  return a.numplayers() > b.numplayers();
              });
    names.clear();
    for (const tarnpoll::server& s : by_players) names.emplace_back(s.hostname());
    // Player counts of 3, 1 and 0 put "third" before "second". As no two are equal, it does not
    // matter that std::sort may reorder equal elements.
    EXPECT_EQ(names, (std::vector<std::string>{"first", "third", "second"}));
    std::ostringstream printed;
    // Inserted as an unsigned char, the values 1 and 0 would print as control characters; "10"
    // shows that they print as digits.
    printed << list[1].password() << list[0].password();
    EXPECT_EQ(printed.str(), "10");
}

// The non-blocking form with a reply decoded apart, on another thread.
TEST(LibraryCpp, StepsAndDecodingApart) {
    fake_master master(
        {testing::reply_step(testing::plain_reply(testing::server_list(three_servers())))});
    tarnpoll::session session(target(master));
    // A size of 1 is exceeded by any real reply, so even this small one is handed back for
    // decoding.
    session.set(TARNPOLL_OPT_DECODE_APART, 1);
    session.start("Q3");
    tarnpoll::list list;
    tarnpoll::step_status status;
    while ((status = session.step(list)) == tarnpoll::step_status::again)
        wait_socket(static_cast<socket_handle>(session.socket()),
                    session.events() == TARNPOLL_WAIT_READ ? wait_read : wait_write,
                    session.timeout_ms());
    ASSERT_EQ(status, tarnpoll::step_status::decode);
    // The step that reports decode leaves the list empty; the servers arrive with decode_received.
    EXPECT_EQ(list.size(), 0u);
    // get() waits for the other thread and would throw again here whatever decode_received threw
    // there.
    list = std::async(std::launch::async, [&] { return session.decode_received(); }).get();
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(session.errcode(), TARNPOLL_OK);

    tarnpoll::session refused("127.0.0.1:" + std::to_string(unused_port()));
    // The start and the steps are both inside, since a refused connection may show in either.
    try {
        refused.start("Q3");
        // Waiting to write is enough here: the address is numeric, so there is no lookup to read
        // from, and a connect that ends, well or not, makes the socket ready for writing.
        while (refused.step(list) == tarnpoll::step_status::again)
            wait_socket(static_cast<socket_handle>(refused.socket()), wait_write,
                        refused.timeout_ms());
        ADD_FAILURE() << "no exception";
    } catch (const tarnpoll::error& e) {
        EXPECT_EQ(e.code(), TARNPOLL_ERR_CONNECT);
        // The exception carries the same detail that the session still holds after the throw.
        EXPECT_EQ(e.detail(), std::string(refused.errdetail()));
    }
}

TEST(LibraryCpp, FilterCheckCataloguesAndCleaning) {
    tarnpoll::filter_check check("players>0 contry=DE");
    ASSERT_EQ(check.size(), 2u);
    EXPECT_TRUE(check[0].applied);
    EXPECT_EQ(check[0].field, "players");
    // The parts that were not applied, here one of two; its text is cut from the filter as it was
    // written.
    std::vector<tarnpoll::filter_check::part> dropped = check.dropped();
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].text, "contry=DE");
    EXPECT_EQ(dropped[0].reason, "unknown key");
    EXPECT_EQ(check.block().players_min, 1);

    std::vector<tarnpoll::game> games = tarnpoll::games();
    ASSERT_EQ(games.size(), tarnpoll_game_count());
    EXPECT_TRUE(games[0].any_game);
    EXPECT_EQ(games[0].name, "\"\"");
    // For the any-game row the name to show and the name to query differ: two quotation marks
    // against an empty string. For an ordinary row they are the same.
    EXPECT_EQ(games[0].query_name(), "");
    EXPECT_EQ(games[1].query_name(), games[1].name);
    // An empty optional takes the place of the C interface's largest size_t, so it has to be
    // checked before it is used as an index.
    std::optional<std::size_t> cod = tarnpoll::find_game("cod");
    ASSERT_TRUE(cod.has_value());
    EXPECT_EQ(games[*cod].name, "CoD");
    EXPECT_FALSE(tarnpoll::find_game("no such game at all").has_value());
    EXPECT_EQ(tarnpoll::countries().at(0).code, "US");
    EXPECT_EQ(tarnpoll::clean("^1Red\x1b"
                              "abcX"),
              "RedX");
    EXPECT_EQ(tarnpoll::strerror(TARNPOLL_ERR_DEADLINE), "the query's deadline passed");
}

}  // namespace
}  // namespace tarnpoll
