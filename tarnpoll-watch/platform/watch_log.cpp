// tarnpoll-watch's log lines (see watch_log.h).
#include "platform/watch_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace tarnpoll::watch {

void log_line(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string text = "tarnpoll-watch: ";
    char buffer[2048];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    text += buffer;
    text += '\n';
    std::fputs(text.c_str(), stderr);
}

}  // namespace tarnpoll::watch
