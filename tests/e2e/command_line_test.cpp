// The command line of the built binary: the usage text byte for byte, the
// help options, every option error, the -o mode and file arithmetic, the
// -x host and port, the order in which options take effect, and argument
// lists of every size and byte value.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "catalog/country_catalog.h"
#include "catalog/game_catalog.h"
#include "filter/filter.h"
#include "output/hex_dump.h"
#include "output/output.h"
#include "support/captured_stream.h"
#include "support/fake_master.h"
#include "support/run_tarnpoll.h"
#include "text/list_line.h"

namespace tarnpoll::testing {
namespace {

using args = std::vector<std::string>;

// Written out here rather than taken from the program, so that a change to
// the program's text shows up as a failure.
std::string usage(const std::string& host, int port) {
    // The text keeps the program's own spelling, so correcting a word here alone makes the
    // comparisons fail. host and port are parameters because the usage names the master server in
    // force when help is asked for, which an earlier -x changes.
    return "\nUsage: tarnpoll [options]\n"
           "\n"
           "Options:\n"
           "-n GAMENAME    servers list of the game GAMENAME (use -l or -s to know it)\n"
           "               you can also specify multiple GAMENAMEs: -n GN1,GN2,...,GNN\n"
           "-l             complete list of supported games and their details\n"
           "-s PATTERN     search for games in the database (case insensitve)\n"
           "-u             update the database of supported games (debug, not implemented)\n"
           "-f FILTERS     specify a filter to apply to the servers list. Use -f ? for help\n"
           "-r \"prog...\"   lets you to execute a specific program for each IP found.\n"
           "               there are 2 available parameters: #IP and #PORT automatically\n"
           "               substituited with the IP and port of the each online game server\n"
           "-o OUT         specify a different output for the servers list (default output\n"
           "               is screen). Use -o ? for the list of options\n"
           "-q             quiet output, many informations will be not shown\n"
           "-x S[:P]       specify a different master server (S) and port (P is optional)\n"
           "               default is " +
           host + ":" + std::to_string(port) +
           "\n"
           "-L SEC         continuous servers list loop each SEC seconds\n"
           "-c             list of country codes to use with the \"country\" filter\n"
           "-X INFO        show the informations for each server instead of the IP list,\n"
           "               INFO is not handled at the moment so use just -X none\n"
           "-C             do not filter colors from the game info replied by the servers\n"
           "\n";
}

// The host and port that apply when no -x comes before the help option.
const std::string default_usage = usage("localhost", 12451);

// What a writer of the program puts into a stream, captured in memory.
std::string written_by(const std::function<void(std::FILE*)>& write) {
    captured_stream stream;
    write(stream.get());
    return stream.text();
}

std::string filter_help_text() { return std::string(filter_help); }

std::string country_list() { return country_listing(); }

std::string game_listing(std::optional<std::string_view> pattern) {
    // The qualified name is needed: this function hides the one in the enclosing namespace, which
    // takes the extra first argument.
    return tarnpoll::game_listing(false, pattern);
}

const server_entry one_server = make_server({10, 0, 0, 1}, 1234);
const std::string aligned_line = "       10.0.0.1   1234\n";
const std::string plain_line = "10.0.0.1:1234\n";

std::vector<unsigned char> one_server_reply() { return plain_reply(server_list({one_server})); }

std::string describe(const args& a) {
    std::string text;
    // The brackets keep empty arguments and spaces visible in a failure message.
    for (const std::string& s : a) text += "[" + s + "]";
    return text;
}

TEST(CommandLine, NoArgumentsGiveBannerAndUsageWithStatusOne) {
    run_result r = run_tarnpoll({});
    EXPECT_EQ(r.exit_status, 1);
    // The banner is spelled out once here, so a change to its wording fails even though the other
    // tests compare with banner_text.
    EXPECT_EQ(r.err, "\nTarnpoll 0.1.1c\na master server client for game server lists\n\n");
    EXPECT_EQ(r.out, default_usage);
    EXPECT_TRUE(r.files.empty());

    // The banner comes first, before the usage text.
    r = run_tarnpoll({}, merged());
    // Separate captures cannot show which stream was written first. This run compares both streams
    // joined, so the order counts too.
    EXPECT_EQ(r.both, banner_text + default_usage);
}

TEST(CommandLine, HelpOptionsGiveUsageWithStatusZero) {
    // Two rules meet in this table. A two-character argument asks for help when it starts with -
    // or / and its second character is h, ?, - or /. Longer arguments ask for it when they contain
    // --help in any case, wherever it stands, as in -x--help. The plain --h fits neither rule and
    // is an error in the option error table.
    const std::vector<args> cases = {
        {"-h"},
        {"/h"},
        {"-?"},
        {"/?"},
        {"--"},
        {"-/"},
        {"/-"},
        {"//"},
        {"--help"},
        {"--HELP"},
        {"-x--help"},
        {"no option but --HeLp inside"},
        {"-q", "-C", "-h"},
        // Nothing after the help option is looked at.
        {"-h", "-z"},
        {"--help", "-n"},
        {"-?", "-o", "nodir/out.txt"},
    };
    for (const args& a : cases) {
        SCOPED_TRACE(describe(a));
        run_result r = run_tarnpoll(a);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, default_usage);
        EXPECT_EQ(r.err, banner_text);
        EXPECT_TRUE(r.files.empty());
    }
}

TEST(CommandLine, UsageShowsTheMasterOfAnEarlierX) {
    struct usage_case {
        args arguments;
        std::string host;
        int port;
    };
    // The host ends at the first colon, and the number after it is read up to the first character
    // that does not fit: "a:1:2" gives 1 and " +80x" gives 80. Text without digits reads as 0. The
    // low 16 bits are the port, so 70000 becomes 70000 - 65536 = 4464, 65536 becomes 0 and -1
    // becomes 65535. An -x without a colon replaces the host and keeps the port set before it,
    // which is why a:99 followed by b shows b:99.
    const std::vector<usage_case> cases = {
        {{"-x", "example:99", "-h"}, "example", 99},
        {{"-x", "10.0.0.1:70000", "-h"}, "10.0.0.1", 4464},
        {{"-x", "host:", "-h"}, "host", 0},
        {{"-x", "host:abc", "-h"}, "host", 0},
        {{"-x", "host:65536", "-h"}, "host", 0},
        {{"-x", "host:-1", "-h"}, "host", 65535},
        {{"-x", "host: +80x", "-h"}, "host", 80},
        // Past the 32-bit range the number wraps before its low 16 bits count.
        {{"-x", "host:4294967297", "-h"}, "host", 1},
        {{"-x", "a:1:2", "-h"}, "a", 1},
        {{"-x", ":7", "-h"}, "", 7},
        {{"-x", "onlyhost", "-h"}, "onlyhost", 12451},
        {{"-x", "a:99", "-x", "b", "-h"}, "b", 99},
        {{"-x", "a:99", "-x", "b:5", "--help"}, "b", 5},
        {{"-x", "a:99", "-x--help"}, "a", 99},
        {{"-h", "-x", "a:1"}, "localhost", 12451},
    };
    for (const usage_case& c : cases) {
        SCOPED_TRACE(describe(c.arguments));
        run_result r = run_tarnpoll(c.arguments);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, usage(c.host, c.port));
    }
}

