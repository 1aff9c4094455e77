// Helper of bench/master-load: clients of tarnpoll-master made of the
// protocol code, on threads, so that the figures are the master's and not
// those of starting programs.
//
//   tarnpoll_master_load qps PORT GAME SECONDS CLIENTS connect|keep
//       CLIENTS threads query GAME for SECONDS, each on a new connection per
//       query (connect, as tarnpoll does) or on one connection (keep), and
//       print "queries seconds p50_us p99_us master_cpu_s" (the master's
//       CPU time over the run, from /proc, given its pid in MASTER_PID).
//   tarnpoll_master_load latency PORT BIGGAME FILTER SMALLGAME
//       sends the query of BIGGAME with FILTER, and while its reply is being
//       built queries SMALLGAME without and with a filter, one after the
//       other; prints one line per kind: "kind count p50_us p99_us max_us",
//       then "big build_and_send_ms servers".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_tool.h"
#include "filter/filter.h"
#include "platform/socket.h"
#include "protocol/frame.h"
#include "protocol/request.h"
#include "protocol/transport.h"
#include "support/test_platform.h"

namespace tarnpoll {

const char* const tool_name = "tarnpoll_master_load";

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int reply_wait_ms = 120'000;

std::vector<unsigned char> request_frame(std::string_view game, std::string_view filter_text) {
    query_filter filter;
    parse_filters(
        filter, filter_text.empty() ? std::nullopt : std::optional<std::string_view>(filter_text));
    byte_buffer request;
    std::span<const unsigned char> payload =
        build_query(request, game, request_kind::query, filter);
    std::vector<unsigned char> frame(frame_header_size + payload.size());
    encode_frame(frame, payload, scramble_mode::rotate_and_xor, 0x5A);
    release_buffer(request);
    return frame;
}

socket_handle connect_to(std::uint16_t port) {
    socket_handle s = open_tcp_socket();
    if (s == no_socket || connect_socket(s, loopback_address, port) != 0) {
        if (s != no_socket) close_socket(s);
        return no_socket;
    }
    return s;
}

bool send_whole(socket_handle s, const std::vector<unsigned char>& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        long sent = send_bytes(s, bytes.data() + at, bytes.size() - at);
        if (sent <= 0) return false;
        at += static_cast<std::size_t>(sent);
    }
    return true;
}

// Receives one reply frame into buffer (payload left scrambled: the figures
// are the master's, and every client would unscramble alike).
bool receive_reply(socket_handle s, std::vector<unsigned char>& buffer) {
    unsigned char header[frame_header_size];
    if (recv_exact(s, header, sizeof header, reply_wait_ms) !=
        static_cast<long long>(sizeof header))
        return false;
    frame_view view = inspect_frame({header, sizeof header});
    if (view.state == frame_state::bad_magic) return false;
    buffer.resize(view.payload_length);
    return recv_exact(s, buffer.data(), buffer.size(), reply_wait_ms) ==
           static_cast<long long>(buffer.size());
}

// One query on s; its time in microseconds, or -1.
long long timed_query(socket_handle s, const std::vector<unsigned char>& request,
                      std::vector<unsigned char>& buffer) {
    auto t0 = clock_type::now();
    if (!send_whole(s, request) || !receive_reply(s, buffer)) return -1;
    return std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - t0).count();
}

