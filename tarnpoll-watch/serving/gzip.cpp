// gzip through zlib (see gzip.h).
#include "serving/gzip.h"

#include <zlib.h>

#include <cstdlib>
#include <stdexcept>

namespace tarnpoll::watch {

namespace {

std::string_view trim(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
}

bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (c != b[i]) return false;
    }
    return true;
}

}  // namespace

bool takes_gzip(std::string_view accept_encoding) {
    bool star = false, gzip = false, gzip_refused = false, star_refused = false;
    while (!accept_encoding.empty()) {
        std::size_t comma = accept_encoding.find(',');
        std::string_view item = accept_encoding.substr(0, comma);
        accept_encoding = comma == std::string_view::npos ? std::string_view()
                                                          : accept_encoding.substr(comma + 1);
        std::size_t semicolon = item.find(';');
        std::string_view coding = trim(item.substr(0, semicolon));
        bool refused = false;
        if (semicolon != std::string_view::npos) {
            std::string_view q = trim(item.substr(semicolon + 1));
            if (q.starts_with("q=") || q.starts_with("Q=")) {
                std::string value(q.substr(2));
                refused = std::strtod(value.c_str(), nullptr) <= 0;
            }
        }
        if (same_word(coding, "gzip") || same_word(coding, "x-gzip")) {
            (refused ? gzip_refused : gzip) = true;
        } else if (coding == "*") {
            (refused ? star_refused : star) = true;
        }
    }
    if (gzip_refused) return false;
    return gzip || (star && !star_refused);
}

std::string gzip_bytes(std::string_view data, int level) {
    z_stream z{};
    // 15 window bits + 16: a gzip header and trailer rather than zlib's.
    if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib: deflateInit2 failed");
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("zlib: deflate failed");
    return out;
}

}  // namespace tarnpoll::watch
