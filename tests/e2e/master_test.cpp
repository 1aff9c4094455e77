// The real client against the real local master (tarnpoll-master), both as
// child processes on 127.0.0.1 and an ephemeral port: what the sample list
// and the generated lists deliver, the master's misbehaviour switches, its
// errors, and its survival of requests that no client would send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "support/child_process.h"
#include "support/master_harness.h"
#include "support/run_tarnpoll.h"
#include "support/sample_servers.h"

namespace tarnpoll::testing {
namespace {

// A run of the master that is expected to end by itself.
struct master_run {
    child_result result;
    std::string out;
    std::string err;
};

master_run run_master(const std::vector<std::string>& args) {
    std::string dir = make_temp_directory("tarnpoll-master-run");
    child_options options;
    options.argv.push_back(TARNPOLL_MASTER_BINARY);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.stdout_path = dir + "/out";
    options.stderr_path = dir + "/err";
    options.timeout_seconds = 30;
    master_run run;
    run.result = run_child(options);
    run.out = read_file(dir + "/out");
    run.err = read_file(dir + "/err");
    remove_tree(dir);
    return run;
}

// The client's "N servers found" lines, one per game name.
std::string count_lines(const std::string& err) {
    std::istringstream in(err);
    std::string line, counts;
    while (std::getline(in, line)) {
        if (line.ends_with(" servers found")) counts += line + "\n";
    }
    return counts;
}

TEST(LocalMaster, FilteredQueriesLeaveExactlyTheMatchingSampleServers) {
    std::vector<sample_server> sample = read_sample();
    ASSERT_GT(sample.size(), 200u);
    master_process master({"--servers", sample_path, "--port", "0"});
    ASSERT_NE(master.port(), 0);

    struct filter_case {
        std::vector<std::string> games;
        std::string filter;
        std::function<bool(const sample_server&)> passes;
        // A filter case is only worth its place when it cuts something from
        // each game's list and leaves something.
        bool cuts = true;
    };
    const std::vector<filter_case> cases = {
        {{"UT2004", "CoD4"},
         "players>0 password=0",
         [](const sample_server& s) { return s.players > 0 && s.password == 0; }},
        // Game names, countries, maps and mods compare ignoring case.
        {{"ut2004"}, "country=it", [](const sample_server& s) { return s.country == "IT"; }},
        {{"CoD4"}, "mod=promod", [](const sample_server& s) { return s.mod == "ProMod"; }},
        {{"CoD4"}, "map=MP_Crash", [](const sample_server& s) { return s.map == "mp_crash"; }},
        // Bounds include both ends; free slots are maxplayers - players.
        {{"Q3"},
         "freeslots>=4 slots<=12",
         [](const sample_server& s) {
             return s.maxplayers - s.players >= 4 && s.maxplayers <= 12;
         }},
        {{"HL2"},
         "players>=5 players<=10",
         [](const sample_server& s) { return s.players >= 5 && s.players <= 10; }},
        {{"ET"}, "players=0", [](const sample_server& s) { return s.players == 0; }},
        {{"BF2"}, "freeslots=0", [](const sample_server& s) { return s.players == s.maxplayers; }},
        // The empty name asks for every game.
        {{""}, "password=1", [](const sample_server& s) { return s.password == 1; }},
        {{""}, "", any, false},
        // The records carry neither a version nor a TV proxy flag: both are
        // accepted and ignored.
        {{"UrT"}, "version=4.2 tv=1", any, false},
        {{"NoSuchGame"}, "", any, false},
    };
    for (const filter_case& c : cases) {
        std::string names;
        std::string expected_out;
        std::string expected_counts;
        for (const std::string& game : c.games) {
            if (!names.empty()) names += ",";
            names += game;
            std::size_t whole = 0, count = 0;
            expected_lines(sample, game, any, &whole);
            expected_out += expected_lines(sample, game, c.passes, &count);
            expected_counts += std::to_string(count) + " servers found\n";
            if (c.cuts) {
                EXPECT_GT(count, 0u) << game << " " << c.filter;
                EXPECT_LT(count, whole) << game << " " << c.filter;
            }
        }
        std::vector<std::string> args = {"-x", master.address(), "-n", names, "-o", "5"};
        if (!c.filter.empty()) args.insert(args.end(), {"-f", c.filter});
        run_result r = run_tarnpoll(args);
        SCOPED_TRACE(names + " -f " + c.filter);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, expected_out);
        EXPECT_EQ(count_lines(r.err), expected_counts);
    }
}

// Every field of every record arrives in its place, host name bytes (colour
// codes, Latin-1 letters) unchanged: with -C the detail lines copy them.
TEST(LocalMaster, DetailLinesCarryEverySampleFieldUnchanged) {
    std::vector<sample_server> sample = read_sample();
    master_process master({"--servers", sample_path, "--port", "0"});
    ASSERT_NE(master.port(), 0);
    std::string expected;
    for (const sample_server& s : sample) {
        expected +=
            s.address + ":" + std::to_string(s.port) + " \\hostport\\" + std::to_string(s.hostport);
        auto text = [&](const char* key, const std::string& value) {
            if (!value.empty()) expected += std::string("\\") + key + "\\" + value;
        };
        text("gamename", s.game);
        text("hostname", s.hostname);
        expected += "\\numplayers\\" + std::to_string(s.players) + "\\maxplayers\\" +
                    std::to_string(s.maxplayers);
        if (s.spectators != 0) expected += "\\spectators\\" + std::to_string(s.spectators);
        expected += "\\password\\" + std::to_string(s.password);
        text("mapname", s.map);
        text("gamemode", s.gamemode);
        text("gamemod", s.mod);
        text("gametype", s.gametype);
        expected += "\n";
    }
    ASSERT_NE(expected.find('\xE9'), std::string::npos) << "the sample lost its Latin-1 names";
    ASSERT_NE(expected.find("^1"), std::string::npos) << "the sample lost its colour codes";
    run_result r = run_tarnpoll({"-x", master.address(), "-n", "", "-X", "none", "-C", "-q"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

// 100,000 servers: far over the compression threshold, so the list travels
// as bzip2 and must decode to every record.
// The Windows build, against the same master, leaves the very files of the
// Linux build in every output mode, and the same standard streams once their
// CR LF are LF again. Only in the run against the Windows build.
TEST(LocalMaster, WindowsBuildLeavesWhatTheLinuxBuildLeaves) {
    if (!windows_client()) GTEST_SKIP() << "compares the Windows build with the Linux one";
    master_process master({"--servers", sample_path, "--port", "0"});
    ASSERT_NE(master.port(), 0);
    const std::vector<std::vector<std::string>> modes = {
        {},
        {"-o", "1"},
        {"-o", "2"},
        {"-o", "3"},
        {"-o", "4"},
        {"-o", "5"},
        {"-o", "6"},
        {"-o", "list.txt"},
        {"-X", "none"},
        {"-X", "none", "-C"},
        {"-X", "none", "-o", "3"},
        {"-C", "-o", "2", "-f", "players>0 country=IT"},
        {"-q", "-o", "4"},
    };
    run_options linux_build;
    linux_build.command = {TARNPOLL_BINARY};
    for (const std::vector<std::string>& mode : modes) {
        // The empty name asks for every game: Latin-1 names and colour codes.
        std::vector<std::string> args = {"-x", master.address(), "-n", "UT2004,,Q3"};
        args.insert(args.end(), mode.begin(), mode.end());
        SCOPED_TRACE(args.size() > 4 ? args[4] + " " + args.back() : "mode 0");
        run_result windows = run_tarnpoll(args);
        run_result linux = run_tarnpoll(args, linux_build);
        EXPECT_EQ(linux.exit_status, 0) << linux.err;
        EXPECT_EQ(windows.exit_status, linux.exit_status);
        EXPECT_EQ(windows.out, linux.out);
        EXPECT_EQ(windows.err, linux.err);
        EXPECT_EQ(windows.files, linux.files);
        EXPECT_FALSE(linux.out.empty() && linux.files.empty());
    }
}

TEST(LocalMaster, GeneratedListArrivesCompressedAndComplete) {
    constexpr std::size_t servers = 100000;
    master_process master({"--generate", std::to_string(servers), "--game", "Q3", "--port", "0"});
    ASSERT_NE(master.port(), 0);
    run_options slow;
    slow.timeout_seconds = 100;
    run_result r = run_tarnpoll({"-x", master.address(), "-n", "Q3", "-o", "4"}, slow);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("\n100000 servers found\n"), std::string::npos) << r.err;
    // A plain list can't be smaller than its smallest records.
    std::size_t at = r.err.find("Receiving:   ");
    ASSERT_NE(at, std::string::npos);
    unsigned long received = std::stoul(r.err.substr(at + 13));
    EXPECT_LT(received, servers * 25) << "the list was not compressed";

    const std::string& records = r.files["tarnpoll-out.kvt"];
    ASSERT_EQ(records.size(), servers * 6);
    // Documentation addresses first, every address and port pair once.
    EXPECT_EQ(hex(records.substr(0, 4)), "C0 00 02 01");
    std::set<std::string> distinct;
    for (std::size_t i = 0; i < servers; ++i) distinct.insert(records.substr(i * 6, 6));
    EXPECT_EQ(distinct.size(), servers);

    // The same generator in another process gives the same servers: a
    // shorter list is the beginning of the longer one.
    master_process small({"--generate", "1000", "--game", "Q3", "--port", "0"});
    ASSERT_NE(small.port(), 0);
    run_result s = run_tarnpoll({"-x", small.address(), "-n", "q3", "-o", "4"});
    ASSERT_EQ(s.exit_status, 0) << s.err;
    EXPECT_EQ(s.files["tarnpoll-out.kvt"], records.substr(0, 6000));
}

// Whatever the transport switches, the client gets the same list.
TEST(LocalMaster, TransportSwitchesDeliverTheSameList) {
    std::vector<sample_server> sample = read_sample();
    std::string expected =
        expected_lines(sample, "CoD4", any) + expected_lines(sample, "UT2004", any);
    const std::vector<std::vector<std::string>> switches = {
        {"--scramble", "0"},
        {"--scramble", "1"},
        {"--scramble", "2"},
        {"--compress-above", "0"},          // even short lists compressed
        {"--compress-above", "100000000"},  // never compressed
        {"--piece-size", "7", "--delay-ms", "300"},
    };
    for (const auto& extra : switches) {
        std::vector<std::string> args = {"--servers", sample_path, "--port", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        master_process master(args);
        ASSERT_NE(master.port(), 0);
        run_result r = run_tarnpoll({"-x", master.address(), "-n", "CoD4,UT2004", "-o", "5", "-q"});
        SCOPED_TRACE(extra[0] + " " + extra[1]);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }
}

// A scrambled payload whose last chain position (32, 64, 128, 256, ...) is
// three bytes before its end would lose the byte after the chain position
// before it. One server whose reply is just that long without the master's
// extra spare byte: 259 bytes, where byte 129 lies inside the host name.
TEST(LocalMaster, ReplyLengthWhereTheScrambleChainMeetsTheEndArrivesIntact) {
    std::string dir = make_temp_directory("tarnpoll-master-chain");
    std::string hostname;
    for (int i = 0; i < 221; ++i) hostname += static_cast<char>('a' + i % 26);
    // Header 8, count 1, record 27 + host name, spare 2: 259.
    std::string path = dir + "/one.txt";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::string line = "192.0.2.7 27960 27960 Q3 1 8 0 0 IT - - - - " + hostname + "\n";
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
    for (const char* mode : {"1", "2"}) {
        master_process master({"--servers", path, "--port", "0", "--scramble", mode});
        ASSERT_NE(master.port(), 0);
        run_result r = run_tarnpoll({"-x", master.address(), "-n", "Q3", "-X", "none", "-C", "-q"});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, "192.0.2.7:27960 \\hostport\\27960\\gamename\\Q3\\hostname\\" + hostname +
                             "\\numplayers\\1\\maxplayers\\8\\password\\0\n")
            << "scramble mode " << mode;
    }
    remove_tree(dir);
}

TEST(LocalMaster, EndsCleanlyOnSignalAndAfterMaxConnections) {
    {
        master_process master({"--generate", "10", "--port", "0"});
        ASSERT_NE(master.port(), 0);
        child_result stopped = master.stop();
        EXPECT_EQ(stopped.signal, 0);
        EXPECT_EQ(stopped.exit_status, 0);
    }
    master_process master({"--generate", "10", "--port", "0", "--max-connections", "2"});
    ASSERT_NE(master.port(), 0);
    for (int i = 0; i < 2; ++i) {
        run_result r = run_tarnpoll({"-x", master.address(), "-n", "UT2004", "-q"});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 10);
    }
    child_result ended;
    ASSERT_TRUE(master.wait(ended, 10000)) << "still running after its last connection";
    EXPECT_EQ(ended.exit_status, 0);
}

// --vary: the same servers come back with other players and maps as the
// steps go by; a step that ends between two game names of one connection
// costs the client nothing; and the master still stops on a signal.
TEST(LocalMaster, VaryMovesPlayersAndMapsOfTheSameServers) {
    master_process master({"--servers", sample_path, "--port", "0", "--vary", "0.05"});
    ASSERT_NE(master.port(), 0);
    // Address and port of each detail line, and the line whole.
    auto query = [&] {
        run_result r = run_tarnpoll(
            {"-x", master.address(), "-n", "UT2004,Q3,CoD4,UT2004,Q3,CoD4", "-X", "none", "-q"});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        std::vector<std::pair<std::string, std::string>> servers;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);)
            servers.emplace_back(line.substr(0, line.find(' ')), line);
        return servers;
    };
    auto first = query();
    ASSERT_GT(first.size(), 10u);
    auto field = [](const std::string& line, const std::string& key) {
        std::size_t at = line.find("\\" + key + "\\");
        if (at == std::string::npos) return std::string();
        at += key.size() + 2;
        return line.substr(at, line.find('\\', at) - at);
    };
    bool players_moved = false, map_moved = false;
    // Enough queries that many steps end while one is in flight.
    for (int i = 0; i < 40 || (i < 200 && !(players_moved && map_moved)); ++i) {
        auto now = query();
        ASSERT_EQ(now.size(), first.size());
        for (std::size_t s = 0; s < now.size(); ++s) {
            ASSERT_EQ(now[s].first, first[s].first) << "the servers themselves changed";
            EXPECT_LE(std::stoi(field(now[s].second, "numplayers")),
                      std::stoi(field(now[s].second, "maxplayers")));
            players_moved = players_moved || field(now[s].second, "numplayers") !=
                                                 field(first[s].second, "numplayers");
            map_moved =
                map_moved || field(now[s].second, "mapname") != field(first[s].second, "mapname");
            EXPECT_EQ(field(now[s].second, "hostname"), field(first[s].second, "hostname"));
        }
    }
    EXPECT_TRUE(players_moved);
    EXPECT_TRUE(map_moved);
    child_result stopped = master.stop();
    EXPECT_EQ(stopped.signal, 0);
    EXPECT_EQ(stopped.exit_status, 0);
}

