#include "json_text.h"

namespace tarnpoll::json {

void append_string(std::string& out, std::string_view bytes) {
    static constexpr char hex_digits[] = "0123456789abcdef";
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
            out += "\\u00";
            out += hex_digits[c >> 4];
            out += hex_digits[c & 15];
        } else if (c >= 0xA0) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += ch;
        }
    }
    out += '"';
}

}  // namespace tarnpoll::json
