// What the built binary writes for the server lists it receives: every
// output mode with its files and messages, several game names, the mode-6
// dump, detail lines, the per-server command, and the order of both
// standard streams in one file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/fake_master.h"
#include "support/run_tarnpoll.h"

namespace tarnpoll::testing {
namespace {

using namespace std::string_literals;
using bytes = std::vector<unsigned char>;
using args = std::vector<std::string>;
using files = std::map<std::string, std::string>;

// Expected standard error text for one game name. The column of spaces is part of the compared
// bytes, so a change in the program's message layout has to be repeated here.
std::string gamename(const std::string& name) { return "Gamename:    " + name + "\n"; }

// Takes the reply exactly as handed to the fake master, so for a compressed reply the expected
// number is the compressed size, not the size of the list inside it. An empty payload gives "0
// bytes".
std::string receiving(const bytes& payload) {
    return "Receiving:   " + std::to_string(payload.size()) + " bytes\n-----------------------\n";
}

// The word stays plural for every count, so one server reads "1 servers found". The leading line
// feed and the blank line after it belong to the message, which matters when both streams are
// compared as one text.
std::string found(unsigned count) { return "\n" + std::to_string(count) + " servers found\n\n"; }

std::string output_file(const std::string& name) { return "- output file: " + name + "\n"; }

// The command is quoted as it stands, with no escaping of quotes inside it, and the text must be
// the expanded command rather than the template.
std::string execute(const std::string& command) { return "   Execute: \"" + command + "\"\n"; }

// The dump of a reply, written out here independently of the program.
std::string dump_of(const bytes& data) {
    std::string text;
    // One row covers up to 16 bytes. The inner loop also stops at the end of the data, so the last
    // row may be short, and an empty reply yields an empty dump.
    for (std::size_t at = 0; at < data.size(); at += 16) {
        std::string characters;
        std::string line;
        for (std::size_t i = at; i < at + 16 && i < data.size(); ++i) {
            // Two hex digits, a space and the terminating zero fill these four bytes exactly.
            char group[4];
            std::snprintf(group, sizeof group, "%02x ", data[i]);
            line += group;
            // Only 0x20 to 0x7e appear as themselves. Other bytes, line feeds and high bytes
            // included, become a dot, so a row can't be broken by its own content.
            characters += (data[i] >= 0x20 && data[i] <= 0x7e) ? static_cast<char>(data[i]) : '.';
        }
        // Sixteen groups take 48 columns, and padding to 50 leaves a gap of two before the
        // characters. A last row of 4 bytes has 12 columns of hex and gets 38 spaces, so its
        // characters still line up.
        line.resize(50, ' ');
        text += line + characters + "\n";
    }
    return text;
}

// The query port 1234 and the host port 7778 differ on purpose of the checks below: list lines
// must show the first, the hostport field the second. The empty text after the game name is the
// host name, which the detail line then leaves out.
const server_entry s1 = make_server({10, 0, 0, 1}, 1234, 7778, "game1", "", 3, 16, "map01");
// The largest address and port: the address fills its 15 columns with no padding, and both port
// bytes are 0xff. The details not given here show up as zeros or are missing from the expected
// line.
const server_entry s2 = make_server({255, 255, 255, 255}, 65535);
const server_entry s3 = make_server({127, 0, 0, 1}, 7778);

// One list travels plain and the other compressed, so a test that serves both covers both reply
// forms. These constants are built in the order they are defined, so the servers must stay above
// the lists.
const bytes list_a = plain_reply(server_list({s1, s2}));
const bytes list_b = compressed_reply(server_list({s3}));
// A well-formed reply whose list holds no server. It is not the same input as a reply of zero
// bytes, which NoServerNoCommand serves separately.
const bytes empty_list = plain_reply(server_list({}));

// The address is right-aligned in 15 columns, then come three spaces and the port without padding:
// 7 spaces before the 8 characters of the first address.
const std::string aligned_a = "       10.0.0.1   1234\n255.255.255.255   65535\n";
const std::string aligned_b = "      127.0.0.1   7778\n";
const std::string plain_a = "10.0.0.1:1234\n255.255.255.255:65535\n";
const std::string plain_b = "127.0.0.1:7778\n";
// Six bytes per server: four of address, then the port with its high byte first, so 1234 is 04 d2.
// The s suffix is required, since without it the string would end at the first zero byte of the
// address.
const std::string records_a = "\x0a\x00\x00\x01\x04\xd2\xff\xff\xff\xff\xff\xff"s;
const std::string records_b = "\x7f\x00\x00\x01\x1e\x62"s;
// The second line shows which fields survive without a value: hostport, numplayers, maxplayers and
// password are written as 0, while empty texts such as gamename and mapname are left out together
// with their keys.
const std::string details_a =
    "10.0.0.1:1234 \\hostport\\7778\\gamename\\game1\\numplayers\\3\\maxplayers\\16"
    "\\password\\0\\mapname\\map01\n"
    "255.255.255.255:65535 \\hostport\\0\\numplayers\\0\\maxplayers\\0\\password\\0\n";
const std::string details_b =
    "127.0.0.1:7778 \\hostport\\0\\numplayers\\0\\maxplayers\\0\\password\\0\n";

// Runs each mode twice, with and without -q, and compares standard output, the complete set of
// files and standard error, so output that lands in a second place as well also fails.
TEST(Output, EachModeWritesTheWholeListToItsDestination) {
    struct mode_case {
        std::string mode;
        std::string out;
        files written;
        std::string file_message;
    };
    // An empty mode stands for no -o option at all. Modes 1 and 3 name the file after the game, 2
    // and 4 use a fixed name; 1, 2 and 5 write address:port text, 3 and 4 binary records.
    const std::vector<mode_case> cases = {
        {"", aligned_a, {}, ""},
        {"1", "", {{"UT2004.kvt", plain_a}}, output_file("UT2004.kvt")},
        {"2", "", {{"tarnpoll-out.kvt", plain_a}}, output_file("tarnpoll-out.kvt")},
        {"3", "", {{"UT2004.kvt", records_a}}, output_file("UT2004.kvt")},
        {"4", "", {{"tarnpoll-out.kvt", records_a}}, output_file("tarnpoll-out.kvt")},
        {"5", plain_a, {}, ""},
    };
    for (const mode_case& c : cases) {
        for (bool quiet : {false, true}) {
            SCOPED_TRACE("-o " + c.mode + (quiet ? " -q" : ""));
            // Each run gets its own master with a single scripted reply, so nothing carries over
            // from the previous mode.
            fake_master master({plain_step(list_a)});
            args a = {"-x", target(master), "-n", "UT2004"};
            if (!c.mode.empty()) a.insert(a.end(), {"-o", c.mode});
            if (quiet) a.push_back("-q");
            run_result r = run_tarnpoll(a);
            EXPECT_EQ(r.exit_status, 0);
            EXPECT_EQ(r.out, c.out);
            // -q drops the message, never the file.
            EXPECT_EQ(r.files, c.written);
            // The inner parentheses are needed because + binds tighter than the conditional
            // operator. With -q only the target line remains after the banner.
            EXPECT_EQ(r.err_after_banner(),
                      target_line(master.port()) + (quiet ? ""
                                                          : gamename("UT2004") + c.file_message +
                                                                receiving(list_a) + found(2)));
        }
    }
    // Two servers as address records are twelve bytes, nothing around them.
    fake_master master({plain_step(list_a)});
    run_result r = run_tarnpoll({"-x", target(master), "-n", "g", "-o", "4", "-q"});
    // Indexing a map creates a missing entry, so an absent file shows up here as size 0 and a
    // failed check.
    EXPECT_EQ(r.files["tarnpoll-out.kvt"].size(), 12u);
    EXPECT_EQ(hex(r.files["tarnpoll-out.kvt"]), "0A 00 00 01 04 D2 FF FF FF FF FF FF");
}

TEST(Output, AnEmptyListStillLeavesItsEmptyFile) {
    const std::vector<std::pair<std::string, files>> cases = {
        {"1", {{"g.kvt", ""}}},
        {"2", {{"tarnpoll-out.kvt", ""}}},
        {"3", {{"g.kvt", ""}}},
        {"4", {{"tarnpoll-out.kvt", ""}}},
    };
    for (const auto& [mode, written] : cases) {
        SCOPED_TRACE(mode);
        // A file from an earlier run is truncated.
        run_options options;
        // Both possible files exist beforehand. The one belonging to the mode must end up empty
        // and the other must keep its old content, which shows that a mode touches only its own
        // file.
        options.setup_files = {{"g.kvt", "old"}, {"tarnpoll-out.kvt", "old"}};
        fake_master master({plain_step(empty_list)});
        run_result r = run_tarnpoll({"-x", target(master), "-n", "g", "-o", mode}, options);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, "");
        // Starts from the files as they were set up and overwrites just the one that the mode
        // writes.
        files expected = options.setup_files;
        for (const auto& [name, content] : written) expected[name] = content;
        EXPECT_EQ(r.files, expected);
        // Each case lists exactly one file, so the first entry is the name expected in the
        // message.
        const std::string name = written.begin()->first;
        EXPECT_EQ(r.err_after_banner(), target_line(master.port()) + gamename("g") +
                                            output_file(name) + receiving(empty_list) + found(0));
    }
}

TEST(Output, EveryGameNameWritesItsOwnListToTheFileOfItsMode) {
    struct names_case {
        std::string mode;
        std::string names;
        std::vector<bytes> replies;
        files written;
    };
    // There must be one reply per name in every case, in the order of the names, because the loop
    // that builds the expected messages walks the replies and cuts one name for each.
    const std::vector<names_case> cases = {
        {"1", "a,b", {list_a, list_b}, {{"a.kvt", plain_a}, {"b.kvt", plain_b}}},
        {"3", "a,b", {list_a, list_b}, {{"a.kvt", records_a}, {"b.kvt", records_b}}},
        // One shared file: only the last list stays.
        {"2", "a,b", {list_a, list_b}, {{"tarnpoll-out.kvt", plain_b}}},
        {"4", "a,b", {list_a, list_b}, {{"tarnpoll-out.kvt", records_b}}},
        {"2", "a,b", {list_a, empty_list}, {{"tarnpoll-out.kvt", ""}}},
        // A name given twice keeps its latest list.
        {"1", "a,a", {list_a, list_b}, {{"a.kvt", plain_b}}},
        {"3", "a,b,a", {list_b, list_a, empty_list}, {{"a.kvt", ""}, {"b.kvt", records_a}}},
        // The file is named after the name as typed, whatever it holds.
        {"1", "Quake 3,q3.x", {list_b, list_b}, {{"Quake 3.kvt", plain_b}, {"q3.x.kvt", plain_b}}},
    };
    for (const names_case& c : cases) {
        SCOPED_TRACE("-o " + c.mode + " -n " + c.names);
        std::vector<fake_step> steps;
        for (const bytes& reply : c.replies) steps.push_back(plain_step(reply));
        fake_master master(steps);
        run_result r = run_tarnpoll({"-x", target(master), "-n", c.names, "-o", c.mode});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.files, c.written);
        // One "- output file:" message per name, between its name and its reply.
        std::string err = target_line(master.port());
        std::size_t start = 0;
        for (const bytes& reply : c.replies) {
            // For "a,b" the first comma is at 1, giving "a" and a new start of 2. The second
            // search finds none, and the huge length makes substr take the rest, "b". Start then
            // wraps to 0, which is harmless because no reply is left.
            std::size_t comma = c.names.find(',', start);
            std::string name = c.names.substr(start, comma - start);
            start = comma + 1;
            std::string file =
                (c.mode == "1" || c.mode == "3") ? name + ".kvt" : "tarnpoll-out.kvt";
            // The count is recognised by comparing the reply itself. Anything other than the two
            // known lists counts as 0, so a case with a new reply needs a branch here.
            unsigned servers = reply == list_a ? 2 : reply == list_b ? 1 : 0;
            err += gamename(name) + output_file(file) + receiving(reply) + found(servers);
        }
        EXPECT_EQ(r.err_after_banner(), err);
    }
}

