// The exchange of a master session on real sockets: the request frame as it
// leaves, the reply frame in pieces, every way an exchange fails with its
// own failure, the three waits, and the same steps driven from outside as an
// event loop drives them.
#include "protocol/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "protocol/frame.h"
#include "protocol/scramble.h"
#include "protocol/transport.h"
#include "support/test_platform.h"
#include "tool_platform/system.h"

namespace tarnpoll {
namespace {

using bytes = std::vector<unsigned char>;

bytes frame_of(const bytes& payload) {
    bytes frame(frame_header_size);
    put_frame_header(frame.data(), static_cast<std::uint32_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

bytes reply_of(master_session& session) {
    std::span<unsigned char> p = received_payload(session);
    return bytes(p.begin(), p.end());
}

// A session whose connection is one end of a local pair; the test plays the
// master on the other end.
struct paired_session : ::testing::Test {
    socket_handle ends[2] = {no_socket, no_socket};
    master_session session;
    void SetUp() override {
        ASSERT_TRUE(socket_pair(ends));
        ASSERT_TRUE(use_connection(session, ends[0], nullptr));
        ends[0] = no_socket;  // the session's now
        session.limits.read_ms = 1000;
        session.limits.send_ms = 1000;
    }
    void TearDown() override { close_socket(ends[1]); }
    void feed(const bytes& data) { ASSERT_EQ(send_all(ends[1], data.data(), data.size()), 0); }
    void close_peer() {
        close_socket(ends[1]);
        ends[1] = no_socket;
    }
    exchange_outcome exchange(const bytes& request = bytes(8, 0)) {
        exchange_outcome outcome = begin_exchange(session, request);
        if (!outcome.ok()) return outcome;
        return run_exchange(session);
    }
    bytes reply() {
        std::span<unsigned char> p = received_payload(session);
        return bytes(p.begin(), p.end());
    }
    // The request frame as the master reads it, unscrambled.
    bytes request_received(std::size_t payload_size) {
        bytes frame(frame_header_size + payload_size);
        if (recv_exact(ends[1], frame.data(), frame.size(), 2000) < 0) return {};
        bytes payload(frame.begin() + frame_header_size, frame.end());
        decode_frame_payload(payload);
        return payload;
    }
};

using Session = paired_session;

TEST_F(Session, RequestGoesOutScrambledAndTheReplyComesBackPlain) {
    bytes request = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x00, 0x00};
    bytes sent = request;
    session.random.state = 7;
    bytes payload = {0x00, 'a', 'b', 'c'};
    std::thread master([&] {
        bytes got = request_received(request.size());
        EXPECT_EQ(got, (bytes{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x10, 0x11}));
        feed(frame_of(payload));
    });
    exchange_outcome outcome = exchange(request);
    master.join();
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(request, sent) << "the caller's bytes stay plain";
    EXPECT_EQ(reply(), payload);
    EXPECT_NE(session.connection, no_socket) << "the connection stays for the next game";
}

TEST_F(Session, ScrambledReplyIsUnscrambled) {
    bytes plain = {0x00, 0x00, 'l', 'i', 's', 't', 0x00, 0x00};
    bytes scrambled = plain;
    scramble_payload(scramble_mode::rotate_and_xor, scrambled.data(), scrambled.size(), 0x5A);
    feed(frame_of(scrambled));
    ASSERT_TRUE(exchange().ok());
    bytes got = reply();
    ASSERT_EQ(got.size(), plain.size());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end() - 2, got.begin()));
}

TEST_F(Session, HeaderBytesTwoAndThreeAreIgnoredAndAnEmptyPayloadIsAReply) {
    feed({0xCE, 0xCE, 0x12, 0x34, 0x03, 0, 0, 0, 0x00, 'a', 'b'});
    ASSERT_TRUE(exchange().ok());
    EXPECT_EQ(reply(), (bytes{0x00, 'a', 'b'}));
    feed(frame_of({}));
    ASSERT_TRUE(exchange().ok());
    EXPECT_EQ(reply(), bytes{});
}

// The read wait bounds each pause, not the whole reply: twenty pieces with
// pauses well under the wait take twice the wait in all.
TEST_F(Session, PiecesWithPausesArriveWhole) {
    session.limits.read_ms = 300;
    bytes payload(3000);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<unsigned char>(i);
    payload[0] = 0;  // plain
    bytes frame = frame_of(payload);
    std::thread writer([&] {
        for (std::size_t at = 0; at < frame.size(); at += 151) {
            sleep_milliseconds(30);
            send_all(ends[1], frame.data() + at, std::min<std::size_t>(151, frame.size() - at));
        }
    });
    exchange_outcome outcome = exchange();
    writer.join();
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(reply(), payload);
}

// Every way the reply can fail, each with its own failure, and the
// connection closed after it.
TEST_F(Session, EachBrokenReplyFailsAsItself) {
    struct broken_case {
        const char* name;
        bytes sent;
        bool then_close;
        exchange_failure failure;
    };
    bytes cut = frame_of(bytes(100, 0));
    cut.resize(50);
    const broken_case cases[] = {
        {"wrong magic",
         {0xCE, 0xCF, 0x00, 0x00, 0x02, 0, 0, 0, 0xCE, 0xCE},
         false,
         exchange_failure::protocol},
        {"closed in the header", {0xCE, 0xCE, 0x00}, true, exchange_failure::closed},
        {"closed in the payload", cut, true, exchange_failure::closed},
        {"silent in the payload", cut, false, exchange_failure::read_timeout},
        {"silent before anything", {}, false, exchange_failure::read_timeout},
    };
    for (const broken_case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        session.limits.read_ms = 100;
        // The master answers once it has the whole request.
        std::thread master([&] {
            bytes request(frame_header_size + 8);
            if (recv_exact(ends[1], request.data(), request.size(), 2000) < 0) return;
            if (!c.sent.empty()) feed(c.sent);
            if (c.then_close) close_peer();
        });
        exchange_outcome outcome = exchange();
        master.join();
        EXPECT_EQ(outcome.failure, c.failure);
        EXPECT_EQ(session.connection, no_socket);
        EXPECT_EQ(session.phase, exchange_phase::idle);
    }
}

// A header that announces far more than comes costs what comes, not what it
// announces; one past the session's bound is refused before any payload.
TEST_F(Session, AnnouncedLengthIsNotTakenAtItsWord) {
    bytes lying = {0xCE, 0xCE, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
    session.limits.read_ms = 100;
    feed(lying);
    exchange_outcome outcome = exchange();
    EXPECT_EQ(outcome.failure, exchange_failure::read_timeout);
    EXPECT_LE(session.buffers.receive.capacity, std::size_t{1} << 20)
        << "4 GiB announced, 2 bytes sent";

    TearDown();
    SetUp();
    session.limits.max_payload = 1000;
    bytes over = frame_of(bytes(1001, 0));
    feed(over);
    outcome = exchange();
    EXPECT_EQ(outcome.failure, exchange_failure::too_large);
    EXPECT_EQ(session.payload_received, 0u);
    EXPECT_EQ(session.connection, no_socket);

    TearDown();
    SetUp();
    session.limits.max_payload = 1000;
    bytes at_the_bound(1000, 0x41);
    at_the_bound[0] = 0;
    feed(frame_of(at_the_bound));
    ASSERT_TRUE(exchange().ok());
    EXPECT_EQ(reply(), at_the_bound);
}

// A master that stops reading: a request larger than what the socket
// buffers hold takes none of its bytes after a while, and the send wait
// ends it as the read wait would.
TEST_F(Session, RequestThatTheMasterStopsTakingEndsInTheSendWait) {
    session.limits.send_ms = 200;
    bytes large(32 << 20, 0x41);
    exchange_outcome outcome = exchange(large);
    EXPECT_EQ(outcome.failure, exchange_failure::send_timeout);
    EXPECT_EQ(session.connection, no_socket);
}

// A large request to a master that reads it slowly goes out whole: the
// non-blocking send goes on after every pause, and the send wait bounds
// each pause, not the whole request (eight pauses of 40 ms against a wait
// of 150 ms).
TEST_F(Session, LargeRequestToASlowReaderGoesOutWhole) {
    session.limits.send_ms = 150;
    bytes large(4 << 20);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<unsigned char>(i * 7);
    large[0] = 0;
    std::thread master([&] {
        bytes frame(frame_header_size + large.size());
        std::size_t got = 0;
        while (got < frame.size()) {
            if (wait_readable_ms(ends[1], 2000) != 0) return;
            long n = recv_bytes(ends[1], frame.data() + got,
                                std::min<std::size_t>(64 << 10, frame.size() - got));
            if (n <= 0) return;
            got += static_cast<std::size_t>(n);
            // A pause after every half megabyte.
            if (got % (1 << 19) < (64 << 10)) sleep_milliseconds(40);
        }
        bytes payload(frame.begin() + frame_header_size, frame.end());
        decode_frame_payload(payload);
        EXPECT_TRUE(std::equal(large.begin(), large.end() - 2, payload.begin()));
        feed(frame_of({0x00}));
    });
    exchange_outcome outcome = exchange(large);
    master.join();
    EXPECT_TRUE(outcome.ok());
}

TEST_F(Session, SendToAClosedPeerFailsAndDoesNotKillTheProcess) {
    close_peer();
    // Over a local stream pair (POSIX) the first frame fails at once. Over
    // the loopback TCP pair of Windows the local stack may still take it;
    // the closed peer answers with a reset, and a later frame fails.
    exchange_outcome outcome;
    for (int attempt = 0; attempt < 100; ++attempt) {
        outcome = exchange(bytes(64, 0));
        if (outcome.failure == exchange_failure::send) break;
        if (session.connection == no_socket) break;
        sleep_milliseconds(10);
    }
    EXPECT_NE(outcome.failure, exchange_failure::none);
}

// The same steps from an event loop of the caller's own: descriptor,
// events and deadline, then a step.
TEST_F(Session, StepsDrivenFromOutsideFinishTheExchange) {
    bytes payload = {0x00, 'o', 'k'};
    ASSERT_TRUE(begin_exchange(session, bytes(8, 0)).ok());
    EXPECT_EQ(session_events(session), wait_write);
    EXPECT_EQ(session_socket(session), session.connection);
    exchange_outcome outcome;
    int steps = 0;
    bool fed = false;
    step_result r;
    while ((r = advance_exchange(session, outcome)) == step_result::again) {
        ASSERT_LT(++steps, 1000);
        if (session_events(session) == wait_read && !fed) {
            EXPECT_GT(session_wait_ms(session), 0);
            EXPECT_LE(session_wait_ms(session), session.limits.read_ms);
            bytes request(frame_header_size + 8);
            ASSERT_EQ(recv_exact(ends[1], request.data(), request.size(), 2000),
                      static_cast<long long>(request.size()));
            feed(frame_of(payload));
            fed = true;
        }
        wait_socket(session_socket(session), session_events(session), session_wait_ms(session));
    }
    EXPECT_EQ(r, step_result::done);
    EXPECT_EQ(session.phase, exchange_phase::complete);
    EXPECT_EQ(session_events(session), 0);
    EXPECT_EQ(session_wait_ms(session), -1);
    EXPECT_EQ(reply(), payload);
}

// A deadline for the whole exchange ends a reply that trickles in with
// pauses far shorter than the read wait, and the wait a caller is given
// never goes past it.
TEST_F(Session, DeadlineEndsATricklingReplyWhateverItsWaits) {
    session.limits.read_ms = 5000;
    session.limits.deadline_ms = 300;
    bytes frame = frame_of(bytes(400, 0));
    std::thread master([&] {
        bytes request(frame_header_size + 8);
        if (recv_exact(ends[1], request.data(), request.size(), 2000) < 0) return;
        // A byte every 10 ms: four seconds for the frame, unless the client
        // goes away first (the send fails then).
        for (unsigned char b : frame) {
            if (send_all(ends[1], &b, 1) != 0) return;
            sleep_milliseconds(10);
        }
    });
    exchange_outcome outcome = begin_exchange(session, bytes(8, 0));
    ASSERT_TRUE(outcome.ok());
    step_result r;
    while ((r = advance_exchange(session, outcome)) == step_result::again) {
        EXPECT_LE(session_wait_ms(session), 300);
        wait_socket(session_socket(session), session_events(session), session_wait_ms(session));
    }
    master.join();
    EXPECT_EQ(r, step_result::failed);
    EXPECT_EQ(outcome.failure, exchange_failure::deadline);
    EXPECT_EQ(outcome.phase, exchange_phase::receiving_payload);
    EXPECT_GT(session.payload_received, 0u);
    EXPECT_EQ(session.connection, no_socket);
}

// A reply that is all there at once is read a bounded share per step, with
// no wait between the shares, and is whole in the end.
TEST(SessionSteps, EachStepReadsABoundedShareOfALargeReply) {
    tcp_pair pair;
    ASSERT_NE(pair.server, no_socket);
    master_session session;
    ASSERT_TRUE(use_connection(session, pair.client, nullptr));
    pair.client = no_socket;  // the session's now
    bytes payload(6 << 20, 0x33);
    payload[0] = 0;  // plain
    bytes frame = frame_of(payload);
    std::thread master([&] { send_all(pair.server, frame.data(), frame.size()); });
    begin_receive(session);
    // Time for the master to fill what the connection holds.
    sleep_milliseconds(200);
    exchange_outcome outcome;
    step_result r;
    int stopped_at_the_bound = 0;
    std::size_t before = 0;
    while ((r = advance_exchange(session, outcome)) == step_result::again) {
        EXPECT_LE(session.payload_received - before, step_read_limit);
        before = session.payload_received;
        if (session.more_ready) {
            ++stopped_at_the_bound;
            EXPECT_EQ(session_wait_ms(session), 0);
        }
        wait_socket(session_socket(session), session_events(session), session_wait_ms(session));
    }
    master.join();
    ASSERT_EQ(r, step_result::done);
    EXPECT_GT(stopped_at_the_bound, 0);
    EXPECT_EQ(reply_of(session), payload);
}

TEST(SessionConnect, RefusedAndUnansweredAttemptsFailAsThemselves) {
    std::uint16_t port = unused_port();
    ASSERT_NE(port, 0);
    master_session refused;
    refused.host = "127.0.0.1";
    refused.port = port;
    exchange_outcome outcome = begin_connect(refused);
    if (outcome.ok()) outcome = run_exchange(refused);
    EXPECT_EQ(outcome.failure, exchange_failure::connect);
    EXPECT_EQ(outcome.error.code, 10061);
    EXPECT_EQ(refused.connection, no_socket);

    full_listener full(300);
    ASSERT_TRUE(full.filled);
    master_session silent;
    silent.host = "127.0.0.1";
    silent.port = full.port;
    silent.limits.connect_ms = 300;
    auto start = std::chrono::steady_clock::now();
    outcome = begin_connect(silent);
    if (outcome.ok()) outcome = run_exchange(silent);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.failure, exchange_failure::connect_timeout);
    EXPECT_EQ(outcome.error.code, 10060);
    // The limit is the session's, not the system's two minutes.
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::seconds(20));
}

