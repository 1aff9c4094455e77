// The socket layer on real sockets: the last socket error of failed calls
// in Windows Sockets numbering, waits, closed and reset peers, the connect
// limit, and the numeric and named host forms.
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_platform.h"

namespace tarnpoll {
namespace {

TEST(Sockets, RefusedConnectionLeavesConnectionRefused) {
    std::uint16_t port = unused_port();
    ASSERT_NE(port, 0);

    socket_handle s = open_tcp_socket();
    ASSERT_NE(s, no_socket);
    socket_error error;
    EXPECT_EQ(connect_socket(s, loopback_address, port, connect_timeout_ms, &error), -1);
    EXPECT_EQ(error.code, 10061);
    close_socket(s);
}

TEST(Sockets, SuccessfulCallsLeaveTheErrorAlone) {
    tcp_pair pair;
    ASSERT_NE(pair.server, no_socket);
    socket_error error{10061, 0};
    EXPECT_EQ(send_bytes(pair.client, "abc", 3, &error), 3);
    EXPECT_EQ(wait_readable_ms(pair.server, 5000, &error), 0);
    char got[8];
    EXPECT_EQ(recv_bytes(pair.server, got, sizeof got, &error), 3);
    EXPECT_EQ(std::string(got, 3), "abc");
    EXPECT_EQ(error.code, 10061);
}

TEST(Sockets, ResetByThePeerIsConnectionReset) {
    tcp_pair pair;
    ASSERT_NE(pair.server, no_socket);
    close_socket_with_reset(pair.server);
    pair.server = no_socket;
    EXPECT_EQ(wait_readable_ms(pair.client, 5000), 0);
    char got[8];
    socket_error error;
    EXPECT_EQ(recv_bytes(pair.client, got, sizeof got, &error), -1);
    EXPECT_EQ(error.code, 10054);
}

TEST(Sockets, SocketPairCarriesBytesBothWays) {
    socket_handle pair[2];
    ASSERT_TRUE(socket_pair(pair));
    EXPECT_EQ(send_all(pair[0], "ping", 4), 0);
    char got[16];
    ASSERT_EQ(wait_readable_ms(pair[1], 5000), 0);
    EXPECT_EQ(recv_bytes(pair[1], got, sizeof got), 4);
    EXPECT_EQ(std::string(got, 4), "ping");
    EXPECT_EQ(send_bytes(pair[1], "pong", 4), 4);
    ASSERT_EQ(wait_readable_ms(pair[0], 5000), 0);
    EXPECT_EQ(recv_bytes(pair[0], got, sizeof got), 4);
    EXPECT_EQ(std::string(got, 4), "pong");
    close_socket(pair[0]);
    close_socket(pair[1]);
}

TEST(Sockets, NothingToReadTimesOut) {
    socket_handle pair[2];
    ASSERT_TRUE(socket_pair(pair));
    EXPECT_EQ(wait_readable_ms(pair[0], 50), -1);
    EXPECT_EQ(wait_readable_ms(pair[0], 0), -1);
    close_socket(pair[0]);
    close_socket(pair[1]);
}

// What a send to the closed peer gives depends on the pair's kind: see
// socket_posix_test.cpp and socket_win32_test.cpp.
TEST(Sockets, ClosedPeerReadsAsEnd) {
    socket_handle pair[2];
    ASSERT_TRUE(socket_pair(pair));
    close_socket(pair[1]);
    // Hang-up counts as readable, and the read that follows sees the end.
    EXPECT_EQ(wait_readable_ms(pair[0], 5000), 0);
    char got[4];
    socket_error error;
    EXPECT_EQ(recv_bytes(pair[0], got, sizeof got, &error), 0);
    EXPECT_EQ(error.code, 0);
    close_socket(pair[0]);
}

// A listener whose accept queue is full drops further connection attempts
// without an answer, as a host behind a silent firewall does: the connect
// gives up after its limit with "Connection timed out".
TEST(Sockets, UnansweredConnectGivesUpWithTimedOut) {
    full_listener full(300);
    ASSERT_NE(full.listener, no_socket);
    EXPECT_TRUE(full.filled);
    EXPECT_EQ(full.error.code, 10060);
}

TEST(NumericIpv4, DottedDecimalAndTheClassicShortForms) {
    struct numeric_case {
        const char* text;
        bool numeric;
        unsigned char octets[4];
    };
    const numeric_case cases[] = {
        {"10.0.0.1", true, {10, 0, 0, 1}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"127.1", true, {127, 0, 0, 1}},
        {"256.0.0.1", false, {}},
        {"1.2.3.4.5", false, {}},
        {"localhost", false, {}},
        {"nonexistent.invalid", false, {}},
        {"", false, {}},
        {"10.0.0.1x", false, {}},
        // The edges of inet_aton, which both builds follow: octal and hex
        // parts, a last part that fills the remaining bytes, trailing blanks.
        {"0", true, {0, 0, 0, 0}},
        {"0x7f.1", true, {127, 0, 0, 1}},
        {"017.0.0.1", true, {15, 0, 0, 1}},
        {"0XaB.0.0.1", true, {171, 0, 0, 1}},
        {"0x0000000000000000000ff.1", true, {255, 0, 0, 1}},
        {"0377.0377.0377.0377", true, {255, 255, 255, 255}},
        {"00000000000000000000012", true, {0, 0, 0, 10}},
        {"4294967295", true, {255, 255, 255, 255}},
        {"0xffffffff", true, {255, 255, 255, 255}},
        {"1.16777215", true, {1, 255, 255, 255}},
        {"1.2.65535", true, {1, 2, 255, 255}},
        {"1.2.3.4 trailing", true, {1, 2, 3, 4}},
        {"1.2.3.4\t", true, {1, 2, 3, 4}},
        {"1.2.3.4\n", true, {1, 2, 3, 4}},
        {"1.2.3.4\v", true, {1, 2, 3, 4}},
        {"08.0.0.1", false, {}},
        {"4294967296", false, {}},
        {"0x100000000", false, {}},
        {"99999999999999999999999", false, {}},
        {"1.16777216", false, {}},
        {"1.2.65536", false, {}},
        {"1..2", false, {}},
        {".1", false, {}},
        {"1.", false, {}},
        {"1.2.3.4.", false, {}},
        {"1.2.3.4\x85", false, {}},
        {"1.2.3.-4", false, {}},
        {"1.2.3.0x", false, {}},
        {"0x", false, {}},
        {"0x.1", false, {}},
        {"+1", false, {}},
        {" 1", false, {}},
    };
    for (const numeric_case& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint32_t address = 0xDEADBEEFu;
        ASSERT_EQ(parse_numeric_ipv4(c.text, &address), c.numeric);
        if (!c.numeric) continue;
        unsigned char in_memory[4];
        std::memcpy(in_memory, &address, 4);
        EXPECT_EQ(std::memcmp(in_memory, c.octets, 4), 0);
    }
    unsigned char loopback[4];
    std::memcpy(loopback, &loopback_address, 4);
    EXPECT_EQ(loopback[0], 127);
    EXPECT_EQ(loopback[3], 1);
}

TEST(NameLookup, LocalhostAndANameThatCannotExist) {
    std::uint32_t address = 0;
    ASSERT_TRUE(lookup_ipv4("localhost", &address));
    unsigned char in_memory[4];
    std::memcpy(in_memory, &address, 4);
    EXPECT_EQ(in_memory[0], 127);

    socket_error error;
    EXPECT_FALSE(lookup_ipv4("nonexistent.invalid", &address, &error));
    EXPECT_GE(error.code, 11001);
    EXPECT_LE(error.code, 11004);
}

}  // namespace
}  // namespace tarnpoll