TEST(Output, StandardOutputAndTheOFileReceiveEveryList) {
    struct stream_case {
        args options;
        std::string out;
        files written;
    };
    // A file name given to -o collects the lists of both names in the aligned format, unlike mode
    // 2, where the second list replaces the first. With -X the same file holds detail lines
    // instead.
    const std::vector<stream_case> cases = {
        {{"-o", "5"}, plain_a + plain_b, {}},
        {{"-o", "out.txt"}, "", {{"out.txt", aligned_a + aligned_b}}},
        {{"-o", "out.txt", "-X", "none"}, "", {{"out.txt", details_a + details_b}}},
        {{}, aligned_a + aligned_b, {}},
    };
    for (const stream_case& c : cases) {
        // Reads two elements, so a case with options must have at least two; only the empty one is
        // handled apart.
        SCOPED_TRACE(c.options.empty() ? "" : c.options[0] + " " + c.options[1]);
        fake_master master({plain_step(list_a), plain_step(list_b)});
        args a = {"-x", target(master), "-n", "a,b", "-q"};
        a.insert(a.end(), c.options.begin(), c.options.end());
        run_result r = run_tarnpoll(a);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.files, c.written);
        EXPECT_EQ(r.err_after_banner(), target_line(master.port()));
    }

    // Across the cycles of a loop, until the master drops a request.
    fake_master master({plain_step(list_a), plain_step(list_b), plain_step(list_a), close_step()});
    run_result r = run_tarnpoll({"-x", target(master), "-n", "g", "-o", "5", "-L", "-1", "-q"});
    // The dropped request makes the exit status 1, yet the lists received before it must still be
    // complete on standard output.
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, plain_a + plain_b + plain_a);
}

