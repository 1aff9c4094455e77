#include "platform/system.h"

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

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

unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

void sleep_one_second() { sleep_milliseconds(1000); }

void run_shell_command(const char* command) {
    char shell[] = "/bin/sh";
    char dash_c[] = "-c";
    char* argv[] = {shell, dash_c, const_cast<char*>(command), nullptr};
    // The command's own pipelines behave as in any shell: SIGPIPE ends a
    // writer whose reader has gone.
    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init(&attributes) != 0) return;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t child;
    int started = ::posix_spawn(&child, shell, nullptr, &attributes, argv, environ);
    ::posix_spawnattr_destroy(&attributes);
    if (started != 0) return;
    int status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace tarnpoll
