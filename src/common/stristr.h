// Case-insensitive substring search that folds only the letters a to z, so
// bytes 0x80 to 0xFF compare as they are whatever the locale.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarnpoll {

constexpr bool ascii_equal_fold(unsigned char a, unsigned char b) {
    if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 'a' + 'A');
    return a == b;
}

// Both texts equal, letter case of A to Z ignored.
bool ascii_iequals(std::string_view a, std::string_view b);

// Position of the first occurrence of needle in haystack, or npos. An empty
// haystack or an empty needle finds nothing.
std::size_t stristr(std::string_view haystack, std::string_view needle);

}  // namespace tarnpoll