TEST(Output, ModeSixDumpsOnlyTheFirstReplyThenWritesModeZeroLines) {
    // Six replies serve the three runs below, two per run. A run that sent one request more or
    // fewer would shift the replies of the runs after it.
    fake_master master({plain_step(list_a), plain_step(list_b), plain_step(list_a),
                        plain_step(list_b), plain_step(list_a), plain_step(list_b)});
    run_result r = run_tarnpoll({"-x", target(master), "-n", "a,b", "-o", "6"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, dump_of(list_a) + aligned_a + aligned_b);
    EXPECT_TRUE(r.files.empty());
    // The dump goes to standard output, so here the two line feeds before it and the one after it
    // stand directly next to each other, followed by the line feed that begins the count message.
    EXPECT_EQ(r.err_after_banner(), target_line(master.port()) + gamename("a") + receiving(list_a) +
                                        "\n\n" + "\n" + found(2) + gamename("b") +
                                        receiving(list_b) + found(1));

    // In one file: the dump sits between its two line feeds, before the list.
    r = run_tarnpoll({"-x", target(master), "-n", "a,b", "-o", "6"}, merged());
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.both, banner_text + target_line(master.port()) + gamename("a") + receiving(list_a) +
                          "\n\n" + dump_of(list_a) + "\n" + aligned_a + found(2) + gamename("b") +
                          receiving(list_b) + aligned_b + found(1));

    // Quiet mode keeps the line feeds around the dump.
    r = run_tarnpoll({"-x", target(master), "-n", "a,b", "-o", "6", "-q"}, merged());
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.both, banner_text + target_line(master.port()) + "\n\n" + dump_of(list_a) + "\n" +
                          aligned_a + aligned_b);
}

