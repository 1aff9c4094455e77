// JSON written as it goes, for every program: tarnpoll-json's objects, the
// recorder's events and the answers of its API (10,000 servers and more,
// without a document tree in memory). Plain standard C++, so that the same
// file builds with any C++20 compiler, MinGW included.
//
// Two kinds of text. The byte strings that game servers report carry no
// encoding: they are read as Latin-1, which gives every byte a character
// and makes the output valid UTF-8 whatever the input was. The programs'
// own texts (game names, messages) are UTF-8, and an invalid byte in them
// becomes U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnpoll::json {

// Appends bytes to out as a quoted JSON string: '"' and '\' escaped, the
// control characters (C0, DEL and the C1 range 0x80-0x9F) as \u00XX, the
// Latin-1 letters and signs 0xA0-0xFF as their two-byte UTF-8 forms.
void append_string(std::string& out, std::string_view bytes);

// Appends a UTF-8 text as a quoted JSON string: '"' and '\' escaped, C0
// and DEL as \u00XX, valid UTF-8 as it is, any other byte as \ufffd.
void append_utf8_string(std::string& out, std::string_view text);

// Two decimals at most, no trailing zeros: 12, 12.5, 12.33 (and 0 for -0).
std::string decimal_text(double value);

// A writer of JSON values that puts the commas and colons itself. It
// appends to out, which the caller may hand on (and clear) between any two
// calls to keep memory flat; out must outlive the writer.
class writer {
  public:
    explicit writer(std::string& out) : out_(out) {}

    writer& begin_object() { return open('{'); }
    writer& end_object() { return close('}'); }
    writer& begin_array() { return open('['); }
    writer& end_array() { return close(']'); }
    // A member's name, written as bytes (the same as UTF-8 for the ASCII
    // names of our own); its value follows.
    writer& key(std::string_view name);

    writer& bytes(std::string_view b);  // bytes from a server, as Latin-1
    writer& text(std::string_view t);   // a UTF-8 text of our own
    writer& number(std::int64_t v);
    writer& decimal(double v);  // as decimal_text writes it
    writer& boolean(bool v);
    writer& null();
    // Text that is already JSON (a number in the form a reader checked).
    writer& raw(std::string_view json);

  private:
    writer& open(char c);
    writer& close(char c);
    void separate();

    std::string& out_;
    std::vector<bool> first_;  // per open object or array: nothing in it yet
    bool after_key_ = false;
};

}  // namespace tarnpoll::json
