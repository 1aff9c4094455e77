// The process around a program: start-up, the standard streams and the
// pause between cycles. One file per operating system behind this header
// (system_posix.cpp, system_win32.cpp); the commands it starts are in
// process.h.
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

void sleep_one_second();
void sleep_milliseconds(int milliseconds);

}  // namespace tarnpoll
