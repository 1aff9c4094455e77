// What the C interface says about a failed exchange: the code, the message
// in the tarnpoll program's own wording (the same text for failures the
// program does not tell apart), the system's code, and the detail that
// tells them apart: the master's host and port, the wait that ran out and
// how far the exchange got, or the system's text.
#pragma once

#include <string>

#include "protocol/session.h"

namespace tarnpoll {

struct failure_report {
    int code = 0;  // a tarnpoll_code
    std::string message;
    std::string detail;
    int syserr = 0;
};

failure_report report_exchange_failure(const master_session& session,
                                       const exchange_outcome& outcome);

// "HOST (ADDRESS) port PORT", or "ADDRESS port PORT" when the host is the
// address, or "HOST port PORT" before it is resolved.
std::string master_place(const master_session& session);

}  // namespace tarnpoll
