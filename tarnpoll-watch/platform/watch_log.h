// The one way tarnpoll-watch writes a line to its log (standard error):
// "tarnpoll-watch: " and the text, written whole, so that lines of the
// web server's threads and of the recorder never mix.
#pragma once

namespace tarnpoll::watch {

void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tarnpoll::watch
