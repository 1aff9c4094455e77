// tarnpoll-master under load: hundreds of clients at once must each get
// every list whole, and thousands of connections opened and closed must
// leave the master's descriptors and memory where they were. The clients
// are threads made of the protocol code (support/master_harness.h), so the test
// spends its time in the master, not in starting programs.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/grow_buffer.h"
#include "common/stristr.h"
#include "protocol/record.h"
#include "protocol/reply.h"
#include "support/master_harness.h"
#include "support/sample_servers.h"

namespace tarnpoll::testing {
namespace {

// The decoded list of a reply payload, checked to decompress.
std::vector<unsigned char> list_of(const std::vector<unsigned char>& payload) {
    byte_buffer buffer;
    decoded_reply reply = decode_reply(payload.data(), payload.size(), buffer);
    std::vector<unsigned char> list;
    if (reply.bz_error == 0) list.assign(reply.data, reply.data + reply.length);
    release_buffer(buffer);
    return list;
}

struct server_key {
    ipv4_octets ip;
    std::uint16_t port;
    auto operator<=>(const server_key&) const = default;
};

// The 10,000 servers of one generated game, fetched once and checked on
// their own terms; then 200 clients at once, three cycles each of the whole
// (compressed) list and a filtered one, each reply the very same list.
TEST(MasterLoad, TwoHundredClientsAtOnceEachGetEveryListWhole) {
    constexpr int clients = 200;
    constexpr int cycles = 3;
    constexpr std::uint32_t servers = 10000;
    master_process master({"--generate", std::to_string(servers), "--game", "Q3", "--port", "0"});
    ASSERT_NE(master.port(), 0);
    const std::vector<unsigned char> whole_request = request_frame("Q3", "");
    // Both conditions are in the records, so the test can check them.
    const std::vector<unsigned char> filtered_request = request_frame("q3", "mod=promod,players>0");

    std::vector<unsigned char> whole, filtered;
    {
        master_client client(master.port());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(whole_request) && client.receive(whole));
        ASSERT_TRUE(client.send(filtered_request) && client.receive(filtered));
    }
    ASSERT_TRUE(reply_is_compressed(whole.data(), whole.size()));
    ASSERT_TRUE(reply_is_compressed(filtered.data(), filtered.size()));
    std::vector<unsigned char> whole_list = list_of(whole);
    std::vector<unsigned char> filtered_list = list_of(filtered);
    std::set<server_key> distinct;
    std::vector<server_key> passing;
    std::uint32_t count =
        walk_server_list(whole_list.data(), whole_list.size(), [&](const auto& e) {
            distinct.insert({e.ip, e.port});
            EXPECT_EQ(e.gamename, "Q3");
            if (ascii_iequals(e.gamemod, "ProMod") && e.numplayers > 0)
                passing.push_back({e.ip, e.port});
        });
    ASSERT_EQ(count, servers);
    ASSERT_EQ(distinct.size(), servers);
    std::vector<server_key> got;
    walk_server_list(filtered_list.data(), filtered_list.size(), [&](const auto& e) {
        got.push_back({e.ip, e.port});
    });
    ASSERT_GT(passing.size(), 100u);
    ASSERT_EQ(got, passing) << "the filtered list is not the whole list's matching servers";

