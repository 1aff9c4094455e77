// Fuzz target for clean_text in both colour modes, with counts from 0 to the
// source size, with a negative count on a zero-terminated copy, and in
// place. Every result must equal the reference cleaning and keep the
// promises the detail line relies on: no longer than what was read, ended
// by a zero byte, never a backslash or a line break, and in colour mode 2
// only printable ASCII.
//
// Input: byte 0 holds flags (bit 0: colour mode 2; bit 1: negative count;
// bit 2: in place), bytes 1 and 2 pick the count (modulo the source size
// plus one), the rest is the source text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "text/clean_text.h"

namespace tarnpoll {
namespace {

void check_properties(const unsigned char* dest, std::size_t written, std::size_t read,
                      colour_mode colours) {
    require(written <= read, "clean_text wrote more bytes than it may read");
    require(dest[written] == 0, "clean_text did not end the text with a zero byte");
    for (std::size_t i = 0; i < written; ++i) {
        unsigned char c = dest[i];
        require(c != 0, "clean_text wrote a zero byte inside the text");
        require(c != '\\' && c != '\n' && c != '\r', "clean_text left a backslash or a line break");
        if (colours == colour_mode::filter)
            require(c >= 0x20 && c < 0x7F, "clean_text left a control or non-ASCII byte");
    }
}

}  // namespace
}  // namespace tarnpoll

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnpoll;
    if (size < 3) return 0;
    const unsigned char flags = data[0];
    const colour_mode colours = (flags & 1) != 0 ? colour_mode::filter : colour_mode::keep;
    const bool negative = (flags & 2) != 0;
    const bool in_place = (flags & 4) != 0;
    const unsigned char* text = data + 3;
    const std::size_t text_size = size - 3;

    // The bytes clean_text may look at, in a buffer of exactly that size
    // (plus the terminator for a negative count), so a read past the count
    // is a heap overflow.
    std::size_t n;
    long long count;
    if (negative) {
        n = static_cast<std::size_t>(std::find(text, text + text_size, 0) - text);
        count = -1 - static_cast<long long>(data[1]);
    } else {
        n = le16(data + 1) % (text_size + 1);
        count = static_cast<long long>(n);
    }
    std::string expected = reference_clean_text(text, n, colours);

    std::size_t source_size = negative ? n + 1 : n;
    auto source = exact_copy(text, n, source_size - n + 1);
    if (negative) source[n] = 0;
    // Beyond what clean_text may read: a byte it must neither read nor keep.
    source[source_size] = 'Z';

    std::size_t written;
    unsigned char* dest;
    std::unique_ptr<unsigned char[]> separate;
    if (in_place) {
        dest = source.get();
        written = clean_text(dest, dest, count, colours);
    } else {
        separate.reset(new unsigned char[n + 1]);
        dest = separate.get();
        auto exact_source = exact_copy(source.get(), source_size);
        written = clean_text(dest, exact_source.get(), count, colours);
    }
    check_properties(dest, written, n, colours);
    require(std::string_view(reinterpret_cast<const char*>(dest), written) == expected,
            "clean_text differs from the reference cleaning");
    return 0;
}
