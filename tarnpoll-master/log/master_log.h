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
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
// frame or for --max-memory, a failure of bzip2). evicted: closed to make
// room, for a new connection at the connection limit or for other replies
// when the memory budget is full.
enum class fault_kind { malformed, too_large, too_slow, reset, over_limit, no_reply, evicted };
constexpr std::size_t fault_kind_count = 7;
std::string_view fault_word(fault_kind kind);

std::string fault_log_line(std::string_view time, std::string_view peer, fault_kind kind,
                           std::string_view reason);

// 1234567 as "1,234,567".
std::string grouped_number(std::uint64_t n);
// A wait as the options give it: "10 s", "0.5 s", "1.25 s".
std::string seconds_text(std::chrono::milliseconds wait);
// A time that has passed, to a tenth of a second: "8.2 s".
std::string tenths_text(std::chrono::steady_clock::duration d);

// Keeps a flood of lines of one kind (a fault, a failed accept) from
// flooding standard error: of the lines of one kind, the first
// burst_lines in a window of window_length are written at once; the others
// are held back, and when the window ends the last of them is written with
// " (N more in the last 10 s)" before its line feed, N counting the others.
// Lines of different kinds never hold each other back.
class line_limiter {
  public:
    using clock_type = std::chrono::steady_clock;
    static constexpr std::size_t burst_lines = 10;
    static constexpr std::chrono::seconds window_length{10};

    explicit line_limiter(std::size_t kinds) : kinds_(kinds) {}

    // The text to write now for a line of kind (empty when it is held back).
    // REQUIRES: line ends in '\n'; kind < the count of kinds.
    std::string take(std::size_t kind, std::string line, clock_type::time_point now);
    // The summaries of the windows that have ended by now.
    std::string flush_due(clock_type::time_point now);
    // Every summary still held back, as at the end of the program.
    std::string flush_all();
    // When the next window with lines held back ends (max() when none).
    clock_type::time_point next_due() const;

  private:
    struct kind_state {
        bool open = false;
        clock_type::time_point window_end;
        std::size_t written = 0;
        std::uint64_t held = 0;
        std::string last_held;
    };
    static std::string summary(kind_state& state);
    std::vector<kind_state> kinds_;
};

}  // namespace tarnpoll
