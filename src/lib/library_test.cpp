// The C interface against the tests' fake master: every code a query can
// end with and its message, the list's fields, end reasons and forms, the
// non-blocking form, the I/O-free calls, the catalogues and the filter
// check, and null or wrong arguments.
#include "tarnpoll/tarnpoll.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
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

std::string text(tarnpoll_text t) { return std::string(t.data, t.size); }

// One open session, closed at the end of the test.
struct session_handle {
    tarnpoll_session* s;
    explicit session_handle(const std::string& master) : s(tarnpoll_open(master.c_str())) {}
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
    servers[1].spectators = 5;
    servers[1].password = 1;
    servers[1].gamemode = "tdm";
    servers[1].gamemod = "promod";
    servers[1].gametype = "war";
    fake_master master({testing::reply_step(testing::plain_reply(testing::server_list(servers)))});
    session_handle h(target(master));
    tarnpoll_list* list = nullptr;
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
    EXPECT_EQ(tarnpoll_list_at(list, 3), nullptr);

    // The cursor walks the same records and starts again after rewind.
    int walked = 0;
    while (const tarnpoll_server* next = tarnpoll_list_next(list)) {
        EXPECT_EQ(next, tarnpoll_list_at(list, static_cast<size_t>(walked)));
        ++walked;
    }
    EXPECT_EQ(walked, 3);
    tarnpoll_list_rewind(list);
    EXPECT_EQ(tarnpoll_list_next(list), tarnpoll_list_at(list, 0));

    std::vector<testing::recorded_request> requests = master.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].game_name, "CoD4");
    EXPECT_EQ(requests[0].country, "IT");
    EXPECT_EQ(requests[0].fields.players_min, 1);
    EXPECT_EQ(requests[0].frame[8], 2) << "scrambled in mode 2 by default";
    tarnpoll_list_free(list);
}

TEST(LibraryQuery, TextsWithZeroBytesAndTheOtherFormsOfTheList) {
    std::vector<server_entry> servers = three_servers();
    static const char with_zero[] = {'a', '\0', 'b'};
    servers[0].hostname = std::string_view(with_zero, 3);
    bytes list_bytes = testing::server_list(servers);
    fake_master master({testing::reply_step(testing::compressed_reply(list_bytes))});
    session_handle h(target(master));
    tarnpoll_list* list = nullptr;
    ASSERT_EQ(tarnpoll_query(h.s, "UT2004", nullptr, &list), TARNPOLL_OK) << tarnpoll_errmsg(h.s);
    EXPECT_EQ(tarnpoll_list_compressed(list), 1);
    EXPECT_EQ(text(tarnpoll_list_at(list, 0)->hostname), std::string(with_zero, 3));

    size_t n = 0;
    const unsigned char* raw = tarnpoll_list_bytes(list, TARNPOLL_FORMAT_LIST, &n);
    EXPECT_EQ(bytes(raw, raw + n), list_bytes);
    const unsigned char* lines = tarnpoll_list_bytes(list, TARNPOLL_FORMAT_LINES, &n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lines), n),
              "10.0.0.1:7777\n192.0.2.7:28960\n255.255.255.255:65535\n");
    const unsigned char* records = tarnpoll_list_bytes(list, TARNPOLL_FORMAT_RECORDS, &n);
    EXPECT_EQ(bytes(records, records + n), (bytes{10, 0, 0, 1, 0x1E, 0x61, 192, 0, 2, 7, 0x71, 0x20,
                                                  255, 255, 255, 255, 0xFF, 0xFF}));
    // The payload as it came: the reply and the two bytes the scrambling used.
    const unsigned char* payload = tarnpoll_list_bytes(list, TARNPOLL_FORMAT_PAYLOAD, &n);
    bytes sent = testing::compressed_reply(list_bytes);
    ASSERT_EQ(n, sent.size() + 2);
    EXPECT_EQ(bytes(payload, payload + sent.size()), sent);
    EXPECT_EQ(tarnpoll_list_bytes(list, 9, &n), nullptr);
    tarnpoll_list_free(list);
}

