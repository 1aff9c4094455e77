// The socket layer: errno values brought to Windows Sockets numbering, the
// last socket error of failed calls, and the operations on real sockets.
#include "platform/socket.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tarnpoll {
namespace {

TEST(SocketErrorFromErrno, MapsToWindowsSocketsCodes) {
    struct mapping {
        int error;
        int code;
    };
    const mapping cases[] = {
        {EINTR, 10004},
        {EBADF, 10009},
        {EACCES, 10013},
        {EFAULT, 10014},
        {EINVAL, 10022},
        {EMFILE, 10024},
        {EWOULDBLOCK, 10035},
        {EAGAIN, 10035},
        {EINPROGRESS, 10036},
        {EALREADY, 10037},
        {ENOTSOCK, 10038},
        {EDESTADDRREQ, 10039},
        {EMSGSIZE, 10040},
        {EPROTOTYPE, 10041},
        {ENOPROTOOPT, 10042},
        {EPROTONOSUPPORT, 10043},
        {ESOCKTNOSUPPORT, 10044},
        {EOPNOTSUPP, 10045},
        {EPFNOSUPPORT, 10046},
        {EAFNOSUPPORT, 10047},
        {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049},
        {ENETDOWN, 10050},
        {ENETUNREACH, 10051},
        {ENETRESET, 10052},
        {ECONNABORTED, 10053},
        {ECONNRESET, 10054},
        {ENOBUFS, 10055},
        {EISCONN, 10056},
        {ENOTCONN, 10057},
        {EPIPE, 10058},
        {ESHUTDOWN, 10058},
        {ETOOMANYREFS, 10059},
        {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},
        {ELOOP, 10062},
        {ENAMETOOLONG, 10063},
        {EHOSTDOWN, 10064},
        {EHOSTUNREACH, 10065},
        {ENOTEMPTY, 10066},
        {EUSERS, 10068},
        {EDQUOT, 10069},
        {ESTALE, 10070},
        {EREMOTE, 10071},
    };
    for (const mapping& m : cases) {
        SCOPED_TRACE(std::strerror(m.error));
        EXPECT_EQ(socket_error_from_errno(m.error), m.code);
    }
}

TEST(SocketErrorFromErrno, ErrnoWithoutACounterpartGivesNoCode) {
    for (int error : {0, ENOENT, EISDIR, ENOMEM, EIO, ENOSPC, EEXIST, EROFS, -1, 100000}) {
        SCOPED_TRACE(error);
        EXPECT_EQ(socket_error_from_errno(error), 0);
    }
}

// A connected TCP pair on loopback: client and the accepted end.
struct tcp_pair {
    socket_handle listener = no_socket;
    socket_handle client = no_socket;
    socket_handle server = no_socket;
    tcp_pair() {
        listener = listen_tcp(loopback_address, 0, 1);
        client = open_tcp_socket();
        if (connect_socket(client, loopback_address, local_port(listener)) == 0)
            server = accept_connection(listener);
    }
    ~tcp_pair() {
        close_socket(client);
        close_socket(server);
        close_socket(listener);
    }
};

TEST(Sockets, RefusedConnectionLeavesConnectionRefused) {
    socket_handle listener = listen_tcp(loopback_address, 0, 1);
    ASSERT_NE(listener, no_socket);
    std::uint16_t port = local_port(listener);
    close_socket(listener);

    set_last_socket_error(0);
    socket_handle s = open_tcp_socket();
    ASSERT_NE(s, no_socket);
    EXPECT_EQ(connect_socket(s, loopback_address, port), -1);
    EXPECT_EQ(last_socket_error(), 10061);
    close_socket(s);
}

TEST(Sockets, SuccessfulCallsLeaveTheLastErrorAlone) {
    set_last_socket_error(10061);
    tcp_pair pair;
    ASSERT_NE(pair.server, no_socket);
    EXPECT_EQ(send_bytes(pair.client, "abc", 3), 3);
    EXPECT_EQ(wait_readable_ms(pair.server, 5000), 0);
    char got[8];
    EXPECT_EQ(recv_bytes(pair.server, got, sizeof got), 3);
    EXPECT_EQ(std::string(got, 3), "abc");
    EXPECT_EQ(last_socket_error(), 10061);
}

TEST(Sockets, ResetByThePeerIsConnectionReset) {
    tcp_pair pair;
    ASSERT_NE(pair.server, no_socket);
    close_socket_with_reset(pair.server);
    pair.server = no_socket;
    set_last_socket_error(0);
    EXPECT_EQ(wait_readable_ms(pair.client, 5000), 0);
    char got[8];
    EXPECT_EQ(recv_bytes(pair.client, got, sizeof got), -1);
    EXPECT_EQ(last_socket_error(), 10054);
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

TEST(Sockets, ClosedPeerReadsAsEndAndFailsASendWithoutASignal) {
    socket_handle pair[2];
    ASSERT_TRUE(socket_pair(pair));
    close_socket(pair[1]);
    // Hang-up counts as readable, and the read that follows sees the end.
    EXPECT_EQ(wait_readable_ms(pair[0], 5000), 0);
    char got[4];
    EXPECT_EQ(recv_bytes(pair[0], got, sizeof got), 0);
    // Reaching the next line at all shows SIGPIPE did not end the process.
    set_last_socket_error(0);
    EXPECT_EQ(send_bytes(pair[0], "x", 1), -1);
    EXPECT_EQ(last_socket_error(), 10058);
    EXPECT_EQ(send_all(pair[0], "xyz", 3), -1);
    close_socket(pair[0]);
}

TEST(Sockets, WaitWorksOnDescriptorsPastFdSetsize) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    constexpr int high = 4096;
    if (limit.rlim_cur <= high) {
        if (limit.rlim_max <= high) GTEST_SKIP() << "descriptor limit too low";
        limit.rlim_cur = high + 1;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    socket_handle pair[2];
    ASSERT_TRUE(socket_pair(pair));
    int moved = ::fcntl(pair[0], F_DUPFD_CLOEXEC, high);
    ASSERT_GE(moved, high);
    EXPECT_EQ(wait_readable_ms(moved, 20), -1);
    EXPECT_EQ(send_all(pair[1], "a", 1), 0);
    EXPECT_EQ(wait_readable_ms(moved, 5000), 0);
    close_socket(moved);
    close_socket(pair[0]);
    close_socket(pair[1]);
    ::setrlimit(RLIMIT_NOFILE, &saved);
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
    EXPECT_EQ(to_network_order(0x7F000001u), loopback_address);
}

TEST(NameLookup, LocalhostAndANameThatCannotExist) {
    std::uint32_t address = 0;
    ASSERT_TRUE(lookup_ipv4("localhost", &address));
    unsigned char in_memory[4];
    std::memcpy(in_memory, &address, 4);
    EXPECT_EQ(in_memory[0], 127);

    set_last_socket_error(0);
    EXPECT_FALSE(lookup_ipv4("nonexistent.invalid", &address));
    EXPECT_GE(last_socket_error(), 11001);
    EXPECT_LE(last_socket_error(), 11004);
}

}  // namespace
}  // namespace tarnpoll
