#include "tool/json_writer.h"

#include <charconv>
#include <cstdio>

namespace tarnpoll::json {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_control(std::string& out, unsigned char c) {
    out += "\\u00";
    out += hex_digits[c >> 4];
    out += hex_digits[c & 15];
}

// The length of the UTF-8 sequence that starts at text[i], or 0 when the
// bytes there are not one (a stray continuation byte, an overlong form, a
// surrogate, past U+10FFFF, cut short).
std::size_t utf8_length(std::string_view text, std::size_t i) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c >= 0xf0 && c <= 0xf4  ? 4
                         : c >= 0xe0 && c < 0xf0 ? 3
                         : c >= 0xc2 && c < 0xe0 ? 2
                                                 : 0;
    if (length == 0 || i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return 0;
    auto c1 = static_cast<unsigned char>(text[i + 1]);
    if (length == 3 && ((c == 0xe0 && c1 < 0xa0) || (c == 0xed && c1 >= 0xa0))) return 0;
    if (length == 4 && ((c == 0xf0 && c1 < 0x90) || (c == 0xf4 && c1 >= 0x90))) return 0;
    return length;
}

}  // namespace

void append_string(std::string& out, std::string_view bytes) {
    out += '"';
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            // Escaped rather than passed through: a raw ESC or C1 byte in a
            // terminal or a log would act on it, and jq gives the same
            // character back either way.
            append_control(out, c);
        } else if (c >= 0xA0) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += ch;
        }
    }
    out += '"';
}

void append_utf8_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7f) {
            append_control(out, c);
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (std::size_t length = utf8_length(text, i); length != 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += "\\ufffd";
            ++i;
        }
    }
    out += '"';
}

std::string decimal_text(double value) {
    char buffer[400];  // the longest double in %.2f, and more
    int written = std::snprintf(buffer, sizeof buffer, "%.2f", value);
    std::string_view s(buffer, written > 0 ? static_cast<std::size_t>(written) : 0);
    // Trailing zeros go only after a point ("100.00" is 100, not 1).
    if (s.find('.') != std::string_view::npos) {
        while (!s.empty() && s.back() == '0') s.remove_suffix(1);
        if (!s.empty() && s.back() == '.') s.remove_suffix(1);
    }
    if (s == "-0") s = "0";
    return std::string(s);
}

writer& writer::key(std::string_view name) {
    separate();
    append_string(out_, name);
    out_ += ':';
    after_key_ = true;
    return *this;
}

writer& writer::bytes(std::string_view b) {
    separate();
    append_string(out_, b);
    return *this;
}

writer& writer::text(std::string_view t) {
    separate();
    append_utf8_string(out_, t);
    return *this;
}

writer& writer::number(std::int64_t v) {
    separate();
    char digits[24];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, v);
    out_.append(digits, static_cast<std::size_t>(end - digits));
    return *this;
}

writer& writer::decimal(double v) {
    separate();
    out_ += decimal_text(v);
    return *this;
}

writer& writer::boolean(bool v) {
    separate();
    out_ += v ? "true" : "false";
    return *this;
}

writer& writer::null() {
    separate();
    out_ += "null";
    return *this;
}

writer& writer::raw(std::string_view json) {
    separate();
    out_ += json;
    return *this;
}

writer& writer::open(char c) {
    separate();
    out_ += c;
    first_.push_back(true);
    return *this;
}

writer& writer::close(char c) {
    out_ += c;
    if (!first_.empty()) first_.pop_back();
    return *this;
}

void writer::separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (first_.empty()) return;
    if (!first_.back()) out_ += ',';
    first_.back() = false;
}

}  // namespace tarnpoll::json
