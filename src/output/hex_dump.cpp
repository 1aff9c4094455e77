#include "output/hex_dump.h"

#include <cstring>

namespace tarnpoll {

void hex_dump(const unsigned char* data, std::size_t n, std::FILE* out, output_sink* sink) {
    static constexpr char digits[] = "0123456789abcdef";
    char line[67];
    while (n > 0) {
        std::size_t k = n < 16 ? n : 16;
        std::memset(line, ' ', 50);
        for (std::size_t i = 0; i < k; ++i) {
            unsigned char c = data[i];
            line[3 * i] = digits[c >> 4];
            line[3 * i + 1] = digits[c & 0x0F];
            line[50 + i] = (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '.';
        }
        line[50 + k] = '\n';
        if (sink != nullptr) {
            sink_write(*sink, out, line, 51 + k);
        } else {
            std::fwrite(line, 1, 51 + k, out);
        }
        data += k;
        n -= k;
    }
}

}  // namespace tarnpoll
