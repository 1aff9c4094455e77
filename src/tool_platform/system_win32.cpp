// The process around a program on Windows: error dialogs off, the standard
// streams and Sleep.
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "tool_platform/system.h"
#include "tool_platform/system_win32.h"

namespace tarnpoll {

namespace {

// The error mode the process started with, given back to the commands it
// starts (a child process inherits the mode of its parent).
UINT inherited_error_mode = 0;

char standard_output_buffer[64 * 1024];

}  // namespace

void process_startup() {
    // A console tool must never stop on a dialog box: not for a crash, a
    // missing drive or a file it cannot open. Runtime error texts go to
    // standard error instead of a message box.
    inherited_error_mode =
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    _set_error_mode(_OUT_TO_STDERR);
}

void setup_standard_streams() {
    // Once per process: a second run in the same process (the tests') must
    // not swap the buffer under bytes already in it.
    static bool done = false;
    if (done) return;
    done = true;
    // Text mode stays: lines on the console and in redirections end in CR LF
    // as they do for every Windows program. Files are opened "wb" elsewhere.
    std::setvbuf(stdout, standard_output_buffer, _IOFBF, sizeof standard_output_buffer);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

bool reader_has_gone(int error) {
    // The runtime gives EINVAL for a pipe whose reader has gone (the system's
    // ERROR_NO_DATA), EPIPE for one already broken.
    return error == EPIPE || error == EBADF || error == EINVAL;
}

void sleep_milliseconds(int milliseconds) {
    if (milliseconds > 0) Sleep(static_cast<DWORD>(milliseconds));
}

void sleep_one_second() { Sleep(1000); }

unsigned startup_error_mode() { return inherited_error_mode; }

}  // namespace tarnpoll
