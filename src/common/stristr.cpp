#include "common/stristr.h"

namespace tarnpoll {

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!ascii_equal_fold(static_cast<unsigned char>(a[i]), static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::size_t stristr(std::string_view haystack, std::string_view needle) {
    if (haystack.empty() || needle.empty() || needle.size() > haystack.size())
        return std::string_view::npos;
    for (std::size_t start = 0; start + needle.size() <= haystack.size(); ++start) {
        if (ascii_iequals(haystack.substr(start, needle.size()), needle)) return start;
    }
    return std::string_view::npos;
}

}  // namespace tarnpoll
