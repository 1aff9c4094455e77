// What the helper programs of the benchmarks share: how they give up, and
// how they read a port from their command line. Each program names itself
// in tool_name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarnpoll {

extern const char* const tool_name;

[[noreturn]] inline void give_up(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", tool_name, text.c_str());
    std::exit(1);
}

inline std::uint16_t port_of(const char* text) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 65535)
        give_up(std::string("not a port: ") + text);
    return static_cast<std::uint16_t>(value);
}

}  // namespace tarnpoll
