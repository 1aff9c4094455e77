// The lines tarnpoll-master writes to standard error (master_log.h).
#include "log/master_log.h"

#include <cstdio>

namespace tarnpoll {

// Written by length, as a string_view need not end in a null, and flushed at once.
void write_error_text(std::string_view text) {
    if (text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// UTC to the millisecond: 1,234 ms after the epoch gives "1970-01-01T00:00:01.234Z". Rounding is
// downwards, not towards zero, so the time of day is not negative even for a moment before 1970.
std::string log_time(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto milliseconds = floor<std::chrono::milliseconds>(when);
    auto day = floor<days>(milliseconds);
    year_month_day date{day};
    hh_mm_ss clock{milliseconds - day};
    char text[40];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

// Keeps a value on one line and its end recognisable: quotes and backslashes get a backslash, and
// bytes outside printable ASCII become \x and two digits, so a line feed comes out as \x0A. A
// UTF-8 letter of two bytes gives two such escapes.
void append_quoted(std::string& out, std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    out += '"';
    for (char c : text) {
        // A plain char may be signed; a negative value shifted right would index outside digits.
        auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte <= 0x7E) {
            out += c;
        } else {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    out += '"';
}

namespace {

// Only the value is quoted; the key goes out as it is. The leading space lets fields follow one
// another without a separator from the caller.
void append_text_field(std::string& out, std::string_view key, std::string_view value) {
    out += ' ';
    out.append(key);
    out += '=';
    append_quoted(out, value);
}

void append_number_field(std::string& out, std::string_view key, long long value) {
    out += ' ';
    out.append(key);
    out += '=';
    out += std::to_string(value);
}

}  // namespace

// Texts from the request are quoted, while time and peer are written as given. Any action but
// update is logged as a query.
std::string request_log_line(std::string_view time, std::string_view peer,
                             const decoded_request& request, const reply_facts& reply) {
    std::string line;
    line.reserve(256);
    line.append(time);
    line += ' ';
    line.append(peer);
    line += " request kind=";
    line += request.action == request_kind::update ? "update" : "query";
    append_text_field(line, "game", request.game_name);
    append_text_field(line, "mod", request.mod);
    append_text_field(line, "map", request.map);
    append_text_field(line, "country", request.country);
    append_text_field(line, "version", request.version);
    append_number_field(line, "players_min", request.players_min);
    append_number_field(line, "players_max", request.players_max);
    append_number_field(line, "slots_min", request.slots_min);
    append_number_field(line, "slots_max", request.slots_max);
    append_number_field(line, "freeslots_min", request.freeslots_min);
    append_number_field(line, "freeslots_max", request.freeslots_max);
    append_number_field(line, "password", request.password);
    append_number_field(line, "tvproxy", request.tvproxy);
    append_number_field(line, "servers", reply.servers);
    append_number_field(line, "bytes", static_cast<long long>(reply.bytes));
    line += reply.compressed ? " compressed=yes\n" : " compressed=no\n";
    return line;
}

std::string_view fault_word(fault_kind kind) {
    // Without a default, a compiler can warn when a new kind has no word here; the return below is
    // for values outside the enumeration.
    switch (kind) {
        case fault_kind::malformed: return "malformed";
        case fault_kind::too_large: return "too-large";
        case fault_kind::too_slow: return "too-slow";
        case fault_kind::reset: return "reset";
        case fault_kind::over_limit: return "over-limit";
        case fault_kind::no_reply: return "no-reply";
        case fault_kind::evicted: return "evicted";
    }
    return "unknown";
}

std::string fault_log_line(std::string_view time, std::string_view peer, fault_kind kind,
                           std::string_view reason) {
    std::string line;
    line.append(time);
    line += ' ';
    line.append(peer);
    line += " fault kind=";
    line.append(fault_word(kind));
    append_text_field(line, "reason", reason);
    line += '\n';
    return line;
}

// A comma goes before each digit that has a multiple of three digits left from it on, except the
// first: 1234567 gives "1,234,567".
std::string grouped_number(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string seconds_text(std::chrono::milliseconds wait) {
    std::string text = std::to_string(wait.count() / 1000);
    long long rest = wait.count() % 1000;
    if (rest != 0) {
        // Adding 1000 and dropping the first digit keeps the leading zeros: 2050 ms leaves 50,
        // then "1050", "050" and, without its last zero, "2.05 s". As rest isn't 0, the trimming
        // stops before the text is empty.
        std::string fraction = std::to_string(1000 + rest).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text + " s";
}

std::string tenths_text(std::chrono::steady_clock::duration d) {
    // Cut off, not rounded: 12,399 ms gives "12.3 s".
    auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

// Returns what is to be written now: the summary of a window that has run out, then the line
// itself, or nothing if the line is held back. The window runs from its first line and isn't
// extended by later ones. kind is used as an index and must lie within kinds_.
std::string line_limiter::take(std::size_t kind, std::string line, clock_type::time_point now) {
    kind_state& state = kinds_[kind];
    std::string out;
    // summary also closes the window, so the next test opens a new one for this line.
    if (state.open && now >= state.window_end) out = summary(state);
    if (!state.open) {
        state.open = true;
        state.window_end = now + window_length;
        state.written = 0;
    }
    if (state.written < burst_lines) {
        ++state.written;
        return out + line;
    }
    // Past the burst only a count and the latest line are kept, so a flood takes no more memory
    // the longer it lasts.
    ++state.held;
    state.last_held = std::move(line);
    return out;
}

// Gives what was held back and resets the state. One held line comes out unchanged; of three, the
// last comes out with "2 more", as the count leaves out the line shown.
std::string line_limiter::summary(kind_state& state) {
    std::string out;
    if (state.held == 1) {
        out = std::move(state.last_held);
    } else if (state.held > 1) {
        out = std::move(state.last_held);
        // Takes off the line feed to put the count before it, so lines given to take must end in
        // one.
        out.pop_back();
        out += " (" + grouped_number(state.held - 1) + " more in the last " +
               std::to_string(window_length.count()) + " s)\n";
    }
    state = kind_state{};
    return out;
}

// Also closes windows that held nothing back; these add no text.
std::string line_limiter::flush_due(clock_type::time_point now) {
    std::string out;
    for (kind_state& state : kinds_)
        if (state.open && now >= state.window_end) out += summary(state);
    return out;
}

// Doesn't wait for the windows to end, so nothing held back is lost when no later call will come.
std::string line_limiter::flush_all() {
    std::string out;
    for (kind_state& state : kinds_)
        if (state.open) out += summary(state);
    return out;
}

// Windows with nothing held are passed over, as there is nothing to write at their end. The
// largest time_point means nothing is due, and adding to it would overflow.
line_limiter::clock_type::time_point line_limiter::next_due() const {
    auto next = clock_type::time_point::max();
    for (const kind_state& state : kinds_)
        if (state.open && state.held > 0 && state.window_end < next) next = state.window_end;
    return next;
}

}  // namespace tarnpoll
