// The run of the built binary against a fake master (and, where the local
// master shows the same, tarnpoll-master): the order and text of the
// progress messages, the game names of a cycle on one connection, the
// cycles of -L, the update and list actions, and the ways a run fails.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalog/game_catalog.h"
#include "output/hex_dump.h"
#include "support/captured_stream.h"
#include "support/fake_master.h"
#include "support/master_harness.h"
#include "support/run_tarnpoll.h"
#include "support/sample_servers.h"
#include "support/test_platform.h"

namespace tarnpoll::testing {
namespace {

using bytes = std::vector<unsigned char>;

// The messages of one game name that ends well.
std::string game_messages(const std::string& name, std::size_t payload_length, unsigned found) {
    return "Gamename:    " + name + "\nReceiving:   " + std::to_string(payload_length) +
           " bytes\n-----------------------\n\n" + std::to_string(found) + " servers found\n\n";
}

std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + piece.size()))
        ++n;
    return n;
}

const bytes two_servers = plain_reply(
    server_list({make_server({10, 0, 0, 1}, 1234), make_server({192, 168, 200, 17}, 27960)}));
const std::string two_lines = "       10.0.0.1   1234\n 192.168.200.17   27960\n";
const bytes empty_list = plain_reply(server_list({}));

const std::string no_reply = "\nError: connection lost, no reply received\n";
const std::string not_sent = "\nError: connection closed during the sending of the data\n";
const std::string no_game =
    "\nError: The game is not available or has not been specified.\n"
    "       Use -n to specify a gamename\n\n";
const std::string update_message =
    "\n- update not yet implemented (only for debug), hex dump follows:\n";

TEST(RunLoop, QueryThatEndsByItselfWritesEveryMessageInOrder) {
    fake_master master({plain_step(two_servers), plain_step(two_servers)});
    run_result r = run_tarnpoll({"-x", target(master), "-n", "UT2004"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, two_lines);
    EXPECT_EQ(r.err_after_banner(),
              target_line(master.port()) + game_messages("UT2004", two_servers.size(), 2));
    EXPECT_TRUE(r.files.empty());

    // With both streams in one file the list sits between "Receiving:" and
    // the count.
    r = run_tarnpoll({"-x", target(master), "-n", "UT2004"}, merged());
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.both,
              banner_text + target_line(master.port()) +
                  "Gamename:    UT2004\nReceiving:   " + std::to_string(two_servers.size()) +
                  " bytes\n-----------------------\n" + two_lines + "\n2 servers found\n\n");
}

TEST(RunLoop, EveryPieceBetweenCommasIsANameOnTheOneConnection) {
    struct names_case {
        std::string names;
        std::vector<std::string> pieces;
    };
    const std::vector<names_case> cases = {
        {"a", {"a"}},      {"a,,b", {"a", "", "b"}}, {"a,", {"a", ""}},
        {",a", {"", "a"}}, {",", {"", ""}},          {"a,b,a", {"a", "b", "a"}},
    };
    for (const names_case& c : cases) {
        SCOPED_TRACE(c.names);
        fake_master master(std::vector<fake_step>(c.pieces.size(), plain_step(empty_list)));
        run_result r = run_tarnpoll({"-x", target(master), "-n", c.names});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(master.connections(), 1);
        std::vector<recorded_request> requests = master.requests();
        ASSERT_EQ(requests.size(), c.pieces.size());
        std::string expected = target_line(master.port());
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(requests[i].game_name, c.pieces[i]);
            EXPECT_EQ(requests[i].fields.action, request_kind::query);
            expected += game_messages(c.pieces[i], empty_list.size(), 0);
        }
        EXPECT_EQ(r.err_after_banner(), expected);
    }
}