    std::atomic<int> complete{0};
    std::mutex failure_mutex;
    std::vector<std::string> failures;
    auto fail = [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(failure_mutex);
        failures.push_back(what);
    };
    std::latch all_connected(clients);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            std::vector<unsigned char> payload;
            for (int cycle = 0; cycle < cycles; ++cycle) {
                master_client client(master.port());
                // Every client holds its first connection before any asks.
                if (cycle == 0) all_connected.arrive_and_wait();
                std::string who = "client " + std::to_string(i) + " cycle " + std::to_string(cycle);
                if (!client.connected()) return fail(who + ": no connection");
                if (!client.send(whole_request) || !client.receive(payload))
                    return fail(who + ": no whole list");
                if (payload != whole) return fail(who + ": a different whole list");
                if (!client.send(filtered_request) || !client.receive(payload))
                    return fail(who + ": no filtered list");
                if (payload != filtered) return fail(who + ": a different filtered list");
                ++complete;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(complete.load(), clients * cycles);
    for (std::size_t i = 0; i < failures.size() && i < 10; ++i) ADD_FAILURE() << failures[i];
    std::string log = master.error_output();
    EXPECT_EQ(lines_with(log, "tarnpoll-master: "), 1u) << log;
}

// While a worker filters and compresses a large list, the loop goes on:
// small queries, cached and filtered, are answered one after the other. A
// master that built filtered replies on its loop would answer none of them
// before the large reply was done.
TEST(MasterLoad, SmallQueriesAreAnsweredWhileALargeFilteredReplyIsBuilt) {
    master_process master(
        {"--generate", "200000", "--game", "Synthetic", "--servers", sample_path, "--port", "0"});
    ASSERT_NE(master.port(), 0);
    // Every one of the 200,000 servers passes: some 15 MB to compress.
    const std::vector<unsigned char> large = request_frame("Synthetic", "players>=0");
    const std::vector<unsigned char> cached = request_frame("UT2004", "");
    const std::vector<unsigned char> filtered = request_frame("UT2004", "players>0");
    master_client big(master.port());
    master_client small(master.port());
    ASSERT_TRUE(big.connected() && small.connected());
    ASSERT_TRUE(big.send(large));
    std::vector<unsigned char> payload;
    int rounds = 0;
    while (wait_readable_ms(big.socket(), 0) != 0 && rounds < 100000) {
        ASSERT_TRUE(small.send(cached) && small.receive(payload));
        ASSERT_TRUE(small.send(filtered) && small.receive(payload));
        ++rounds;
    }
    EXPECT_GE(rounds, 3) << "small queries waited for the large reply";
    ASSERT_TRUE(big.receive(payload, 120000));
    std::vector<unsigned char> list = list_of(payload);
    EXPECT_EQ(walk_server_list(list.data(), list.size(), [](const server_entry&) {}), 200000u);
}

// Opens batches of connections and ends each in one of the ordinary or
// broken ways a client ends one.
void churn(std::uint16_t port, int connections, const std::vector<unsigned char>& request,
           int& answered) {
    constexpr int batch = 50;
    const std::span<const unsigned char> half(request.data(), request.size() / 2);
    std::vector<unsigned char> payload;
    for (int done = 0; done < connections;) {
        std::vector<std::unique_ptr<master_client>> open;
        for (int k = 0; k < batch && done + k < connections; ++k)
            open.push_back(std::make_unique<master_client>(port));
        for (std::size_t k = 0; k < open.size(); ++k) {
            master_client& client = *open[k];
            ASSERT_TRUE(client.connected());
            switch ((done + static_cast<int>(k)) % 4) {
                case 0: break;  // connects and goes
                case 1:
                    ASSERT_TRUE(client.send(request) && client.receive(payload));
                    ++answered;
                    break;
                case 2: client.send(half); break;     // goes mid-request
                case 3: client.send(request); break;  // goes before the reply
            }
        }
        done += static_cast<int>(open.size());
    }
}

TEST(MasterLoad, TenThousandConnectionsLeaveDescriptorsAndMemoryFlat) {
    // Without the sanitizer's quarantine freed memory is reused at once, as
    // in a normal build, so resident memory shows real growth only.
    master_process master({"--generate", "1000", "--game", "Q3", "--port", "0"},
                          {"ASAN_OPTIONS=quarantine_size_mb=0:detect_leaks=1:abort_on_error=1"});
    ASSERT_NE(master.port(), 0);
    const std::vector<unsigned char> request = request_frame("Q3", "");
    int descriptors_idle = -1;
    {
        // Once a query is answered the loop has opened all its own
        // descriptors, and this connection is the one open beside them.
        master_client client(master.port());
        std::vector<unsigned char> payload;
        ASSERT_TRUE(client.send(request) && client.receive(payload));
        descriptors_idle = count_open_descriptors(master.pid()) - 1;
    }
    ASSERT_GT(descriptors_idle, 0);
    // The master closes the broken connections in its own time.
    auto settled = [&] {
        for (int i = 0; i < 500 && count_open_descriptors(master.pid()) > descriptors_idle; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return count_open_descriptors(master.pid());
    };
    int answered = 0;
    // The first thousand let every buffer and table reach its working size.
    churn(master.port(), 1000, request, answered);
    EXPECT_EQ(settled(), descriptors_idle);
    long rss_early = resident_kib(master.pid());
    ASSERT_GT(rss_early, 0);

    churn(master.port(), 10000, request, answered);
    EXPECT_EQ(settled(), descriptors_idle);
    long rss_late = resident_kib(master.pid());
    EXPECT_EQ(answered, 11000 / 4);
    // A little slack for the allocator's own bookkeeping; a leak of even a
    // few hundred bytes per connection would show over ten thousand.
    EXPECT_LT(rss_late - rss_early, 2048)
        << "early " << rss_early << " KiB, late " << rss_late << " KiB";
    // And it still answers.
    master_client client(master.port());
    std::vector<unsigned char> payload;
    EXPECT_TRUE(client.send(request) && client.receive(payload));
    child_result stopped = master.stop();
    EXPECT_EQ(stopped.exit_status, 0);
}

}  // namespace
}  // namespace tarnpoll::testing