TEST(Output, GameFileThatCannotBeOpenedEndsTheRun) {
    for (const char* mode : {"1", "3"}) {
        SCOPED_TRACE(mode);
        // A reply is ready for both names, so the single request counted at the end shows that the
        // run stopped by itself and not because the master had nothing more to send.
        fake_master master({plain_step(list_a), plain_step(list_a)});
        // The directory in the second name does not exist in the run's directory, so opening the
        // file fails with ENOENT. The first name succeeds before it, and its file must remain.
        run_result r = run_tarnpoll({"-x", target(master), "-n", "ok,nodir/g", "-o", mode});
        EXPECT_EQ(r.exit_status, 1);
        // The output file message comes before the attempt to open is reported, so the failing
        // name still shows both of its lines ahead of the error.
        EXPECT_EQ(r.err_after_banner(), target_line(master.port()) + gamename("ok") +
                                            output_file("ok.kvt") + receiving(list_a) + found(2) +
                                            gamename("nodir/g") + output_file("nodir/g.kvt") +
                                            "\nError: " + std::strerror(ENOENT) + "\n");
        EXPECT_EQ(r.files.size(), 1u);
        EXPECT_EQ(r.files.count("ok.kvt"), 1u);
        // The request of the failing name is never sent.
        EXPECT_EQ(master.requests().size(), 1u);
    }
}

