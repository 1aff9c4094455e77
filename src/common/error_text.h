// The texts of failed socket calls: the table of Windows Sockets codes and
// the system's text for an errno value where a code has no row. The
// library gives them as its messages and the programs end with them.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/socket.h"

namespace tarnpoll {

// The table text for a Windows Sockets error code, or an empty view for a
// code without a row.
std::string_view socket_error_message(int code);

// The text for a failed socket call: the table text of its code, or, for a
// code without a row, the system's text for its errno value. Written at out
// (terminated, cut to size) without the heap; returns its length.
std::size_t socket_failure_text(const socket_error& error, char* out, std::size_t size);

}  // namespace tarnpoll
