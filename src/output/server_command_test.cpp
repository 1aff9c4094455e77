// The command of -r for one server: the "Execute" line, also in quiet mode,
// with standard output handed on before the command runs.
#include "output/server_command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/grow_buffer.h"
#include "output/output_sink.h"
#include "protocol/record.h"
#include "support/captured_stream.h"
#include "support/test_servers.h"

namespace tarnpoll {
namespace {

server_entry server(ipv4_octets ip, std::uint16_t port) {
    return testing::make_server(ip, port, 1);  // the hostport is never used in a command
}

struct prepared_command {
    command_template prepared;
    explicit prepared_command(std::string_view text) { prepare_command_template(prepared, text); }
    ~prepared_command() { release_command_template(prepared); }
    prepared_command(const prepared_command&) = delete;
    prepared_command& operator=(const prepared_command&) = delete;
};

TEST(RunServerCommand, ShowsTheCommandAlsoWhenQuietAndHandsOnStandardOutputFirst) {
    testing::captured_output streams;
    prepared_command command("exit 3 # #IP:#PORT");
    std::fputs("written line\n", streams.out.get());
    char* room = block_room(streams.sink, streams.out.get(), 32);
    std::memcpy(room, "pending list line\n", 18);
    commit_block(streams.sink, 18);
    run_server_command(command.prepared, server({1, 2, 3, 4}, 7778), streams.sink);
    // On the file already, without a flush from here: both left before the
    // command ran.
    EXPECT_EQ(streams.out.on_disk(), "written line\npending list line\n");
    EXPECT_EQ(streams.err_text(), "   Execute: \"exit 3 # 1.2.3.4:7778\"\n");

    streams.sink.quiet = true;
    run_server_command(command.prepared, server({10, 0, 0, 1}, 1), streams.sink);
    EXPECT_EQ(streams.err_text(),
              "   Execute: \"exit 3 # 1.2.3.4:7778\"\n   Execute: \"exit 3 # 10.0.0.1:1\"\n");
}

}  // namespace
}  // namespace tarnpoll