// The deadline counts from the beginning of the exchange, the connection
// attempt included.
TEST(SessionConnect, DeadlineEndsAnUnansweredConnectionAttempt) {
    full_listener full(300);
    ASSERT_TRUE(full.filled);
    master_session silent;
    silent.host = "127.0.0.1";
    silent.port = full.port;
    silent.limits.connect_ms = 20000;
    silent.limits.deadline_ms = 200;
    exchange_outcome outcome = begin_exchange(silent, bytes(8, 0));
    if (outcome.ok()) outcome = run_exchange(silent);
    EXPECT_EQ(outcome.failure, exchange_failure::deadline);
    EXPECT_EQ(outcome.phase, exchange_phase::connecting);
}

TEST(SessionConnect, NamesResolveOnceAndUnknownHostsFail) {
    master_session named;
    named.host = "localhost";
    ASSERT_TRUE(resolve_master(named).ok());
    EXPECT_EQ(master_address(named).family, address_family::ipv4);
    EXPECT_EQ(master_address(named).bytes[0], 127);
    named.host = "nonexistent.invalid";
    EXPECT_TRUE(resolve_master(named).ok()) << "resolved once, kept";

    master_session unknown;
    unknown.host = "nonexistent.invalid";
    exchange_outcome outcome = resolve_master(unknown);
    EXPECT_EQ(outcome.failure, exchange_failure::resolve);
    EXPECT_GE(outcome.error.code, 11001);
    EXPECT_LE(outcome.error.code, 11004);
}