TEST(DetailLines, TakeThePlaceOfTheListLineInEveryMode) {
    struct detail_case {
        std::string mode;
        std::string out;
        files written;
    };
    // Modes 3 and 4 switch from binary records to text here, giving the same lines as 1 and 2. In
    // mode 6 the dump is still written first.
    const std::vector<detail_case> cases = {
        {"", details_a, {}},
        {"1", "", {{"g.kvt", details_a}}},
        {"2", "", {{"tarnpoll-out.kvt", details_a}}},
        {"3", "", {{"g.kvt", details_a}}},
        {"4", "", {{"tarnpoll-out.kvt", details_a}}},
        {"5", details_a, {}},
        {"6", dump_of(list_a) + details_a, {}},
    };
    for (const detail_case& c : cases) {
        SCOPED_TRACE(c.mode);
        fake_master master({plain_step(list_a)});
        args a = {"-x", target(master), "-n", "g", "-X", "none", "-q"};
        if (!c.mode.empty()) a.insert(a.end(), {"-o", c.mode});
        run_result r = run_tarnpoll(a);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.files, c.written);
    }
}

// Sends texts full of control bytes, colour codes and separators and checks the line byte for
// byte, once filtered and once with -C.
TEST(DetailLines, ServerTextsNeverBreakALineOrReachTheTerminalRaw) {
    // The literal is split after \x9b because a hex escape takes in every hex digit that follows,
    // and the 2 would otherwise become part of it.
    const std::string hostile_host =
        "\x1b]0;title\x07^1Red\nfake 1.2.3.4:5\r\\x\x9b"
        "2J\xe9";
    // Begins with a zero byte, at which the text ends for the program: the expected line has the
    // mapname key with an empty value. The s suffix keeps the bytes after the zero in the string.
    const std::string hostile_map = "\0after zero"s;
    // Carets that do not start a colour code must stay: the first is followed by an escape byte,
    // the second by another caret. Filtered, the whole text becomes "^m^ ^1".
    const std::string hostile_mode =
        "^\x1b[31m^^7\t\x7f\x88"
        "1";
    server_entry hostile = make_server({1, 2, 3, 4}, 5, 6, "\n\n", hostile_host, 1, 2, hostile_map);
    hostile.gamemode = hostile_mode;
    hostile.gamemod = "\\\\";
    hostile.gametype = "\x1b";
    hostile.spectators = 1;
    const bytes reply = plain_reply(server_list({hostile, s1}));
    // The escape byte goes together with the three bytes after it, so "title" remains, and ^1 is
    // removed before "Red". Line breaks vanish, a backslash becomes a slash, 0x9b becomes > and
    // 0xe9 becomes e. In the mode text 0x88 turns into a caret, and the "^1" formed that way
    // stays. A text that is filtered down to nothing keeps its key.
    const std::string clean_line =
        "1.2.3.4:5 \\hostport\\6\\gamename\\\\hostname\\titleRedfake 1.2.3.4:5/x>2Je"
        "\\numplayers\\1\\maxplayers\\2\\spectators\\1\\password\\0\\mapname\\"
        "\\gamemode\\^m^ ^1\\gamemod\\//\\gametype\\\n";
    // With -C the colour codes and the other control bytes pass through, but line breaks are still
    // dropped and backslashes still become slashes, because those two would break the line or its
    // fields.
    const std::string kept_line =
        "1.2.3.4:5 \\hostport\\6\\gamename\\\\hostname\\\x1b]0;title\x07^1Redfake 1.2.3.4:5/x\x9b"
        "2J\xe9\\numplayers\\1\\maxplayers\\2\\spectators\\1\\password\\0\\mapname\\"
        "\\gamemode\\^\x1b[31m^^7\t\x7f\x88"
        "1\\gamemod\\//\\gametype\\\x1b\n";
    // The line of the ordinary server that follows in the same list, line feed included. It must
    // come out unchanged after the difficult one.
    const std::string example_line = details_a.substr(0, details_a.find('\n') + 1);
    for (bool keep_colours : {false, true}) {
        SCOPED_TRACE(keep_colours ? "-C" : "colours filtered");
        fake_master master({plain_step(reply)});
        args a = {"-x", target(master), "-n", "g", "-X", "none", "-q"};
        if (keep_colours) a.push_back("-C");
        run_result r = run_tarnpoll(a);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, (keep_colours ? kept_line : clean_line) + example_line);
        if (!keep_colours) {
            // Read as unsigned, so that a byte such as 0x9b is compared and reported as 155 rather
            // than as a negative number.
            for (unsigned char c : r.out)
                EXPECT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7e)) << int(c);
        }
    }
}

