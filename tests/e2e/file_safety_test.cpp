// The files a run writes replace the old ones only when they are whole: a
// table of output modes and ways a run can fail or be stopped, each leaving
// the old file's bytes and no temporary behind; a reader of a file during a
// loop that never sees it empty or cut; writes that fail (a full file
// system, a full standard output) ending the run as errors; and a request
// that the master stops taking, ended by the send wait.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "support/child_process.h"
#include "support/fake_master.h"
#include "support/run_tarnpoll.h"
#include "support/test_platform.h"

namespace tarnpoll::testing {
namespace {

using bytes = std::vector<unsigned char>;

std::string target(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

std::vector<server_entry> servers(int count) {
    std::vector<server_entry> list;
    for (int i = 0; i < count; ++i)
        list.push_back(
            make_server({10, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                         static_cast<std::uint8_t>(i)},
                        static_cast<std::uint16_t>(1000 + i % 50000)));
    return list;
}

const std::string old_content = "the old list, whole\n";

// Where each mode writes, and the arguments that choose it.
struct mode_case {
    const char* name;
    std::vector<std::string> args;
    std::string file;
};
const std::vector<mode_case> modes = {
    {"per game text", {"-o", "1"}, "g.kvt"},
    {"per game records", {"-o", "3"}, "g.kvt"},
    {"single file", {"-o", "2"}, "tarnpoll-out.kvt"},
    {"file of -o", {"-o", "all.txt"}, "all.txt"},
};

// The folder holds the old file and nothing else: no temporary is left.
void expect_only_the_old_file(const std::string& dir, const std::string& file) {
    EXPECT_EQ(list_directory(dir), std::vector<std::string>{file});
    EXPECT_EQ(read_file(dir + "/" + file), old_content);
}

// Runs that fail before or during the reply, or at an option after -o.
TEST(FileSafety, FailedRunsLeaveTheOldFileUntouched) {
    struct failure_case {
        const char* name;
        std::vector<fake_step> steps;  // empty: nothing listens
        std::vector<std::string> after;
        std::string message;
    };
    fake_step closing;
    closing.what = fake_step::action::close;
    const std::vector<failure_case> failures = {
        {"refused connection", {}, {}, "\nError: Connection refused\n"},
        {"closed before the reply", {closing}, {}, "\nError: connection lost, no reply received\n"},
        {"option error after -o",
         {reply_step(plain_reply(server_list(servers(3))))},
         {"-z"},
         "\nError: wrong argument (-z)\n\n"},
        {"help after -o", {reply_step(plain_reply(server_list(servers(3))))}, {"-h"}, ""},
    };
    for (const mode_case& mode : modes) {
        for (const failure_case& failure : failures) {
            SCOPED_TRACE(std::string(mode.name) + ", " + failure.name);
            std::uint16_t port = unused_port();
            std::unique_ptr<fake_master> master;
            if (!failure.steps.empty()) {
                master = std::make_unique<fake_master>(failure.steps);
                port = master->port();
            }
            std::vector<std::string> args = {"-x", target(port), "-n", "g", "-q"};
            args.insert(args.end(), mode.args.begin(), mode.args.end());
            args.insert(args.end(), failure.after.begin(), failure.after.end());
            run_options options;
            options.setup_files[mode.file] = old_content;
            run_result r = run_tarnpoll(args, options);
            bool help = failure.after == std::vector<std::string>{"-h"};
            EXPECT_EQ(r.exit_status, help ? 0 : 1);
            if (!help) {
                EXPECT_TRUE(r.err_after_banner().ends_with(failure.message)) << r.err;
            }
            EXPECT_EQ(r.files.size(), 1u) << "no temporary is left";
            EXPECT_EQ(r.files[mode.file], old_content);
        }
    }
}

// The same modes, a run that ends well: the new whole content replaces the
// old, with the permissions the old file had.
TEST(FileSafety, RunThatEndsWellReplacesTheOldFile) {
    for (const mode_case& mode : modes) {
        SCOPED_TRACE(mode.name);
        fake_master master({reply_step(plain_reply(server_list(servers(3))))});
        std::vector<std::string> args = {"-x", target(master.port()), "-n", "g", "-q"};
        args.insert(args.end(), mode.args.begin(), mode.args.end());
        run_options options;
        options.setup_files[mode.file] = old_content;
        run_result r = run_tarnpoll(args, options);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.files.size(), 1u);
        EXPECT_NE(r.files[mode.file], old_content);
        EXPECT_FALSE(r.files[mode.file].empty());
    }
}

// A running client in a folder of its own, for the tests that stop it.
struct running_client {
    std::string dir = make_temp_directory("tarnpoll-files");
    child_handle child;
    int out = -1;
    void start(const std::vector<std::string>& args) {
        child_options options;
        options.argv = tarnpoll_command();
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.working_directory = dir;
        child = start_child(options, &out);
    }
    ~running_client() {
        if (child.pid > 0) stop_child(child, 200);
        close_descriptor(out);
        remove_tree(dir);
    }
};

bool eventually(const std::function<bool()>& condition, int limit_ms = 10000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// SIGINT or SIGTERM while the reply is on its way or while a -r command
// runs: the process ends by the signal as before, and the temporary goes.
TEST(FileSafetyPosix, SignalsLeaveTheOldFileAndNoTemporary) {
    struct stop_case {
        const char* name;
        int signal_number;
        bool during_command;
    };
    const stop_case stops[] = {
        {"SIGINT during the reply", SIGINT, false},
        {"SIGTERM during the reply", SIGTERM, false},
        {"SIGINT during a command", SIGINT, true},
        {"SIGTERM during a command", SIGTERM, true},
    };
    for (const mode_case& mode : modes) {
        for (const stop_case& stop : stops) {
            SCOPED_TRACE(std::string(mode.name) + ", " + stop.name);
            fake_step reply = reply_step(plain_reply(server_list(servers(3))));
            // The reply's first piece comes at once, the rest after a pause:
            // the client is then inside the reply, its file open.
            reply.piece_size = 10;
            reply.pause_ms = stop.during_command ? 0 : 1000;
            fake_master master({reply});
            running_client client;
            {
                std::FILE* f = std::fopen((client.dir + "/" + mode.file).c_str(), "wb");
                std::fputs(old_content.c_str(), f);
                std::fclose(f);
            }
            std::vector<std::string> args = {"-x", target(master.port()), "-n", "g", "-q"};
            args.insert(args.end(), mode.args.begin(), mode.args.end());
            if (stop.during_command) {
                args.push_back("-r");
                args.push_back("touch started; sleep 3");
            }
            client.start(args);
            ASSERT_TRUE(eventually([&] {
                if (stop.during_command) return file_exists(client.dir + "/started");
                // The temporary is there once the file is open.
                return list_directory(client.dir).size() == 2;
            }));
            signal_child(client.child, stop.signal_number);
            child_result result;
            ASSERT_TRUE(wait_child(client.child, result, 10000));
            client.child.pid = -1;
            EXPECT_EQ(result.signal, stop.signal_number);
            if (stop.during_command) std::remove((client.dir + "/started").c_str());
            expect_only_the_old_file(client.dir, mode.file);
        }
    }
}

// A poller reading the game's file while -L 1 replaces it every second
// finds the whole list each time, never an empty or a cut one.
TEST(FileSafetyPosix, ReaderDuringALoopNeverSeesAnEmptyOrCutFile) {
    bytes list = server_list(servers(2000));
    std::vector<fake_step> steps;
    for (int i = 0; i < 20; ++i) {
        fake_step step = reply_step(plain_reply(list));
        step.delay_ms = 100;
        step.piece_size = 4096;
        step.pause_ms = 5;
        steps.push_back(step);
    }
    fake_master master(steps);
    running_client client;
    client.start({"-x", target(master.port()), "-n", "g", "-q", "-o", "1", "-L", "1"});
    const std::string path = client.dir + "/g.kvt";
    ASSERT_TRUE(eventually([&] { return file_exists(path); }));
    const std::string whole = read_file(path);
    ASSERT_EQ(std::count(whole.begin(), whole.end(), '\n'), 2000);
    int reads = 0;
    int bad = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
    while (std::chrono::steady_clock::now() < until) {
        if (read_file(path) != whole) ++bad;
        ++reads;
    }
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
    EXPECT_GE(master.requests().size(), 3u) << "the file was replaced while it was read";
}

// A file system with room for a little only: the run ends with the file's
// name and the system's reason, the old file stays, no temporary is left.
// Needs a small tmpfs, so root.
TEST(FileSafetyPosix, FullFileSystemIsAnErrorThatNamesTheFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    std::string dir = make_temp_directory("tarnpoll-full");
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "tmpfs could not be mounted here";
    for (const mode_case& mode : modes) {
        SCOPED_TRACE(mode.name);
        std::string path = dir + "/" + mode.file;
        {
            std::FILE* f = std::fopen(path.c_str(), "wb");
            std::fputs(old_content.c_str(), f);
            std::fclose(f);
        }
        fake_master master({reply_step(plain_reply(server_list(servers(20000))))});
        child_options options;
        options.argv = tarnpoll_command();
        for (const std::string& a : {std::string("-x"), target(master.port()), std::string("-n"),
                                     std::string("g"), std::string("-q")})
            options.argv.push_back(a);
        options.argv.insert(options.argv.end(), mode.args.begin(), mode.args.end());
        options.working_directory = dir;
        std::string err = make_temp_directory("tarnpoll-full-err") + "/err";
        options.stderr_path = err;
        child_result result = run_child(options);
        EXPECT_EQ(result.exit_status, 1);
        std::string message = read_file(err);
        EXPECT_NE(message.find("\nError: " + mode.file + ": No space left on device\n"),
                  std::string::npos)
            << message;
        expect_only_the_old_file(dir, mode.file);
        std::remove(path.c_str());
    }
    ::umount(dir.c_str());
    remove_tree(dir);
}

// Standard output on a full disk is an error; on a closed pipe it is not.
TEST(FileSafetyPosix, FullStandardOutputIsAnError) {
    fake_master master({reply_step(plain_reply(server_list(servers(5000))))});
    child_options options;
    options.argv = tarnpoll_command();
    for (const char* a : {"-x", "", "-n", "g", "-q", "-o", "5"}) options.argv.push_back(a);
    options.argv[options.argv.size() - 6] = target(master.port());
    options.stdout_path = "/dev/full";
    std::string err = make_temp_directory("tarnpoll-full-out") + "/err";
    options.stderr_path = err;
    child_result result = run_child(options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(read_file(err).find("\nError: standard output: No space left on device\n"),
              std::string::npos)
        << read_file(err);

    fake_master second({reply_step(plain_reply(server_list(servers(5000))))});
    run_options gone;
    gone.stdout_reader_gone = true;
    run_result r = run_tarnpoll({"-x", target(second.port()), "-n", "g", "-q", "-o", "5"}, gone);
    EXPECT_EQ(r.exit_status, 0) << r.err;
}

// A master that accepts the connection and never reads: a request larger
// than what the socket buffers take stalls, and after the send wait of
// 10 s the run ends as a read that waits 10 s does.
TEST(FileSafetySlow, RequestTheMasterStopsTakingEndsAfterTheSendWait) {
    socket_handle listener = listen_tcp(loopback_address, 0, 1);
    ASSERT_NE(listener, no_socket);
    std::atomic<bool> done{false};
    std::thread master([&] {
        socket_handle s = accept_connection(listener);
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        close_socket(s);
    });
    run_options options;
    options.timeout_seconds = 60;
    options.setup_files["g.kvt"] = old_content;
    auto start = std::chrono::steady_clock::now();
    run_result r = run_tarnpoll({"-x", target(local_port(listener)), "-n", "g", "-q", "-o", "1",
                                 "-f", "map=" + std::string(120'000, 'm')},
                                options);
    auto waited = std::chrono::steady_clock::now() - start;
    done = true;
    master.join();
    close_socket(listener);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(r.err_after_banner().ends_with("\nError: connection lost, no reply received\n"))
        << r.err;
    EXPECT_GE(waited, std::chrono::seconds(9));
    EXPECT_LT(waited, std::chrono::seconds(30));
    EXPECT_EQ(r.files["g.kvt"], old_content);
}

}  // namespace
}  // namespace tarnpoll::testing
