// The end of a program for failures of sockets, memory and file opening
// that are not handled where they happen.
#pragma once

#include "common/error_text.h"
#include "platform/socket.h"
#include "tool/program_exit.h"

namespace tarnpoll {

// Ends the program with status 1 and the line "\nError: %s\n" for standard
// error, the text as socket_failure_text gives it: for failed socket calls
// and, with a code of 0 and the errno value, for files that can't be opened
// and memory that can't be had.
[[noreturn]] void fatal_socket_error(const socket_error& error);
[[noreturn]] void fatal_system_error(int errno_value);

// The end that fatal_socket_error throws, for a caller that ends the program
// itself (memory the standard library could not get).
program_exit fatal_socket_exit(const socket_error& error);

}  // namespace tarnpoll
