// The files of tarnpoll-watch's pages (HTML, CSS, JavaScript modules, the
// chart library and its licence), built into the program from web/ and
// from the chart library's npm package (cmake/embed_files.cmake), so that
// the program needs no file beside it to serve them.
#pragma once

#include <string_view>
#include <vector>

namespace tarnpoll::watch {

struct web_asset {
    std::string_view path;          // "/assets/app.js"
    std::string_view content_type;  // "text/javascript; charset=utf-8"
    std::string_view bytes;         // static
    std::string_view etag;          // "\"9f86d081884c7d659a2f\"", from the file's SHA-256
};

// Every file, in the order of the build's list.
const std::vector<web_asset>& web_assets();

}  // namespace tarnpoll::watch