TEST(RunLoop, QuietKeepsTheTargetLineAndTheErrors) {
    fake_master master({plain_step(two_servers)});
    run_result r = run_tarnpoll({"-q", "-x", target(master), "-n", "a,b"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, two_lines);
    EXPECT_EQ(r.err_after_banner(), target_line(master.port()));

    std::uint16_t port = unused_port();
    r = run_tarnpoll({"-x", "127.0.0.1:" + std::to_string(port), "-n", "a", "-q"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err_after_banner(), target_line(port) + "\nError: Connection refused\n");

    fake_master closing({close_step()});
    r = run_tarnpoll({"-x", target(closing), "-n", "a", "-q"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err_after_banner(), target_line(closing.port()) + no_reply);

    r = run_tarnpoll({"-x", target(closing), "-q"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err_after_banner(), no_game);
}

TEST(RunLoop, ReplyTooShortForAHeaderFindsNoServers) {
    for (const bytes& payload : {bytes{}, bytes{0x00}, bytes(11, 0x40)}) {
        SCOPED_TRACE(payload.size());
        fake_master master({reply_step(payload, 0)});
        run_result r = run_tarnpoll({"-x", target(master), "-n", "g"});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err_after_banner(),
                  target_line(master.port()) + game_messages("g", payload.size(), 0));
    }
}

TEST(RunLoop, UpdateSendsOneRequestWithAnEmptyNameAndDumpsTheList) {
    const bytes list = server_list({make_server({10, 0, 0, 1}, 1234)});
    char* dump_data = nullptr;
    std::size_t dump_size = 0;
    std::FILE* dump = open_memstream(&dump_data, &dump_size);
    hex_dump(list.data(), list.size(), dump);
    std::fclose(dump);
    const std::string expected_dump(dump_data, dump_size);
    std::free(dump_data);
    const bytes reply = plain_reply(list);

    fake_master master({plain_step(reply), plain_step(reply)});
    run_result r = run_tarnpoll({"-x", target(master), "-u", "-n", "x,y"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, expected_dump);
    EXPECT_EQ(r.err_after_banner(), target_line(master.port()) + "Gamename:    \nReceiving:   " +
                                        std::to_string(reply.size()) +
                                        " bytes\n-----------------------\n" + update_message);

    // Quiet mode keeps the update message; the dump goes to standard output
    // even when -o names a file.
    r = run_tarnpoll({"-x", target(master), "-u", "-q", "-o", "out.txt"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, expected_dump);
    EXPECT_EQ(r.err_after_banner(), target_line(master.port()) + update_message);
    EXPECT_EQ(r.files["out.txt"], "");

    EXPECT_EQ(master.connections(), 2);
    std::vector<recorded_request> requests = master.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const recorded_request& q : requests) {
        EXPECT_EQ(q.fields.action, request_kind::update);
        EXPECT_EQ(q.game_name, "");
    }
}

TEST(RunLoop, ListActionMakesNoConnection) {
    const std::string listing = game_listing(false, std::nullopt);

    fake_master master({});
    run_result r = run_tarnpoll({"-x", target(master), "-l", "-n", "x", "-f", "players>1"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, listing);
    EXPECT_EQ(r.err, banner_text);
    EXPECT_EQ(master.connections(), 0);

    // Not even the master host is looked at.
    r = run_tarnpoll({"-x", "nonexistent.invalid", "-l"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, listing);
}

TEST(RunLoop, PositiveLoopRepeatsTheNamesOnANewConnectionPerCycle) {
    // Two whole cycles; the third one's first request is dropped, which ends
    // the run.
    fake_master master({plain_step(two_servers), plain_step(two_servers), plain_step(two_servers),
                        plain_step(two_servers), close_step()});
    run_result r = run_tarnpoll({"-x", target(master), "-n", "a,b", "-L", "1"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(master.connections(), 3);
    std::vector<recorded_request> requests = master.requests();
    ASSERT_EQ(requests.size(), 5u);
    const char* order[] = {"a", "b", "a", "b", "a"};
    for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].game_name, order[i]);
    EXPECT_EQ(r.out, two_lines + two_lines + two_lines + two_lines);
    std::string cycle =
        game_messages("a", two_servers.size(), 2) + game_messages("b", two_servers.size(), 2);
    EXPECT_EQ(r.err_after_banner(),
              target_line(master.port()) + cycle + cycle + "Gamename:    a\n" + no_reply);
}

TEST(RunLoop, NegativeLoopStartsTheNextCycleAtOnce) {
    std::vector<fake_step> steps(4, plain_step(two_servers));
    steps.push_back(reset_step());
    fake_master master(steps);
    run_result r = run_tarnpoll({"-x", target(master), "-n", "g", "-L", "-1"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(master.connections(), 5);
    std::vector<recorded_request> requests = master.requests();
    ASSERT_EQ(requests.size(), 5u);
    for (const recorded_request& q : requests) EXPECT_EQ(q.game_name, "g");
    std::string err = r.err_after_banner();
    EXPECT_EQ(count_of(err, "- target"), 1u);
    EXPECT_EQ(count_of(err, "Gamename:    g\n"), 5u);
    EXPECT_EQ(count_of(err, "2 servers found"), 4u);
    EXPECT_TRUE(err.ends_with("Gamename:    g\n" + no_reply)) << err;
}

// A master that closes the connection after its first reply, the fake one
// or tarnpoll-master --close-after 1: the first list is kept, the second
// name fails with one of two messages (whichever way the close meets the
// second request), the third is never asked for, and nothing is retried,
// not even with a loop interval.
TEST(RunLoop, MasterThatClosesAfterTheFirstReplyFailsTheSecondName) {
    struct close_case {
        std::string loop;  // the value of -L, or none
        bool local_master;
    };
    const std::vector<close_case> cases = {
        {"", false},
        {"0", false},
        {"-1", false},
        {"", true},
    };
    for (const close_case& c : cases) {
        SCOPED_TRACE((c.local_master ? "tarnpoll-master" : "fake master") +
                     (c.loop.empty() ? "" : ", -L " + c.loop));
        std::vector<std::string> loop;
        if (!c.loop.empty()) loop = {"-L", c.loop};
        if (!c.local_master) {
            fake_step first = plain_step(two_servers);
            first.close_after = true;
            fake_master master({first});
            std::vector<std::string> a = {"-x", target(master), "-n", "a,b,c"};
            a.insert(a.end(), loop.begin(), loop.end());
            run_result r = run_tarnpoll(a);
            EXPECT_EQ(r.exit_status, 1);
            EXPECT_EQ(r.out, two_lines);
            EXPECT_EQ(master.connections(), 1);
            std::string err = r.err_after_banner();
            std::string before = target_line(master.port()) +
                                 game_messages("a", two_servers.size(), 2) + "Gamename:    b\n";
            EXPECT_TRUE(err == before + not_sent || err == before + no_reply) << err;
            continue;
        }
        master_process master({"--servers", sample_path, "--port", "0", "--close-after", "1"});
        ASSERT_NE(master.port(), 0);
        std::vector<std::string> a = {"-x", master.address(), "-n", "UT2004,CoD4,Q3", "-o", "5"};
        a.insert(a.end(), loop.begin(), loop.end());
        run_result r = run_tarnpoll(a);
        EXPECT_EQ(r.exit_status, 1);
        std::size_t count = 0;
        EXPECT_EQ(r.out, expected_lines(read_sample(), "UT2004", any, &count));
        std::string err = r.err_after_banner();
        EXPECT_TRUE(err.ends_with(not_sent) || err.ends_with(no_reply)) << err;
        std::string before = "\n" + std::to_string(count) + " servers found\n\nGamename:    CoD4\n";
        EXPECT_NE(err.find(before), std::string::npos) << err;
        EXPECT_EQ(err.find("Gamename:    Q3\n"), std::string::npos) << err;
    }
}

TEST(RunLoop, UnresolvableHostEndsBeforeAnyConnection) {
    for (std::string host : {"nonexistent.invalid", "nonexistent.invalid:99"}) {
        SCOPED_TRACE(host);
        run_result r = run_tarnpoll({"-x", host, "-n", "g"});
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err_after_banner(),
                  "\nError: Unable to resolv hostname (nonexistent.invalid)\n");
    }
    // The update action resolves the host too; only the query action needs
    // a name, and it is checked first.
    run_result r = run_tarnpoll({"-x", "nonexistent.invalid", "-u"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err_after_banner(), "\nError: Unable to resolv hostname (nonexistent.invalid)\n");
    r = run_tarnpoll({"-x", "nonexistent.invalid"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err_after_banner(), no_game);
}

TEST(RunLoop, NumericAndNamedHostsReachTheMaster) {
    fake_master master({});
    const std::string port = std::to_string(master.port());
    for (std::string host : {"127.0.0.1", "localhost", "127.1"}) {
        SCOPED_TRACE(host);
        run_result r = run_tarnpoll({"-x", host + ":" + port, "-n", "g", "-q"});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.err_after_banner(), target_line(master.port()));
    }
    EXPECT_EQ(master.connections(), 3);
}

TEST(RunLoop, RefusedConnectionIsReportedWithTheSocketErrorText) {
    std::uint16_t port = unused_port();
    run_result r = run_tarnpoll({"-x", "127.0.0.1:" + std::to_string(port), "-n", "g,h"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err_after_banner(),
              target_line(port) + "Gamename:    g\n" + "\nError: Connection refused\n");
}

// | head -1 ends the reader after one line: every later write to standard
// output fails, unnoticed, and the run goes on, later games and commands
// included. A command's own pipeline still gets the usual SIGPIPE.
TEST(RunLoop, StandardOutputWhoseReaderHasGoneDoesNotEndTheRun) {
    // cmd.exe takes some 50 ms a command under Wine: fewer servers there
    // keep the second game's commands within the master's wait for the third
    // request.
    const int count = windows_client() ? 120 : 300;
    bytes many;
    {
        std::vector<server_entry> servers;
        for (int i = 0; i < count; ++i)
            servers.push_back(make_server(
                {10, 0, static_cast<std::uint8_t>(i / 250), static_cast<std::uint8_t>(i % 250)},
                static_cast<std::uint16_t>(1000 + i)));
        many = plain_reply(server_list(servers));
    }
    const int last = count - 1;
    const std::string last_line = "10.0." + std::to_string(last / 250) + "." +
                                  std::to_string(last % 250) + ":" + std::to_string(1000 + last);
    fake_master master({plain_step(two_servers), plain_step(many), plain_step(two_servers)});
    run_options options;
    options.stdout_reader_gone = true;
    // The pipeline's SIGPIPE is a POSIX matter; cmd.exe only appends.
    const std::string command = windows_client()
                                    ? append_command("#IP:#PORT", "ran.txt")
                                    : "echo #IP:#PORT >> ran.txt; yes | head -1 > /dev/null";
    run_result r = run_tarnpoll(
        {"-x", target(master), "-n", "a,b,c", "-q", "-X", "none", "-r", command}, options);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.timed_out, false);
    ASSERT_EQ(master.requests().size(), 3u);
    std::string ran = r.files["ran.txt"];
    if (windows_client()) std::erase(ran, '\r');
    EXPECT_EQ(count_of(ran, "\n"), static_cast<std::size_t>(count + 4));
    EXPECT_TRUE(ran.starts_with("10.0.0.1:1234\n192.168.200.17:27960\n10.0.0.0:1000\n"));
    EXPECT_TRUE(ran.ends_with(last_line + "\n10.0.0.1:1234\n192.168.200.17:27960\n"));
    // yes ended by SIGPIPE, silently; had the signal stayed ignored it would
    // have reported the failed write.
    EXPECT_EQ(r.err.find("Broken pipe"), std::string::npos) << r.err.substr(0, 2000);
}

// A master whose address drops connection attempts unanswered (here: a
// listener whose queue is full) costs the connect's own limit, 21 seconds
// as on Windows, then the socket error text. The wait itself is the
// behaviour here: a limit far shorter would make every master some way off
// unreachable, a far longer one would hang a run on a dead address.
TEST(RunLoopSlow, ConnectionAttemptsWithoutAnswerTimeOut) {
    full_listener full(300);
    ASSERT_NE(full.listener, no_socket);
    ASSERT_TRUE(full.filled) << "the listener's queue did not fill";
    std::uint16_t port = full.port;
    auto started = std::chrono::steady_clock::now();
    run_result r = run_tarnpoll({"-x", "127.0.0.1:" + std::to_string(port), "-n", "g"});
    double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(waited, 20.0);
    EXPECT_LE(waited, 25.0);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err_after_banner(),
              target_line(port) + "Gamename:    g\n" + "\nError: Connection timed out\n");
}

TEST(RunLoop, QueryWithoutGameNamesMakesNoConnection) {
    fake_master master({});
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"-f", "players>0"}, {"-L", "-1", "-o", "1"}}) {
        std::vector<std::string> a = {"-x", target(master)};
        a.insert(a.end(), extra.begin(), extra.end());
        run_result r = run_tarnpoll(a);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err_after_banner(), no_game);
        EXPECT_TRUE(r.files.empty());
    }
    EXPECT_EQ(master.connections(), 0);
}

}  // namespace
}  // namespace tarnpoll::testing