struct error_case {
    args arguments;
    std::string message;
};

const std::string missing_gamename =
    "\nError: you must select a gamename\n"
    "Use -l for the full list or -s for searching a specific game\n\n";

// Expected for an argument that stands where an option should and is not - or / followed by a
// single character.
std::string recheck(const std::string& arg) {
    return "\nError: recheck your options (" + arg + " is not valid)\n\n";
}

// Expected for an argument of the right shape whose letter is not an option.
std::string wrong(const std::string& arg) { return "\nError: wrong argument (" + arg + ")\n\n"; }

TEST(CommandLine, OptionErrorsPrintTheirMessageAndNothingElse) {
    // Case matters for most of these letters: -h is help, but -H, -S, -F and -O are wrong
    // arguments, while -N works like -n. In {"-n", "a", "b"} the a is taken as the value of -n, so
    // b stands in an option's place and is the one reported. The rows ending in -n, -s, -r, -x, -L
    // or -X leave out the value, and each of these options except the -n and -N pair has its own
    // message.
    const std::vector<error_case> cases = {
        {{"-H"}, wrong("-H")},
        {{"/H"}, wrong("/H")},
        {{"-z", "--help"}, wrong("-z")},
        {{"-t"}, wrong("-t")},
        {{"-S"}, wrong("-S")},
        {{"-F"}, wrong("-F")},
        {{"-O"}, wrong("-O")},
        {{"-nq"}, recheck("-nq")},
        {{"--h"}, recheck("--h")},
        {{""}, recheck("")},
        {{"-"}, recheck("-")},
        {{"/"}, recheck("/")},
        {{"n"}, recheck("n")},
        {{"+n"}, recheck("+n")},
        {{"-n", "a", "b"}, recheck("b")},
        {{"-q", "-q", "-nq"}, recheck("-nq")},
        // Nothing after the first error is looked at.
        {{"-H", "-h"}, wrong("-H")},
        {{"-nq", "-c"}, recheck("-nq")},
        {{"-n"}, missing_gamename},
        {{"-N"}, missing_gamename},
        {{"/n"}, missing_gamename},
        {{"-q", "-n"}, missing_gamename},
        {{"-s"}, "\nError: you must specify a text pattern to search in the game database\n\n"},
        {{"-r"}, "\nError: you missed to pass the parameter to the option\n\n"},
        {{"-x"}, "\nError: you must specify the master server and optionally its port\n\n"},
        {{"-L"}, "\nError: you must specify the amount of seconds for the loop\n\n"},
        {{"-n", "g", "-L"}, "\nError: you must specify the amount of seconds for the loop\n\n"},
        {{"-X"},
         "\nError: you must specify the informations you want to return from quillset\n"
         "       for example: -t -1 -X \\hostname\\gamever\\gametype\\gamemode\\numplayers\n\n"},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(describe(c.arguments));
        run_result r = run_tarnpoll(c.arguments);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err_after_banner(), c.message);
        // An option error does not bring up the usage text, unlike a run without arguments, though
        // both end with status 1.
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.files.empty());
    }
}

