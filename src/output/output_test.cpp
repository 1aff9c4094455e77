// The output modes in memory: list lines and address records, what each mode
// writes for a server with and without detail lines, the mode-6 dump, the
// stream after a game name, a game file that can't be opened, and the -o help
// text.
#include "output/output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/messages.h"
#include "output/hex_dump.h"
#include "platform/socket.h"
#include "protocol/record.h"

namespace tarnpoll {
namespace {

using namespace std::string_literals;

server_entry server(ipv4_octets ip, std::uint16_t port) {
    server_entry entry;
    entry.ip = ip;
    entry.port = port;
    entry.hostport = 9;
    return entry;
}

// A stream in memory whose bytes can be read at any time.
class memory_stream {
  public:
    memory_stream() : stream_(open_memstream(&data_, &size_)) {}
    ~memory_stream() {
        if (stream_ != nullptr) std::fclose(stream_);
        std::free(data_);
    }
    memory_stream(const memory_stream&) = delete;
    memory_stream& operator=(const memory_stream&) = delete;

    std::FILE* get() const { return stream_; }
    std::string text() {
        if (stream_ != nullptr) std::fflush(stream_);
        return std::string(data_, size_);
    }
    // What reached the memory without a flush from here.
    std::string flushed() const { return std::string(data_ == nullptr ? "" : data_, size_); }
    // For code that closes the stream itself.
    void closed_elsewhere() { stream_ = nullptr; }

  private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

TEST(ListLines, AlignedPlainAndRecordForms) {
    struct line_case {
        server_entry entry;
        std::string aligned;
        std::string plain;
        std::string record;
    };
    const std::vector<line_case> cases = {
        {server({10, 0, 0, 1}, 1234), "       10.0.0.1   1234\n", "10.0.0.1:1234\n",
         "\x0a\x00\x00\x01\x04\xd2"s},
        {server({255, 255, 255, 255}, 65535), "255.255.255.255   65535\n",
         "255.255.255.255:65535\n", "\xff\xff\xff\xff\xff\xff"s},
        {server({127, 0, 0, 1}, 7778), "      127.0.0.1   7778\n", "127.0.0.1:7778\n",
         "\x7f\x00\x00\x01\x1e\x62"s},
        {server({0, 0, 0, 0}, 0), "        0.0.0.0   0\n", "0.0.0.0:0\n", "\0\0\0\0\0\0"s},
        {server({1, 22, 133, 4}, 255), "     1.22.133.4   255\n", "1.22.133.4:255\n",
         "\x01\x16\x85\x04\x00\xff"s},
        {server({192, 168, 200, 17}, 256), " 192.168.200.17   256\n", "192.168.200.17:256\n",
         "\xc0\xa8\xc8\x11\x01\x00"s},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.plain);
        char line[list_line_max];
        EXPECT_EQ(std::string(line, format_aligned_line(c.entry, line)), c.aligned);
        EXPECT_EQ(std::string(line, format_plain_line(c.entry, line)), c.plain);
        unsigned char record[6];
        format_address_record(c.entry, record);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record), 6), c.record);
    }
}

TEST(ListLines, AgreeWithPrintfForEveryOctetAndManyPorts) {
    // Every octet value in every position, with ports of every width.
    const std::uint16_t ports[] = {0, 9, 10, 99, 100, 999, 1000, 9999, 10000, 65535};
    for (int v = 0; v < 256; ++v) {
        for (int position = 0; position < 4; ++position) {
            ipv4_octets ip{1, 1, 1, 1};
            ip[position] = static_cast<std::uint8_t>(v);
            const server_entry s = server(ip, ports[(v + position) % 10]);
            char address[16];
            std::snprintf(address, sizeof address, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
            char expected[64];
            char line[list_line_max];
            int n = std::snprintf(expected, sizeof expected, "%15s   %hu\n", address, s.port);
            ASSERT_EQ(std::string(line, format_aligned_line(s, line)), std::string(expected, n));
            n = std::snprintf(expected, sizeof expected, "%s:%hu\n", address, s.port);
            ASSERT_EQ(std::string(line, format_plain_line(s, line)), std::string(expected, n));
        }
    }
}

// Points the program's standard streams at memory and catches the end of
// the program.
class OutputModes : public ::testing::Test {
  protected:
    struct ended {
        int status;
    };

    void SetUp() override {
        redirect_standard_streams(out_.get(), err_.get());
        set_end_program_hook([](int status) { throw ended{status}; });
        saved_socket_error_ = last_socket_error();
        set_last_socket_error(0);
    }
    void TearDown() override {
        set_last_socket_error(saved_socket_error_);
        set_end_program_hook(nullptr);
        redirect_standard_streams(nullptr, nullptr);
        set_quiet_messages(false);
    }

    memory_stream out_;
    memory_stream err_;
    int saved_socket_error_ = 0;
};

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
    for (std::uint8_t mode = 0; mode <= 6; ++mode) {
        for (bool info_lines : {false, true}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + (info_lines ? " with -X" : ""));
            memory_stream list;
            query_settings settings;
            settings.output_mode = mode;
            settings.output_stream = list.get();
            settings.info_lines = info_lines;
            write_server_entry(settings, first);
            write_server_entry(settings, second);
            write_pending_server_lines();
            EXPECT_EQ(list.text(), info_lines ? details : by_mode[mode]);
            EXPECT_EQ(settings.output_mode, mode);
        }
    }
    EXPECT_EQ(out_.text(), "");
    EXPECT_EQ(err_.text(), "");
}

