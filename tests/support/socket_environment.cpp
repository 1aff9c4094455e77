// Starts the socket library before the first unit test: Windows Sockets
// refuses every call until WSAStartup has run; on POSIX it is a no-op.
#include <gtest/gtest.h>

#include "platform/socket.h"

namespace {

class socket_library : public ::testing::Environment {
  public:
    void SetUp() override { tarnpoll::socket_startup(); }
};

// Registered while the program starts; GoogleTest owns the object.
[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new socket_library);

}  // namespace