// Apart from the table above: Windows hands bytes 0x80 to 0xFF in arguments
// over in its ANSI code page, not as they were.
TEST(CommandLine, HighBytesInOptionsAreErrorsToo) {
    // The first row has the shape of an option with an unknown letter. The second starts with
    // neither - nor /, so it gets the other message.
    const std::vector<error_case> cases = {
        {{"-\xe9"}, wrong("-\xe9")},
        {{"\xff\x80"}, recheck("\xff\x80")},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(describe(c.arguments));
        run_result r = run_tarnpoll(c.arguments);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err_after_banner(), c.message);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.files.empty());
    }
}

TEST(CommandLine, AnErrorAfterAnOFileLeavesTheFileCreated) {
    // Arguments take effect from left to right: -o has opened its file by the time -Q is rejected,
    // and the error does not remove it.
    run_result r = run_tarnpoll({"-o", "out.txt", "-Q"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err_after_banner(), wrong("-Q"));
    EXPECT_EQ(r.files, (std::map<std::string, std::string>{{"out.txt", ""}}));
}

TEST(CommandLine, CountryListGoesToStandardErrorAndEndsTheRun) {
    const std::string countries = country_list();
    // With an empty list the comparisons below would also pass for a program that printed nothing.
    ASSERT_FALSE(countries.empty());
    // The run ends at -c, so the unknown -Z after it is not reported and the -h after it prints no
    // usage.
    for (const args& a : std::vector<args>{{"-c"}, {"/c"}, {"-c", "-Z"}, {"-c", "-h"}}) {
        SCOPED_TRACE(describe(a));
        run_result r = run_tarnpoll(a);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.err_after_banner(), countries);
        EXPECT_EQ(r.out, "");
    }
    // Quiet mode does not hold the list back; an earlier -o file is created
    // and stays empty.
    run_result r = run_tarnpoll({"-q", "-o", "out.txt", "-c"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err_after_banner(), countries);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.files, (std::map<std::string, std::string>{{"out.txt", ""}}));
}