// The per-server command, run for real: each expands into a line appended to
// a file in the run's directory.
TEST(Commands, TemplatesExpandForEveryServerInListOrder) {
    struct template_case {
        std::string text;
        std::string for_s1;  // 10.0.0.1 port 1234
        std::string for_s3;  // 127.0.0.1 port 7778
    };
    // Only the first #IP in a template is replaced. The match needs no word end, so #IPX gives the
    // address followed by X, and it is case-sensitive, so #ip stays. A template without
    // placeholders still runs once per server.
    const std::vector<template_case> cases = {
        {"ping #IP", "ping 10.0.0.1", "ping 127.0.0.1"},
        {"connect #IP:#PORT now", "connect 10.0.0.1:1234 now", "connect 127.0.0.1:7778 now"},
        {"x #PORT y #IP z", "x 1234 y 10.0.0.1 z", "x 7778 y 127.0.0.1 z"},
        {"a #IP b #IP", "a 10.0.0.1 b #IP", "a 127.0.0.1 b #IP"},
        {"run #IPX", "run 10.0.0.1X", "run 127.0.0.1X"},
        {"go #ip", "go #ip", "go #ip"},
        {"list", "list", "list"},
    };
    const bytes reply = plain_reply(server_list({s1, s3}));
    for (const template_case& c : cases) {
        SCOPED_TRACE(c.text);
        fake_master master({plain_step(reply)});
        // The placeholders sit inside a shell command that appends its text to cmds.txt, so the
        // file records what was really run and in which order.
        const std::string command = append_command(c.text, "cmds.txt");
        run_result r = run_tarnpoll({"-x", target(master), "-n", "g", "-r", command});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, "       10.0.0.1   1234\n      127.0.0.1   7778\n");
        EXPECT_EQ(r.files,
                  (files{{"cmds.txt", appended_line(c.for_s1) + appended_line(c.for_s3)}}));
        // Wrapping the expanded text must give the same command as expanding the wrapped template,
        // which holds as long as the wrapper adds no placeholder of its own.
        auto shown = [&](const std::string& expanded) {
            return execute(append_command(expanded, "cmds.txt"));
        };
        EXPECT_EQ(r.err_after_banner(), target_line(master.port()) + gamename("g") +
                                            receiving(reply) + shown(c.for_s1) + shown(c.for_s3) +
                                            found(2));
    }
}

TEST(Commands, NoServerNoCommand) {
    // A list without servers and a reply of zero bytes must end alike: status 0, a count of 0 and
    // no command.
    for (const bytes& reply : {empty_list, bytes{}}) {
        fake_master master({plain_step(reply)});
        run_result r = run_tarnpoll(
            {"-x", target(master), "-n", "g", "-r", append_command("#IP", "cmds.txt")});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_TRUE(r.files.empty());
        EXPECT_EQ(r.err_after_banner().find("Execute"), std::string::npos);
        EXPECT_EQ(r.err_after_banner(),
                  target_line(master.port()) + gamename("g") + receiving(reply) + found(0));
    }
    // Listing the catalogue finds no servers either; the prepared command is
    // simply dropped at the end.
    run_result r = run_tarnpoll({"-l", "-r", append_command("#IP", "cmds.txt")});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_TRUE(r.files.empty());
    // This run prints not even a target line, so the banner is the whole of standard error.
    EXPECT_EQ(r.err, banner_text);
}

