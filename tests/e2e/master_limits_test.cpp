// tarnpoll-master's bounds against clients that are slow, that go, or that
// take more than their share: each wait on its own, a reply's wait renewed
// by progress and its least rate, small filtered queries ahead of large
// ones, no work for clients that have gone, one build for identical
// queries, the memory budget against readers that take nothing and the
// queries waiting for it by turns of their addresses, and an idle master
// that sleeps (the connection limits: master_connections_test.cpp). The
// waits are bounded, never timed: a test asks what happened, not how fast.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/record.h"
#include "protocol/reply.h"
#include "support/master_harness.h"
#include "support/run_tarnpoll.h"

namespace tarnpoll::testing {
namespace {

const std::string sample_path = std::string(TARNPOLL_SOURCE_DIR) + "/examples/servers.txt";

// The counts of the line a master with --log writes when it stops.
struct stop_counts {
    bool found = false;
    unsigned long long passes = 0, connections = 0, replies = 0, begun = 0, given_up = 0;
};

stop_counts counts_of(const std::string& log) {
    const std::string words[] = {"tarnpoll-master: stopped after ",
                                 " passes of the event loop (",
                                 " connections, ",
                                 " replies sent, ",
                                 " filtered replies begun, ",
                                 " of them given up for clients that went away)\n"};
    stop_counts counts;
    std::size_t at = log.find(words[0]);
    if (at == std::string::npos) return counts;
    at += words[0].size();
    unsigned long long* fields[] = {&counts.passes, &counts.connections, &counts.replies,
                                    &counts.begun, &counts.given_up};
    for (std::size_t i = 0; i < 5; ++i) {
        std::size_t end = log.find(words[i + 1], at);
        if (end == std::string::npos) return counts;
        std::string digits = log.substr(at, end - at);
        std::erase(digits, ',');
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
            return counts;
        *fields[i] = std::stoull(digits);
        at = end + words[i + 1].size();
    }
    counts.found = true;
    return counts;
}

// Stops the master and gives the counts of its last line.
stop_counts stop_and_count(master_process& master) {
    child_result stopped = master.stop();
    EXPECT_EQ(stopped.exit_status, 0);
    std::string log = master.error_output();
    stop_counts counts = counts_of(log);
    EXPECT_TRUE(counts.found) << log;
    return counts;
}

std::uint32_t servers_in(const std::vector<unsigned char>& payload) {
    byte_buffer buffer;
    decoded_reply reply = decode_reply(payload.data(), payload.size(), buffer);
    std::uint32_t count = 0;
    if (reply.bz_error == 0)
        count = walk_server_list(reply.data, reply.length, [](const server_entry&) {});
    release_buffer(buffer);
    return count;
}

// Queries that all match every server of game but are told apart by their
// filter blocks, so that each needs its own reply.
std::vector<unsigned char> distinct_everything(std::string_view game, int i) {
    return request_frame(game, "players>=0,slots<" + std::to_string(70000 + i));
}

// A wait of its own for each stage of a connection: a new connection's first
// byte, a request once begun, the next request after a reply (long, for a
// client that runs a command for every server between two games). The real
// client takes 1.5 s between its two games here, three times the first
// wait, and as long after the second before it closes: the wait after a
// reply leaves room for it on a slow machine (each command under Wine is a
// process of its own).
TEST(MasterLimits, EachWaitIsItsOwn) {
    master_process master({"--servers", sample_path, "--first-byte-wait", "0.5", "--request-wait",
                           "1", "--idle-wait", "15", "--log", "--port", "0"});
    ASSERT_NE(master.port(), 0);
    const std::vector<unsigned char> request = request_frame("SoF2", "");
    master_client silent(master.port());
    master_client halfway(master.port());
    master_client served(master.port());
    ASSERT_TRUE(silent.connected() && halfway.connected() && served.connected());
    ASSERT_TRUE(halfway.send({request.data(), request.size() / 2}));
    std::vector<unsigned char> payload;
    ASSERT_TRUE(served.send(request) && served.receive(payload));
    // Longer than the first wait, and the connection is still there.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(served.send(request) && served.receive(payload));

    run_result r = run_tarnpoll(
        {"-x", master.address(), "-n", "SoF2,UT3", "-o", "5", "-q", "-r", "sleep 0.1"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(lines_with(r.out, ":"), 15u + 20u) << r.out;
    EXPECT_TRUE(silent.closed_by_master(5000));
    EXPECT_TRUE(halfway.closed_by_master(5000));
    EXPECT_TRUE(served.closed_by_master(30000));

    std::string log = master.error_output();
    std::vector<std::string> faults = faults_of(log);
    std::sort(faults.begin(), faults.end());
    const std::vector<std::string> expected = {
        "fault kind=too-slow reason=\"no next request for 15 s after the last reply\"",
        "fault kind=too-slow reason=\"no request for 0.5 s\"",
        "fault kind=too-slow reason=\"request not complete in time (" +
            std::to_string(request.size() / 2 - frame_header_size) + " of " +
            std::to_string(request.size() - frame_header_size) + " bytes)\"",
    };
    EXPECT_EQ(faults, expected) << log;
}

// A reply's bounds: a reader that keeps taking bytes, fast enough, gets a
// reply that takes several times the wait; one that stops after a fast
// start is cut off after the wait; one that keeps taking a little, under
// --min-reply-rate, is cut off too, however often its bytes come.
TEST(MasterLimits, AReplyMustProgressAndKeepToTheLeastRate) {
    // A plain list of about 23 MB, far more than the socket buffers hold.
    master_process master({"--generate", "300000", "--game", "Q3", "--compress-above", "4294967295",
                           "--reply-wait", "1", "--min-reply-rate", "1M", "--log", "--port", "0"});
    ASSERT_NE(master.port(), 0);
    const std::vector<unsigned char> request = request_frame("Q3", "");
    master_client steady(master.port());
    master_client stopped(master.port());
    master_client trickle(master.port());
    unsigned char header[frame_header_size];
    // The one that stops takes 4 MB at once first: well above the least
    // rate, so that only the wait for progress cuts it off.
    std::vector<unsigned char> part(4'000'000);
    ASSERT_TRUE(stopped.send(request) && stopped.receive_header(header));
    ASSERT_EQ(recv_exact(stopped.socket(), part.data(), part.size(), 5000),
              static_cast<long long>(part.size()));
    ASSERT_TRUE(trickle.send(request) && trickle.receive_header(header));
    ASSERT_TRUE(steady.send(request) && steady.receive_header(header));
    frame_view view = inspect_frame({header, frame_header_size});
    ASSERT_GT(view.payload_length, 20'000'000u);
    // 64 KiB every 200 ms, never a pause near the wait: 320 KiB a second.
    std::thread trickling([&] {
        std::vector<unsigned char> sink(65536);
        for (int i = 0; i < 300; ++i) {
            if (recv_exact(trickle.socket(), sink.data(), sink.size(), 5000) <= 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    // 64 KiB every 10 ms: some 4 s in all, at several times the least rate.
    std::vector<unsigned char> payload(view.payload_length);
    std::size_t got = 0;
    while (got < payload.size()) {
        std::size_t want = std::min<std::size_t>(65536, payload.size() - got);
        long long n = recv_exact(steady.socket(), payload.data() + got, want, 5000);
        if (n != static_cast<long long>(want)) break;
        got += want;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    trickling.join();
    EXPECT_EQ(got, payload.size()) << "the steady reader was cut off";
    decode_frame_payload(payload);
    EXPECT_EQ(servers_in(payload), 300000u);

    EXPECT_TRUE(stopped.closed_by_master(10000));
    EXPECT_TRUE(trickle.closed_by_master(10000));
    std::string log = master.wait_for_output(
        [](const std::string& text) { return faults_of(text).size() >= 2; }, 10000);
    std::vector<std::string> faults = faults_of(log);
    std::sort(faults.begin(), faults.end());
    ASSERT_EQ(faults.size(), 2u) << log;
    EXPECT_TRUE(faults[0].starts_with("fault kind=too-slow reason=\"the client took its reply at "))
        << faults[0];
    EXPECT_NE(faults[0].find(" bytes a second, under --min-reply-rate 1048576 ("),
              std::string::npos)
        << faults[0];
    EXPECT_TRUE(faults[1].starts_with(
        "fault kind=too-slow reason=\"the client took no reply bytes for 1 s"))
        << faults[1];
}

// One reply thread takes small jobs only: with both threads of --workers 2
// busy with large filtered lists, a small filtered query is answered before
// any of the large ones has begun to arrive. A master whose every thread
// took large jobs would answer it only once one of them was done.
TEST(MasterLimits, ASmallFilteredQueryGoesAheadOfLargeOnes) {
    master_process master({"--generate", "200000", "--game", "Synthetic", "--servers", sample_path,
                           "--workers", "2", "--port", "0"});
    ASSERT_NE(master.port(), 0);
    std::vector<std::unique_ptr<master_client>> large;
    for (int i = 0; i < 3; ++i) {
        large.push_back(std::make_unique<master_client>(master.port()));
        ASSERT_TRUE(large.back()->send(distinct_everything("Synthetic", i)));
    }
    // Long enough for the threads to have begun; each large reply takes
    // seconds to build. (Sent together, the small query would simply be
    // taken first.)
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    master_client small(master.port());
    std::vector<unsigned char> payload;
    ASSERT_TRUE(small.send(request_frame("UT2004", "players>0")) && small.receive(payload, 120000));
    for (std::size_t i = 0; i < large.size(); ++i)
        EXPECT_NE(wait_readable_ms(large[i]->socket(), 0), 0)
            << "large reply " << i << " came before the small one";
    for (auto& client : large) {
        ASSERT_TRUE(client->receive(payload, 120000));
        EXPECT_EQ(servers_in(payload), 200000u);
    }
}

// Between requests and replies the master waits for events; it does not
// spin. With the wake-ups of the reply threads read back, an idle second
// costs a handful of passes of the loop, not millions.
TEST(MasterLimits, AnIdleMasterWaitsWithoutWakingUp) {
    master_process master({"--servers", sample_path, "--log", "--port", "0"});
    ASSERT_NE(master.port(), 0);
    {
        master_client client(master.port());
        std::vector<unsigned char> payload;
        // Filtered: built by a reply thread, which wakes the loop.
        ASSERT_TRUE(client.send(request_frame("UT2004", "players>0")) && client.receive(payload));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stop_counts counts = stop_and_count(master);
    EXPECT_EQ(counts.replies, 1u);
    EXPECT_LT(counts.passes, 100u);
}

// Clients that send a large filtered query and close at once cost no
// reply: every build they began is given up, their descriptors go, and a
// client that stays gets its own list.
TEST(MasterLimits, NoWorkIsDoneForClientsThatHaveGone) {
    master_process master(
        {"--generate", "200000", "--game", "Synthetic", "--workers", "2", "--log", "--port", "0"});
    ASSERT_NE(master.port(), 0);
    int descriptors_idle = -1;
    {
        master_client client(master.port());
        std::vector<unsigned char> payload;
        ASSERT_TRUE(client.send(request_frame("Synthetic", "")) && client.receive(payload));
        descriptors_idle = count_open_descriptors(master.pid()) - 1;
    }
    constexpr int gone = 20;
    for (int i = 0; i < gone; ++i) {
        master_client client(master.port());
        ASSERT_TRUE(client.send(distinct_everything("Synthetic", i)));
    }
    std::string log = master.wait_for_output(
        [&](const std::string& text) {
            return faults_with(text, "the client went away before its reply") ==
                   static_cast<std::size_t>(gone);
        },
        20000);
    EXPECT_EQ(faults_with(log, "the client went away before its reply"),
              static_cast<std::size_t>(gone))
        << log;
    for (int i = 0; i < 250 && count_open_descriptors(master.pid()) > descriptors_idle; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(count_open_descriptors(master.pid()), descriptors_idle);

    master_client stays(master.port());
    std::vector<unsigned char> payload;
    ASSERT_TRUE(stays.send(distinct_everything("Synthetic", gone)) &&
                stays.receive(payload, 120000));
    EXPECT_EQ(servers_in(payload), 200000u);
    stop_counts counts = stop_and_count(master);
    EXPECT_EQ(counts.replies, 2u);
    // Every build but the last one's was for a client that had gone.
    EXPECT_GE(counts.begun, 1u);
    EXPECT_EQ(counts.given_up, counts.begun - 1);
}

// Identical filtered queries, at once and later, share one build; so do
// queries that differ only where no server can differ (the letter case of
// the game name, the version text).
TEST(MasterLimits, IdenticalQueriesShareOneBuiltReply) {
    master_process master({"--generate", "100000", "--game", "Synthetic", "--log", "--port", "0"});
    ASSERT_NE(master.port(), 0);
    const std::vector<std::vector<unsigned char>> requests = {
        request_frame("Synthetic", "players>0"),
        request_frame("SYNTHETIC", "players>0"),
        request_frame("synthetic", "players>0,version=1.0"),
    };
    std::vector<std::unique_ptr<master_client>> clients;
    for (int i = 0; i < 9; ++i) {
        clients.push_back(std::make_unique<master_client>(master.port()));
        ASSERT_TRUE(clients.back()->send(requests[static_cast<std::size_t>(i) % requests.size()]));
    }
    std::vector<unsigned char> first, payload;
    for (auto& client : clients) {
        ASSERT_TRUE(client->receive(payload, 120000));
        if (first.empty()) first = payload;
        EXPECT_EQ(payload, first);
    }
    EXPECT_GT(servers_in(first), 10000u);
    master_client later(master.port());
    ASSERT_TRUE(later.send(requests[0]) && later.receive(payload, 120000));
    EXPECT_EQ(payload, first);
    stop_counts counts = stop_and_count(master);
    EXPECT_EQ(counts.replies, 10u);
    EXPECT_EQ(counts.begun, 1u);
}

// Readers that take nothing of replies that are each their own: no more of
// them are built than the budget holds, the slowest are closed to make room
// for the others, a small query gets its list at once all the while, and
// the master's memory stays within the budget and its fixed part.
TEST(MasterLimits, ReadersThatTakeNothingStayWithinTheMemoryBudget) {
    // Without the sanitizer's quarantine freed memory is reused at once, as
    // in a normal build, so resident memory shows what is held.
    master_process master({"--generate", "100000", "--game", "Synthetic", "--servers", sample_path,
                           "--compress-above", "4294967295", "--max-memory", "32M", "--workers",
                           "2", "--log", "--port", "0"},
                          {"ASAN_OPTIONS=quarantine_size_mb=0:detect_leaks=1:abort_on_error=1"});
    ASSERT_NE(master.port(), 0);
    std::vector<unsigned char> payload;
    {
        // Both reply threads' scratch at its size: one large filtered list
        // each, taken whole.
        master_client a(master.port()), b(master.port());
        ASSERT_TRUE(a.send(distinct_everything("Synthetic", 100)));
        ASSERT_TRUE(b.send(distinct_everything("Synthetic", 101)));
        ASSERT_TRUE(a.receive(payload, 120000) && b.receive(payload, 120000));
    }
    ASSERT_GT(payload.size(), 7'000'000u);
    long rss_start = resident_kib(master.pid());
    ASSERT_GT(rss_start, 0);

    constexpr std::size_t readers = 10;
    std::vector<std::unique_ptr<master_client>> deaf;
    for (int i = 0; i < static_cast<int>(readers); ++i) {
        deaf.push_back(std::make_unique<master_client>(master.port()));
        ASSERT_TRUE(deaf.back()->send(distinct_everything("Synthetic", i)));
    }
    long rss_most = rss_start;
    std::string log;
    for (int round = 0; round < 40; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        master_client small(master.port());
        EXPECT_TRUE(small.send(request_frame("UT2004", "players>0")) && small.receive(payload))
            << "round " << round;
        rss_most = std::max(rss_most, resident_kib(master.pid()));
        log = master.error_output();
        if (faults_with(log, "the slowest reader") >= readers - 4) break;
    }
    // The deaf readers had their turns, each making room for the next; the
    // last few, with no one waiting behind them, keep theirs.
    EXPECT_GE(faults_with(log,
                          "fault kind=evicted reason=\"closed to make room for other replies "
                          "(--max-memory): the slowest reader, "),
              readers - 4)
        << log;
    // 32 MiB of budget, and slack for the allocator and the sanitizer's
    // own tables.
    EXPECT_LT(rss_most - rss_start, 32 * 1024 + 16 * 1024)
        << "start " << rss_start << " KiB, most " << rss_most << " KiB";
}

// Queries that wait for memory are taken by turns of their addresses: a
// large query from another address gets its reply before most of the
// queries that one address sent ahead of it, each of which takes the place
// of a reader that takes nothing.
TEST(MasterLimits, QueriesWaitingForMemoryAreTakenByTurnsOfTheirAddresses) {
    master_process master({"--generate", "100000", "--game", "Synthetic", "--compress-above",
                           "4294967295", "--max-memory", "32M", "--workers", "2", "--log", "--port",
                           "0"});
    ASSERT_NE(master.port(), 0);
    // Three replies fit the budget; the others wait.
    constexpr int deaf = 10;
    std::vector<std::unique_ptr<master_client>> readers;
    for (int i = 0; i < deaf; ++i) {
        readers.push_back(std::make_unique<master_client>(master.port()));
        ASSERT_TRUE(readers.back()->send(distinct_everything("Synthetic", i)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    master_client other(master.port(), 0x0200007F);  // 127.0.0.2
    std::vector<unsigned char> payload;
    ASSERT_TRUE(other.send(distinct_everything("Synthetic", deaf)) &&
                other.receive(payload, 60000));
    EXPECT_EQ(servers_in(payload), 100000u);

    std::string log = master.wait_for_output(
        [](const std::string& text) {
            return text.find(" 127.0.0.2:") != std::string::npos &&
                   text.find(" request kind=query", text.find(" 127.0.0.2:")) != std::string::npos;
        },
        10000);
    std::size_t answered = log.find(" request kind=query", log.find(" 127.0.0.2:"));
    ASSERT_NE(answered, std::string::npos) << log;
    std::size_t closed_before = faults_with(log.substr(0, answered), "the slowest reader");
    // In the order they came, the seven ahead of it would each have closed
    // a reader first, and then one more for it: eight.
    EXPECT_LT(closed_before, 7u) << log;
}

// Without --log, a flood of faults of one kind gives ten lines at once and,
// when ten seconds are over, one that counts the rest.
TEST(MasterLimits, RepeatedLinesAreCounted) {
    master_process master({"--servers", sample_path, "--port", "0"});
    ASSERT_NE(master.port(), 0);
    const std::vector<unsigned char> not_a_frame = unhex("47 45 54 20 2F 0D 0A 0D 0A");
    for (int i = 0; i < 30; ++i) {
        master_client client(master.port());
        ASSERT_TRUE(client.send(not_a_frame));
        EXPECT_TRUE(client.closed_by_master(5000));
    }
    const std::string line =
        "tarnpoll-master: request without the frame header (begins 47 45); connection closed";
    std::string log = master.wait_for_output(
        [](const std::string& text) { return text.find(" more in the last") != std::string::npos; },
        20000);
    EXPECT_EQ(lines_with(log, line), 11u) << log;
    EXPECT_NE(log.find(line + " (19 more in the last 10 s)\n"), std::string::npos) << log;
}

TEST(MasterLimits, BoundsAreCheckedWhenTheyAreGiven) {
    struct option_case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<option_case> cases = {
        {{"--idle-wait", "0"}, "Error: --idle-wait needs seconds from 0.001 to 86400, not '0'\n"},
        {{"--reply-wait", "1.2345"},
         "Error: --reply-wait needs seconds from 0.001 to 86400, not '1.2345'\n"},
        {{"--first-byte-wait", ".5"},
         "Error: --first-byte-wait needs seconds from 0.001 to 86400, not '.5'\n"},
        {{"--request-wait", "86400.001"},
         "Error: --request-wait needs seconds from 0.001 to 86400, not '86400.001'\n"},
        {{"--max-memory", "1023K"},
         "Error: --max-memory needs a size from 1M to 1024G (bytes, or a number with K, M or "
         "G), not '1023K'\n"},
        {{"--max-memory", "2T"},
         "Error: --max-memory needs a size from 1M to 1024G (bytes, or a number with K, M or "
         "G), not '2T'\n"},
        {{"--workers", "1"}, "Error: --workers needs a whole number from 2 to 64, not '1'\n"},
        {{"--min-reply-rate", "2G"},
         "Error: --min-reply-rate needs bytes a second from 0 to 1G (a number, or one with K or "
         "M), not '2G'\n"},
        {{"--min-reply-rate", "1025M"},
         "Error: --min-reply-rate needs bytes a second from 0 to 1G (a number, or one with K or "
         "M), not '1025M'\n"},
        {{"--new-connection-grace", "0"},
         "Error: --new-connection-grace needs seconds from 0.001 to 86400, not '0'\n"},
        {{"--max-per-address", "0"},
         "Error: --max-per-address needs a whole number from 1 to 1000000, not '0'\n"},
        {{"--max-servers", "0"},
         "Error: --max-servers needs a whole number from 1 to 20000000, not '0'\n"},
    };
    std::string dir = make_temp_directory("tarnpoll-master-bounds");
    for (const option_case& c : cases) {
        child_options options;
        options.argv = {TARNPOLL_MASTER_BINARY, "--generate", "5", "--port", "0"};
        options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
        options.stdout_path = dir + "/out";
        options.stderr_path = dir + "/err";
        options.timeout_seconds = 30;
        child_result result = run_child(options);
        EXPECT_EQ(result.exit_status, 2) << c.message;
        EXPECT_EQ(read_file(dir + "/err"), c.message + "Use --help for the options.\n");
    }
    // A server file beyond --max-servers ends the start with its line.
    std::string list = dir + "/three.txt";
    std::string row = "192.0.2.1 27960 27960 Q3 1 8 0 0 IT q3dm17 ffa - ffa A host\n";
    {
        std::FILE* f = std::fopen(list.c_str(), "wb");
        for (int i = 0; i < 3; ++i) std::fwrite(row.data(), 1, row.size(), f);
        std::fclose(f);
    }
    child_options options;
    options.argv = {TARNPOLL_MASTER_BINARY, "--servers", list, "--max-servers", "2", "--port", "0"};
    options.stdout_path = dir + "/out";
    options.stderr_path = dir + "/err";
    options.timeout_seconds = 30;
    child_result result = run_child(options);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(read_file(dir + "/err"),
              "Error: " + list + ":3: more than 2 servers in the server files (--max-servers)\n");
    EXPECT_EQ(read_file(dir + "/out"), "");
    remove_tree(dir);
}

}  // namespace
}  // namespace tarnpoll::testing