// The end reasons that the record walk tells apart. A list without even
// its count is malformed, also when the reply is too short to hold one;
// short replies hold no records (the client lists none) but end as the
// bytes after their header say.
TEST(LibraryQuery, ListsSayWhyTheyEnded) {
    std::vector<server_entry> servers = three_servers();
    bytes announced_five = testing::server_list(servers, 5);
    bytes cut_record = testing::server_list(servers);
    cut_record.resize(cut_record.size() - 4);
    bytes bad_count = {0xFE, 0x01, 0x02, 0x03};
    auto plain = [](const bytes& list) { return testing::plain_reply(list); };
    struct end_case {
        const char* name;
        bytes payload;
        tarnpoll_end end;
        size_t count;
        int64_t announced;
    };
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
    bytes short_list = testing::server_list(three_servers(), 5);
    bytes reply = testing::plain_reply(short_list);
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        // A payload as it comes off the wire, for the call without I/O.
        bytes frame;
        if (mode == 0) {
            frame.resize(frame_header_size + reply.size());
            encode_frame(frame, reply, scramble_mode::plain, 0);
        } else {
            append_padded_frame(frame, reply, static_cast<scramble_mode>(mode), 0x5A);
        }
        bytes wire(frame.begin() + frame_header_size, frame.end());
        tarnpoll_list* decoded = nullptr;
        ASSERT_EQ(tarnpoll_decode_reply(wire.data(), wire.size(), &decoded, nullptr), TARNPOLL_OK);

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
            tarnpoll_list_bytes(list, TARNPOLL_FORMAT_PAYLOAD, &n);
            EXPECT_EQ(n, wire.size());
            tarnpoll_list_free(list);
        }
    }
}

