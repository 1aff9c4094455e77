// The whole program in-process, with both standard streams captured: what
// each way of ending writes, in which order, and the status it returns.
#include "cli/program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "support/captured_stream.h"
#include "support/test_platform.h"

namespace tarnpoll {
namespace {

struct program_end {
    int status;
    std::string out;
    std::string err;
};

program_end run(std::vector<std::string> args) {
    testing::captured_output streams;
    run_context context(streams.out.get(), streams.err.get());
    args.insert(args.begin(), "tarnpoll");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int status = run_program(context, static_cast<int>(args.size()), argv.data());
    return {status, streams.out.text(), streams.err.text()};
}

TEST(Program, EndsWithTheStatusAndTheTextsOfEachWay) {
    program_end none = run({});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, banner);
    EXPECT_TRUE(none.out.starts_with("\nUsage: tarnpoll [options]\n")) << none.out;

    program_end help = run({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, none.out);

    program_end wrong = run({"-z", "--help"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, std::string(banner) + "\nError: wrong argument (-z)\n\n");

    program_end countries = run({"-q", "-c"});
    EXPECT_EQ(countries.status, 0);
    EXPECT_TRUE(
        countries.err.starts_with(std::string(banner) + "[Codes]   \nUS   United States\n"));
}

// A fatal socket error is written last, after every message before it, and
// standard output gets nothing.
TEST(Program, FatalSocketErrorComesLastOnStandardError) {
    std::uint16_t unused = unused_port();
    ASSERT_NE(unused, 0);
    std::string port = std::to_string(unused);
    program_end refused = run({"-x", "127.0.0.1:" + port, "-n", "a,b"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, std::string(banner) + "- target   127.0.0.1 : " + port +
                               "\nGamename:    a\n\nError: Connection refused\n");
}

}  // namespace
}  // namespace tarnpoll
