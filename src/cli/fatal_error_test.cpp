// The socket error table and the fatal error line built from it.
#include "cli/fatal_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/messages.h"
#include "platform/socket.h"

namespace tarnpoll {
namespace {

// One expected pair of code and text. The text is compared by content, so a single changed letter
// fails the test.
struct table_row {
    int code;
    const char* message;
};

// Every row as the user must see it, typos and letter case included.
const table_row expected_rows[] = {
        {10004, "Interrupted system call"},
        {10009, "Bad file number"},
        {10013, "Permission denied"},
        {10014, "Bad address"},
        {10022, "Invalid argument (not bind)"},
        {10024, "Too many open files"},
        {10035, "Operation would block"},
        {10036, "Operation now in progress"},
        {10037, "Operation already in progress"},
        {10038, "Socket operation on non-socket"},
        {10039, "Destination address required"},
        {10040, "Message too long"},
        {10041, "Protocol wrong type for socket"},
        {10042, "Bad protocol option"},
        {10043, "Protocol not supported"},
        {10044, "Socket type not supported"},
        {10045, "Operation not supported on socket"},
        {10046, "Protocol family not supported"},
        {10047, "Address family not supported by protocol family"},
        {10048, "Address already in use"},
        {10049, "Can't assign requested address"},
        {10050, "Network is down"},
        {10051, "Network is unreachable"},
        {10052, "Net dropped connection or reset"},
        {10053, "Software caused connection abort"},
        {10054, "Connection reset by peer"},
        {10055, "No buffer space available"},
        {10056, "Socket is already connected"},
        {10057, "Socket is not connected"},
        {10058, "Can't send after socket shutdown"},
        {10059, "Too many references, can't splice"},
        {10060, "Connection timed out"},
        {10061, "Connection refused"},
        {10062, "Too many levels of symbolic links"},
        {10063, "File name too long"},
        {10064, "Host is down"},
        {10065, "No Route to Host"},
        {10066, "Directory not empty"},
        {10067, "Too many processes"},
        {10068, "Too many users"},
        {10069, "Disc Quota Exceeded"},
        {10070, "Stale NFS file handle"},
        {10071, "Too many levels of remote in path"},
        {10091, "Network SubSystem is unavailable"},
        {10092, "WINSOCK DLL Version out of range"},
        {10093, "Successful WSASTARTUP not yet performed"},
        {11001, "Host not found"},
        {11002, "Non-Authoritative Host not found"},
        {11003, "Non-Recoverable errors: FORMERR, REFUSED, NOTIMP"},
        {11004, "Valid name, no data record of requested type"},
};

TEST(SocketErrorMessage, EveryRowOfTheTable) {
    for (const table_row& row : expected_rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(socket_error_message(row.code), row.message);
    }
}

// Most of these codes sit right beside a row or inside a gap between rows. 10061 + 65536 has the
// same low 16 bits as 10061, so it would find a row if the code were cut to 16 bits; -10061 would
// find one if the sign were dropped.
TEST(SocketErrorMessage, CodesWithoutARowGiveNothing) {
    for (int code : {0, 1, -1, 10000, 10003, 10005, 10010, 10023, 10034, 10072, 10090, 10094,
                     11000, 11005, 10061 + 65536, -10061, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(socket_error_message(code).empty());
    }
}

// Catches the end of the program instead of letting it happen, and points
// both standard streams at memory.
class FatalSocketError : public ::testing::Test {
  protected:
    // Thrown by the hook in place of the exit, carrying the status to report_for.
    struct ended {
        int status;
    };

    void SetUp() override {
        out_ = open_memstream(&out_data_, &out_size_);
        err_ = open_memstream(&err_data_, &err_size_);
        ASSERT_NE(out_, nullptr);
        ASSERT_NE(err_, nullptr);
        redirect_standard_streams(out_, err_);
        // The hook has to throw: that unwinds out of fatal_socket_error and brings control back to
        // the test.
        set_end_program_hook([](int status) { throw ended{status}; });
        saved_code_ = last_socket_error();
    }
    // The redirection is withdrawn before the streams are closed, so that no closed stream stays
    // in use. The buffers are freed after fclose, because closing can still write to them or move
    // them.
    void TearDown() override {
        set_end_program_hook(nullptr);
        redirect_standard_streams(nullptr, nullptr);
        set_last_socket_error(saved_code_);
        std::fclose(out_);
        std::fclose(err_);
        std::free(out_data_);
        std::free(err_data_);
    }

    // Calls fatal_socket_error with the given last socket error and errno;
    // gives what it wrote to standard error, and its exit status in *status.
    std::string report_for(int code, int error_number, int* status) {
        set_last_socket_error(code);
        // errno is set last, so that setting the socket error cannot disturb it. The status then
        // starts at -1, which stays if the call returns without ending the program and so fails
        // the checks for 1.
        errno = error_number;
        *status = -1;
        try {
            fatal_socket_error();
        } catch (const ended& e) {
            *status = e.status;
        }
        // A memory stream brings its data pointer and size up to date only on a flush or close.
        // The text is copied because later writes may move the buffer.
        std::fflush(err_);
        std::string text(err_data_, err_size_);
        std::fflush(out_);
        EXPECT_EQ(out_size_, 0u) << "standard output must stay empty";
        return text;
    }

    // A memory stream keeps growing, so without a fresh one the second case would read the first
    // case's line as well as its own. The new stream must be redirected again, since the old one
    // is closed.
    void clear_error_text() {
        std::fclose(err_);
        std::free(err_data_);
        err_data_ = nullptr;
        err_size_ = 0;
        err_ = open_memstream(&err_data_, &err_size_);
        redirect_standard_streams(out_, err_);
    }

  private:
    // The two buffers belong to the fixture once their streams are closed, and are released with
    // free.
    std::FILE* out_ = nullptr;
    std::FILE* err_ = nullptr;
    char* out_data_ = nullptr;
    char* err_data_ = nullptr;
    std::size_t out_size_ = 0;
    std::size_t err_size_ = 0;
    int saved_code_ = 0;
};

// Built with strerror at run time because the wording of errno texts depends on the C library.
std::string errno_line(int error_number) {
    return std::string("\nError: ") + std::strerror(error_number) + "\n";
}

TEST_F(FatalSocketError, WritesTheTableTextOrElseTheErrnoText) {
    struct fatal_case {
        int code;
        int error_number;
        std::string line;
    };
    // Where a row exists, errno holds an unrelated error or 0, so a wrong choice of source shows
    // in the text. The codes of the second group have no row, which leaves errno to decide.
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
        int status;
        EXPECT_EQ(report_for(c.code, c.error_number, &status), c.line);
        EXPECT_EQ(status, 1);
        clear_error_text();
    }
}

// The library chooses the wording for an unknown errno, so only the shape of the line is checked.
TEST_F(FatalSocketError, ErrnoWithoutATextStillGivesOneLine) {
    int status;
    std::string text = report_for(0, 99999, &status);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(text.starts_with("\nError: ")) << text;
    EXPECT_TRUE(text.ends_with("\n")) << text;
    // The search starts at 1 to pass the leading newline; the next newline must be the last
    // character. In "\nError: x\n", of 10 characters, it is found at 9.
    EXPECT_EQ(text.find('\n', 1), text.size() - 1) << text;
}

}  // namespace
}  // namespace tarnpoll
