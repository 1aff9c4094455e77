// The end of the program for failures of sockets, memory and file opening
// that are not handled where they happen.
#pragma once

#include <string_view>

#include "common/program_exit.h"

namespace tarnpoll {

// The table text for a Windows Sockets error code, or an empty view for a
// code without a row.
std::string_view socket_error_message(int code);

// Ends the program with status 1 and the line "\nError: %s\n" for standard
// error: the table text of the last socket error, or, for a code without a
// row, strerror of the current errno.
// REQUIRES: called right after the failed operation, before anything else
// can change the last socket error or errno.
[[noreturn]] void fatal_socket_error();

// The end that fatal_socket_error throws, for a caller that ends the program
// itself (memory the standard library could not get).
program_exit fatal_socket_exit();

}  // namespace tarnpoll
