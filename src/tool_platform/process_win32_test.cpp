// The Windows half of the process starter, run under Wine: commands go
// through cmd.exe, the error mode that keeps dialogs away is back once one
// has started, and a child gets extra environment, fed input, its output
// on standard error, a time limit and an end by force.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tool_platform/process.h"
#include "tool_platform/system.h"

namespace tarnpoll {
namespace {

std::string read_all(const char* path) {
    std::string content;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return "<missing>";
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, got);
    std::fclose(f);
    return content;
}

process_end run_to_end(const process_options& options) {
    process_end end;
    int error = 0;
    EXPECT_EQ(run_process(options, 60'000, end, error), process_outcome::ended) << error;
    return end;
}

TEST(ProcessWin32, CommandsRunThroughCmdExe) {
    process_startup();
    UINT own_mode = GetErrorMode();
    EXPECT_NE(own_mode & SEM_NOGPFAULTERRORBOX, 0u);
    // %OS% and the && chain are cmd.exe's, not a POSIX shell's.
    process_options options;
    options.command = "echo %OS%>tarnpoll-process-test.txt&&echo two>>tarnpoll-process-test.txt";
    EXPECT_EQ(run_to_end(options).exit_code, 0);
    EXPECT_EQ(read_all("tarnpoll-process-test.txt"), "Windows_NT\r\ntwo\r\n");
    std::remove("tarnpoll-process-test.txt");
    EXPECT_EQ(GetErrorMode(), own_mode);
    // A command that cannot run is cmd.exe's failure, not the program's.
    options.command = "no-such-program-anywhere 2> nul";
    EXPECT_NE(run_to_end(options).exit_code, 0);
}

TEST(ProcessWin32, EnvironmentInputAndExitCode) {
    _putenv_s("TARNPOLL_PROCESS_SET", "replaced");
    const environment_entry extra[] = {{"tarnpoll_process_set", "new value"}};
    std::string input;
    for (int i = 0; input.size() < 256 * 1024; ++i) input += "line " + std::to_string(i) + "\r\n";
    process_options options;
    options.command =
        "more > tarnpoll-process-input.txt&set TARNPOLL_PROCESS_>tarnpoll-process-env.txt&"
        "exit 3";
    options.environment = extra;
    options.feed_input = true;
    options.input = input;
    EXPECT_EQ(run_to_end(options).exit_code, 3);
    // Wine's more pages even into a file: its prompts aside, it copied all.
    std::string copied = read_all("tarnpoll-process-input.txt");
    const std::string prompt = "-- More... --\n";
    for (std::size_t at; (at = copied.find(prompt)) != std::string::npos;)
        copied.erase(at, prompt.size());
    EXPECT_EQ(copied, input);
    // Names are one whatever their letter case; ours stays as it was.
    EXPECT_EQ(read_all("tarnpoll-process-env.txt"), "tarnpoll_process_set=new value\r\n");
    EXPECT_STREQ(std::getenv("TARNPOLL_PROCESS_SET"), "replaced");
    std::remove("tarnpoll-process-input.txt");
    std::remove("tarnpoll-process-env.txt");
    _putenv_s("TARNPOLL_PROCESS_SET", "");
}

TEST(ProcessWin32, StandardOutputCanGoToStandardError) {
    int file =
        _open("tarnpoll-process-stderr.txt", _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    ASSERT_GE(file, 0);
    std::fflush(stderr);
    int saved = _dup(2);
    _dup2(file, 2);
    process_options options;
    options.command = "echo to standard output&echo to standard error 1>&2";
    options.output_to_error = true;
    process_end end = run_to_end(options);
    _dup2(saved, 2);
    _close(saved);
    _close(file);
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(read_all("tarnpoll-process-stderr.txt"),
              "to standard output\r\nto standard error \r\n");
    std::remove("tarnpoll-process-stderr.txt");
}

TEST(ProcessWin32, TheTimeLimitEndsTheChildByForce) {
    process_options options;
    options.command = "ping -n 60 127.0.0.1 > nul";
    process_end end;
    int error = 0;
    EXPECT_EQ(run_process(options, 200, end, error), process_outcome::timed_out);

    child_process child;
    ASSERT_TRUE(start_process(options, child, error)) << error;
    EXPECT_FALSE(wait_process(child, 0, end));
    EXPECT_FALSE(wait_process(child, 20, end));
    terminate_process(child, end);
    EXPECT_EQ(end.exit_code, 1);
    EXPECT_TRUE(wait_process(child, -1, end));

    // Asked to stop, it is ended by force at once: no request it must heed.
    ASSERT_TRUE(start_process(options, child, error)) << error;
    EXPECT_FALSE(stop_process(child, 10'000, end));
    EXPECT_EQ(end.exit_code, 1);
    EXPECT_TRUE(wait_process(child, -1, end));
}

}  // namespace
}  // namespace tarnpoll