TEST(CommandLine, FilterHelpGoesToTheOutputStream) {
    const std::string help = filter_help_text();
    ASSERT_FALSE(help.empty());
    // A missing value counts as a request for help, and so do ? and the word help in any case. In
    // the last row -o 3 selects a mode and opens no file at that point, so the help still goes to
    // standard output.
    for (const args& a : std::vector<args>{{"-f"},
                                           {"-f", "?"},
                                           {"-f", "help"},
                                           {"-f", "HeLp"},
                                           {"/f", "HELP"},
                                           {"-q", "-f", "?", "-Z"},
                                           {"-o", "3", "-f", "?"}}) {
        SCOPED_TRACE(describe(a));
        run_result r = run_tarnpoll(a);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, help);
        EXPECT_EQ(r.err, banner_text);
        EXPECT_TRUE(r.files.empty());
    }
    // A file named by an earlier -o has become the output stream, so the help lands in it and
    // standard output stays empty.
    run_result r = run_tarnpoll({"-o", "out.txt", "-f", "?"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.files, (std::map<std::string, std::string>{{"out.txt", help}}));
}

TEST(CommandLine, OutputModeHelpGoesToStandardOutput) {
    const std::string help(output_mode_help);
    ASSERT_FALSE(help.empty());
    // As with -f, a missing value asks for help. The run ends there, so -Z is not reached.
    for (const args& a : std::vector<args>{
             {"-o"}, {"-o", "?"}, {"-o", "help"}, {"-o", "hElP"}, {"/o", "?", "-Z"}}) {
        SCOPED_TRACE(describe(a));
        run_result r = run_tarnpoll(a);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, help);
        EXPECT_EQ(r.err, banner_text);
        EXPECT_TRUE(r.files.empty());
    }
    // Even when an earlier -o named a file: the help is not a server list.
    run_result r = run_tarnpoll({"-o", "out.txt", "-o", "?"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, help);
    EXPECT_EQ(r.files, (std::map<std::string, std::string>{{"out.txt", ""}}));
}

