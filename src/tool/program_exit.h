// How a program ends from anywhere inside a run.
//
// Ending is thrown to main rather than done on the spot: main then writes
// what the run still holds (the pending list lines, a fatal message) through
// the run's output sink and returns the status, so the runtime's normal exit
// path flushes and closes every stream, output files included. Nothing
// between a throw and main catches it.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarnpoll {

class program_exit {
  public:
    explicit program_exit(int status) : status_(status) {}
    // message goes to standard error before the program ends (the fatal
    // error line). Kept in the object itself, so that ending for want of
    // memory needs none; at most message_room bytes are kept, room for a
    // message that names a file by its longest path.
    program_exit(int status, std::string_view message);

    int status() const { return status_; }
    std::string_view message() const { return {message_, length_}; }

    static constexpr std::size_t message_room = 4096 + 256;

  private:
    int status_;
    std::size_t length_ = 0;
    char message_[message_room];
};

// Ends the program with status; does not return.
[[noreturn]] void end_program(int status);

}  // namespace tarnpoll
