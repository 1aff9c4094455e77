// The output modes in memory: what each mode writes for a server with and
// without detail lines, the mode-6 dump, the stream after a game name, a
// game file that can't be opened, and the -o help text.
#include "output/output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "output/hex_dump.h"
#include "platform/socket.h"
#include "protocol/record.h"
#include "support/captured_stream.h"
#include "support/documented_texts.h"
#include "support/test_servers.h"
#include "tool/program_exit.h"

namespace tarnpoll {
namespace {

using namespace std::string_literals;

server_entry server(ipv4_octets ip, std::uint16_t port) {
    return testing::make_server(ip, port, 9);
}

// What the output of one game's list works with: the settings, both
// standard streams captured, the detail line buffer.
// A file as open_output_file leaves a FIFO: its stream is the name itself.
output_file written_directly(const char* name, std::FILE* stream) {
    output_file file;
    file.name = name;
    file.stream = stream;
    file.road = output_road::directly;
    return file;
}

struct output_fixture : ::testing::Test {
    testing::captured_output streams;
    output_settings settings;
    byte_buffer detail_line;
    command_template* command = nullptr;
    output_run run{settings, streams.sink, detail_line, command};

    void SetUp() override { settings.output_stream = streams.out.get(); }
    void TearDown() override { release_buffer(detail_line); }
};
using OutputModes = output_fixture;

const server_entry first = server({10, 0, 0, 1}, 1234);
const server_entry second = server({255, 255, 255, 255}, 7778);

TEST_F(OutputModes, EachModeWritesItsFormToTheOutputStream) {
    const std::string aligned = "       10.0.0.1   1234\n255.255.255.255   7778\n";
    const std::string plain = "10.0.0.1:1234\n255.255.255.255:7778\n";
    const std::string records = "\x0a\x00\x00\x01\x04\xd2\xff\xff\xff\xff\x1e\x62"s;
    const std::string details =
        "10.0.0.1:1234 \\hostport\\9\\numplayers\\0\\maxplayers\\0\\password\\0\n"
        "255.255.255.255:7778 \\hostport\\9\\numplayers\\0\\maxplayers\\0\\password\\0\n";
    const std::string by_mode[] = {aligned, plain, plain, records, records, plain, aligned};
    for (int mode = 0; mode < output_mode_count; ++mode) {
        for (bool info_lines : {false, true}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + (info_lines ? " with -X" : ""));
            testing::captured_stream list;
            settings.mode = static_cast<output_mode>(mode);
            settings.output_stream = list.get();
            settings.info_lines = info_lines;
            write_server_entry(run, first);
            write_server_entry(run, second);
            write_pending_block(streams.sink);
            EXPECT_EQ(list.text(), info_lines ? details : by_mode[mode]);
            EXPECT_EQ(settings.mode, static_cast<output_mode>(mode));
        }
    }
    EXPECT_EQ(streams.out_text(), "");
    EXPECT_EQ(streams.err_text(), "");
}

TEST_F(OutputModes, TheModeTableHoldsEachModesRules) {
    struct rule_case {
        output_mode mode;
        file_rule file;
        line_form line;
        stream_rule stream;
    };
    const rule_case cases[] = {
        {output_mode::screen, file_rule::none, line_form::aligned, stream_rule::unchanged},
        {output_mode::game_text_file, file_rule::per_game, line_form::plain, stream_rule::file},
        {output_mode::single_text_file, file_rule::single, line_form::plain, stream_rule::file},
        {output_mode::game_record_file, file_rule::per_game, line_form::record, stream_rule::file},
        {output_mode::single_record_file, file_rule::single, line_form::record, stream_rule::file},
        {output_mode::standard_text, file_rule::none, line_form::plain,
         stream_rule::standard_output},
        {output_mode::hex_dump_first, file_rule::none, line_form::aligned,
         stream_rule::standard_output},
    };
    for (const rule_case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        EXPECT_EQ(rule_of(c.mode).file, c.file);
        EXPECT_EQ(rule_of(c.mode).line, c.line);
        EXPECT_EQ(rule_of(c.mode).stream, c.stream);
    }
}

TEST_F(OutputModes, DetailLinesFollowTheColourMode) {
    server_entry s = first;
    s.hostname = "^1Red\\^7Team\x1b[0m";
    for (colour_mode colours : {colour_mode::filter, colour_mode::keep}) {
        testing::captured_stream list;
        settings.mode = output_mode::game_record_file;
        settings.output_stream = list.get();
        settings.info_lines = true;
        settings.colours = colours;
        write_server_entry(run, s);
        EXPECT_EQ(
            list.text(),
            "10.0.0.1:1234 \\hostport\\9\\hostname\\" +
                std::string(colours == colour_mode::filter ? "Red/Team" : "^1Red/^7Team\x1b[0m") +
                "\\numplayers\\0\\maxplayers\\0\\password\\0\n");
    }
}

TEST_F(OutputModes, ModeSixDumpsTheFirstReplyBetweenItsMessagesThenActsAsModeZero) {
    // Standard output and standard error in one stream, as with 2>&1.
    testing::captured_stream both;
    output_sink merged(both.get(), both.get());
    merged.quiet = true;  // the dump's line feeds are no progress messages
    output_run to_both{settings, merged, detail_line, nullptr};
    const std::string payload = "\x01\x02reply\x00\xff"s;
    const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data());
    settings.mode = output_mode::hex_dump_first;
    open_game_output(to_both, "g");
    EXPECT_EQ(settings.output_stream, both.get());
    dump_raw_reply(to_both, bytes, payload.size());
    EXPECT_EQ(settings.mode, output_mode::screen);
    write_server_entry(to_both, first);
    dump_raw_reply(to_both, bytes, payload.size());
    close_game_output(to_both);
    EXPECT_EQ(both.on_disk(), "\n\n01 02 72 65 70 6c 79 00 ff " + std::string(50 - 27, ' ') +
                                  "..reply..\n\n       10.0.0.1   1234\n");
}

