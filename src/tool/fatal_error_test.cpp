// The fatal error line built from the socket error texts.
#include "tool/fatal_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/socket.h"
#include "tool/program_exit.h"

namespace tarnpoll {
namespace {

// The line that fatal_socket_error ends the program with.
struct fatal_end {
    int status = -1;
    std::string line;
};

fatal_end fatal_for(int code, int error_number) {
    fatal_end end;
    try {
        fatal_socket_error(socket_error{code, error_number});
    } catch (const program_exit& e) {
        end.status = e.status();
        end.line = std::string(e.message());
    }
    return end;
}

std::string errno_line(int error_number) {
    return std::string("\nError: ") + std::strerror(error_number) + "\n";
}

TEST(FatalSocketError, TheTableTextOrElseTheErrnoText) {
    struct fatal_case {
        int code;
        int error_number;
        std::string line;
    };
    const fatal_case cases[] = {
        // A code with a row wins over whatever errno holds.
        {10061, ENOENT, "\nError: Connection refused\n"},
        {10065, 0, "\nError: No Route to Host\n"},
        {11002, EACCES, "\nError: Non-Authoritative Host not found\n"},
        {11003, 0, "\nError: Non-Recoverable errors: FORMERR, REFUSED, NOTIMP\n"},
        // No row: the runtime library's text for errno.
        {0, ENOENT, errno_line(ENOENT)},
        {0, ENOMEM, errno_line(ENOMEM)},
        {10005, EISDIR, errno_line(EISDIR)},
        {-1, ENAMETOOLONG, errno_line(ENAMETOOLONG)},
    };
    for (const fatal_case& c : cases) {
        SCOPED_TRACE(c.code);
        fatal_end end = fatal_for(c.code, c.error_number);
        EXPECT_EQ(end.line, c.line);
        EXPECT_EQ(end.status, 1);
    }
}

TEST(FatalSocketError, ErrnoWithoutATextStillGivesOneLine) {
    fatal_end end = fatal_for(0, 99999);
    EXPECT_EQ(end.status, 1);
    EXPECT_TRUE(end.line.starts_with("\nError: ")) << end.line;
    EXPECT_TRUE(end.line.ends_with("\n")) << end.line;
    EXPECT_EQ(end.line.find('\n', 1), end.line.size() - 1) << end.line;
}

}  // namespace
}  // namespace tarnpoll
