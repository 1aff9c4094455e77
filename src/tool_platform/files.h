// The files the client writes, as the operating system sees them: what a
// name is, the temporary beside it that a list is written into, and the
// replacement of the old file by the new one in one step. One file per
// operating system behind this header (files_posix.cpp, files_win32.cpp).
//
// Temporaries are removed when the process is ended by SIGINT or SIGTERM
// (Ctrl-C or Ctrl-Break on Windows): the program registers each one while it
// exists. This is the only process-wide state of the layer, and only the
// program, never the library, uses it.
#pragma once

#include <cstdio>
#include <string>

namespace tarnpoll {

enum class file_kind {
    absent,   // nothing has the name
    regular,  // a regular file
    other,    // a directory, FIFO, device, ...
};
file_kind kind_of_file(const char* name);

// Whether an existing file can be opened for writing (without changing it);
// false with the errno value of the refusal.
bool file_writable(const char* name, int& error);

// Creates name, empty, unless something has that name; an existing file
// keeps its content. False with the errno value.
bool create_if_absent(const char* name, int& error);

// A new file beside name (same folder), open for binary writing, with the
// permissions of name when it exists. Its path goes to temporary, and it is
// registered for removal on an interrupt. Null with the errno value.
std::FILE* open_temporary_beside(const char* name, std::string& temporary, int& error);

// Puts temporary in the place of name (replacing what was there) and drops
// its registration. False with the errno value; temporary is then still
// there (and registered).
bool replace_with_temporary(const char* temporary, const char* name, int& error);

// Removes temporary and drops its registration.
void remove_temporary(const char* temporary);

// From now on SIGINT and SIGTERM remove the registered temporaries before
// they end the process as they would have.
void remove_temporaries_on_interrupt();

}  // namespace tarnpoll