TEST(Commands, RunInEveryModeWithOrWithoutDetailLinesAndAlsoWhenQuiet) {
    struct mode_case {
        args options;
        std::string out;
        files written;
        std::string before_commands;  // on standard error, after the target line
    };
    const std::string commands =
        appended_line("10.0.0.1 1234") + appended_line("255.255.255.255 65535");
    // Mode 6 leaves its three line feeds on standard error even under -q: two from before the dump
    // and one from after it, with the dump itself on standard output.
    const std::vector<mode_case> cases = {
        {{"-o", "3"}, "", {{"g.kvt", records_a}}, ""},
        {{"-o", "4"}, "", {{"tarnpoll-out.kvt", records_a}}, ""},
        {{"-o", "6"}, dump_of(list_a) + aligned_a, {}, "\n\n\n"},
        {{"-o", "1"}, "", {{"g.kvt", plain_a}}, ""},
        {{"-X", "none"}, details_a, {}, ""},
        {{"-X", "none", "-o", "3"}, "", {{"g.kvt", details_a}}, ""},
        {{"-o", "out.txt"}, "", {{"out.txt", aligned_a}}, ""},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        fake_master master({plain_step(list_a)});
        args a = {
            "-x", target(master), "-n", "g", "-q", "-r", append_command("#IP #PORT", "cmds.txt")};
        a.insert(a.end(), c.options.begin(), c.options.end());
        run_result r = run_tarnpoll(a);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, c.out);
        files expected = c.written;
        // The commands create this file in the directory where the program writes its own, so it
        // joins the expected files of each case.
        expected["cmds.txt"] = commands;
        EXPECT_EQ(r.files, expected);
        // The Execute messages appear although -q is set; of the messages around a list, the quiet
        // option does not drop these.
        EXPECT_EQ(r.err_after_banner(),
                  target_line(master.port()) + c.before_commands +
                      execute(append_command("10.0.0.1 1234", "cmds.txt")) +
                      execute(append_command("255.255.255.255 65535", "cmds.txt")));
    }
}

