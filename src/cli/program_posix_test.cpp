// The whole program run five times in one process, as a host program or a
// test would: every run closes what it opened (its files, its connection),
// whichever way it ends, and leaves its arguments as they were.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/program.h"
#include "support/captured_stream.h"
#include "support/fake_master.h"
#include "support/test_platform.h"

namespace tarnpoll {
namespace {

// The count includes the entries "." and ".." and the descriptor of the directory being read.
// These extras are the same on each call, so only the comparison of two counts means anything.
int open_descriptors() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
    return count;
}

int run_once(std::vector<std::string> args) {
    testing::captured_output streams;
    run_context context(streams.out.get(), streams.err.get());
    args.insert(args.begin(), "tarnpoll");
    std::vector<std::string> before = args;
    std::vector<const char*> argv;
    // The pointers refer to the strings in args, which must not change from here until the run is
    // over.
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    int status = run_program(context, static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(args, before) << "the arguments are only read";
    return status;
}

TEST(ProgramInProcess, FiveRunsLeaveNoDescriptorOpen) {
    char dir[] = "/tmp/tarnpoll-in-process-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/all.txt";
    std::string refused = "127.0.0.1:" + std::to_string(unused_port());
    int before = open_descriptors();
    // Also stops on the -1 of a failed count; two failures would otherwise compare as equal at the
    // end.
    ASSERT_GT(before, 0);
    for (int i = 0; i < 5; ++i) {
        testing::fake_step reply = testing::reply_step(testing::plain_reply(
            testing::server_list({testing::make_server({10, 0, 0, 1}, 7777)})));
        reply.close_after = true;
        testing::fake_master master({reply});
        std::string good = "127.0.0.1:" + std::to_string(master.port());
        // The three runs fail at different points: on connecting, at the second game after a first
        // reply, and on an unknown option when the output file is already named.
        EXPECT_EQ(run_once({"-x", refused, "-n", "a", "-o", file}), 1);
        EXPECT_EQ(run_once({"-x", good, "-n", "a,b", "-o", file, "-o", "1"}), 1)
            << "the second game finds the master gone";
        EXPECT_EQ(run_once({"-x", good, "-n", "a", "-o", file, "-z"}), 1);
    }
    // Compared after the loop, when each fake master is gone too, so its own descriptors do not
    // count.
    EXPECT_EQ(open_descriptors(), before);
    ::unlink(file.c_str());
    ::unlink((std::string(dir) + "/a.kvt").c_str());
    ::rmdir(dir);
}

}  // namespace
}  // namespace tarnpoll