TEST(LocalMaster, BadOptionsEndWithStatus2) {
    struct option_case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<option_case> cases = {
        {{"--bogus"}, "Error: unknown option '--bogus'\n"},
        {{"--generate", "5", "--port"}, "Error: --port needs a value\n"},
        {{"--generate", "5", "--port", "65536"},
         "Error: --port needs a whole number from 0 to 65535, not '65536'\n"},
        {{"--generate", "-5"},
         "Error: --generate needs a whole number from 0 to 20000000, not '-5'\n"},
        {{"--generate", "5", "--scramble", "3"},
         "Error: --scramble needs a whole number from 0 to 2, not '3'\n"},
        {{"--generate", "5", "--delay-ms", "1s"},
         "Error: --delay-ms needs a whole number from 0 to 600000, not '1s'\n"},
        {{"--generate", "5", "--listen", "localhost"},
         "Error: --listen needs a numeric IPv4 address, not 'localhost'\n"},
        {{"--generate", "5", "--max-open", "0"},
         "Error: --max-open needs a whole number from 1 to 1000000, not '0'\n"},
        {{"--generate", "5", "--max-open", "1000001"},
         "Error: --max-open needs a whole number from 1 to 1000000, not '1000001'\n"},
        // The switches take no value.
        {{"--generate", "5", "--log=1"}, "Error: unknown option '--log=1'\n"},
        {{}, "Error: nothing to serve: give --servers FILE and/or --generate N\n"},
        {{"--generate", "5", "--vary", "0"},
         "Error: --vary needs seconds from 0.001 to 86400, not '0'\n"},
        {{"--generate", "5", "--vary", "1", "--max-connections", "3"},
         "Error: --vary and --max-connections don't go together\n"},
    };
    for (const option_case& c : cases) {
        // Should an option be taken by mistake, the master must not sit on
        // the default port.
        std::vector<std::string> args = {"--port", "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        master_run run = run_master(args);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(run.result.exit_status, 2);
        EXPECT_EQ(run.err, c.message + "Use --help for the options.\n");
        EXPECT_EQ(run.out, "");
    }
    master_run help = run_master({"--generate", "5", "--help"});
    EXPECT_EQ(help.result.exit_status, 0);
    EXPECT_NE(help.out.find("--max-connections N"), std::string::npos);
    EXPECT_NE(help.out.find("accepted and ignored"), std::string::npos);
    EXPECT_NE(help.out.find("--max-open N"), std::string::npos);
    EXPECT_NE(help.out.find("--vary S"), std::string::npos);
    master_run version = run_master({"--version"});
    EXPECT_EQ(version.result.exit_status, 0);
    EXPECT_EQ(version.out, "tarnpoll-master 0.1.1c\n");
    EXPECT_EQ(version.err, "");
}

TEST(LocalMaster, MalformedListFilesNameFileAndLine) {
    std::string dir = make_temp_directory("tarnpoll-master-lists");
    const std::string good = "192.0.2.1 27960 27960 Q3 1 8 0 0 IT q3dm17 ffa - ffa A host\n";
    struct file_case {
        std::string content;
        std::string message;  // after "Error: FILE:"
    };
    const std::vector<file_case> cases = {
        {"# comment\n\n" + good + "192.0.2.2 27960 27960 Q3 1 8 0 0 IT q3dm17 ffa -\n",
         "4: expected 14 fields (address port hostport gamename players maxplayers spectators "
         "password country map gamemode mod gametype hostname), found 12"},
        {good + "192.0.2.256 27960 27960 Q3 1 8 0 0 IT q3dm17 ffa - ffa host\n",
         "2: bad address '192.0.2.256' (expected dotted decimal, such as 192.0.2.10)"},
        {"192.0.2.1 70000 27960 Q3 1 8 0 0 IT q3dm17 ffa - ffa host\n",
         "1: bad port '70000' (expected 0 to 65535)"},
        {"192.0.2.1 27960 27960 Q3 x 8 0 0 IT q3dm17 ffa - ffa host\n",
         "1: bad players 'x' (expected 0 to 65535)"},
        {"192.0.2.1 27960 27960 Q3 1 8 0 2 IT q3dm17 ffa - ffa host\n",
         "1: bad password '2' (expected 0 or 1)"},
    };
    int index = 0;
    for (const file_case& c : cases) {
        std::string path = dir + "/list" + std::to_string(++index) + ".txt";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(c.content.data(), 1, c.content.size(), f);
        std::fclose(f);
        master_run run = run_master({"--servers", path, "--port", "0"});
        EXPECT_EQ(run.result.exit_status, 2);
        EXPECT_EQ(run.err, "Error: " + path + ":" + c.message + "\n");
        EXPECT_EQ(run.out, "") << "a port line was printed for a bad list";
    }
    master_run missing = run_master({"--servers", dir + "/none.txt"});
    EXPECT_EQ(missing.result.exit_status, 2);
    EXPECT_EQ(missing.err, "Error: cannot read servers file '" + dir +
                               "/none.txt': No such file or directory\n");
    remove_tree(dir);
}

TEST(LocalMaster, PortInUseEndsWithStatus1) {
    master_process first({"--generate", "1", "--port", "0"});
    ASSERT_NE(first.port(), 0);
    std::string port = std::to_string(first.port());
    master_run second = run_master({"--generate", "1", "--port", port});
    EXPECT_EQ(second.result.exit_status, 1);
    EXPECT_EQ(second.err,
              "Error: cannot listen on 127.0.0.1:" + port + ": Address already in use\n");
    EXPECT_EQ(second.out, "");
}

// Sends bytes as a client would never do and waits until the master drops
// the connection. False when it neither closed nor answered in time.
bool master_drops(std::uint16_t port, const std::vector<unsigned char>& bytes, bool hang_up) {
    master_client client(port);
    if (!client.connected() || !client.send(bytes)) return false;
    if (hang_up) return true;
    unsigned char sink[64];
    return wait_readable_ms(client.socket(), 5000) == 0 &&
           recv_bytes(client.socket(), sink, sizeof sink) <= 0;
}

TEST(LocalMaster, HostileRequestsCostOnlyTheirConnection) {
    master_process master({"--servers", sample_path, "--port", "0"});
    ASSERT_NE(master.port(), 0);
    struct hostile_case {
        const char* what;
        std::vector<unsigned char> bytes;
        bool hang_up;  // the client goes away itself, mid-frame
    };
    const std::vector<hostile_case> cases = {
        {"text instead of a frame", unhex("47 45 54 20 2F 20 48 54 54 50 2F 31 2E 30 0D 0A 0D 0A"),
         false},
        {"announces 2 GiB", unhex("CE CE 00 00 00 00 00 80"), false},
        {"empty payload", unhex("CE CE 00 00 00 00 00 00"), false},
        {"unknown command header",
         unhex("CE CE 00 00 0C 00 00 00 02 5A 01 02 03 04 05 06 07 08 09 0A"), false},
        {"cut off mid-payload", unhex("CE CE 00 00 64 00 00 00 02 5A 01 02"), true},
        {"cut off mid-header", unhex("CE CE 00"), true},
    };
    for (const hostile_case& c : cases) {
        EXPECT_TRUE(master_drops(master.port(), c.bytes, c.hang_up)) << c.what;
    }
    std::vector<sample_server> sample = read_sample();
    run_result r = run_tarnpoll({"-x", master.address(), "-n", "SoF2", "-o", "5", "-q"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, expected_lines(sample, "SoF2", any));
    // One line for each dropped connection, none for the good one.
    std::string log = master.error_output();
    EXPECT_EQ(static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')), cases.size() + 1)
        << log;
    EXPECT_NE(log.find("tarnpoll-master: request without the frame header (begins 47 45); "
                       "connection closed\n"),
              std::string::npos)
        << log;
}

// --log: a line per request with every filter field as the master decoded
// it, so a typo that the client's filter parser drops (contry=DE) shows as
// an empty country; a line per connection that ends in a fault.
TEST(LocalMaster, LogShowsEveryRequestAsDecodedAndEveryFault) {
    std::vector<sample_server> sample = read_sample();
    master_process master({"--servers", sample_path, "--port", "0", "--log"});
    ASSERT_NE(master.port(), 0);
    run_result filtered =
        run_tarnpoll({"-x", master.address(), "-n", "UT2004,CoD4", "-f", "contry=DE,players>=2"});
    ASSERT_EQ(filtered.exit_status, 0) << filtered.err;
    run_result every = run_tarnpoll({"-x", master.address(), "-n", ""});
    ASSERT_EQ(every.exit_status, 0) << every.err;
    run_result update = run_tarnpoll({"-x", master.address(), "-u"});
    EXPECT_EQ(update.exit_status, 1);
    EXPECT_TRUE(master_drops(master.port(), unhex("47 45 54 20 2F 0D 0A 0D 0A"), false));

    // The payload lengths the client saw; the log counts the frame header too.
    std::vector<unsigned long> received;
    for (const run_result* r : {&filtered, &every, &update}) {
        for (std::size_t at = r->err.find("Receiving:"); at != std::string::npos;
             at = r->err.find("Receiving:", at + 1))
            received.push_back(std::stoul(r->err.substr(at + 10)));
    }
    ASSERT_EQ(received.size(), 4u);
    auto players_2 = [](const sample_server& s) { return s.players >= 2; };
    std::size_t ut = 0, cod = 0, all = 0;
    expected_lines(sample, "UT2004", players_2, &ut);
    expected_lines(sample, "CoD4", players_2, &cod);
    expected_lines(sample, "", any, &all);
    auto fields = [](const std::string& game, const std::string& filter_fields) {
        return "kind=query game=\"" + game + "\" mod=\"\" map=\"\" country=\"\" version=\"\" " +
               filter_fields;
    };
    const std::string no_bounds =
        "players_min=-1 players_max=-1 slots_min=-1 slots_max=-1 freeslots_min=-1 "
        "freeslots_max=-1 password=0 tvproxy=0";
    const std::string players_bounds =
        "players_min=2 players_max=-1 slots_min=-1 slots_max=-1 freeslots_min=-1 "
        "freeslots_max=-1 password=0 tvproxy=0";
    // The small filtered lists go plain, the list of every game compressed.
    const std::vector<std::string> expected = {
        "request " + fields("UT2004", players_bounds) + " servers=" + std::to_string(ut) +
            " bytes=" + std::to_string(received[0] + 8) + " compressed=no",
        "request " + fields("CoD4", players_bounds) + " servers=" + std::to_string(cod) +
            " bytes=" + std::to_string(received[1] + 8) + " compressed=no",
        "request " + fields("", no_bounds) + " servers=" + std::to_string(all) +
            " bytes=" + std::to_string(received[2] + 8) + " compressed=yes",
        "request kind=update game=\"\" mod=\"\" map=\"\" country=\"\" version=\"\" " + no_bounds +
            " servers=0 bytes=" + std::to_string(received[3] + 8) + " compressed=no",
        "fault kind=malformed reason=\"request without the frame header (begins 47 45)\"",
    };

    std::string log = master.error_output();
    std::istringstream in(log);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_TRUE(line.starts_with("tarnpoll-master: serving ")) << line;
    std::vector<std::string> ports;
    for (const std::string& want : expected) {
        ASSERT_TRUE(std::getline(in, line)) << "missing: " << want << "\nlog:\n" << log;
        std::string port, rest;
        ASSERT_TRUE(split_log_line(line, port, rest)) << line;
        ports.push_back(port);
        EXPECT_EQ(rest, want);
    }
    EXPECT_FALSE(std::getline(in, line)) << "unexpected: " << line;
    // One connection for both names of a run, a new one for each run.
    EXPECT_EQ(ports[0], ports[1]);
    EXPECT_NE(ports[1], ports[2]);
}

TEST(LocalMaster, DoubtfulServerRowsWarnAndStrictMakesThemFatal) {
    std::string dir = make_temp_directory("tarnpoll-master-doubtful");
    std::string path = dir + "/doubtful.txt";
    const std::string rows =
        "# three rows that no real server reports, and one that is fine\n"
        "192.0.2.1 27960 27960 Q3 9 8 0 0 DE q3dm17 ffa - ffa Crowded\n"
        "192.0.2.2 27960 27960 Q3 1 8 -1 0 DE q3dm17 ffa - ffa Odd\n"
        "192.0.2.3 27960 27960 Q3 1 8 0 0 GER q3dm17 ffa - ffa Where\n"
        "192.0.2.4 27960 27960 Q3 1 8 0 0 - q3dm17 ffa - ffa Fine\n";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(rows.data(), 1, rows.size(), f);
    std::fclose(f);
    const std::string warnings = "Warning: " + path + ":2: players 9 exceed maxplayers 8\n" +
                                 "Warning: " + path + ":3: spectators -1 are negative\n" +
                                 "Warning: " + path + ":4: country 'GER' is not two letters\n";

    master_run strict = run_master({"--servers", path, "--port", "0", "--strict"});
    EXPECT_EQ(strict.result.exit_status, 2);
    EXPECT_EQ(strict.err,
              warnings + "Error: 3 warnings about the server files, fatal with --strict\n");
    EXPECT_EQ(strict.out, "");

    {
        master_process master({"--servers", path, "--port", "0"});
        ASSERT_NE(master.port(), 0);
        // The port comes before the line that says so.
        std::string err = master.wait_for_output(
            [](const std::string& text) { return text.find("serving") != std::string::npos; },
            10000);
        EXPECT_TRUE(err.starts_with(warnings + "tarnpoll-master: serving 4 ")) << err;
        // The rows load as they are; -1 spectators travel as their 16 bits.
        run_result r = run_tarnpoll({"-x", master.address(), "-n", "Q3", "-X", "none", "-q"});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(lines_with(r.out, "192.0.2."), 4u) << r.out;
        EXPECT_NE(r.out.find("\\hostname\\Crowded\\numplayers\\9\\maxplayers\\8\\"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("\\spectators\\65535\\"), std::string::npos) << r.out;
    }
    remove_tree(dir);
}

}  // namespace
}  // namespace tarnpoll::testing
