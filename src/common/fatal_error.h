// The end of the program for failures of sockets, memory and file opening
// that are not handled where they happen.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/program_exit.h"
#include "platform/socket.h"

namespace tarnpoll {

// The table text for a Windows Sockets error code, or an empty view for a
// code without a row.
std::string_view socket_error_message(int code);

// The text for a failed socket call: the table text of its code, or, for a
// code without a row, the system's text for its errno value. Written at out
// (terminated, cut to size) without the heap; returns its length.
std::size_t socket_failure_text(const socket_error& error, char* out, std::size_t size);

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
