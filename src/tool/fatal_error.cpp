#include "tool/fatal_error.h"

#include <cstring>
#include <string_view>

namespace tarnpoll {

void fatal_socket_error(const socket_error& error) { throw fatal_socket_exit(error); }

void fatal_system_error(int errno_value) { fatal_socket_error(socket_error{0, errno_value}); }

program_exit fatal_socket_exit(const socket_error& error) {
    // Put together without the heap: this is also the way out when memory
    // can't be had.
    char line[program_exit::message_room];
    constexpr std::string_view lead = "\nError: ";
    std::memcpy(line, lead.data(), lead.size());
    std::size_t n = socket_failure_text(error, line + lead.size(), sizeof line - lead.size() - 1);
    line[lead.size() + n] = '\n';
    return program_exit(1, std::string_view(line, lead.size() + n + 1));
}

}  // namespace tarnpoll