// With reconnect_idle, a connection that the master closed while it sat
// idle is replaced before the next request, and the request goes out on
// the new one.
TEST(SessionConnect, IdleConnectionThatTheMasterClosedIsOpenedAgain) {
    socket_handle listener = listen_tcp(loopback_address, 0, 4);
    ASSERT_NE(listener, no_socket);
    master_session session;
    session.host = "127.0.0.1";
    session.port = local_port(listener);
    session.reconnect_idle = true;
    exchange_outcome outcome = begin_connect(session);
    if (outcome.ok()) outcome = run_exchange(session);
    ASSERT_TRUE(outcome.ok());
    socket_handle first = accept_connection(listener);
    close_socket(first);
    sleep_milliseconds(50);
    std::thread master([&] {
        socket_handle second = accept_connection(listener);
        bytes request(frame_header_size + 8);
        if (recv_exact(second, request.data(), request.size(), 2000) > 0) {
            bytes reply = frame_of({0x00, 'x'});
            send_all(second, reply.data(), reply.size());
        }
        close_socket(second);
    });
    outcome = begin_exchange(session, bytes(8, 0));
    if (outcome.ok()) outcome = run_exchange(session);
    master.join();
    EXPECT_TRUE(outcome.ok());
    close_socket(listener);
}

TEST(RecvExact, NothingReturnsAtOnce) {
    socket_handle ends[2];
    ASSERT_TRUE(socket_pair(ends));
    unsigned char byte;
    EXPECT_EQ(recv_exact(ends[0], &byte, 0, 0), 0);
    close_socket(ends[0]);
    close_socket(ends[1]);
}

}  // namespace
}  // namespace tarnpoll
