// The Windows Sockets code for an errno value, so that the POSIX socket
// layer reports its failures in the numbering the fatal error table uses.
#pragma once

namespace tarnpoll {

// 0 when the errno value has no counterpart.
int socket_error_from_errno(int error);

}  // namespace tarnpoll
