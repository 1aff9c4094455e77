// What tarnpoll-master writes to standard error: its start-up lines,
// warnings and errors, and the lines of --log. The master writes each line
// whole with one call, so lines never interleave with the lines of another
// program on the same stream.
//
// The --log lines have a stable form that scripts may read (documented in
// tarnpoll-master(1)):
//
//   TIME PEER request kind=query game="UT2004" mod="" ... compressed=no
//   TIME PEER fault kind=too-slow reason="no request for 10 s"
//
// TIME is UTC, 2026-12-22T04:08:11.123Z; PEER is address:port; texts are in
// double quotes with ", \ and every byte outside 0x20-0x7E escaped.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/request.h"

namespace tarnpoll {

// Writes text (lines ending in '\n') to standard error.
void write_error_text(std::string_view text);

// "2026-12-22T04:08:11.123Z".
std::string log_time(std::chrono::system_clock::time_point when);

// Appends text in double quotes, escaped as above.
void append_quoted(std::string& out, std::string_view text);

// What a reply carried, for the request line.
struct reply_facts {
    std::uint32_t servers = 0;
    std::uint64_t bytes = 0;  // the whole frame, header included
    bool compressed = false;
};

// The request line: the request as decoded, every field of it, and what
// went back.
std::string request_log_line(std::string_view time, std::string_view peer,
                             const decoded_request& request, const reply_facts& reply);

// Why a connection ended early, as the kind= word of a fault line.
// no_reply: the master could not build the reply (a list too large for a
// frame, a failure of bzip2).
enum class fault_kind { malformed, too_large, too_slow, reset, over_limit, no_reply };
std::string_view fault_word(fault_kind kind);

std::string fault_log_line(std::string_view time, std::string_view peer, fault_kind kind,
                           std::string_view reason);

}  // namespace tarnpoll
