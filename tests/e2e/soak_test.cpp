// Loop mode for thousands of cycles: open descriptors and resident memory of
// the client must not grow once its buffers have reached their size.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/fake_master.h"
#include "support/run_tarnpoll.h"

namespace tarnpoll::testing {
namespace {

std::vector<server_entry> many_servers(int n) {
    std::vector<server_entry> servers;
    for (int i = 0; i < n; ++i) {
        servers.push_back(make_server({192, 0, 2, static_cast<std::uint8_t>(i)},
                                      static_cast<std::uint16_t>(27960 + i), 0, "Q3",
                                      "^1soak ^7server", 4, 16, "q3dm17"));
    }
    return servers;
}

TEST(Soak, LoopModeKeepsDescriptorsAndMemoryFlat) {
    // The same compressed list for every request of every cycle.
    std::vector<fake_step> steps;
    std::vector<unsigned char> reply = compressed_reply(server_list(many_servers(1000)));
    for (int i = 0; i < 20000; ++i) steps.push_back(reply_step(reply));
    fake_master master(steps);

    std::string dir = make_temp_directory("tarnpoll-soak");
    child_options options;
    const std::vector<std::string> args = {"-x", target(master), "-n", "Q3,Q3", "-L",
                                           "-1", "-q",           "-X", "none"};
    options.argv = tarnpoll_command();
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.working_directory = dir;
    // Without the sanitizer's quarantine freed memory is reused at once, as
    // in a normal build, so resident memory shows real growth only.
    options.environment = {"ASAN_OPTIONS=quarantine_size_mb=0:detect_leaks=0"};
    int out_fd = -1;
    child_handle child = start_child(options, &out_fd);
    ASSERT_GT(child.pid, 0);
    // Standard output is drained so the client never blocks on the pipe.
    std::thread drain([out_fd] {
        char buffer[1 << 16];
        while (read_some(out_fd, buffer, sizeof buffer, 60000) > 0) {
        }
    });

    auto wait_for_cycles = [&](int cycles, int seconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (master.connections() < cycles && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    wait_for_cycles(20, 30);
    ASSERT_GE(master.connections(), 20);
    int descriptors_early = count_open_descriptors(child.pid);
    long rss_early = resident_kib(child.pid);
    wait_for_cycles(2000, 30);
    int cycles = master.connections();
    int descriptors_late = count_open_descriptors(child.pid);
    long rss_late = resident_kib(child.pid);
    stop_child(child);
    drain.join();
    close_descriptor(out_fd);
    remove_tree(dir);

    EXPECT_GE(cycles, 200) << "too few cycles to judge";
    // One descriptor may be between connect and close when sampled.
    EXPECT_LE(descriptors_late, descriptors_early + 1);
    // A little slack for the allocator's own bookkeeping; a leak per cycle
    // of even a few hundred bytes would show over thousands of cycles.
    EXPECT_LT(rss_late - rss_early, 2048) << "early " << rss_early << " KiB, late " << rss_late
                                          << " KiB after " << cycles << " cycles";
}

}  // namespace
}  // namespace tarnpoll::testing
