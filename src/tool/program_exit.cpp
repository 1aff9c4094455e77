#include "tool/program_exit.h"

#include <cstring>

namespace tarnpoll {

program_exit::program_exit(int status, std::string_view message) : status_(status) {
    length_ = message.size() < message_room ? message.size() : message_room;
    if (length_ > 0) std::memcpy(message_, message.data(), length_);
}

void end_program(int status) { throw program_exit(status); }

}  // namespace tarnpoll
