// The process around a program on POSIX: SIGPIPE, the standard streams and
// the pause between cycles.
#include "tool_platform/system.h"

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdio>

namespace tarnpoll {

namespace {

// Big enough that a 10,000-server list costs a handful of writes.
constexpr std::size_t standard_output_buffer = std::size_t{1} << 16;

}  // namespace

void process_startup() {
    // Standard output may be a pipe whose reader has gone (| head): the
    // writes then fail unnoticed and the run goes on, as write errors are
    // not looked at. Sends use MSG_NOSIGNAL anyway.
    ::signal(SIGPIPE, SIG_IGN);
}

void setup_standard_streams() {
    // Once per process: a second run in the same process (the tests') must
    // not swap the buffer under bytes already in it.
    static bool done = false;
    if (done) return;
    done = true;
    // The buffer must be given: with none, the library ignores the size and
    // takes a small one of its own. It lives as long as the stream.
    static char buffer[standard_output_buffer];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

bool reader_has_gone(int error) { return error == EPIPE || error == EBADF; }

void sleep_milliseconds(int milliseconds) {
    timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&left, &left) < 0 && errno == EINTR) {
    }
}

void sleep_one_second() { sleep_milliseconds(1000); }

}  // namespace tarnpoll
