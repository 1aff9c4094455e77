// The Windows half of the socket layer, run under Wine: the error numbers
// are the ones Windows Sockets itself reports, they survive later calls that
// reset GetLastError, a TCP peer's close fails a later send, and sockets stay
// out of the commands' processes.

// winsock2.h brings windows.h along, after its own declarations.
#include <winsock2.h>

#include <gtest/gtest.h>

#include "platform/socket.h"
#include "support/test_platform.h"

namespace tarnpoll {
namespace {

// Any failing Win32 call sets the value WSAGetLastError reads.
void clobber_windows_last_error() {
    HANDLE h = CreateFileA("Z:\\no\\such\\folder\\file", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

TEST(SocketsWin32, RefusedConnectionIsWindowsOwnNumberAndSurvivesAFileError) {
    std::uint16_t port = unused_port();
    ASSERT_NE(port, 0);

    socket_handle s = open_tcp_socket();
    ASSERT_NE(s, no_socket);
    socket_error error;
    EXPECT_EQ(connect_socket(s, loopback_address, port, connect_timeout_ms, &error), -1);
    EXPECT_EQ(error.code, WSAECONNREFUSED);
    clobber_windows_last_error();
    EXPECT_NE(WSAGetLastError(), WSAECONNREFUSED);
    EXPECT_EQ(error.code, WSAECONNREFUSED);
    close_socket(s);
}

TEST(SocketsWin32, ResetByThePeerIsTheNumberWsaGetLastErrorGave) {
    tcp_pair pair;
    ASSERT_NE(pair.server, no_socket);
    close_socket_with_reset(pair.server);
    pair.server = no_socket;
    ASSERT_EQ(wait_readable_ms(pair.client, 5000), 0);
    char got[8];
    socket_error error;
    EXPECT_EQ(recv_bytes(pair.client, got, sizeof got, &error), -1);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    EXPECT_EQ(error.code, WSAECONNRESET);
    // A send after the reset fails too, and the process goes on.
    error = socket_error{};
    EXPECT_EQ(send_bytes(pair.client, "x", 1, &error), -1);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    EXPECT_EQ(error.code, WSAECONNRESET);
    clobber_windows_last_error();
    EXPECT_EQ(error.code, WSAECONNRESET);
}

// A TCP peer's stack has to answer the first send after the close (with a
// reset) before a send fails; a few attempts, a short pause between them.
TEST(SocketsWin32, SendToAClosedPeerFailsOnceItsStackHasAnswered) {
    tcp_pair pair;
    ASSERT_NE(pair.server, no_socket);
    close_socket(pair.server);
    pair.server = no_socket;
    ASSERT_EQ(wait_readable_ms(pair.client, 5000), 0);
    char got[4];
    socket_error error;
    EXPECT_EQ(recv_bytes(pair.client, got, sizeof got, &error), 0);
    EXPECT_EQ(error.code, 0);
    long result = 0;
    for (int attempt = 0; attempt < 100 && result >= 0; ++attempt) {
        result = send_bytes(pair.client, "x", 1, &error);
        if (result >= 0) Sleep(10);
    }
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(error.code == WSAECONNRESET || error.code == WSAECONNABORTED) << error.code;
}

TEST(SocketsWin32, SocketsAreNotInherited) {
    socket_handle s = open_tcp_socket();
    ASSERT_NE(s, no_socket);
    DWORD flags = HANDLE_FLAG_INHERIT;
    ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(s), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    close_socket(s);
}

}  // namespace
}  // namespace tarnpoll
