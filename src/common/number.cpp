#include "common/number.h"

#include <cstddef>

namespace tarnpoll {

std::int32_t read_number(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::uint32_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
        ++i;
    }
    if (negative) value = 0u - value;
    return to_signed32(value);
}

std::size_t format_decimal(std::uint32_t value, char* out) {
    char digits[10];
    std::size_t k = 0;
    do {
        digits[k++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    std::size_t n = 0;
    while (k > 0) out[n++] = digits[--k];
    return n;
}

}  // namespace tarnpoll
