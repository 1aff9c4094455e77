// The one writer of both standard streams: list lines gathered in the block
// reach their stream before any message, quiet mode drops only progress
// messages, and a block for one stream is handed on before lines for another.
#include "output/output_sink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/captured_stream.h"

namespace tarnpoll {
namespace {

void gather(output_sink& sink, std::FILE* stream, const std::string& line) {
    char* room = block_room(sink, stream, line.size());
    std::memcpy(room, line.data(), line.size());
    commit_block(sink, line.size());
}

TEST(OutputSink, MessagesComeAfterEverythingWrittenBeforeThem) {
    // Both streams in one file, as with 2>&1.
    testing::captured_stream both;
    output_sink sink(both.get(), both.get());
    std::fputs("unbuffered before\n", both.get());
    gather(sink, both.get(), "line 1\n");
    gather(sink, both.get(), "line 2\n");
    report(sink, message_kind::always, "message\n");
    gather(sink, both.get(), "line 3\n");
    reportf(sink, message_kind::progress, "%d servers\n", 3);
    EXPECT_EQ(both.text(), "unbuffered before\nline 1\nline 2\nmessage\nline 3\n3 servers\n");
}

TEST(OutputSink, QuietDropsOnlyProgressMessages) {
    testing::captured_output streams;
    streams.sink.quiet = true;
    report(streams.sink, message_kind::progress, "Gamename:    x\n");
    report(streams.sink, message_kind::always, "- target   1.2.3.4 : 1\n");
    reportf(streams.sink, message_kind::progress, "%s", "Receiving\n");
    reportf(streams.sink, message_kind::always, "\nError: %s\n", "x");
    EXPECT_EQ(streams.err_text(), "- target   1.2.3.4 : 1\n\nError: x\n");
}

TEST(OutputSink, LongMessagesAreWrittenWhole) {
    testing::captured_output streams;
    const std::string host(100000, 'h');
    reportf(streams.sink, message_kind::always, "\nError: Unable to resolv hostname (%s)\n",
            host.c_str());
    EXPECT_EQ(streams.err_text(), "\nError: Unable to resolv hostname (" + host + ")\n");
}

TEST(OutputSink, TheBlockKeepsOneStreamAndHandsOnWhenFull) {
    testing::captured_output streams;
    testing::captured_stream file;
    gather(streams.sink, streams.out.get(), "to out\n");
    gather(streams.sink, file.get(), "to file\n");
    // Lines for another stream hand on the block first.
    EXPECT_EQ(streams.out.text(), "to out\n");
    std::string line(1000, 'x');
    line.back() = '\n';
    for (int i = 0; i < 200; ++i) gather(streams.sink, file.get(), line);
    write_pending_block(streams.sink);
    std::string expected = "to file\n";
    for (int i = 0; i < 200; ++i) expected += line;
    EXPECT_EQ(file.text(), expected);
    EXPECT_EQ(streams.out.text(), "to out\n");
}

}  // namespace
}  // namespace tarnpoll
