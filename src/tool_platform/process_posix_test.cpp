// The process starter on POSIX: commands through /bin/sh with extra
// environment, input fed through a pipe that never blocks the program (also
// when the child never reads it), standard output sent to standard error,
// the signals a child starts with, the time limit and the end by force.
#include "tool_platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace tarnpoll {
namespace {

struct scratch_directory {
    std::string path;
    scratch_directory() {
        std::string pattern = std::filesystem::temp_directory_path() / "tarnpoll-process-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~scratch_directory() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string file(const char* name) const { return path + "/" + name; }
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

process_end run_to_end(const process_options& options) {
    process_end end;
    int error = 0;
    EXPECT_EQ(run_process(options, 30'000, end, error), process_outcome::ended) << error;
    return end;
}

TEST(Process, RunsThroughTheShellWithItsEnvironmentAndItsInput) {
    scratch_directory dir;
    ::setenv("TARNPOLL_PROCESS_OLD", "inherited", 1);
    ::setenv("TARNPOLL_PROCESS_SET", "replaced", 1);
    const environment_entry extra[] = {{"TARNPOLL_PROCESS_SET", "new value"},
                                       {"TARNPOLL_PROCESS_ADDED", "a=b"}};
    const std::string command =
        "read first; read second; printf '%s|%s|%s|%s|%s' \"$first\" "
        "\"$second\" \"$TARNPOLL_PROCESS_OLD\" \"$TARNPOLL_PROCESS_SET\" "
        "\"$TARNPOLL_PROCESS_ADDED\" > " +
        dir.file("seen") +
        // The environment as the shell was given it: one entry a name.
        "; tr '\\0' '\\n' < /proc/$$/environ | grep -c '^TARNPOLL_PROCESS_SET=' > " +
        dir.file("entries") + "; exit 3";
    process_options options;
    options.command = command;
    options.environment = extra;
    options.feed_input = true;
    options.input = "one line\nand another\n";
    process_end end = run_to_end(options);
    EXPECT_EQ(end.exit_code, 3);
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(read_file(dir.file("seen")), "one line|and another|inherited|new value|a=b");
    EXPECT_EQ(read_file(dir.file("entries")), "1\n");
    // The names set for the child stay as they were here.
    EXPECT_STREQ(std::getenv("TARNPOLL_PROCESS_SET"), "replaced");
    ::unsetenv("TARNPOLL_PROCESS_OLD");
    ::unsetenv("TARNPOLL_PROCESS_SET");
}

// Far more input than a pipe holds: fed as the child reads it, all of it;
// and a child that reads none of it ends the wait all the same, without the
// write's SIGPIPE ending this process (which does not ignore it here).
TEST(Process, FeedsInputLargerThanAPipeAndSurvivesAChildThatReadsNone) {
    scratch_directory dir;
    std::string input;
    for (int i = 0; input.size() < (std::size_t{4} << 20); ++i) input += std::to_string(i) + "\n";
    const std::string copy = "cat > " + dir.file("copy");
    process_options options;
    options.command = copy;
    options.feed_input = true;
    options.input = input;
    EXPECT_EQ(run_to_end(options).exit_code, 0);
    EXPECT_EQ(read_file(dir.file("copy")), input);

    auto old = ::signal(SIGPIPE, SIG_DFL);
    options.command = "exec 0<&-; exit 5";
    EXPECT_EQ(run_to_end(options).exit_code, 5);
    ::signal(SIGPIPE, old);
}

TEST(Process, StandardOutputCanGoToStandardError) {
    scratch_directory dir;
    int file = ::open(dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    int saved = ::dup(2);
    ::dup2(file, 2);
    process_options options;
    options.command = "echo to standard output; echo to standard error >&2";
    options.output_to_error = true;
    process_end end = run_to_end(options);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(read_file(dir.file("stderr")), "to standard output\nto standard error\n");
}

// SIGPIPE is always back at its default in the child, as in any shell; the
// stop signals only when asked, so that a program started with them
// ignored (nohup, a background job) passes that on by default.
TEST(Process, SignalsTheChildStartsWith) {
    struct signal_case {
        int number;
        bool stop_signals_default;
        process_end end;
    };
    const signal_case cases[] = {
        {SIGPIPE, false, {-1, SIGPIPE}}, {SIGINT, false, {0, 0}},      {SIGINT, true, {-1, SIGINT}},
        {SIGTERM, true, {-1, SIGTERM}},  {SIGHUP, true, {-1, SIGHUP}},
    };
    for (const signal_case& c : cases) {
        SCOPED_TRACE(c.number);
        SCOPED_TRACE(c.stop_signals_default);
        auto old = ::signal(c.number, SIG_IGN);
        const std::string command = "kill -" + std::to_string(c.number) + " $$; exit 0";
        process_options options;
        options.command = command;
        options.stop_signals_default = c.stop_signals_default;
        process_end end = run_to_end(options);
        ::signal(c.number, old);
        EXPECT_EQ(end.exit_code, c.end.exit_code);
        EXPECT_EQ(end.signal, c.end.signal);
    }
}

TEST(Process, TheTimeLimitEndsTheChildByForce) {
    process_options options;
    options.command = "exec sleep 60";
    process_end end;
    int error = 0;
    EXPECT_EQ(run_process(options, 100, end, error), process_outcome::timed_out);
    EXPECT_EQ(end.signal, SIGKILL);

    // The same by hand: still running at a short wait, then ended.
    child_process child;
    ASSERT_TRUE(start_process(options, child, error)) << error;
    EXPECT_FALSE(wait_process(child, 0, end));
    EXPECT_FALSE(wait_process(child, 20, end));
    terminate_process(child, end);
    EXPECT_EQ(end.signal, SIGKILL);
    // Nothing is left to wait for.
    EXPECT_TRUE(wait_process(child, -1, end));
}

bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (text.empty()) return true;
    // A zombie has ended; the state follows the command's name.
    std::size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
}

// Stopping asks first (SIGTERM), waits for the grace, then ends by force;
// in a group of its own what the shell started goes with it, also when the
// shell itself heeds the request and a command of it does not.
TEST(Process, StoppingAsksThenForcesAndReachesTheWholeGroup) {
    scratch_directory dir;
    struct stop_case {
        std::string command;
        bool ends_at_request;
        int exit_code;
        int signal;
    };
    const stop_case cases[] = {
        // Heeds it: its trap runs, its status is its own.
        {"trap 'exit 7' TERM; echo $$ > " + dir.file("pid") + "; while :; do sleep 0.05; done",
         true, 7, 0},
        // Ignores it: ended by force after the grace.
        {"trap '' TERM; echo $$ > " + dir.file("pid") + "; exec sleep 60", false, -1, SIGKILL},
        // The shell ends at once; the command it started in the background
        // ignores the request and is ended with the group.
        {"(trap '' TERM; exec sleep 60) & echo $! > " + dir.file("pid") + "; wait", true, -1,
         SIGTERM},
    };
    const std::string unread(1 << 20, 'x');  // more input than the commands read
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.command);
        std::remove(dir.file("pid").c_str());
        process_options options;
        options.command = c.command;
        options.own_group = true;
        options.stop_signals_default = true;
        options.feed_input = true;
        options.input = unread;
        child_process child;
        int error = 0;
        ASSERT_TRUE(start_process(options, child, error)) << error;
        process_end end;
        for (int i = 0; i < 2000 && read_file(dir.file("pid")).empty(); ++i)
            wait_process(child, 5, end);
        const pid_t started = std::atoi(read_file(dir.file("pid")).c_str());
        ASSERT_GT(started, 0);
        EXPECT_EQ(stop_process(child, 1000, end), c.ends_at_request);
        EXPECT_EQ(end.exit_code, c.exit_code);
        EXPECT_EQ(end.signal, c.signal);
        // Nothing of the group is left.
        bool gone = false;
        for (int i = 0; i < 200 && !gone; ++i) {
            gone = process_gone(started);
            if (!gone) ::usleep(10'000);
        }
        EXPECT_TRUE(gone) << "process " << started << " still runs";
        EXPECT_TRUE(wait_process(child, -1, end));
    }
}

}  // namespace
}  // namespace tarnpoll
