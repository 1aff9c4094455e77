// JSON string literals from the byte strings that game servers report. The
// client passes those bytes on as they came (with -C) or cleaned to ASCII;
// either way they carry no encoding, so they are read as Latin-1, which
// gives every byte a character and makes the output valid UTF-8 whatever
// the input was.
#pragma once

#include <string>
#include <string_view>

namespace tarnpoll::json {

// Appends bytes to out as a quoted JSON string: '"' and '\' escaped, the
// control characters (C0, DEL and the C1 range 0x80-0x9F) as \u00XX, the
// Latin-1 letters and signs 0xA0-0xFF as their two-byte UTF-8 forms.
void append_string(std::string& out, std::string_view bytes);

}  // namespace tarnpoll::json