// Every failure of a query: its code, the message in the program's own
// words, and the system's code where there is one.
TEST(LibraryQuery, EveryFailureHasItsCodeAndMessage) {
    struct failure_case {
        const char* name;
        fake_step step;
        int code;
        const char* message;
    };
    fake_step closed;
    closed.what = fake_step::action::close;
    fake_step reset;
    reset.what = fake_step::action::reset;
    fake_step silent;
    silent.what = fake_step::action::stay_silent;
    fake_step bad_magic;
    bad_magic.what = fake_step::action::raw;
    bad_magic.bytes = {0xCE, 0xCF, 0, 0, 0, 0, 0, 0};
    bytes bad_bzip2 = testing::plain_reply({});
    bad_bzip2.resize(12);
    bad_bzip2[1] = 0x40;
    bad_bzip2[8] = 10;
    bad_bzip2.insert(bad_bzip2.end(), {'B', 'Z', 'h', '9', 1, 2, 3});
    const failure_case cases[] = {
        {"closed", closed, TARNPOLL_ERR_CLOSED, "connection lost, no reply received"},
        {"reset", reset, TARNPOLL_ERR_RECEIVE, "connection lost, no reply received"},
        {"silent", silent, TARNPOLL_ERR_TIMEOUT, "connection lost, no reply received"},
        {"bad magic", bad_magic, TARNPOLL_ERR_PROTOCOL, "connection lost, no reply received"},
        {"bad bzip2", testing::reply_step(bad_bzip2), TARNPOLL_ERR_BZIP2,
         "invalid bz2 compressed data (-4)"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_master master({c.step});
        session_handle h(target(master));
        ASSERT_EQ(tarnpoll_setopt(h.s, TARNPOLL_OPT_READ_TIMEOUT_MS, 200), TARNPOLL_OK);
        tarnpoll_list* list = reinterpret_cast<tarnpoll_list*>(1);
        EXPECT_EQ(tarnpoll_query(h.s, "Q3", "", &list), c.code);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(tarnpoll_errcode(h.s), c.code);
        EXPECT_STREQ(tarnpoll_errmsg(h.s), c.message);
    }
}

// A list beyond the session's limit is too large, plain or compressed
// (whatever the reply announces), in a query and in the update; the
// session goes on, and a list at the limit is whole.
TEST(LibraryQuery, ListsBeyondTheLimitAreTooLarge) {
    bytes list_bytes = testing::server_list(three_servers());
    bytes plain = testing::plain_reply(list_bytes);
    fake_master master({testing::reply_step(plain),
                        testing::reply_step(testing::compressed_reply(list_bytes, 0xFFFFFFFFu)),
                        testing::reply_step(plain), testing::reply_step(plain)});
    session_handle h(target(master));
    const long long limit = static_cast<long long>(list_bytes.size()) - 1;
    ASSERT_EQ(tarnpoll_setopt(h.s, TARNPOLL_OPT_MAX_LIST_BYTES, limit), TARNPOLL_OK);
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
    ASSERT_EQ(tarnpoll_setopt(h.s, TARNPOLL_OPT_MAX_LIST_BYTES, limit + 1), TARNPOLL_OK);
    tarnpoll_list* list = nullptr;
    ASSERT_EQ(tarnpoll_query(h.s, "Q3", nullptr, &list), TARNPOLL_OK) << tarnpoll_errmsg(h.s);
    EXPECT_EQ(tarnpoll_list_count(list), 3u);
    tarnpoll_list_free(list);

    EXPECT_EQ(tarnpoll_setopt(h.s, TARNPOLL_OPT_MAX_LIST_BYTES, 0), TARNPOLL_ERR_ARGUMENT);
    EXPECT_EQ(tarnpoll_setopt(h.s, TARNPOLL_OPT_MAX_LIST_BYTES, 4294967296), TARNPOLL_ERR_ARGUMENT);
    EXPECT_EQ(tarnpoll_setopt(h.s, TARNPOLL_OPT_MAX_LIST_BYTES, 4294967295), TARNPOLL_OK);
    EXPECT_STREQ(tarnpoll_strerror(TARNPOLL_ERR_TOO_LARGE),
                 "the server list is larger than the limit");
}

TEST(LibraryQuery, RefusedUnansweredAndUnresolvedMasters) {
    std::uint16_t port = unused_port();
    session_handle refused("127.0.0.1:" + std::to_string(port));
    tarnpoll_list* list = nullptr;
    EXPECT_EQ(tarnpoll_query(refused.s, "Q3", nullptr, &list), TARNPOLL_ERR_CONNECT);
    EXPECT_STREQ(tarnpoll_errmsg(refused.s), "Connection refused");
    EXPECT_EQ(tarnpoll_syserr(refused.s), 10061);

    full_listener full(300);
    ASSERT_TRUE(full.filled);
    session_handle silent("127.0.0.1:" + std::to_string(full.port));
    ASSERT_EQ(tarnpoll_setopt(silent.s, TARNPOLL_OPT_CONNECT_TIMEOUT_MS, 300), TARNPOLL_OK);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tarnpoll_query(silent.s, "Q3", nullptr, &list), TARNPOLL_ERR_CONNECT_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_STREQ(tarnpoll_errmsg(silent.s), "Connection timed out");
    EXPECT_EQ(tarnpoll_syserr(silent.s), 10060);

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
    recv_exact(s, request.data(), length, 10000);
    bytes reply = testing::plain_reply(testing::server_list({}));
    bytes frame(frame_header_size + reply.size());
    encode_frame(frame, reply, scramble_mode::plain, 0);
    send_all(s, frame.data(), frame.size());
    return s;
}

// A connection that the master reset while it sat idle: with the reconnect
// option off, the next query goes out on it as the command line's does and
// fails in the sending (without a SIGPIPE to end the process), blocking or
// step by step, and the query after that opens another; with it on, the
// reset is noticed first and the query goes out on a new connection.
TEST(LibraryQuery, ConnectionResetWhileIdleFailsInTheSendingOrIsReplaced) {
    socket_handle listener = listen_tcp(loopback_address, 0, 4);
    ASSERT_NE(listener, no_socket);
    const std::string master = "127.0.0.1:" + std::to_string(local_port(listener));
    auto query = [](tarnpoll_session* s, bool stepped) {
        tarnpoll_list* list = nullptr;
        int code = TARNPOLL_OK;
        if (!stepped) {
            code = tarnpoll_query(s, "Q3", nullptr, &list);
        } else if ((code = tarnpoll_query_start(s, "Q3", nullptr)) == TARNPOLL_OK) {
            for (int steps = 0; steps < 10000; ++steps) {
                if ((code = tarnpoll_step(s, &list)) != TARNPOLL_AGAIN) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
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
        auto served = std::async(std::launch::async, answer_one, listener);
        ASSERT_EQ(query(h.s, c.stepped), TARNPOLL_OK) << tarnpoll_errmsg(h.s);
        socket_handle first = served.get();
        ASSERT_NE(first, no_socket);
        close_socket_with_reset(first);
        // Time for the reset to arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (c.reconnect == 0) {
            EXPECT_EQ(query(h.s, c.stepped), TARNPOLL_ERR_SEND);
            EXPECT_STREQ(tarnpoll_errmsg(h.s), "connection closed during the sending of the data");
            EXPECT_EQ(tarnpoll_syserr(h.s), 10054);
        }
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
    tarnpoll_session* s = tarnpoll_open(target(master).c_str());
    tarnpoll_list* list = nullptr;
    ASSERT_EQ(tarnpoll_query(s, "UT2004", nullptr, &list), TARNPOLL_OK);
    const unsigned char* update = nullptr;
    size_t size = 0;
    ASSERT_EQ(tarnpoll_update(s, &update, &size), TARNPOLL_OK) << tarnpoll_errmsg(s);
    // The reply's list bytes, with the two bytes the scrambling used.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(update), size), std::string("upd\0\0", 5));
    tarnpoll_close(s);
    EXPECT_EQ(text(tarnpoll_list_at(list, 2)->hostname), "third");
    tarnpoll_list_free(list);
    std::vector<testing::recorded_request> requests = master.requests();
    ASSERT_EQ(requests.size(), 2u);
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
        step.piece_size = 16;
        step.pause_ms = 1;
        masters.push_back(std::make_unique<fake_master>(std::vector<fake_step>{step}));
        sessions.push_back(tarnpoll_open(target(*masters.back()).c_str()));
        ASSERT_EQ(tarnpoll_query_start(sessions.back(), "Q3", nullptr), TARNPOLL_OK);
    }
    int done = 0;
    for (int round = 0; round < 100000 && done < count; ++round) {
        for (tarnpoll_session* s : sessions) {
            if (tarnpoll_socket(s) == TARNPOLL_NO_SOCKET) continue;
            EXPECT_NE(tarnpoll_events(s), 0);
            EXPECT_GE(tarnpoll_timeout_ms(s), 0);
            tarnpoll_list* list = nullptr;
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
        EXPECT_EQ(tarnpoll_events(s), 0);
        EXPECT_EQ(tarnpoll_timeout_ms(s), -1);
        tarnpoll_close(s);
    }
}

TEST(LibraryNonBlocking, OrderOfCallsIsChecked) {
    fake_master master({});
    session_handle h(target(master));
    tarnpoll_list* list = nullptr;
    EXPECT_EQ(tarnpoll_step(h.s, &list), TARNPOLL_ERR_MISUSE);
    ASSERT_EQ(tarnpoll_query_start(h.s, "Q3", nullptr), TARNPOLL_OK);
    EXPECT_EQ(tarnpoll_query(h.s, "Q3", nullptr, &list), TARNPOLL_ERR_MISUSE);
    EXPECT_EQ(tarnpoll_query_start(h.s, "Q3", nullptr), TARNPOLL_ERR_MISUSE);
    tarnpoll_disconnect(h.s);
    EXPECT_EQ(tarnpoll_socket(h.s), TARNPOLL_NO_SOCKET);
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
    tarnpoll_close(nullptr);
    tarnpoll_disconnect(nullptr);
    tarnpoll_list_free(nullptr);
    EXPECT_EQ(tarnpoll_list_count(nullptr), 0u);
    EXPECT_EQ(tarnpoll_list_at(nullptr, 0), nullptr);
    EXPECT_EQ(tarnpoll_list_next(nullptr), nullptr);
    EXPECT_EQ(tarnpoll_list_bytes(nullptr, TARNPOLL_FORMAT_LIST, nullptr), nullptr);

    session_handle h("127.0.0.1:1");
    EXPECT_EQ(tarnpoll_query(h.s, nullptr, nullptr, &list), TARNPOLL_ERR_ARGUMENT);
    EXPECT_EQ(tarnpoll_query(h.s, "Q3", nullptr, nullptr), TARNPOLL_ERR_ARGUMENT);
    EXPECT_EQ(tarnpoll_setopt(h.s, TARNPOLL_OPT_READ_TIMEOUT_MS, 0), TARNPOLL_ERR_ARGUMENT);
    EXPECT_EQ(tarnpoll_setopt(h.s, TARNPOLL_OPT_SCRAMBLE_MODE, 3), TARNPOLL_ERR_ARGUMENT);
    EXPECT_EQ(tarnpoll_setopt(h.s, 99, 1), TARNPOLL_ERR_ARGUMENT);
    EXPECT_EQ(tarnpoll_decode_reply(nullptr, 4, &list, nullptr), TARNPOLL_ERR_ARGUMENT);
    EXPECT_EQ(tarnpoll_build_request(nullptr, nullptr, 2, 0, nullptr, 0, nullptr),
              TARNPOLL_ERR_ARGUMENT);
    EXPECT_EQ(tarnpoll_frame_length(nullptr, nullptr), TARNPOLL_ERR_ARGUMENT);
    EXPECT_STREQ(tarnpoll_strerror(12345), "unknown error code");
    EXPECT_STREQ(tarnpoll_strerror(TARNPOLL_ERR_CONNECT_TIMEOUT), "Connection timed out");
}

TEST(LibraryWithoutIo, RequestBytesDecodeAsTheMasterReadsThem) {
    size_t size = 0;
    ASSERT_EQ(tarnpoll_build_request("CoD4", "map=mp_crash", 2, 0x5A, nullptr, 0, &size),
              TARNPOLL_OK);
    bytes frame(size);
    EXPECT_EQ(
        tarnpoll_build_request("CoD4", "map=mp_crash", 2, 0x5A, frame.data(), size - 1, &size),
        TARNPOLL_ERR_ARGUMENT);
    ASSERT_EQ(tarnpoll_build_request("CoD4", "map=mp_crash", 2, 0x5A, frame.data(), size, &size),
              TARNPOLL_OK);
    uint32_t length = 0;
    ASSERT_EQ(tarnpoll_frame_length(frame.data(), &length), TARNPOLL_OK);
    EXPECT_EQ(length, size - 8);
    bytes payload(frame.begin() + 8, frame.end());
    decode_frame_payload(payload);
    decoded_request request;
    ASSERT_TRUE(parse_request(payload.data(), payload.size(), request));
    EXPECT_EQ(request.game_name, "CoD4");
    EXPECT_EQ(request.map, "mp_crash");
    const unsigned char not_a_frame[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(tarnpoll_frame_length(not_a_frame, &length), TARNPOLL_ERR_PROTOCOL);
}

TEST(LibraryTexts, CataloguesFilterCheckCleaningAndVersion) {
    EXPECT_EQ(tarnpoll_game_count(), 83u);
    EXPECT_STREQ(tarnpoll_game_at(0)->name, "\"\"");
    EXPECT_EQ(tarnpoll_game_at(83), nullptr);
    size_t cod = tarnpoll_game_find("cod", 0);
    ASSERT_NE(cod, static_cast<size_t>(-1));
    EXPECT_STREQ(tarnpoll_game_at(cod)->name, "CoD");
    EXPECT_EQ(tarnpoll_game_find("", 0), static_cast<size_t>(-1));
    EXPECT_EQ(tarnpoll_game_find(nullptr, 0), static_cast<size_t>(-1));
    EXPECT_EQ(tarnpoll_country_count(), 241u);
    EXPECT_STREQ(tarnpoll_country_at(0)->code, "US");
    EXPECT_EQ(tarnpoll_country_at(241), nullptr);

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
    EXPECT_EQ(b->country.size, 0u);
    tarnpoll_filter_free(f);
    f = tarnpoll_filter_check("country");
    ASSERT_EQ(tarnpoll_filter_part_count(f), 1u);
    EXPECT_STREQ(tarnpoll_filter_part_at(f, 0)->reason, "no operator");
    tarnpoll_filter_free(f);

    char out[32];
    const char coloured[] =
        "^1Red\x1b"
        "abcX";
    size_t n = tarnpoll_clean(coloured, sizeof coloured - 1, 0, out, sizeof out);
    EXPECT_EQ(std::string(out, n), "RedX");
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
    for (const tarnpoll::server& s : session.query("UT2004", "players>0"))
        names.emplace_back(s.hostname());
    EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "third"}));

    tarnpoll::session refused("127.0.0.1:" + std::to_string(unused_port()));
    try {
        refused.query("Q3");
        ADD_FAILURE() << "no exception";
    } catch (const tarnpoll::error& e) {
        EXPECT_EQ(e.code(), TARNPOLL_ERR_CONNECT);
        EXPECT_STREQ(e.what(), "Connection refused");
    }
}

}  // namespace
}  // namespace tarnpoll
