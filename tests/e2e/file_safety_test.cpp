// The files a run writes replace the old ones only when they are whole: a
// table of output modes and ways a run can fail or be stopped (every signal
// that ends a program), each leaving the old file's bytes and no temporary
// behind; a reader of a file during a loop that never sees it empty or cut;
// the file of -o under -L taking each cycle at its end and cut back to the
// last whole one; permissions, owners and set-ID bits; names as long as the
// folder takes; the leftovers of a killed run; files written in place where
// no temporary can replace them; links and FIFOs; the syncs; writes that fail
// (a full file system, a full standard output) ending the run as errors; and
// a request that the master stops taking, ended by the send wait.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "support/child_process.h"
#include "support/documented_texts.h"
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

// The lines of servers(count) as modes 1 and 0 write them.
std::string plain_lines(int count) {
    std::string text;
    for (const server_entry& e : servers(count))
        text += std::to_string(e.ip[0]) + "." + std::to_string(e.ip[1]) + "." +
                std::to_string(e.ip[2]) + "." + std::to_string(e.ip[3]) + ":" +
                std::to_string(e.port) + "\n";
    return text;
}
std::string aligned_lines(int count) {
    std::string text;
    for (const server_entry& e : servers(count)) {
        char line[64];
        std::string ip = std::to_string(e.ip[0]) + "." + std::to_string(e.ip[1]) + "." +
                         std::to_string(e.ip[2]) + "." + std::to_string(e.ip[3]);
        std::snprintf(line, sizeof line, "%15s   %u\n", ip.c_str(), unsigned{e.port});
        text += line;
    }
    return text;
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

struct stat status_of(const std::string& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info;
}

// A core file of SIGQUIT would land in the client's folder.
struct no_core_files {
    rlimit old{};
    no_core_files() {
        ::getrlimit(RLIMIT_CORE, &old);
        rlimit none = old;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_CORE, &none);
    }
    ~no_core_files() { ::setrlimit(RLIMIT_CORE, &old); }
};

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
    void start(const std::vector<std::string>& args, std::vector<std::string> command = {}) {
        child_options options;
        // Every signal at its default, as from an interactive shell, even
        // where the tests run with some ignored (nohup).
        options.argv = {"/usr/bin/env", "--default-signal"};
        if (command.empty()) command = tarnpoll_command();
        options.argv.insert(options.argv.end(), command.begin(), command.end());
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

// A signal that ends a program, while the reply is on its way or while a
// -r command runs: the process ends by that signal, and the temporary goes.
TEST(FileSafetyPosix, SignalsLeaveTheOldFileAndNoTemporary) {
    struct stop_case {
        const char* name;
        int signal_number;
        bool during_command;
    };
    const stop_case stops[] = {
        {"SIGINT during the reply", SIGINT, false},   {"SIGTERM during the reply", SIGTERM, false},
        {"SIGHUP during the reply", SIGHUP, false},   {"SIGQUIT during the reply", SIGQUIT, false},
        {"SIGUSR1 during the reply", SIGUSR1, false}, {"SIGUSR2 during the reply", SIGUSR2, false},
        {"SIGALRM during the reply", SIGALRM, false}, {"SIGINT during a command", SIGINT, true},
        {"SIGTERM during a command", SIGTERM, true},
    };
    no_core_files no_cores;
    for (const mode_case& mode : modes) {
        for (const stop_case& stop : stops) {
            SCOPED_TRACE(std::string(mode.name) + ", " + stop.name);
            // The client waits for the reply, its file open, or runs the
            // command of the first server.
            fake_step reply = reply_step(plain_reply(server_list(servers(3))));
            if (!stop.during_command) reply.what = fake_step::action::stay_silent;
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
// The failure comes while the list is written (a long list), or at the
// final flush (a short list that waits in the stream's buffer on a disk
// that is full to the last page). Needs a small tmpfs, so root.
TEST(FileSafetyPosix, FullFileSystemIsAnErrorThatNamesTheFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    std::string dir = make_temp_directory("tarnpoll-full");
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "tmpfs could not be mounted here";
    struct size_case {
        const char* name;
        int servers;
        bool disk_full;
    };
    const size_case sizes[] = {{"while writing", 20000, false}, {"at the final flush", 3, true}};
    for (const size_case& size : sizes) {
        for (const mode_case& mode : modes) {
            SCOPED_TRACE(std::string(mode.name) + ", " + size.name);
            std::string path = dir + "/" + mode.file;
            write_file(path, old_content);
            if (size.disk_full) {
                std::FILE* filler = std::fopen((dir + "/filler").c_str(), "wb");
                const std::string page(4096, 'f');
                while (std::fwrite(page.data(), 1, page.size(), filler) == page.size() &&
                       std::fflush(filler) == 0) {
                }
                std::fclose(filler);
            }
            fake_master master({reply_step(plain_reply(server_list(servers(size.servers))))});
            child_options options;
            options.argv = tarnpoll_command();
            for (const std::string& a : {std::string("-x"), target(master.port()),
                                         std::string("-n"), std::string("g"), std::string("-q")})
                options.argv.push_back(a);
            options.argv.insert(options.argv.end(), mode.args.begin(), mode.args.end());
            options.working_directory = dir;
            std::string err_dir = make_temp_directory("tarnpoll-full-err");
            options.stderr_path = err_dir + "/err";
            child_result result = run_child(options);
            EXPECT_EQ(result.exit_status, 1);
            std::string message = read_file(options.stderr_path);
            EXPECT_NE(message.find("\nError: " + mode.file + ": No space left on device\n"),
                      std::string::npos)
                << message;
            std::remove((dir + "/filler").c_str());
            expect_only_the_old_file(dir, mode.file);
            std::remove(path.c_str());
            remove_tree(err_dir);
        }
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

// New files get what the umask leaves of 0666; a replaced file keeps its
// permissions whatever the umask says.
TEST(FileSafetyPosix, NewFilesFollowTheUmaskAndReplacedOnesKeepTheirMode) {
    struct mode_rule {
        const char* name;
        mode_t umask_value;
        int old_mode;  // -1: no old file
        mode_t expected;
    };
    const mode_rule rules[] = {
        {"new, umask 022", 022, -1, 0644},
        {"new, umask 027", 027, -1, 0640},
        {"replaced 0604, umask 077", 077, 0604, 0604},
    };
    for (const mode_case& mode : modes) {
        for (const mode_rule& rule : rules) {
            SCOPED_TRACE(std::string(mode.name) + ", " + rule.name);
            fake_master master({reply_step(plain_reply(server_list(servers(3))))});
            running_client client;
            std::string path = client.dir + "/" + mode.file;
            if (rule.old_mode >= 0) {
                write_file(path, old_content);
                ::chmod(path.c_str(), static_cast<mode_t>(rule.old_mode));
            }
            mode_t saved = ::umask(rule.umask_value);
            std::vector<std::string> args = {"-x", target(master.port()), "-n", "g", "-q"};
            args.insert(args.end(), mode.args.begin(), mode.args.end());
            client.start(args);
            ::umask(saved);
            child_result result;
            ASSERT_TRUE(wait_child(client.child, result, 20000));
            EXPECT_EQ(result.exit_status, 0);
            EXPECT_EQ(status_of(path).st_mode & 07777, rule.expected);
            EXPECT_EQ(list_directory(client.dir).size(), 1u);
        }
    }
}

// Names up to the longest the folder takes (255 bytes here), in every mode
// that names a file, twice in a row: the second run replaces what the first
// one left.
TEST(FileSafety, NamesUpToTheLongestTheFolderTakesWorkEveryTime) {
    for (std::size_t length : {247u, 248u, 255u}) {
        struct named_case {
            const char* mode;
            std::vector<std::string> args;
            std::string file;
            std::string content;
        };
        std::string name(length, 'n');
        std::string game(length - 4, 'g');
        const std::vector<named_case> cases = {
            {"1", {"-n", game, "-o", "1"}, game + ".kvt", plain_lines(3)},
            {"3", {"-n", game, "-o", "3"}, game + ".kvt", ""},
            {"file of -o", {"-n", "g", "-o", name}, name, aligned_lines(3)},
        };
        for (const named_case& c : cases) {
            SCOPED_TRACE(std::to_string(length) + " bytes, mode " + c.mode);
            run_options options;
            for (int run = 1; run <= 2; ++run) {
                fake_master master({reply_step(plain_reply(server_list(servers(3))))});
                std::vector<std::string> args = {"-x", target(master.port()), "-q"};
                args.insert(args.end(), c.args.begin(), c.args.end());
                run_result r = run_tarnpoll(args, options);
                EXPECT_EQ(r.exit_status, 0) << "run " << run << r.err;
                ASSERT_EQ(r.files.size(), 1u) << "run " << run;
                EXPECT_EQ(r.files.begin()->first, c.file);
                if (!c.content.empty()) {
                    EXPECT_EQ(r.files[c.file], c.content);
                } else {
                    EXPECT_EQ(r.files[c.file].size(), 18u);
                }
                // The next run starts where this one left off.
                options.setup_files = r.files;
                options.setup_files[c.file] = old_content;
            }
        }
    }
}

// -o FILE with -L: the first cycle replaces the file, every later one is
// appended, and a cycle that fails part-way (its first game written, the
// second not answered) is cut off again: the file ends with the last whole
// cycle.
TEST(FileSafety, LoopAppendsEveryWholeCycleToTheFileOfO) {
    std::vector<fake_step> steps;
    for (int cycle = 0; cycle < 3; ++cycle) {
        steps.push_back(reply_step(plain_reply(server_list(servers(2)))));
        steps.push_back(reply_step(plain_reply(server_list(servers(3)))));
    }
    steps.push_back(reply_step(plain_reply(server_list(servers(2)))));
    steps.push_back(close_step());
    fake_master master(steps);
    run_options options;
    options.setup_files["all.txt"] = old_content;
    run_result r = run_tarnpoll(
        {"-x", target(master.port()), "-n", "a,b", "-q", "-o", "all.txt", "-L", "-1"}, options);
    EXPECT_EQ(r.exit_status, 1);
    std::string cycle = aligned_lines(2) + aligned_lines(3);
    EXPECT_EQ(r.files["all.txt"], cycle + cycle + cycle);
    EXPECT_EQ(r.files.size(), 1u);
}

// The same loop stopped by a signal in its second cycle: the file keeps the
// first whole cycle.
TEST(FileSafetyPosix, LoopStoppedBySignalKeepsTheWholeCycles) {
    fake_step slow = reply_step(plain_reply(server_list(servers(3))));
    slow.piece_size = 10;
    slow.pause_ms = 2000;
    fake_master master({reply_step(plain_reply(server_list(servers(2)))),
                        reply_step(plain_reply(server_list(servers(3)))),
                        reply_step(plain_reply(server_list(servers(2)))), slow});
    running_client client;
    write_file(client.dir + "/all.txt", old_content);
    client.start({"-x", target(master.port()), "-n", "a,b", "-q", "-o", "all.txt", "-L", "-1"});
    ASSERT_TRUE(eventually([&] { return master.requests().size() >= 4; }));
    signal_child(client.child, SIGTERM);
    child_result result;
    ASSERT_TRUE(wait_child(client.child, result, 10000));
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(read_file(client.dir + "/all.txt"), aligned_lines(2) + aligned_lines(3));
    EXPECT_EQ(list_directory(client.dir).size(), 1u);
}

// A run killed with SIGKILL leaves its temporary; the next run that writes
// the same file removes it, but never the temporary of a run still going.
TEST(FileSafetyPosix, LeftoverOfAKilledRunGoesButALiveTemporaryStays) {
    fake_step silent;
    silent.what = fake_step::action::stay_silent;
    fake_master killed_master({silent});
    running_client killed;
    write_file(killed.dir + "/g.kvt", old_content);
    killed.start({"-x", target(killed_master.port()), "-n", "g", "-q", "-o", "1"});
    ASSERT_TRUE(eventually([&] { return list_directory(killed.dir).size() == 2; }));
    signal_child(killed.child, SIGKILL);
    child_result result;
    ASSERT_TRUE(wait_child(killed.child, result, 10000));
    std::set<std::string> before;
    for (const std::string& name : list_directory(killed.dir)) before.insert(name);
    ASSERT_EQ(before.size(), 2u) << "SIGKILL leaves the temporary";

    // A run that stays in its reply, in the same folder.
    fake_master live_master({silent});
    child_options options;
    options.argv = tarnpoll_command();
    for (const std::string& a :
         {std::string("-x"), target(live_master.port()), std::string("-n"), std::string("g"),
          std::string("-q"), std::string("-o"), std::string("1")})
        options.argv.push_back(a);
    options.working_directory = killed.dir;
    int live_out = -1;
    child_handle live = start_child(options, &live_out);
    std::string live_temporary;
    ASSERT_TRUE(eventually([&] {
        std::vector<std::string> now = list_directory(killed.dir);
        for (const std::string& name : now)
            if (name != "g.kvt" && before.count(name) == 0) live_temporary = name;
        return now.size() == 2 && !live_temporary.empty();
    })) << "the leftover goes when the next run opens the file";

    // And a third run that ends well while the second is live.
    fake_master master({reply_step(plain_reply(server_list(servers(3))))});
    options.argv[2] = target(master.port());
    child_result third = run_child(options);
    EXPECT_EQ(third.exit_status, 0);
    EXPECT_EQ(read_file(killed.dir + "/g.kvt"), plain_lines(3));
    EXPECT_TRUE(file_exists(killed.dir + "/" + live_temporary)) << "the live temporary stays";

    stop_child(live);
    close_descriptor(live_out);
    EXPECT_EQ(list_directory(killed.dir), std::vector<std::string>{"g.kvt"});
}

// The temporary reaches the disk before the rename and the folder after
// it; each later cycle of -o FILE under -L is synced at its end. Seen with
// strace -y, which names the file of each descriptor.
TEST(FileSafetyPosix, FilesAreSyncedBeforeTheRenameAndTheFolderAfter) {
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    struct sync_case {
        const char* name;
        std::vector<std::string> args;
        std::string file;
    };
    const std::vector<sync_case> cases = {
        {"mode 1", {"-n", "g", "-o", "1"}, "g.kvt"},
        {"file of -o under -L", {"-n", "g", "-o", "all.txt", "-L", "-1"}, "all.txt"},
    };
    for (const sync_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_master master({reply_step(plain_reply(server_list(servers(3)))),
                            reply_step(plain_reply(server_list(servers(2)))), close_step()});
        std::string dir = make_temp_directory("tarnpoll-sync");
        std::string trace = make_temp_directory("tarnpoll-sync-trace");
        child_options options;
        options.argv = {"/usr/bin/strace",
                        "-f",
                        "-y",
                        "-o",
                        trace + "/log",
                        "-e",
                        "trace=fsync,fdatasync,rename,renameat,renameat2,connect"};
        for (const std::string& a : tarnpoll_command()) options.argv.push_back(a);
        for (const std::string& a : {std::string("-x"), target(master.port()), std::string("-q")})
            options.argv.push_back(a);
        options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
        options.working_directory = dir;
        // LeakSanitizer cannot work under a tracer (the sanitizer builds).
        options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
        child_result result = run_child(options);
        std::string log = read_file(trace + "/log");
        if (log.find("+++ exited") == std::string::npos) {
            remove_tree(dir);
            remove_tree(trace);
            GTEST_SKIP() << "strace cannot trace here: " << log.substr(0, 200);
        }
        // The system calls in order, each as "call(path".
        std::vector<std::string> calls;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            std::size_t call = line.find_first_not_of("0123456789 ");
            if (call == std::string::npos || line.compare(call, 3, "+++") == 0) continue;
            std::size_t open = line.find('(', call);
            std::size_t first = line.find_first_of("<\"", open);
            std::size_t last = line.find_first_of(">\"", first + 1);
            if (open == std::string::npos || first == std::string::npos) continue;
            calls.push_back(line.substr(call, open - call) + " " +
                            line.substr(first + 1, last - first - 1));
        }
        auto at = [&](const std::string& prefix) {
            return std::find_if(calls.begin(), calls.end(),
                                [&](const std::string& call) { return call.starts_with(prefix); });
        };
        auto rename = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
            return call.starts_with("rename");
        });
        ASSERT_NE(rename, calls.end()) << log;
        std::string temporary = rename->substr(rename->find(' ') + 1);
        EXPECT_TRUE(temporary.starts_with("." + c.file + ".")) << temporary;
        EXPECT_LT(at("fsync " + dir + "/" + temporary), rename) << log;
        auto folder = std::find(rename, calls.end(), "fsync " + dir);
        EXPECT_NE(folder, calls.end()) << "the folder is synced after the rename\n" << log;
        if (c.file == "all.txt") {
            // Before the third cycle connects: the second one's end.
            auto third = rename;
            for (int n = 0; n < 2 && third != calls.end(); ++n)
                third = std::find_if(third + 1, calls.end(), [](const std::string& call) {
                    return call.starts_with("connect");
                });
            EXPECT_NE(std::find(rename, third, "fdatasync " + dir + "/all.txt"), third)
                << "the second cycle is synced at its end\n"
                << log;
            EXPECT_EQ(read_file(dir + "/all.txt"), aligned_lines(3) + aligned_lines(2));
        }
        EXPECT_EQ(result.exit_status, c.file == "all.txt" ? 1 : 0);
        remove_tree(dir);
        remove_tree(trace);
    }
}

// The client run in a folder of the test's, to its end.
struct finished_run {
    child_result result;
    std::string err;  // after the banner
};
finished_run run_in(const std::string& dir, const std::vector<std::string>& args,
                    std::vector<std::string> command = {}) {
    std::string scratch = make_temp_directory("tarnpoll-files-err");
    child_options options;
    options.argv = command.empty() ? tarnpoll_command() : command;
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.working_directory = dir;
    options.stderr_path = scratch + "/err";
    finished_run run{run_child(options), read_file(options.stderr_path)};
    remove_tree(scratch);
    if (run.err.starts_with(banner_text)) run.err.erase(0, banner_text.size());
    return run;
}

// A user and group id that no account has: a stranger to every file here.
struct stranger {
    uid_t uid;
    gid_t gid;
};
stranger unused_ids(uid_t from) {
    for (uid_t id = from;; ++id)
        if (::getpwuid(id) == nullptr && ::getgrgid(id) == nullptr) return {id, id};
}
const stranger user = unused_ids(61000);
const stranger other = unused_ids(user.uid + 1);

// The client as that user, started by root.
std::vector<std::string> as_user(const stranger& who) {
    std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(who.uid),
                                        "--regid=" + std::to_string(who.gid), "--clear-groups",
                                        "--"};
    for (const std::string& part : tarnpoll_command()) command.push_back(part);
    return command;
}

#define SKIP_UNLESS_ROOT()                                           \
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) \
    GTEST_SKIP() << "runs as root with files of other users (setpriv): skipped when not root"

// What each mode writes for servers(3).
std::string content_of(const mode_case& mode) {
    if (mode.args[1] == "3") return std::string(18, '\0');
    if (mode.args[1] == "all.txt") return aligned_lines(3);
    return plain_lines(3);
}
bool same_content(const mode_case& mode, const std::string& content) {
    if (mode.args[1] == "3") return content.size() == 18;
    return content == content_of(mode);
}

// As root, in a sticky folder such as /tmp, a file of another user, set-ID
// or not: the new file keeps its owner and group and gets its permissions
// less the set-ID and sticky bits. Never a set-user-ID file of root.
TEST(FileSafetyPosix, RootKeepsTheOwnerAndNeverMakesASetIdFile) {
    SKIP_UNLESS_ROOT();
    for (const mode_case& mode : modes) {
        for (mode_t old_mode : {mode_t{06755}, mode_t{0640}}) {
            SCOPED_TRACE(std::string(mode.name) + ", mode " + std::to_string(old_mode));
            std::string dir = make_temp_directory("tarnpoll-owner");
            ::chmod(dir.c_str(), 01777);
            std::string path = dir + "/" + mode.file;
            write_file(path, old_content);
            ASSERT_EQ(::chown(path.c_str(), user.uid, user.gid), 0);
            ASSERT_EQ(::chmod(path.c_str(), old_mode), 0);
            fake_master master({reply_step(plain_reply(server_list(servers(3))))});
            std::vector<std::string> args = {"-x", target(master.port()), "-n", "g", "-q"};
            args.insert(args.end(), mode.args.begin(), mode.args.end());
            finished_run run = run_in(dir, args);
            EXPECT_EQ(run.result.exit_status, 0) << run.err;
            struct stat now = status_of(path);
            EXPECT_EQ(now.st_uid, user.uid);
            EXPECT_EQ(now.st_gid, user.gid);
            EXPECT_EQ(now.st_mode & 07777, old_mode & 0777);
            EXPECT_TRUE(same_content(mode, read_file(path)));
            EXPECT_EQ(list_directory(dir).size(), 1u);
            remove_tree(dir);
        }
    }
}

// Where no temporary can replace the file (a folder the user may not write,
// another user's file in a sticky folder), the file is written in place
// once its new content is whole: a run stopped while it waits for the reply
// leaves the old content, every byte of it; a run that ends well writes the
// new one, the owner unchanged.
TEST(FileSafetyPosix, FileThatNoTemporaryCanReplaceIsWrittenInPlaceWhenWhole) {
    SKIP_UNLESS_ROOT();
    struct place_case {
        const char* name;
        mode_t folder_mode;  // the folder is root's
        stranger owner;      // of the file; the client runs as user
        mode_t file_mode;
    };
    const place_case places[] = {
        {"folder the user may not write", 0755, user, 0644},
        {"another user's file in a sticky folder", 01777, other, 0666},
    };
    std::string old_list;
    for (int i = 0; old_list.size() < 732; ++i) old_list += "10.1.1." + std::to_string(i) + ":80\n";
    old_list.resize(732);
    for (const place_case& place : places) {
        for (const mode_case& mode : modes) {
            for (bool stopped : {true, false}) {
                SCOPED_TRACE(std::string(place.name) + ", " + mode.name +
                             (stopped ? ", stopped" : ", ending well"));
                fake_step reply = reply_step(plain_reply(server_list(servers(3))));
                if (stopped) reply.what = fake_step::action::stay_silent;
                fake_master master({reply});
                running_client client;
                ::chmod(client.dir.c_str(), place.folder_mode);
                std::string path = client.dir + "/" + mode.file;
                write_file(path, old_list);
                ASSERT_EQ(::chown(path.c_str(), place.owner.uid, place.owner.gid), 0);
                ::chmod(path.c_str(), place.file_mode);
                std::vector<std::string> args = {"-x", target(master.port()), "-n", "g", "-q"};
                args.insert(args.end(), mode.args.begin(), mode.args.end());
                client.start(args, as_user(user));
                child_result result;
                if (stopped) {
                    ASSERT_TRUE(eventually([&] { return master.requests().size() == 1; }));
                    signal_child(client.child, SIGTERM);
                    ASSERT_TRUE(wait_child(client.child, result, 10000));
                    EXPECT_EQ(result.signal, SIGTERM);
                    EXPECT_EQ(read_file(path), old_list);
                } else {
                    ASSERT_TRUE(wait_child(client.child, result, 20000));
                    EXPECT_EQ(result.exit_status, 0);
                    EXPECT_TRUE(same_content(mode, read_file(path))) << read_file(path);
                }
                struct stat now = status_of(path);
                EXPECT_EQ(now.st_uid, place.owner.uid);
                EXPECT_EQ(now.st_mode & 07777, place.file_mode);
                EXPECT_EQ(list_directory(client.dir).size(), 1u);
            }
        }
    }
}

// A file the user may not write is not replaced either, though its folder
// would take the temporary.
TEST(FileSafetyPosix, FileThatMayNotBeWrittenIsNotReplaced) {
    SKIP_UNLESS_ROOT();
    for (const mode_case& mode : modes) {
        SCOPED_TRACE(mode.name);
        std::string dir = make_temp_directory("tarnpoll-readonly");
        ASSERT_EQ(::chown(dir.c_str(), user.uid, user.gid), 0);
        std::string path = dir + "/" + mode.file;
        write_file(path, old_content);
        ASSERT_EQ(::chown(path.c_str(), user.uid, user.gid), 0);
        ::chmod(path.c_str(), 0444);
        fake_master master({reply_step(plain_reply(server_list(servers(3))))});
        std::vector<std::string> args = {"-x", target(master.port()), "-n", "g", "-q"};
        args.insert(args.end(), mode.args.begin(), mode.args.end());
        finished_run run = run_in(dir, args, as_user(user));
        EXPECT_EQ(run.result.exit_status, 1);
        EXPECT_TRUE(run.err.ends_with("\nError: Permission denied\n")) << run.err;
        expect_only_the_old_file(dir, mode.file);
        remove_tree(dir);
    }
}

// A symbolic link never makes a file: one that names nothing is an error,
// and the name it gives stays absent. The runner's own link is followed and
// the file it names written in place, the link kept; another user's link is
// refused, even for root.
TEST(FileSafetyPosix, LinksAreFollowedOnlyWhenTheyMayBeAndNeverMakeAFile) {
    struct link_case {
        const char* name;
        bool names_a_file;
        bool of_another_user;
        std::string message;  // empty: the run ends well
    };
    const link_case links[] = {
        {"a link to nothing", false, false, "\nError: No such file or directory\n"},
        {"the runner's link to a file", true, false, ""},
        {"another user's link to a file", true, true, "\nError: Permission denied\n"},
    };
    for (const link_case& link : links) {
        for (const mode_case& mode : modes) {
            SCOPED_TRACE(std::string(link.name) + ", " + mode.name);
            if (link.of_another_user && ::geteuid() != 0) {
                std::printf("skipped: a link of another user needs root\n");
                continue;
            }
            std::string dir = make_temp_directory("tarnpoll-links");
            std::string aim = dir + "/aim.txt";
            if (link.names_a_file) write_file(aim, old_content);
            std::string path = dir + "/" + mode.file;
            ASSERT_EQ(::symlink(aim.c_str(), path.c_str()), 0);
            if (link.of_another_user) {
                ASSERT_EQ(::lchown(path.c_str(), user.uid, user.gid), 0);
            }
            fake_master master({reply_step(plain_reply(server_list(servers(3))))});
            std::vector<std::string> args = {"-x", target(master.port()), "-n", "g", "-q"};
            args.insert(args.end(), mode.args.begin(), mode.args.end());
            finished_run run = run_in(dir, args);
            EXPECT_TRUE(S_ISLNK(status_of(path).st_mode)) << "the link stays";
            if (link.message.empty()) {
                EXPECT_EQ(run.result.exit_status, 0) << run.err;
                EXPECT_TRUE(same_content(mode, read_file(aim)));
            } else {
                EXPECT_EQ(run.result.exit_status, 1);
                EXPECT_TRUE(run.err.ends_with(link.message)) << run.err;
                if (link.names_a_file) {
                    EXPECT_EQ(read_file(aim), old_content);
                } else {
                    EXPECT_FALSE(file_exists(aim)) << "no file made through the link";
                }
            }
            EXPECT_EQ(list_directory(dir).size(), link.names_a_file ? 2u : 1u);
            remove_tree(dir);
        }
    }
}

// A FIFO without a reader would take no byte: an error that names it, at
// once. With a reader it gets the list, as before.
TEST(FileSafetyPosix, FifoWithoutAReaderIsAnErrorAndWithOneTakesTheList) {
    std::string message;
    for (const std::vector<std::string>& row : documented_rows("file_errors"))
        if (row.size() == 2 && row[0] == "fifo_without_reader") message = row[1];
    ASSERT_FALSE(message.empty());
    for (const mode_case& mode : modes) {
        SCOPED_TRACE(mode.name);
        std::string dir = make_temp_directory("tarnpoll-fifo");
        std::string path = dir + "/" + mode.file;
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        std::vector<std::string> args = {"-n", "g", "-q"};
        args.insert(args.end(), mode.args.begin(), mode.args.end());

        fake_master unread({reply_step(plain_reply(server_list(servers(3))))});
        std::vector<std::string> first = {"-x", target(unread.port())};
        first.insert(first.end(), args.begin(), args.end());
        finished_run run = run_in(dir, first);
        EXPECT_EQ(run.result.exit_status, 1);
        std::string expected = message;
        expected.replace(expected.find("%s"), 2, mode.file);
        EXPECT_TRUE(run.err.ends_with("\n" + expected + "\n")) << run.err;

        // The reader is there first; the list fits the FIFO's buffer.
        int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        fake_master read({reply_step(plain_reply(server_list(servers(3))))});
        std::vector<std::string> second = {"-x", target(read.port())};
        second.insert(second.end(), args.begin(), args.end());
        run = run_in(dir, second);
        EXPECT_EQ(run.result.exit_status, 0) << run.err;
        char buffer[4096];
        long got = ::read(reader, buffer, sizeof buffer);
        ::close(reader);
        EXPECT_TRUE(same_content(mode, std::string(buffer, got > 0 ? got : 0)));
        remove_tree(dir);
    }
}

}  // namespace
}  // namespace tarnpoll::testing
