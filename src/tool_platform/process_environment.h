// The environment a child starts with, for the system files of the process
// starter (process_posix.cpp, process_win32.cpp).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "tool_platform/process.h"

namespace tarnpoll {

// The entries of inherited (NAME=value, up to a null pointer) without the
// names that extra sets, then those of extra. Windows compares names
// without letter case (fold_case), POSIX as they are.
std::vector<std::string> child_environment(const char* const* inherited,
                                           std::span<const environment_entry> extra,
                                           bool fold_case);

}  // namespace tarnpoll
