// tarnpoll-master against clients that misbehave: ones that stall in each
// way a connection can stall, more connections than the limit, and a stop
// signal while replies are on their way. Each costs its own connection and
// nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/reply.h"
#include "support/master_harness.h"

namespace tarnpoll::testing {
namespace {

// The reasons of the fault lines of a --log text, in order.
std::vector<std::string> fault_reasons(const std::string& log) {
    std::vector<std::string> reasons;
    std::istringstream in(log);
    std::string line, port, rest;
    while (std::getline(in, line)) {
        if (!split_log_line(line, port, rest) || !rest.starts_with("fault ")) continue;
        reasons.push_back(rest);
    }
    return reasons;
}

// A client that never sends, one that stops halfway through its request
// and one that asks for far more than its socket buffers hold and never
// reads: while they hang, 50 others get their whole lists (a master that
// served one connection at a time would keep them waiting behind the
// first); then each stalled one is closed when its own deadline passes.
TEST(MasterFaults, StalledClientsCostOnlyTheirOwnConnections) {
    // Plain lists of about 760 KB, so that a few fill any socket buffer.
    master_process master({"--generate", "10000", "--game", "Q3", "--compress-above", "4294967295",
                           "--reply-wait", "10", "--log", "--port", "0"});
    ASSERT_NE(master.port(), 0);
    const std::vector<unsigned char> request = request_frame("Q3", "");
    std::vector<unsigned char> whole;
    {
        master_client first(master.port());
        ASSERT_TRUE(first.send(request) && first.receive(whole));
        ASSERT_FALSE(reply_is_compressed(whole.data(), whole.size()));
        ASSERT_GT(whole.size(), 700'000u);
    }

    master_client silent(master.port());
    master_client halfway(master.port());
    master_client deaf(master.port());
    ASSERT_TRUE(silent.connected() && halfway.connected() && deaf.connected());
    ASSERT_TRUE(halfway.send({request.data(), request.size() / 2}));
    std::vector<unsigned char> many;
    for (int i = 0; i < 30; ++i) many.insert(many.end(), request.begin(), request.end());
    ASSERT_TRUE(deaf.send(many));

    constexpr int others = 50;
    std::mutex failure_mutex;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (int i = 0; i < others; ++i) {
        threads.emplace_back([&, i] {
            master_client client(master.port());
            std::vector<unsigned char> payload;
            bool ok = client.connected() && client.send(request) && client.receive(payload) &&
                      payload == whole;
            if (ok) return;
            std::lock_guard<std::mutex> lock(failure_mutex);
            failures.push_back("client " + std::to_string(i) + " did not get the whole list");
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(failures.empty()) << failures.front();
    // All that happened while the stalled ones were still waiting.
    std::string log = master.error_output();
    EXPECT_EQ(fault_reasons(log), std::vector<std::string>{}) << log;
    EXPECT_NE(wait_readable_ms(silent.socket(), 0), 0) << "the silent client was closed early";

    // Deadlines of 10 s; the wait for them is bounded, not timed.
    log = master.wait_for_output(
        [](const std::string& text) { return fault_reasons(text).size() >= 3; }, 40000);
    std::vector<std::string> reasons = fault_reasons(log);
    ASSERT_EQ(reasons.size(), 3u) << log;
    std::sort(reasons.begin(), reasons.end());
    const std::string payload_length = std::to_string(request.size() - frame_header_size);
    EXPECT_EQ(reasons[0], "fault kind=too-slow reason=\"no request for 10 s\"");
    EXPECT_EQ(reasons[1], "fault kind=too-slow reason=\"request not complete in time (" +
                              std::to_string(request.size() / 2 - frame_header_size) + " of " +
                              payload_length + " bytes)\"");
    EXPECT_TRUE(reasons[2].starts_with(
        "fault kind=too-slow reason=\"the client took no reply bytes for 10 s ("))
        << reasons[2];
    EXPECT_TRUE(silent.closed_by_master(10000));
    EXPECT_TRUE(halfway.closed_by_master(10000));
    // One request line for the first client, each of the 50 and every reply
    // the deaf one's buffers took whole.
    EXPECT_GE(lines_with(log, " request kind=query game=\"Q3\" "), 1u + others) << log;
}

// With every connection in the middle of a reply there is none to make room
// (master_limits_test.cpp has the idle ones that do).
TEST(MasterFaults, ConnectionsOverTheLimitAreClosedAtOnce) {
    master_process master(
        {"--generate", "10", "--max-open", "3", "--delay-ms", "3000", "--log", "--port", "0"});
    ASSERT_NE(master.port(), 0);
    const std::vector<unsigned char> request = request_frame("UT2004", "");
    std::vector<std::unique_ptr<master_client>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<master_client>(master.port()));
        ASSERT_TRUE(held.back()->send(request));
    }
    // Time for the master to read the three requests before the fourth
    // connection comes; their replies wait 3 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<unsigned char> payload;

    master_client extra(master.port());
    ASSERT_TRUE(extra.connected());
    EXPECT_TRUE(extra.closed_by_master(10000));
    std::string log = master.wait_for_output(
        [](const std::string& text) { return !fault_reasons(text).empty(); }, 10000);
    EXPECT_EQ(fault_reasons(log),
              std::vector<std::string>{"fault kind=over-limit reason=\"3 connections open, the "
                                       "limit\""});
    // Those held are still served, and once one goes a new one is too.
    for (auto& client : held) EXPECT_TRUE(client->receive(payload));
    held.pop_back();
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        master_client later(master.port());
        served = later.send(request) && later.receive(payload, 10000);
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(served);
}

// SIGTERM: no new connection, an idle one closed at once, a reply on its
// way finished; a reply that its client doesn't take is cut off after the
// grace of 2 s; the status is 0 all the same.
TEST(MasterFaults, StopSignalLetsRepliesInFlightFinishThenEnds) {
    // A plain list of about 23 MB: far more than the socket buffers hold, so
    // a reply begun is a reply in flight.
    master_process master(
        {"--generate", "300000", "--game", "Q3", "--compress-above", "4294967295", "--port", "0"});
    ASSERT_NE(master.port(), 0);
    const std::vector<unsigned char> request = request_frame("Q3", "");
    master_client reader(master.port());
    master_client stalled(master.port());
    master_client idle(master.port());
    unsigned char reader_header[frame_header_size];
    unsigned char stalled_header[frame_header_size];
    ASSERT_TRUE(reader.send(request) && reader.receive_header(reader_header));
    ASSERT_TRUE(stalled.send(request) && stalled.receive_header(stalled_header));

    master.signal(SIGTERM);
    // Once the idle connection is closed the stop has begun: the listener
    // is gone, though the master still runs for the stalled reply.
    EXPECT_TRUE(idle.closed_by_master(10000));
    master_client late(master.port());
    EXPECT_FALSE(late.connected());
    std::vector<unsigned char> payload;
    ASSERT_TRUE(reader.receive_payload(reader_header, payload));
    EXPECT_GT(payload.size(), 20'000'000u);
    child_result ended;
    ASSERT_TRUE(master.wait(ended, 20000)) << "still running long after the grace";
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.exit_status, 0);
    // The stalled client gets what the buffers held, then the end.
    EXPECT_TRUE(stalled.closed_by_master(10000));
    std::string log = master.error_output();
    EXPECT_NE(log.find("tarnpoll-master: SIGTERM, stopping (2 replies in flight)\n"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace tarnpoll::testing
