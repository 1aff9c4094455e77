// The Windows half of the process layer, run under Wine: commands go through
// cmd.exe, and the error mode that keeps dialogs away is back once a command
// has run.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tool_platform/system.h"

namespace tarnpoll {
namespace {

std::string read_all(const char* path) {
    std::string content;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return "<missing>";
    char buffer[256];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, got);
    std::fclose(f);
    return content;
}

TEST(SystemWin32, CommandsRunThroughCmdExe) {
    process_startup();
    UINT own_mode = GetErrorMode();
    EXPECT_NE(own_mode & SEM_NOGPFAULTERRORBOX, 0u);
    // %OS% and the && chain are cmd.exe's, not a POSIX shell's.
    run_shell_command("echo %OS%>tarnpoll-system-test.txt&&echo two>>tarnpoll-system-test.txt");
    EXPECT_EQ(read_all("tarnpoll-system-test.txt"), "Windows_NT\r\ntwo\r\n");
    std::remove("tarnpoll-system-test.txt");
    EXPECT_EQ(GetErrorMode(), own_mode);
    // A command that cannot run is not reported and does not end the run.
    run_shell_command("no-such-program-anywhere 2> nul");
}

}  // namespace
}  // namespace tarnpoll
