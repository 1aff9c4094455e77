// Sleeping and running commands through the command interpreter.
#pragma once

namespace tarnpoll {

void sleep_one_second();
void sleep_milliseconds(int milliseconds);

// Runs command through /bin/sh -c and waits for it to end; its status is
// not looked at. Nothing is reported when it can't be started.
void run_shell_command(const char* command);

}  // namespace tarnpoll
