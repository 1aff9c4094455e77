// The process around the client: start-up, the standard streams, the pause
// between cycles and the command interpreter. One file per operating system
// behind this header (system_posix.cpp, system_win32.cpp).
#pragma once

namespace tarnpoll {

// Before anything else: a write to a closed pipe must fail like any other
// write instead of ending the process (POSIX ignores SIGPIPE; the commands of
// -r get the default disposition back).
void process_startup();

// Standard output fully buffered in a 64 KiB buffer of its own (the program
// flushes it wherever the order of the two streams matters), standard error
// unbuffered. On Windows the streams keep the runtime's text mode. Only the
// first call in a process does anything.
void setup_standard_streams();

// Whether a failed write's errno value means that nothing reads the stream
// any more (a pipe whose reader has gone, a closed descriptor): output that
// no one can miss, not a failure.
bool reader_has_gone(int error);

// The processors this process may run on (its affinity, which taskset and
// containers narrow), at least 1.
unsigned usable_processors();

void sleep_one_second();
void sleep_milliseconds(int milliseconds);

// Runs command through the command interpreter (/bin/sh -c, or cmd.exe
// through system) and waits for it to end; its status is not looked at and
// nothing is reported when it can't be started.
void run_shell_command(const char* command);

}  // namespace tarnpoll