TEST(CommandLine, HelpWordsOnlyCountExactly) {
    // "??" and "helps" are filter texts and file names, not requests for help.
    fake_master master({plain_step(one_server_reply()), plain_step(one_server_reply())});
    // Each of the two runs must get a server list back, which shows that the program went on to
    // query the master instead of stopping at a help text.
    run_result r = run_tarnpoll({"-x", target(master), "-n", "g", "-f", "??", "-q"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, aligned_line);
    r = run_tarnpoll({"-x", target(master), "-n", "g", "-o", "helps", "-q"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.files, (std::map<std::string, std::string>{{"helps", aligned_line}}));
}

std::string address_record() {
    unsigned char record[6];
    format_address_record(one_server, record);
    // The length is passed because the record is binary: a constructor that looks for a terminator
    // would stop at a zero byte.
    return std::string(reinterpret_cast<const char*>(record), sizeof record);
}

std::string mode6_out() {
    std::vector<unsigned char> payload = one_server_reply();
    // Mode 6 prints a hex dump of the reply and then the list in the aligned form. write runs
    // before written_by returns, so capturing the local payload by reference is enough.
    return written_by([&](std::FILE* out) { hex_dump(payload.data(), payload.size(), out); }) +
           aligned_line;
}

// Where the list of game "g" with one server ends up for each value of -o.
TEST(CommandLine, OutputValueIsAModeByItsLowEightBitsOrElseAFileName) {
    struct output_case {
        args o_options;
        std::string out;
        std::map<std::string, std::string> files;
    };
    const std::string record = address_record();
    // The leading number is cut to its low eight bits, and 1 to 6 select a mode: 257 - 256 = 1 and
    // -251 + 256 = 5. Other results make the whole text a file name, so 256, which is cut to 0,
    // names a file "256", and "12list.txt" stays intact while "2list.txt" is mode 2. Modes 1 and 3
    // write to a file named after the game, and modes 2 and 4 to tarnpoll-out.kvt. In the last row
    // the later file name cancels mode 1: the lines are aligned again and g.kvt does not appear,
    // so a mode's file is not opened while options are read.
    const std::vector<output_case> cases = {
        {{"-o", "1"}, "", {{"g.kvt", plain_line}}},
        {{"-o", "257"}, "", {{"g.kvt", plain_line}}},
        {{"-o", " \t+1"}, "", {{"g.kvt", plain_line}}},
        {{"-o", "2"}, "", {{"tarnpoll-out.kvt", plain_line}}},
        {{"-o", "2list.txt"}, "", {{"tarnpoll-out.kvt", plain_line}}},
        {{"-o", "3"}, "", {{"g.kvt", record}}},
        {{"-o", "259"}, "", {{"g.kvt", record}}},
        {{"-o", "4"}, "", {{"tarnpoll-out.kvt", record}}},
        {{"-o", "5"}, plain_line, {}},
        {{"-o", "-251"}, plain_line, {}},
        {{"-o", "6"}, mode6_out(), {}},
        {{"-o", "-250"}, mode6_out(), {}},
        // Past the 32-bit range the number wraps first: 2^32 + 5 is 5.
        {{"-o", "4294967301"}, plain_line, {}},
        {{"-o", "0"}, "", {{"0", aligned_line}}},
        {{"-o", "7"}, "", {{"7", aligned_line}}},
        {{"-o", "256"}, "", {{"256", aligned_line}}},
        {{"-o", "-256"}, "", {{"-256", aligned_line}}},
        {{"-o", "12list.txt"}, "", {{"12list.txt", aligned_line}}},
        {{"-o", "servers.txt"}, "", {{"servers.txt", aligned_line}}},
        // A later mode keeps the stream of an earlier file, a later file
        // replaces it.
        {{"-o", "out.txt", "-o", "1"}, "", {{"out.txt", ""}, {"g.kvt", plain_line}}},
        {{"-o", "a.txt", "-o", "b.txt"}, "", {{"a.txt", ""}, {"b.txt", aligned_line}}},
        {{"-o", "1", "-o", "b.txt"}, "", {{"b.txt", aligned_line}}},
    };
    for (const output_case& c : cases) {
        SCOPED_TRACE(describe(c.o_options));
        fake_master master({plain_step(one_server_reply())});
        args a = {"-x", target(master), "-n", "g", "-q"};
        // The -o options come after the fixed ones and keep their order, which decides the outcome
        // in the rows with two of them.
        a.insert(a.end(), c.o_options.begin(), c.o_options.end());
        run_result r = run_tarnpoll(a);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        // The whole map is compared, so an unexpected extra file fails the test as well as a
        // missing one.
        EXPECT_EQ(r.files, c.files);
    }
}

TEST(CommandLine, OFileThatCannotBeOpenedIsAFatalError) {
    struct open_case {
        args arguments;
        // The errno value behind the expected message.
        int error;
        // What the Windows runtime sets instead (its texts for these two
        // read as glibc's).
        int windows_error;
        std::map<std::string, std::string> files;
    };
    // The 5000-character name is longer than common file systems allow for one name. The last row
    // opens its first file and fails on the second, so the -Z behind it does not change the
    // message.
    const std::vector<open_case> cases = {
        {{"-o", "nodir/out.txt"}, ENOENT, ENOENT, {}},
        {{"-o", ""}, ENOENT, ENOENT, {}},
        {{"-o", "."}, EISDIR, EACCES, {}},
        {{"-o", "/"}, EISDIR, EACCES, {}},
        {{"-o", std::string(5000, 'f')}, ENAMETOOLONG, ENOENT, {}},
        // The earlier file stays; later arguments are not looked at.
        {{"-o", "first.txt", "-o", "nodir/x", "-Z"}, ENOENT, ENOENT, {{"first.txt", ""}}},
    };
    for (const open_case& c : cases) {
        SCOPED_TRACE(describe(c.arguments));
        run_result r = run_tarnpoll(c.arguments);
        EXPECT_EQ(r.exit_status, 1);
        const int error = windows_client() ? c.windows_error : c.error;
        // The test builds the message with its own strerror, so the expected text follows the C
        // library the test runs on.
        EXPECT_EQ(r.err_after_banner(), std::string("\nError: ") + std::strerror(error) + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.files, c.files);
    }
}

TEST(CommandLine, ValuesAreTakenWhateverTheyLookLike) {
    fake_master master({});
    // These texts would be help requests or errors in an option's place. After -n they are plain
    // values, so each run must reach the master with the text as its game name.
    for (std::string name : {"--help", "-h", "/?", "-nq", "-"}) {
        SCOPED_TRACE(name);
        run_result r = run_tarnpoll({"-x", target(master), "-n", name, "-q"});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, "");
    }
    std::vector<recorded_request> requests = master.requests();
    // An assertion, because the indexing below needs all five requests to be there.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].game_name, "--help");
    EXPECT_EQ(requests[1].game_name, "-h");
    EXPECT_EQ(requests[2].game_name, "/?");
    EXPECT_EQ(requests[3].game_name, "-nq");
    EXPECT_EQ(requests[4].game_name, "-");
}

TEST(CommandLine, SlashFormsAndCapitalNAndU) {
    fake_master master({});
    run_result r = run_tarnpoll({"/x", target(master), "/N", "first", "/q"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // Quiet mode still reports the target on standard error, and nothing else may follow the
    // banner.
    EXPECT_EQ(r.err_after_banner(), target_line(master.port()));
    // -U acts like -u: the second request carries the update action, and the run ends with status
    // 1.
    r = run_tarnpoll({"-x", target(master), "-U", "-q"});
    EXPECT_EQ(r.exit_status, 1);
    std::vector<recorded_request> requests = master.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].game_name, "first");
    EXPECT_EQ(requests[1].fields.action, request_kind::update);
}

TEST(CommandLine, TheLastOfListSearchAndUpdateDecides) {
    const std::string full_listing = game_listing(std::nullopt);
    fake_master master({});
    const std::string x = target(master);

    // The game name given with -n does not turn these runs into a query, because -l decides the
    // action. Repeating -l changes nothing.
    for (const args& a : std::vector<args>{{"-u", "-l"}, {"-l"}, {"-l", "-l"}}) {
        SCOPED_TRACE(describe(a));
        args all = {"-x", x, "-n", "g"};
        all.insert(all.end(), a.begin(), a.end());
        run_result r = run_tarnpoll(all);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, full_listing);
    }
    // -l sets the action only: the pattern of an earlier -s stays.
    for (const args& a : std::vector<args>{{"-u", "-s", "ut"}, {"-s", "ut", "-l"}}) {
        // Both orders give the filtered listing: in the first -s replaces the update action, and
        // in the second the pattern "ut" still narrows the listing that -l asks for.
        SCOPED_TRACE(describe(a));
        args all = {"-x", x};
        all.insert(all.end(), a.begin(), a.end());
        run_result r = run_tarnpoll(all);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, game_listing("ut"));
    }
    // Checked after both loops: listing and searching use the built-in database and must not
    // contact the master, even though -x names one.
    EXPECT_EQ(master.connections(), 0);

    for (const args& a : std::vector<args>{{"-l", "-u"}, {"-s", "ut", "-u"}}) {
        SCOPED_TRACE(describe(a));
        // The game name is passed on purpose, since the check further down expects an update
        // request to leave it out.
        args all = {"-x", x, "-n", "g"};
        all.insert(all.end(), a.begin(), a.end());
        run_result r = run_tarnpoll(all);
        EXPECT_EQ(r.exit_status, 1);
        // The message is searched for rather than compared whole, because a hex dump follows it on
        // the same stream.
        EXPECT_NE(
            r.err.find("\n- update not yet implemented (only for debug), hex dump follows:\n"),
            std::string::npos)
            << r.err;
    }
    std::vector<recorded_request> requests = master.requests();
    // Two update runs and two requests: this also confirms that the listing runs above sent none.
    ASSERT_EQ(requests.size(), 2u);
    for (const recorded_request& q : requests) {
        EXPECT_EQ(q.fields.action, request_kind::update);
        EXPECT_EQ(q.game_name, "");
    }
}

