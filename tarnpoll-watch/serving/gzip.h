// Compression of answers: gzip through zlib, and whether a request's
// Accept-Encoding takes it.
#pragma once

#include <string>
#include <string_view>

namespace tarnpoll::watch {

// True when accept_encoding (the field's value, or empty) takes gzip:
// "gzip", "gzip;q=0.5", "*"; not "gzip;q=0" nor "identity".
bool takes_gzip(std::string_view accept_encoding);

// data as a gzip stream; level 1 (fast) to 9 (small).
std::string gzip_bytes(std::string_view data, int level);

}  // namespace tarnpoll::watch
