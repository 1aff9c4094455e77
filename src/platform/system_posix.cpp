#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>

#include "platform/system.h"

extern char** environ;

namespace tarnpoll {

void sleep_milliseconds(int milliseconds) {
    timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&left, &left) < 0 && errno == EINTR) {
    }
}

void sleep_one_second() { sleep_milliseconds(1000); }

void run_shell_command(const char* command) {
    char shell[] = "/bin/sh";
    char dash_c[] = "-c";
    char* argv[] = {shell, dash_c, const_cast<char*>(command), nullptr};
    pid_t child;
    if (::posix_spawn(&child, shell, nullptr, nullptr, argv, environ) != 0) return;
    int status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace tarnpoll