long long percentile(std::vector<long long> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// utime + stime of a process, in seconds.
double cpu_seconds(const char* pid) {
    if (pid == nullptr) return 0;
    std::ifstream stat(std::string("/proc/") + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::string field;
    for (char c : text.substr(close + 2)) {
        if (c == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    // Fields 14 and 15 of the line (the list starts at field 3), in clock
    // ticks of 1/100 s, as on every Linux system.
    if (fields.size() < 13) return 0;
    double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return ticks / 100.0;
}

int run_qps(std::uint16_t port, std::string_view game, double seconds, int clients,
            bool reconnect) {
    const std::vector<unsigned char> request = request_frame(game, "");
    const char* master_pid = std::getenv("MASTER_PID");
    std::atomic<bool> go{false}, stop{false};
    std::atomic<int> failed{0};
    std::vector<std::vector<long long>> times(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            std::vector<long long>& mine = times[static_cast<std::size_t>(i)];
            std::vector<unsigned char> buffer;
            socket_handle s = reconnect ? no_socket : connect_to(port);
            while (!go) std::this_thread::yield();
            while (!stop) {
                auto t0 = clock_type::now();
                if (reconnect) s = connect_to(port);
                long long t = s == no_socket ? -1 : timed_query(s, request, buffer);
                if (reconnect && s != no_socket) close_socket(s);
                if (t < 0) {
                    ++failed;
                    return;
                }
                mine.push_back(
                    std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - t0)
                        .count());
            }
            if (!reconnect && s != no_socket) close_socket(s);
        });
    }
    double cpu0 = cpu_seconds(master_pid);
    auto t0 = clock_type::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& thread : threads) thread.join();
    double elapsed = std::chrono::duration<double>(clock_type::now() - t0).count();
    double cpu = cpu_seconds(master_pid) - cpu0;
    if (failed > 0) give_up(std::to_string(failed.load()) + " clients failed");
    std::vector<long long> all;
    for (const auto& mine : times) all.insert(all.end(), mine.begin(), mine.end());
    std::printf("%zu %.3f %lld %lld %.3f\n", all.size(), elapsed, percentile(all, 0.5),
                percentile(all, 0.99), cpu);
    return 0;
}

int run_latency(std::uint16_t port, std::string_view big_game, std::string_view big_filter,
                std::string_view small_game) {
    const std::vector<unsigned char> big = request_frame(big_game, big_filter);
    const std::vector<unsigned char> small_whole = request_frame(small_game, "");
    const std::vector<unsigned char> small_filtered = request_frame(small_game, "players>0");
    std::vector<unsigned char> buffer;

    // The same small queries with nothing else going on.
    socket_handle s = connect_to(port);
    if (s == no_socket) give_up("cannot connect");
    std::vector<long long> idle_whole, idle_filtered;
    for (int i = 0; i < 200; ++i) {
        idle_whole.push_back(timed_query(s, small_whole, buffer));
        idle_filtered.push_back(timed_query(s, small_filtered, buffer));
    }

    std::atomic<bool> big_done{false};
    long long big_ms = 0;
    std::size_t big_bytes = 0;
    std::thread big_client([&] {
        socket_handle b = connect_to(port);
        std::vector<unsigned char> reply;
        auto t0 = clock_type::now();
        if (b == no_socket || !send_whole(b, big) || !receive_reply(b, reply))
            give_up("the large filtered query failed");
        big_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0).count();
        big_bytes = reply.size();
        close_socket(b);
        big_done = true;
    });
    // Let the large request reach a worker before the measurement begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<long long> busy_whole, busy_filtered;
    while (!big_done) {
        busy_whole.push_back(timed_query(s, small_whole, buffer));
        busy_filtered.push_back(timed_query(s, small_filtered, buffer));
    }
    big_client.join();
    close_socket(s);
    for (const auto* list : {&idle_whole, &idle_filtered, &busy_whole, &busy_filtered})
        if (std::find(list->begin(), list->end(), -1) != list->end()) give_up("a query failed");
    auto report = [](const char* kind, const std::vector<long long>& values) {
        std::printf("%s %zu %lld %lld %lld\n", kind, values.size(), percentile(values, 0.5),
                    percentile(values, 0.99), percentile(values, 1.0));
    };
    report("idle_whole", idle_whole);
    report("idle_filtered", idle_filtered);
    report("busy_whole", busy_whole);
    report("busy_filtered", busy_filtered);
    std::printf("big %lld %zu\n", big_ms, big_bytes);
    return 0;
}

}  // namespace

}  // namespace tarnpoll

int main(int argc, char** argv) {
    using namespace tarnpoll;
    std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "qps" && argc == 7) {
        std::string_view keep = argv[6];
        if (keep != "connect" && keep != "keep")
            give_up("connect or keep, not " + std::string(keep));
        return run_qps(port_of(argv[2]), argv[3], std::atof(argv[4]), std::atoi(argv[5]),
                       keep == "connect");
    }
    if (mode == "latency" && argc == 6)
        return run_latency(port_of(argv[2]), argv[3], argv[4], argv[5]);
    std::fprintf(stderr,
                 "usage: tarnpoll_master_load qps PORT GAME SECONDS CLIENTS connect|keep\n"
                 "       tarnpoll_master_load latency PORT BIGGAME FILTER SMALLGAME\n");
    return 2;
}
