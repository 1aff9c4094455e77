// The Windows half of the socket layer, run under Wine: the error numbers
// are the ones Windows Sockets itself reports, they survive later calls that
// reset GetLastError, and the numeric forms match the POSIX build's.

// winsock2.h brings windows.h along, after its own declarations.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/socket.h"

namespace tarnpoll {
namespace {

// The accepting side, written against Windows Sockets directly: these tests
// check the layer, so they do not build on it for the other end.
struct listener {
    SOCKET s = INVALID_SOCKET;
    std::uint16_t port = 0;
    explicit listener(int backlog) {
        s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = loopback_address;
        int size = sizeof local;
        if (bind(s, reinterpret_cast<const sockaddr*>(&local), size) != 0 ||
            listen(s, backlog) != 0 ||
            getsockname(s, reinterpret_cast<sockaddr*>(&local), &size) != 0)
            return;
        port = ntohs(local.sin_port);
    }
    ~listener() { close(); }
    void close() {
        if (s != INVALID_SOCKET) closesocket(s);
        s = INVALID_SOCKET;
    }
};

struct connected_pair {
    listener server_side{1};
    socket_handle client = no_socket;
    SOCKET server = INVALID_SOCKET;
    connected_pair() {
        client = open_tcp_socket();
        if (connect_socket(client, loopback_address, server_side.port) == 0)
            server = accept(server_side.s, nullptr, nullptr);
    }
    ~connected_pair() {
        close_socket(client);
        if (server != INVALID_SOCKET) closesocket(server);
    }
    void reset_server() {
        linger hard{};
        hard.l_onoff = 1;
        hard.l_linger = 0;
        setsockopt(server, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
                   sizeof hard);
        closesocket(server);
        server = INVALID_SOCKET;
    }
};

class SocketsWin32 : public ::testing::Test {
  protected:
    void SetUp() override {
        socket_startup();
        set_last_socket_error(0);
    }
};

// Any failing Win32 call sets the value WSAGetLastError reads.
void clobber_windows_last_error() {
    HANDLE h = CreateFileA("Z:\\no\\such\\folder\\file", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

TEST_F(SocketsWin32, RefusedConnectionIsWindowsOwnNumberAndSurvivesAFileError) {
    listener gone(1);
    ASSERT_NE(gone.port, 0);
    std::uint16_t port = gone.port;
    gone.close();

    socket_handle s = open_tcp_socket();
    ASSERT_NE(s, no_socket);
    EXPECT_EQ(connect_socket(s, loopback_address, port), -1);
    EXPECT_EQ(last_socket_error(), WSAECONNREFUSED);
    clobber_windows_last_error();
    EXPECT_NE(WSAGetLastError(), WSAECONNREFUSED);
    EXPECT_EQ(last_socket_error(), WSAECONNREFUSED);
    close_socket(s);
}

TEST_F(SocketsWin32, ResetByThePeerIsTheNumberWsaGetLastErrorGaveAndTheProcessGoesOn) {
    connected_pair pair;
    ASSERT_NE(pair.server, INVALID_SOCKET);
    pair.reset_server();
    ASSERT_EQ(wait_readable_ms(pair.client, 5000), 0);
    char got[8];
    long result = recv_bytes(pair.client, got, sizeof got);
    // Windows reports 10054 here; Wine 8 reads a reset that select has
    // already seen as an orderly end. Either way the client stops reading.
    EXPECT_LE(result, 0);
    if (result < 0) {
        EXPECT_EQ(last_socket_error(), WSAECONNRESET);
    }
    EXPECT_EQ(send_bytes(pair.client, "x", 1), -1);
    int windows_own = WSAGetLastError();
    EXPECT_EQ(windows_own, WSAECONNRESET);
    EXPECT_EQ(last_socket_error(), windows_own);
    clobber_windows_last_error();
    EXPECT_EQ(last_socket_error(), WSAECONNRESET);
}

TEST_F(SocketsWin32, SuccessfulCallsLeaveTheLastErrorAlone) {
    set_last_socket_error(WSAECONNREFUSED);
    connected_pair pair;
    ASSERT_NE(pair.server, INVALID_SOCKET);
    EXPECT_EQ(send_bytes(pair.client, "abc", 3), 3);
    char got[8];
    ASSERT_EQ(send(pair.server, "pong", 4, 0), 4);
    ASSERT_EQ(wait_readable_ms(pair.client, 5000), 0);
    EXPECT_EQ(recv_bytes(pair.client, got, sizeof got), 4);
    EXPECT_EQ(std::string(got, 4), "pong");
    EXPECT_EQ(last_socket_error(), WSAECONNREFUSED);
}

TEST_F(SocketsWin32, WaitTimesOutWithNothingToReadAndSeesAnOrderlyClose) {
    connected_pair pair;
    ASSERT_NE(pair.server, INVALID_SOCKET);
    EXPECT_EQ(wait_readable_ms(pair.client, 0), -1);
    EXPECT_EQ(wait_readable_ms(pair.client, 50), -1);
    closesocket(pair.server);
    pair.server = INVALID_SOCKET;
    ASSERT_EQ(wait_readable_ms(pair.client, 5000), 0);
    char got[4];
    EXPECT_EQ(recv_bytes(pair.client, got, sizeof got), 0);
}

TEST_F(SocketsWin32, ConnectWithoutAnAnswerGivesUpWithTimedOut) {
    // A listener whose queue is full drops further SYNs, so on loopback a
    // connect can get no answer at all; the queue's length is up to the
    // stack, hence a few attempts.
    listener full(0);
    ASSERT_NE(full.port, 0);
    socket_handle attempts[16];
    int made = 0;
    bool timed_out = false;
    while (made < 16 && !timed_out) {
        socket_handle s = open_tcp_socket();
        ASSERT_NE(s, no_socket);
        attempts[made++] = s;
        if (connect_socket(s, loopback_address, full.port, 200) != 0) {
            EXPECT_EQ(last_socket_error(), WSAETIMEDOUT);
            timed_out = true;
        }
    }
    EXPECT_TRUE(timed_out);
    for (int i = 0; i < made; ++i) close_socket(attempts[i]);
}

TEST_F(SocketsWin32, SocketsAreNotInherited) {
    socket_handle s = open_tcp_socket();
    ASSERT_NE(s, no_socket);
    DWORD flags = HANDLE_FLAG_INHERIT;
    ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(s), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    close_socket(s);
}

TEST_F(SocketsWin32, NameLookup) {
    std::uint32_t address = 0;
    ASSERT_TRUE(lookup_ipv4("localhost", &address));
    unsigned char in_memory[4];
    std::memcpy(in_memory, &address, 4);
    EXPECT_EQ(in_memory[0], 127);

    EXPECT_FALSE(lookup_ipv4("nonexistent.invalid", &address));
    EXPECT_GE(last_socket_error(), WSAHOST_NOT_FOUND);
    EXPECT_LE(last_socket_error(), WSANO_DATA);
}

// Expected values as glibc's inet_aton gives them, which the POSIX build
// uses: the two builds must take the same -x hosts as numeric.
TEST(NumericIpv4Win32, SameFormsAsInetAton) {
    struct numeric_case {
        const char* text;
        bool numeric;
        unsigned char octets[4];
    };
    const numeric_case cases[] = {
        {"255.255.255.255", true, {255, 255, 255, 255}},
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
        {"1.2.3.256", false, {}},
        {"1..2", false, {}},
        {".1", false, {}},
        {"1.", false, {}},
        {"1.2.3.4.", false, {}},
        {"1.2.3.4x", false, {}},
        {"1.2.3.4\x85", false, {}},
        {"1.2.3.-4", false, {}},
        {"1.2.3.0x", false, {}},
        {"0x", false, {}},
        {"0x.1", false, {}},
        {"+1", false, {}},
        {" 1", false, {}},
        {"", false, {}},
        {"localhost", false, {}},
    };
    for (const numeric_case& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint32_t address = 0xDEADBEEFu;
        ASSERT_EQ(parse_numeric_ipv4(c.text, &address), c.numeric);
        if (!c.numeric) {
            EXPECT_EQ(address, 0xDEADBEEFu);
            continue;
        }
        unsigned char in_memory[4];
        std::memcpy(in_memory, &address, 4);
        EXPECT_EQ(std::memcmp(in_memory, c.octets, 4), 0);
    }
}

}  // namespace
}  // namespace tarnpoll
