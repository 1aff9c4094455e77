// The code, message and detail of a failed exchange (see failure_text.h).
#include "lib/failure_text.h"

#include <cerrno>
#include <cstdio>

#include "common/error_text.h"
#include "tarnpoll/tarnpoll.h"

namespace tarnpoll {

namespace {

constexpr const char* send_failed = "connection closed during the sending of the data";
constexpr const char* no_reply = "connection lost, no reply received";

std::string number(std::size_t n) { return std::to_string(n); }

// "Connection refused (10061)", or the system's own text for an errno value
// without a Windows Sockets counterpart.
std::string system_reason(const socket_error& error) {
    char text[256];
    socket_failure_text(error, text, sizeof text);
    std::string reason = text;
    if (error.code != 0) reason += " (" + std::to_string(error.code) + ")";
    return reason;
}

std::string milliseconds(int ms) { return std::to_string(ms) + " ms"; }

// How far the exchange had got when it failed.
std::string progress_of(const master_session& s, exchange_phase phase) {
    switch (phase) {
        case exchange_phase::sending:
            return number(s.sent) + " of the request's " + number(s.send_total) + " bytes sent";
        case exchange_phase::receiving_header:
            return number(s.header_received) + " of the reply's 8 header bytes received";
        case exchange_phase::receiving_payload:
            return "the header and " + number(s.payload_received) + " of the reply's " +
                   number(s.payload_length) + " bytes received";
        default: return {};
    }
}

// "while receiving the reply from PLACE (...)".
std::string while_doing(const master_session& s, exchange_phase phase) {
    std::string place = master_place(s);
    switch (phase) {
        case exchange_phase::resolving: return "while looking up " + s.host;
        case exchange_phase::connecting: return "while connecting to " + place;
        case exchange_phase::sending:
            return "while sending the request to " + place + " (" + progress_of(s, phase) + ")";
        case exchange_phase::receiving_header:
            return "while waiting for the reply from " + place + " (" + progress_of(s, phase) + ")";
        case exchange_phase::receiving_payload:
            return "while receiving the reply from " + place + " (" + progress_of(s, phase) + ")";
        case exchange_phase::idle:
        case exchange_phase::complete: break;
    }
    return "at " + place;
}

std::string connect_detail(const master_session& s, const exchange_outcome& o) {
    std::string tried;
    if (s.addresses.size() > 1) {
        char last[address_text_size];
        address_text(s.addresses[(s.preferred + s.attempts - 1) % s.addresses.size()], last);
        tried = " (" + number(s.attempts) + " addresses tried, the last " + last + ")";
    }
    if (o.failure == exchange_failure::connect_timeout)
        return "connecting to " + master_place(s) + tried +
               ": no answer within the connect limit of " + milliseconds(s.limits.connect_ms);
    std::string what = o.failure == exchange_failure::socket ? "no socket for " : "connecting to ";
    return what + master_place(s) + tried + ": " + system_reason(o.error);
}

failure_report report(int code, std::string message, std::string detail, int syserr = 0) {
    failure_report r;
    r.code = code;
    r.message = std::move(message);
    r.detail = std::move(detail);
    r.syserr = syserr;
    return r;
}

// The message is the system's own text for ENOMEM; the detail says what
// the memory was for.
failure_report memory_report(const master_session& s, const exchange_outcome& o,
                             const std::string& place) {
    char text[128];
    system_error_text(ENOMEM, text, sizeof text);
    std::string what = o.phase == exchange_phase::receiving_payload
                           ? "no memory for the " + number(s.payload_length) +
                                 " bytes that the reply from " + place + " announced"
                           : "no memory for the request to " + place;
    return report(TARNPOLL_ERR_MEMORY, text, what);
}

// The look-up's own wait is the connect limit, so a timed-out look-up says so.
failure_report resolve_report(const master_session& s, const exchange_outcome& o) {
    std::string why = o.error.code == timed_out_error ? "took longer than the connect limit of " +
                                                            milliseconds(s.limits.connect_ms)
                                                      : system_reason(o.error);
    return report(TARNPOLL_ERR_RESOLVE, "Unable to resolv hostname (" + s.host + ")",
                  "looking up " + s.host + ": " + why, o.error.code);
}

// No socket, a refused connection and a connect that timed out share the
// socket's own text as message; only their codes differ.
failure_report connect_report(const master_session& s, const exchange_outcome& o) {
    char text[256];
    socket_failure_text(o.error, text, sizeof text);
    int code = o.failure == exchange_failure::socket    ? TARNPOLL_ERR_SOCKET
               : o.failure == exchange_failure::connect ? TARNPOLL_ERR_CONNECT
                                                        : TARNPOLL_ERR_CONNECT_TIMEOUT;
    return report(code, text, connect_detail(s, o), o.error.code);
}

}  // namespace

std::string master_place(const master_session& s) {
    std::string port = " port " + std::to_string(s.port);
    if (!s.resolved || s.addresses.empty()) return s.host + port;
    char address[address_text_size];
    address_text(master_address(s), address);
    if (s.host == address) return s.host + port;
    return s.host + " (" + address + ")" + port;
}

failure_report report_exchange_failure(const master_session& s, const exchange_outcome& o) {
    std::string place = master_place(s);
    switch (o.failure) {
        case exchange_failure::none: return report(TARNPOLL_OK, "", "");
        case exchange_failure::memory: return memory_report(s, o, place);
        case exchange_failure::resolve: return resolve_report(s, o);
        case exchange_failure::socket:
        case exchange_failure::connect:
        case exchange_failure::connect_timeout: return connect_report(s, o);
        case exchange_failure::send:
            return report(TARNPOLL_ERR_SEND, send_failed,
                          "sending the request to " + place + ": " + system_reason(o.error) + "; " +
                              progress_of(s, o.phase),
                          o.error.code);
        case exchange_failure::send_timeout:
            // The request was not sent whole, as the program's message says,
            // and no reply is missing yet.
            return report(TARNPOLL_ERR_SEND, send_failed,
                          "sending the request to " + place +
                              ": the master took none of it for the send wait of " +
                              milliseconds(s.limits.send_ms) + "; " + progress_of(s, o.phase));
        case exchange_failure::read_timeout:
            return report(
                TARNPOLL_ERR_TIMEOUT, no_reply,
                (o.phase == exchange_phase::receiving_header ? "waiting for the reply from "
                                                             : "receiving the reply from ") +
                    place + ": nothing came for the read wait of " +
                    milliseconds(s.limits.read_ms) + "; " + progress_of(s, o.phase));
        case exchange_failure::closed:
            return report(TARNPOLL_ERR_CLOSED, no_reply,
                          "the master " + place + " closed the connection " +
                              (o.phase == exchange_phase::receiving_header && s.header_received == 0
                                   ? std::string("without a reply")
                                   : "in the middle of its reply; " + progress_of(s, o.phase)));
        case exchange_failure::receive:
            return report(TARNPOLL_ERR_RECEIVE, no_reply,
                          "receiving the reply from " + place + ": " + system_reason(o.error) +
                              "; " + progress_of(s, o.phase),
                          o.error.code);
        case exchange_failure::protocol: {
            char first[16];
            std::snprintf(first, sizeof first, "%02X %02X", s.header[0], s.header[1]);
            return report(TARNPOLL_ERR_PROTOCOL, no_reply,
                          "the reply from " + place +
                              " is not a frame of the master-server protocol: it begins with " +
                              first + ", not CE CE");
        }
        case exchange_failure::too_large:
            return report(TARNPOLL_ERR_TOO_LARGE, tarnpoll_strerror(TARNPOLL_ERR_TOO_LARGE),
                          "the reply from " + place + " announced " + number(s.payload_length) +
                              " bytes, past the " + number(s.limits.max_payload) +
                              " that a list within the limit can take");
        case exchange_failure::deadline:
            return report(TARNPOLL_ERR_DEADLINE, tarnpoll_strerror(TARNPOLL_ERR_DEADLINE),
                          "the query's deadline of " + milliseconds(s.limits.deadline_ms) +
                              " passed " + while_doing(s, o.phase));
    }
    return report(TARNPOLL_ERR_PROTOCOL, no_reply, place);
}

}  // namespace tarnpoll
