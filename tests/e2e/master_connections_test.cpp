// tarnpoll-master at its connection limits: the idle connection active
// least recently makes room for a new one, fresh or served, within the
// grace of a new connection; requests that have come are read before new
// connections take their places; one address makes room from its own.
// The waits are bounded, never timed: a test asks what happened, not how
// fast.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/master_harness.h"

namespace tarnpoll::testing {
namespace {

const std::string sample_path = std::string(TARNPOLL_SOURCE_DIR) + "/examples/servers.txt";

// At the connection limit the least recently active idle connection makes
// room for a new one, whether or not it has had a reply: a connection
// accepted a moment ago is not the first to go, and a new one counts as
// active until its grace is over, so that a churn of new connections can't
// push out the clients being served, nor those the new ones.
TEST(MasterConnections, AtTheLimitTheLeastRecentlyActiveConnectionMakesRoom) {
    master_process master({"--servers", sample_path, "--max-open", "3", "--new-connection-grace",
                           "2", "--log", "--port", "0"});
    ASSERT_NE(master.port(), 0);
    const std::vector<unsigned char> request = request_frame("SoF2", "");
    std::vector<unsigned char> payload;
    master_client fresh_old(master.port());
    ASSERT_TRUE(fresh_old.connected());
    // Past its grace: from now on it ranks by the time it came.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    master_client served(master.port());
    ASSERT_TRUE(served.send(request) && served.receive(payload));
    master_client fresh_new(master.port());
    ASSERT_TRUE(fresh_new.connected());
    // Make sure the master has it before the next one comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // Each of these is served at once, well within fresh_new's grace.
    master_client fourth(master.port());
    ASSERT_TRUE(fourth.send(request) && fourth.receive(payload));
    EXPECT_TRUE(fresh_old.closed_by_master(5000));
    EXPECT_NE(wait_readable_ms(served.socket(), 0), 0) << "the served one went first";
    master_client fifth(master.port());
    ASSERT_TRUE(fifth.send(request) && fifth.receive(payload));
    EXPECT_TRUE(served.closed_by_master(5000));
    master_client sixth(master.port());
    ASSERT_TRUE(sixth.send(request) && sixth.receive(payload));
    EXPECT_TRUE(fourth.closed_by_master(5000));
    EXPECT_NE(wait_readable_ms(fresh_new.socket(), 0), 0) << "the new one went";
    ASSERT_TRUE(fresh_new.send(request) && fresh_new.receive(payload));

    std::string log = master.error_output();
    EXPECT_EQ(faults_with(log,
                          "fault kind=evicted reason=\"closed for a new connection: 3 "
                          "connections open, the limit (idle "),
              3u)
        << log;
    EXPECT_EQ(faults_with(log, ", no reply yet)\""), 1u) << log;
}

// Requests that have come are read before new connections are accepted,
// however many there are: with the master stopped, a new connection comes
// first and then a request on each of --max-open connections, more than
// one look at the events returns. A master that accepted the new one after
// the first look would close a connection whose request it had not read.
TEST(MasterConnections, RequestsThatHaveComeAreReadBeforeNewConnectionsTakeTheirPlaces) {
    constexpr int open = 300;
    master_process master({"--servers", sample_path, "--max-open", std::to_string(open),
                           "--new-connection-grace", "0.001", "--log", "--port", "0"});
    ASSERT_NE(master.port(), 0);
    const std::vector<unsigned char> request = request_frame("SoF2", "");
    std::vector<std::unique_ptr<master_client>> clients;
    for (int i = 0; i < open; ++i) {
        clients.push_back(std::make_unique<master_client>(master.port()));
        ASSERT_TRUE(clients.back()->connected());
    }
    // Long enough for the master to have accepted every one.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    master.signal(SIGSTOP);
    for (int i = 0; i < 500 && !process_stopped(master.pid()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(process_stopped(master.pid()));
    master_client newcomer(master.port());
    for (auto& client : clients) ASSERT_TRUE(client->send(request));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    master.signal(SIGCONT);
    int answered = 0;
    std::vector<unsigned char> payload;
    for (auto& client : clients)
        if (client->receive(payload, 10000)) ++answered;
    EXPECT_EQ(answered, open) << master.error_output();
    EXPECT_EQ(faults_with(master.error_output(), ", no reply yet)"), 0u) << master.error_output();
}

// The limit of one address is made room for from that address's own
// connections, never from another address's, even one idle longer; with
// none of its own idle, the new connection is closed at once.
TEST(MasterConnections, AtTheLimitOfAnAddressItsOwnConnectionMakesRoom) {
    const std::uint32_t other_address = 0x0200007F;  // 127.0.0.2
    master_process master(
        {"--servers", sample_path, "--max-per-address", "2", "--log", "--port", "0"});
    ASSERT_NE(master.port(), 0);
    const std::vector<unsigned char> request = request_frame("SoF2", "");
    std::vector<unsigned char> payload;
    master_client other(master.port(), other_address);
    ASSERT_TRUE(other.connected());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    master_client first(master.port());
    master_client second(master.port());
    ASSERT_TRUE(first.connected() && second.connected());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    master_client third(master.port());
    ASSERT_TRUE(third.send(request) && third.receive(payload));
    EXPECT_TRUE(first.closed_by_master(5000));
    EXPECT_NE(wait_readable_ms(other.socket(), 0), 0) << "another address's connection went";
    ASSERT_TRUE(other.send(request) && other.receive(payload));
    std::string log = master.error_output();
    EXPECT_EQ(faults_with(log,
                          "fault kind=evicted reason=\"closed for a new connection: 2 "
                          "connections open from 127.0.0.1, the limit for one address "
                          "(idle "),
              1u)
        << log;

    // One address: its own idle one goes; with none idle, the new one.
    master_process by_address({"--servers", sample_path, "--max-per-address", "2", "--delay-ms",
                               "2000", "--log", "--port", "0"});
    ASSERT_NE(by_address.port(), 0);
    master_client idle(by_address.port());
    master_client busy(by_address.port());
    ASSERT_TRUE(busy.send(request));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    master_client making_room(by_address.port());
    ASSERT_TRUE(making_room.send(request));
    EXPECT_TRUE(idle.closed_by_master(5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    master_client refused(by_address.port());
    EXPECT_TRUE(refused.closed_by_master(5000));
    EXPECT_TRUE(busy.receive(payload, 10000) && making_room.receive(payload, 10000));
    log = by_address.error_output();
    EXPECT_EQ(faults_with(log,
                          "fault kind=evicted reason=\"closed for a new connection: 2 "
                          "connections open from 127.0.0.1, the limit for one address "
                          "(idle "),
              1u)
        << log;
    EXPECT_EQ(faults_with(log,
                          "fault kind=over-limit reason=\"2 connections open from 127.0.0.1, "
                          "the limit for one address\""),
              1u)
        << log;
}

}  // namespace
}  // namespace tarnpoll::testing
