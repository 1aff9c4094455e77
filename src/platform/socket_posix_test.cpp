// The POSIX half of the socket layer: errno values brought to Windows
// Sockets numbering, and waits on descriptors that select could not hold.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/errno_codes_posix.h"
#include "platform/socket.h"
#include "support/test_platform.h"

namespace tarnpoll {
namespace {

TEST(SocketErrorFromErrno, MapsToWindowsSocketsCodes) {
    struct mapping {
        int error;
        int code;
    };
    const mapping cases[] = {
        {EINTR, 10004},           {EBADF, 10009},           {EACCES, 10013},
        {EFAULT, 10014},          {EINVAL, 10022},          {EMFILE, 10024},
        {EWOULDBLOCK, 10035},     {EAGAIN, 10035},          {EINPROGRESS, 10036},
        {EALREADY, 10037},        {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039},
        {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},
        {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},
        {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},        {ENETUNREACH, 10051},
        {ENETRESET, 10052},       {ECONNABORTED, 10053},    {ECONNRESET, 10054},
        {ENOBUFS, 10055},         {EISCONN, 10056},         {ENOTCONN, 10057},
        {EPIPE, 10058},           {ESHUTDOWN, 10058},       {ETOOMANYREFS, 10059},
        {ETIMEDOUT, 10060},       {ECONNREFUSED, 10061},    {ELOOP, 10062},
        {ENAMETOOLONG, 10063},    {EHOSTDOWN, 10064},       {EHOSTUNREACH, 10065},
        {ENOTEMPTY, 10066},       {EUSERS, 10068},          {EDQUOT, 10069},
        {ESTALE, 10070},          {EREMOTE, 10071},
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

// The pair is a local stream pair here: the first send after the peer's
// close fails, where a TCP peer's stack would first have to answer it.
TEST(Sockets, SendToAClosedPeerFailsAtOnceWithoutASignal) {
    socket_handle pair[2];
    ASSERT_TRUE(socket_pair(pair));
    close_socket(pair[1]);
    // Reaching the next line at all shows SIGPIPE did not end the process.
    socket_error error;
    EXPECT_EQ(send_bytes(pair[0], "x", 1, &error), -1);
    EXPECT_EQ(error.code, 10058);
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
    int moved = ::fcntl(static_cast<int>(pair[0]), F_DUPFD_CLOEXEC, high);
    ASSERT_GE(moved, high);
    EXPECT_EQ(wait_readable_ms(moved, 20), -1);
    EXPECT_EQ(send_all(pair[1], "a", 1), 0);
    EXPECT_EQ(wait_readable_ms(moved, 5000), 0);
    close_socket(moved);
    close_socket(pair[0]);
    close_socket(pair[1]);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
}  // namespace tarnpoll