TEST(CommandLine, LoopSecondsThatReadAsZeroRunOneCycle) {
    // "abc" and the empty text have no digits and read as 0. 4294967296 is 2^32, which wraps to 0
    // in 32 bits.
    for (std::string seconds : {"abc", "0", "", "-0", "4294967296"}) {
        SCOPED_TRACE(seconds);
        // A new master for each value makes the connection count below belong to one run.
        fake_master master({});
        // A loop that does not end is cut short rather than left to the
        // general limit.
        run_options bounded;
        bounded.timeout_seconds = 10;
        run_result r =
            run_tarnpoll({"-x", target(master), "-n", "g", "-L", seconds, "-q"}, bounded);
        // Checked apart from the exit status, so a loop that goes on is reported as such.
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        // One connection means one cycle.
        EXPECT_EQ(master.connections(), 1);
    }
}

// Argument lists far beyond what anyone types must end with the documented
// texts, not a crash or a read past the end.
TEST(CommandLine, HugeAndOddArgumentLists) {
    // With -h added the list has 10000 arguments. -C may be repeated, so the parser has to walk
    // through them all before it reaches the help option.
    args many(9999, "-C");
    many.push_back("-h");
    run_result r = run_tarnpoll(many);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, default_usage);

    args many_then_missing(9999, "-q");
    // The missing value lies exactly at the end of the list, where a reader that does not check
    // the count would go past the last argument.
    many_then_missing.push_back("-n");
    r = run_tarnpoll(many_then_missing);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err_after_banner(), missing_gamename);

    args high_bytes;
    // The first byte runs through 0x80 to 0xFF, and none of these is - or /. The first argument
    // already ends the run, so it is the one in the message.
    for (int i = 0; i < 10000; ++i)
        high_bytes.push_back(std::string(1, static_cast<char>(0x80 + i % 128)) + "\xff");
    r = run_tarnpoll(high_bytes);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err_after_banner(), recheck(high_bytes[0]));

    args empties(10000, "");
    r = run_tarnpoll(empties);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err_after_banner(), recheck(""));

    // At 100 KiB this stays below the 128 KiB that Linux with 4 KiB pages allows for a single
    // argument. A much larger text could keep the program from starting at all.
    const std::string big(100 * 1024, 'A');
    r = run_tarnpoll({big});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err_after_banner(), recheck(big));

    // The help text is found even behind 100 KiB of other characters.
    r = run_tarnpoll({big + "--hElp"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, default_usage);

    // One leading dash does not make this an option, since more than one character follows it. The
    // message must repeat the argument in full.
    r = run_tarnpoll({"-" + big});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err_after_banner(), recheck("-" + big));

    // The long host must come back whole in the usage text, and 70000 is again cut to 4464.
    r = run_tarnpoll({"-x", big + ":70000", "-h"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, usage(big, 4464));

    // Leading zeros add nothing to the value, so a number of more than 100000 digits still reads
    // as 80 and does not count as overflow.
    r = run_tarnpoll({"-x", "h:" + std::string(100 * 1024, '0') + "80", "-h"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, usage("h", 80));

    // Each long text is taken as the value of the option before it. None of them is acted on
    // before -h ends the run, so neither the search nor the filter shows up in the output.
    r = run_tarnpoll({"-n", big, "-s", big, "-f", big, "-r", big, "-X", big, "-L", big, "-h"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, default_usage);

    // Without a colon the whole text is the host. It cannot be resolved, and the message has to
    // carry all of it.
    r = run_tarnpoll({"-x", big, "-n", "g"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err_after_banner(), "\nError: Unable to resolv hostname (" + big + ")\n");

    std::string high(100 * 1024, '\0');
    // The bytes cycle through 0x80 to 0xFF and leave out zero, which would end a command-line
    // argument early.
    for (std::size_t i = 0; i < high.size(); ++i) high[i] = static_cast<char>(0x80 + i % 128);
    r = run_tarnpoll({"-x", high + ":1", "-n", high});
    EXPECT_EQ(r.exit_status, 1);
    // The message names the host without ":1", so the port was split off before the lookup.
    EXPECT_EQ(r.err_after_banner(), "\nError: Unable to resolv hostname (" + high + ")\n");
}

TEST(CommandLine, HighBytesReachTheMasterUnchanged) {
    std::string name;
    // The counter is an int because an unsigned char could not pass 0xFF, and the loop would not
    // end.
    for (int c = 0x80; c <= 0xFF; ++c) name += static_cast<char>(c);
    fake_master master({});
    run_result r = run_tarnpoll({"-x", target(master), "-n", name, "-f", "", "-X", "", "-q"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::vector<recorded_request> requests = master.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].game_name, name);
}

TEST(CommandLine, EmptyValuesReachTheMasterUnchanged) {
    fake_master master({});
    // An empty value is still a value: -n without one is an error and -f without one prints help,
    // but here the query goes out with an empty game name.
    run_result r = run_tarnpoll({"-x", target(master), "-n", "", "-f", "", "-X", "", "-q"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::vector<recorded_request> requests = master.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].game_name, "");

    // The empty host passes the option stage, where a missing one is refused, and fails later at
    // the lookup. That is why the message differs from the one for a bare -x.
    r = run_tarnpoll({"-x", "", "-n", "g"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err_after_banner(), "\nError: Unable to resolv hostname ()\n");
}

}  // namespace
}  // namespace tarnpoll::testing