// Standard output is buffered inside the program; with both streams in one
// file the bytes must still come in the order in which they were written,
// the output of the commands included.
TEST(Interleaving, BothStreamsAndTheCommandsOutputInWritingOrder) {
    // One line on each stream, in cmd.exe's syntax for the Windows build.
    auto out_and_err = [](const std::string& ip, const std::string& port) {
        // Here the redirection stands before echo, since cmd.exe would print a space left in front
        // of a trailing one. In the shell form that space is needed, because digits directly
        // before > are read as a descriptor number and the port would be lost.
        if (windows_client()) return "echo out " + ip + "&>&2 echo err " + port;
        return "echo out " + ip + "; echo err " + port + " >&2";
    };
    const std::string command = out_and_err("#IP", "#PORT");
    // The message comes first, then the two lines of the command. This order holds only if the
    // program's own output has left its buffers before the command starts.
    auto ran = [&](const std::string& ip, const std::string& port) {
        return execute(out_and_err(ip, port)) + "out " + ip + "\nerr " + port + "\n";
    };
    const std::string a_commands[] = {ran("10.0.0.1", "1234"), ran("255.255.255.255", "65535")};
    const std::string b_command = ran("127.0.0.1", "7778");
    struct order_case {
        args options;
        std::string expected_after_target;
    };
    // With the list on standard output, each server's line comes directly before its own command,
    // not after the whole list, and the count follows the last command of that name.
    const std::vector<order_case> cases = {
        {{},
         gamename("a") + receiving(list_a) + "       10.0.0.1   1234\n" + a_commands[0] +
             "255.255.255.255   65535\n" + a_commands[1] + found(2) + gamename("b") +
             receiving(list_b) + aligned_b + b_command + found(1)},
        {{"-o", "5"},
         gamename("a") + receiving(list_a) + "10.0.0.1:1234\n" + a_commands[0] +
             "255.255.255.255:65535\n" + a_commands[1] + found(2) + gamename("b") +
             receiving(list_b) + plain_b + b_command + found(1)},
        {{"-X", "none"},
         gamename("a") + receiving(list_a) + details_a.substr(0, details_a.find('\n') + 1) +
             a_commands[0] + details_a.substr(details_a.find('\n') + 1) + a_commands[1] + found(2) +
             gamename("b") + receiving(list_b) + details_b + b_command + found(1)},
        {{"-o", "6"},
         gamename("a") + receiving(list_a) + "\n\n" + dump_of(list_a) + "\n" +
             "       10.0.0.1   1234\n" + a_commands[0] + "255.255.255.255   65535\n" +
             a_commands[1] + found(2) + gamename("b") + receiving(list_b) + aligned_b + b_command +
             found(1)},
        {{"-q"},
         "       10.0.0.1   1234\n" + a_commands[0] + "255.255.255.255   65535\n" + a_commands[1] +
             aligned_b + b_command},
        // The list goes to a file: only the messages and the commands remain.
        {{"-o", "1"},
         gamename("a") + output_file("a.kvt") + receiving(list_a) + a_commands[0] + a_commands[1] +
             found(2) + gamename("b") + output_file("b.kvt") + receiving(list_b) + b_command +
             found(1)},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "mode 0" : c.options[0]);
        fake_master master({plain_step(list_a), plain_step(list_b)});
        args a = {"-x", target(master), "-n", "a,b", "-r", command};
        a.insert(a.end(), c.options.begin(), c.options.end());
        run_result r = run_tarnpoll(a, merged());
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.both, banner_text + target_line(master.port()) + c.expected_after_target);
    }
}

TEST(Interleaving, ListsLargerThanTheBufferAndAFailureAfterAList) {
    // More list lines than standard output's buffer holds, then a second name.
    std::vector<server_entry> many;
    std::string many_lines;
    for (unsigned i = 0; i < 4000; ++i) {
        // The index is spread over two address bytes: 3999 gives 15 and 159, with port 23999.
        // Every server is therefore different, and a lost, repeated or swapped line shows in the
        // comparison.
        server_entry s = make_server(
            {10, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i & 0xff), 1},
            static_cast<std::uint16_t>(20000 + i));
        many.push_back(s);
        // Fifteen columns, three spaces, five digits and a line feed make 24 characters, so 32
        // bytes are enough as long as ports stay below 100000. All 4000 lines come to 96000 bytes.
        char line[32];
        std::snprintf(
            line, sizeof line, "%15s   %u\n",
            ("10." + std::to_string(i >> 8) + "." + std::to_string(i & 0xff) + ".1").c_str(),
            20000 + i);
        many_lines += line;
    }
    const bytes big = compressed_reply(server_list(many));
    fake_step broken = raw_step({0x01, 0x02, 0x03});
    // The first run takes the first two steps and the second run the other two, so the broken
    // reply meets the second name of the second run.
    fake_master master({plain_step(big), plain_step(list_b), plain_step(big), broken});
    run_result r = run_tarnpoll({"-x", target(master), "-n", "a,b"}, merged());
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.both, banner_text + target_line(master.port()) + gamename("a") + receiving(big) +
                          many_lines + found(4000) + gamename("b") + receiving(list_b) + aligned_b +
                          found(1));

    // The list written before a failure comes before the error message.
    r = run_tarnpoll({"-x", target(master), "-n", "a,b"}, merged());
    EXPECT_EQ(r.exit_status, 1);
    // No Receiving line appears for the second name, because the failure comes before a reply is
    // accepted. The large list and its count must already be in the file at that point.
    EXPECT_EQ(r.both, banner_text + target_line(master.port()) + gamename("a") + receiving(big) +
                          many_lines + found(4000) + gamename("b") +
                          "\nError: connection lost, no reply received\n");
}

}  // namespace
}  // namespace tarnpoll::testing