TEST_F(OutputModes, DetailLinesFollowTheColourMode) {
    server_entry s = first;
    s.hostname = "^1Red\\^7Team\x1b[0m";
    for (int colour_mode : {2, 0}) {
        memory_stream list;
        query_settings settings;
        settings.output_mode = 3;
        settings.output_stream = list.get();
        settings.info_lines = true;
        settings.colour_mode = colour_mode;
        write_server_entry(settings, s);
        EXPECT_EQ(list.text(),
                  "10.0.0.1:1234 \\hostport\\9\\hostname\\" +
                      std::string(colour_mode == 2 ? "Red/Team" : "^1Red/^7Team\x1b[0m") +
                      "\\numplayers\\0\\maxplayers\\0\\password\\0\n");
    }
}

TEST_F(OutputModes, ModeSixDumpsTheFirstReplyBetweenItsMessagesThenActsAsModeZero) {
    // Standard output and standard error in one stream, as with 2>&1.
    memory_stream both;
    redirect_standard_streams(both.get(), both.get());
    const std::string payload = "\x01\x02reply\x00\xff"s;
    const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data());
    query_settings settings;
    settings.output_mode = 6;
    settings.quiet = true;
    set_quiet_messages(true);  // the dump's line feeds are no progress messages
    open_game_output(settings, "g");
    EXPECT_EQ(settings.output_stream, both.get());
    dump_raw_reply(settings, bytes, payload.size());
    EXPECT_EQ(settings.output_mode, 0);
    write_server_entry(settings, first);
    dump_raw_reply(settings, bytes, payload.size());
    close_game_output(settings);
    EXPECT_EQ(both.flushed(), "\n\n01 02 72 65 70 6c 79 00 ff " + std::string(50 - 27, ' ') +
                                  "..reply..\n\n       10.0.0.1   1234\n");
}

TEST_F(OutputModes, DumpRawReplyDoesNothingInOtherModes) {
    const unsigned char payload[] = {1, 2, 3};
    for (std::uint8_t mode = 0; mode <= 5; ++mode) {
        memory_stream list;
        query_settings settings;
        settings.output_mode = mode;
        settings.output_stream = list.get();
        dump_raw_reply(settings, payload, sizeof payload);
        EXPECT_EQ(settings.output_mode, mode);
        EXPECT_EQ(list.text(), "");
    }
    EXPECT_EQ(out_.text(), "");
    EXPECT_EQ(err_.text(), "");
}

TEST_F(OutputModes, StandardOutputModesOpenNoFile) {
    memory_stream named;
    for (std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{5}, std::uint8_t{6}}) {
        SCOPED_TRACE(static_cast<int>(mode));
        query_settings settings;
        settings.output_mode = mode;
        settings.output_stream = named.get();
        settings.named_file = named.get();
        open_game_output(settings, "nodir/g");
        EXPECT_EQ(settings.output_stream, mode == 0 ? named.get() : out_.get());
    }
    EXPECT_EQ(err_.text(), "");
}

TEST_F(OutputModes, CloseFlushesAndClosesOnlyTheGameFiles) {
    for (std::uint8_t mode = 0; mode <= 5; ++mode) {
        for (bool with_named_file : {false, true}) {
            SCOPED_TRACE("mode " + std::to_string(mode) +
                         (with_named_file ? " after -o FILE" : ""));
            memory_stream named;
            memory_stream list;
            query_settings settings;
            settings.output_mode = mode;
            settings.output_stream = list.get();
            if (with_named_file) settings.named_file = named.get();
            std::fputs("last line\n", list.get());
            close_game_output(settings);
            // Flushed (or closed, which flushes) without help from here.
            EXPECT_EQ(list.flushed(), "last line\n");
            if (mode >= 1 && mode <= 4) {
                list.closed_elsewhere();
                EXPECT_EQ(settings.output_stream, with_named_file ? named.get() : out_.get());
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
        std::uint8_t mode;
        bool quiet;
        std::string message;
    };
    const std::vector<open_case> cases = {
        {1, false, "- output file: nodir/g.kvt\n"},
        {3, false, "- output file: nodir/g.kvt\n"},
        {1, true, ""},
    };
    for (const open_case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        memory_stream err;
        redirect_standard_streams(out_.get(), err.get());
        set_quiet_messages(c.quiet);
        query_settings settings;
        settings.output_mode = c.mode;
        settings.quiet = c.quiet;
        int status = -1;
        try {
            open_game_output(settings, "nodir/g");
        } catch (const ended& e) {
            status = e.status;
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(err.text(), c.message + "\nError: " + std::strerror(ENOENT) + "\n");
    }
}

TEST(OutputModeHelp, IsTheFixedText) {
    const std::string expected =
        "\n"
        "  1 = text output to a file for each game (ex: serioussam.kvt).\n"
        "      string: 1.2.3.4:1234 (plus a final line-feed)\n"
        "  2 = text output as above but to only one file (tarnpoll-out.kvt)\n"
        "  3 = binary output to a file for each game: 4 bytes IP, 2 port\n"
        "      example: (hex) 7F0000011E62 = 127.0.0.1 7778\n"
        "  4 = binary output as above but to only one file (tarnpoll-out.kvt)\n"
        "  5 = exactly like 1 but to stdout\n"
        "  6 = hexadecimal visualization of the raw servers list as is\n"
        "  FILENAME = if OUT is a filename all the screen output will be\n"
        "             dumped into the file FILENAME\n"
        "\n";
    EXPECT_EQ(output_mode_help, expected);
    EXPECT_EQ(output_mode_help.size(), 573u);
}

}  // namespace
}  // namespace tarnpoll