TEST_F(OutputModes, DumpRawReplyDoesNothingInOtherModes) {
    const unsigned char payload[] = {1, 2, 3};
    for (int mode = 0; mode <= 5; ++mode) {
        testing::captured_stream list;
        settings.mode = static_cast<output_mode>(mode);
        settings.output_stream = list.get();
        dump_raw_reply(run, payload, sizeof payload);
        EXPECT_EQ(settings.mode, static_cast<output_mode>(mode));
        EXPECT_EQ(list.text(), "");
    }
    EXPECT_EQ(streams.out_text(), "");
    EXPECT_EQ(streams.err_text(), "");
}

TEST_F(OutputModes, StandardOutputModesOpenNoFile) {
    testing::captured_stream named;
    for (output_mode mode :
         {output_mode::screen, output_mode::standard_text, output_mode::hex_dump_first}) {
        SCOPED_TRACE(static_cast<int>(mode));
        settings.mode = mode;
        settings.output_stream = named.get();
        open_game_output(run, "nodir/g");
        EXPECT_EQ(settings.output_stream,
                  mode == output_mode::screen ? named.get() : streams.out.get());
    }
    EXPECT_EQ(streams.err_text(), "");
}

TEST_F(OutputModes, CloseFlushesAndClosesOnlyTheGameFiles) {
    for (int mode = 0; mode <= 5; ++mode) {
        for (bool with_named_file : {false, true}) {
            SCOPED_TRACE("mode " + std::to_string(mode) +
                         (with_named_file ? " after -o FILE" : ""));
            testing::captured_stream named;
            testing::captured_stream list;
            settings.mode = static_cast<output_mode>(mode);
            settings.output_stream = list.get();
            settings.named_files.clear();
            if (with_named_file)
                settings.named_files.push_back(written_directly("named", named.get()));
            // A game's file written directly (as a FIFO would be): closing
            // it is all that puts it in place.
            if (mode >= 1 && mode <= 4) settings.game_file = written_directly("g.kvt", list.get());
            std::fputs("last line\n", list.get());
            close_game_output(run);
            // Flushed (or closed, which flushes) without help from here.
            EXPECT_EQ(list.on_disk(), "last line\n");
            if (mode >= 1 && mode <= 4) {
                list.closed_elsewhere();
                EXPECT_EQ(settings.output_stream,
                          with_named_file ? named.get() : streams.out.get());
            } else {
                EXPECT_EQ(settings.output_stream, list.get());
                EXPECT_GE(std::fputs("still open\n", list.get()), 0);
                EXPECT_EQ(list.text(), "last line\nstill open\n");
            }
        }
    }
}

TEST_F(OutputModes, GameFileThatCannotBeOpenedEndsTheProgram) {
    struct open_case {
        output_mode mode;
        bool quiet;
        std::string message;
    };
    const std::vector<open_case> cases = {
        {output_mode::game_text_file, false, "- output file: nodir/g.kvt\n"},
        {output_mode::game_record_file, false, "- output file: nodir/g.kvt\n"},
        {output_mode::game_text_file, true, ""},
    };
    for (const open_case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        testing::captured_output own;
        own.sink.quiet = c.quiet;
        output_run quiet_run{settings, own.sink, detail_line, nullptr};
        settings.mode = c.mode;
        int status = -1;
        std::string fatal;
        try {
            open_game_output(quiet_run, "nodir/g");
        } catch (const program_exit& e) {
            status = e.status();
            fatal = std::string(e.message());
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(own.err_text(), c.message);
        EXPECT_EQ(fatal, "\nError: "s + std::strerror(ENOENT) + "\n");
    }
}

TEST(OutputModeHelp, IsTheDocumentedText) {
    std::string expected = "\n";
    for (const std::string& line : testing::documented_lines("output_help"))
        expected += line + "\n";
    expected += "\n";
    EXPECT_EQ(output_mode_help, expected);
    EXPECT_EQ(output_mode_help.size(), 573u);
}

}  // namespace
}  // namespace tarnpoll
