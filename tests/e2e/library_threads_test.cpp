// The library on many threads at once, built and run under ThreadSanitizer
// (the tsan preset): each thread with sessions of its own queries one real
// master (tarnpoll-master as a child process), blocking and step by step,
// by address and by name (looked up on the library's own threads), with
// failures among the successes; the catalogues, the filter check and text
// cleaning are first used by all the threads together; one list, once
// made, is read by several threads through the calls that only read, and
// its other forms are made by two threads at once; a reply is decoded
// apart while the loop's thread asks its session what to wait for; and
// lists of many bzip2 blocks are decompressed on threads of their own.
// Any race is a ThreadSanitizer report, and the report fails the run.
#include "tarnpoll/tarnpoll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/socket.h"
#include "support/master_harness.h"
#include "support/process_limits.h"
#include "support/test_platform.h"
#include "tarnpoll/tarnpoll.hpp"

namespace tarnpoll::testing {
namespace {

const std::string sample_path = std::string(TARNPOLL_SOURCE_DIR) + "/examples/servers.txt";
constexpr int thread_count = 16;

std::string records_of(tarnpoll_list* list) {
    std::size_t size = 0;
    const unsigned char* data = tarnpoll_list_bytes(list, TARNPOLL_FORMAT_RECORDS, &size);
    return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
}

// What every thread's queries must give: the lists of one blocking query of
// each kind, made before the threads start.
struct expected_lists {
    std::string whole, filtered, small;
};

// One thread's work; what went wrong is collected, not asserted, so the
// threads never touch the test's own state.
struct thread_work {
    std::string master;
    std::string named;  // the same master by its name
    std::string refused;
    const expected_lists* want = nullptr;
    std::atomic<bool>* go = nullptr;
    std::vector<std::string> failures;

    void expect(bool holds, const std::string& what) {
        if (!holds) failures.push_back(what);
    }

    // The catalogues, the filter check and cleaning, first used here by all
    // the threads at once.
    void texts() {
        expect(tarnpoll_game_count() > 0 && tarnpoll_game_at(0) != nullptr, "no game catalogue");
        std::size_t cod = tarnpoll_game_find("cod", 0);
        expect(cod != static_cast<std::size_t>(-1) &&
                   std::string(tarnpoll_game_at(cod)->name) == "CoD",
               "the game search found another row");
        expect(
            tarnpoll_country_at(0) != nullptr && std::string(tarnpoll_country_at(0)->code) == "US",
            "no country catalogue");
        tarnpoll_filter* f = tarnpoll_filter_check("players>0 contry=DE");
        expect(f != nullptr && tarnpoll_filter_part_count(f) == 2, "the filter check differs");
        tarnpoll_filter_free(f);
        char out[16];
        std::size_t n = tarnpoll_clean("^1Red^7X", 8, 0, out, sizeof out);
        expect(std::string(out, n) == "RedX", "cleaning differs");
        expect(
            std::string(tarnpoll_strerror(TARNPOLL_ERR_CONNECT_TIMEOUT)) == "Connection timed out",
            "strerror differs");
    }

    void blocking(tarnpoll_session* s, const char* game, const char* filter,
                  const std::string& records) {
        tarnpoll_list* list = nullptr;
        int code = tarnpoll_query(s, game, filter, &list);
        expect(code == TARNPOLL_OK, std::string(game) + ": " + tarnpoll_errmsg(s));
        expect(records_of(list) == records, std::string(game) + ": another list");
        tarnpoll_list_free(list);
    }

    // Four queries at once on four sessions of this thread, stepped from a
    // poll over their sockets.
    void stepped() {
        tarnpoll_session* sessions[4];
        const char* filters[4] = {nullptr, "players>0", nullptr, nullptr};
        for (int i = 0; i < 4; ++i) {
            const std::string& where = i == 3 ? refused : i == 2 ? named : master;
            sessions[i] = tarnpoll_open(where.c_str());
            int code = tarnpoll_query_start(sessions[i], "UT2004", filters[i]);
            if (i == 3 && code == TARNPOLL_ERR_CONNECT) continue;
            expect(code == TARNPOLL_OK, std::string("start: ") + tarnpoll_errmsg(sessions[i]));
        }
        int results[4] = {TARNPOLL_AGAIN, TARNPOLL_AGAIN, TARNPOLL_AGAIN, TARNPOLL_AGAIN};
        tarnpoll_list* lists[4] = {};
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < give_up) {
            std::vector<socket_wait> waits;
            std::vector<int> which;
            int timeout = 1000;
            for (int i = 0; i < 4; ++i) {
                if (tarnpoll_socket(sessions[i]) == TARNPOLL_NO_SOCKET) continue;
                socket_wait w;
                w.socket = static_cast<socket_handle>(tarnpoll_socket(sessions[i]));
                w.events =
                    tarnpoll_events(sessions[i]) == TARNPOLL_WAIT_READ ? wait_read : wait_write;
                timeout = std::min(timeout, tarnpoll_timeout_ms(sessions[i]));
                waits.push_back(w);
                which.push_back(i);
            }
            if (waits.empty()) break;
            wait_any(waits, timeout);
            for (std::size_t k = 0; k < waits.size(); ++k) {
                int i = which[k];
                if (!waits[k].ready && tarnpoll_timeout_ms(sessions[i]) != 0) continue;
                int code = tarnpoll_step(sessions[i], &lists[i]);
                if (code != TARNPOLL_AGAIN) results[i] = code;
            }
        }
        expect(results[0] == TARNPOLL_OK && records_of(lists[0]) == want->whole,
               "stepped: the whole list differs");
        expect(results[1] == TARNPOLL_OK && records_of(lists[1]) == want->filtered,
               "stepped: the filtered list differs");
        expect(results[2] == TARNPOLL_OK && records_of(lists[2]) == want->whole,
               "stepped: the second whole list differs");
        expect(tarnpoll_errcode(sessions[3]) == TARNPOLL_ERR_CONNECT &&
                   std::string(tarnpoll_errmsg(sessions[3])) == "Connection refused",
               std::string("stepped: refused: ") + tarnpoll_errmsg(sessions[3]));
        for (int i = 0; i < 4; ++i) {
            tarnpoll_list_free(lists[i]);
            tarnpoll_close(sessions[i]);
        }
    }

    void run() {
        while (!go->load()) std::this_thread::yield();
        texts();
        tarnpoll_session* s = tarnpoll_open(master.c_str());
        for (int round = 0; round < 3; ++round) {
            blocking(s, "UT2004", nullptr, want->whole);
            blocking(s, "UT2004", "players>0", want->filtered);
            blocking(s, "Q3", nullptr, want->small);
        }
        tarnpoll_close(s);
        tarnpoll_session* refused_session = tarnpoll_open(refused.c_str());
        tarnpoll_list* list = nullptr;
        expect(tarnpoll_query(refused_session, "Q3", nullptr, &list) == TARNPOLL_ERR_CONNECT &&
                   std::string(tarnpoll_errmsg(refused_session)) == "Connection refused",
               std::string("refused: ") + tarnpoll_errmsg(refused_session));
        tarnpoll_close(refused_session);
        stepped();
    }
};

TEST(LibraryThreads, SessionsOfTheirOwnQueryOneMasterAtOnce) {
    master_process master({"--port", "0", "--servers", sample_path, "--generate", "3000", "--game",
                           "UT2004", "--piece-size", "4096"});
    ASSERT_NE(master.port(), 0) << master.error_output();
    const std::string refused = "127.0.0.1:" + std::to_string(unused_port());

    expected_lists want;
    {
        tarnpoll_session* s = tarnpoll_open(master.address().c_str());
        for (auto [game, filter, out] :
             {std::tuple<const char*, const char*, std::string*>{"UT2004", nullptr, &want.whole},
              {"UT2004", "players>0", &want.filtered},
              {"Q3", nullptr, &want.small}}) {
            tarnpoll_list* list = nullptr;
            ASSERT_EQ(tarnpoll_query(s, game, filter, &list), TARNPOLL_OK) << tarnpoll_errmsg(s);
            *out = records_of(list);
            tarnpoll_list_free(list);
        }
        tarnpoll_close(s);
    }
    ASSERT_FALSE(want.whole.empty());

    std::atomic<bool> go{false};
    std::vector<thread_work> work(thread_count);
    std::vector<std::thread> threads;
    for (thread_work& w : work) {
        w.master = master.address();
        w.named = "localhost:" + std::to_string(master.port());
        w.refused = refused;
        w.want = &want;
        w.go = &go;
        threads.emplace_back([&w] { w.run(); });
    }
    go = true;
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < work.size(); ++i)
        for (const std::string& failure : work[i].failures)
            ADD_FAILURE() << "thread " << i << ": " << failure;
}

// Once made, a list is only read by the calls that take it as const, and
// any number of threads may make them at once.
TEST(LibraryThreads, OneListReadByManyThreads) {
    master_process master(
        {"--port", "0", "--servers", sample_path, "--generate", "3000", "--game", "UT2004"});
    ASSERT_NE(master.port(), 0) << master.error_output();
    tarnpoll_session* s = tarnpoll_open(master.address().c_str());
    tarnpoll_list* list = nullptr;
    ASSERT_EQ(tarnpoll_query(s, "UT2004", nullptr, &list), TARNPOLL_OK) << tarnpoll_errmsg(s);
    tarnpoll_close(s);
    const tarnpoll_list* shared = list;
    const std::size_t count = tarnpoll_list_count(shared);
    ASSERT_GT(count, 3000u);

    std::atomic<bool> go{false};
    std::vector<std::uint64_t> sums(thread_count);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            std::uint64_t sum = 0;
            for (std::size_t i = 0; i < tarnpoll_list_count(shared); ++i) {
                const tarnpoll_server* r = tarnpoll_list_at(shared, i);
                sum += r->port + r->numplayers + r->hostname.size + r->mapname.size;
                if (r->hostname.size != 0) sum += static_cast<unsigned char>(r->hostname.data[0]);
            }
            sum += static_cast<std::uint64_t>(tarnpoll_list_end(shared)) +
                   static_cast<std::uint64_t>(tarnpoll_list_announced(shared)) +
                   static_cast<std::uint64_t>(tarnpoll_list_compressed(shared));
            sums[static_cast<std::size_t>(t)] = sum;
        });
    }
    go = true;
    for (std::thread& t : threads) t.join();
    for (std::uint64_t sum : sums) EXPECT_EQ(sum, sums[0]);
    tarnpoll_list_free(list);
}

// The forms of tarnpoll_list_bytes and the C++ layer's servers are made on
// first use: two threads that ask for them at once on a new list get the
// same bytes, made once.
TEST(LibraryThreads, TwoThreadsMakeTheFormsOfOneListAtOnce) {
    master_process master(
        {"--port", "0", "--servers", sample_path, "--generate", "3000", "--game", "UT2004"});
    ASSERT_NE(master.port(), 0) << master.error_output();
    tarnpoll::session session(master.address());
    const tarnpoll::list list = session.query("UT2004");
    ASSERT_GT(list.size(), 3000u);
    struct seen {
        std::string lines, records;
        std::uint64_t players = 0;
    };
    seen by[2];
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (seen& mine : by) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            mine.lines = std::string(list.bytes(TARNPOLL_FORMAT_LINES));
            mine.records = std::string(list.bytes(TARNPOLL_FORMAT_RECORDS));
            for (const tarnpoll::server& s : list) mine.players += s.numplayers();
        });
    }
    go = true;
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(by[0].lines.empty());
    EXPECT_EQ(by[0].lines, by[1].lines);
    EXPECT_EQ(by[0].records, by[1].records);
    EXPECT_EQ(by[0].players, by[1].players);
    EXPECT_EQ(list.bytes(TARNPOLL_FORMAT_LINES).data(), list.bytes(TARNPOLL_FORMAT_LINES).data());
}

// A large reply decoded on a worker thread while the loop's thread goes on
// asking the session for its socket, events and time-out, as a loop over
// many sessions does.
TEST(LibraryThreads, DecodingApartWhileTheLoopAsksTheSession) {
    master_process master(
        {"--port", "0", "--servers", sample_path, "--generate", "20000", "--game", "UT2004"});
    ASSERT_NE(master.port(), 0) << master.error_output();
    tarnpoll_session* s = tarnpoll_open(master.address().c_str());
    tarnpoll_list* list = nullptr;
    ASSERT_EQ(tarnpoll_query(s, "UT2004", nullptr, &list), TARNPOLL_OK) << tarnpoll_errmsg(s);
    const std::string want = records_of(list);
    tarnpoll_list_free(list);
    list = nullptr;

    ASSERT_EQ(tarnpoll_setopt(s, TARNPOLL_OPT_DECODE_APART, 4096), TARNPOLL_OK);
    ASSERT_EQ(tarnpoll_query_start(s, "UT2004", nullptr), TARNPOLL_OK) << tarnpoll_errmsg(s);
    int code;
    while ((code = tarnpoll_step(s, &list)) == TARNPOLL_AGAIN) {
        socket_wait w;
        w.socket = static_cast<socket_handle>(tarnpoll_socket(s));
        w.events = tarnpoll_events(s) == TARNPOLL_WAIT_READ ? wait_read : wait_write;
        std::vector<socket_wait> waits{w};
        wait_any(waits, tarnpoll_timeout_ms(s));
    }
    ASSERT_EQ(code, TARNPOLL_DECODE) << tarnpoll_errmsg(s);
    std::atomic<bool> decoded{false};
    int decode_code = TARNPOLL_OK;
    std::thread worker([&] {
        decode_code = tarnpoll_decode_received(s, &list);
        decoded = true;
    });
    int asked = 0;
    while (!decoded.load()) {
        EXPECT_EQ(tarnpoll_socket(s), TARNPOLL_NO_SOCKET);
        EXPECT_EQ(tarnpoll_events(s), 0);
        EXPECT_EQ(tarnpoll_timeout_ms(s), -1);
        ++asked;
    }
    worker.join();
    EXPECT_GT(asked, 0);
    ASSERT_EQ(decode_code, TARNPOLL_OK);
    EXPECT_EQ(records_of(list), want);
    tarnpoll_list_free(list);
    tarnpoll_close(s);
}

// A list of several bzip2 blocks, decompressed on several threads by each
// of several sessions at once, gives the bytes of one thread; and stopped
// at a limit it is too large on every one.
TEST(LibraryThreads, ListsOfManyBlocksDecodeOnManyThreadsAtOnce) {
    master_process master(
        {"--port", "0", "--generate", "40000", "--game", "UT2004", "--compress-above", "0"});
    ASSERT_NE(master.port(), 0) << master.error_output();
    auto list_bytes = [&](long long threads, long long limit, int* code) {
        tarnpoll_session* s = tarnpoll_open(master.address().c_str());
        std::string bytes;
        tarnpoll_setopt(s, TARNPOLL_OPT_THREADS, threads);
        tarnpoll_setopt(s, TARNPOLL_OPT_MAX_LIST_BYTES, limit);
        tarnpoll_list* list = nullptr;
        *code = tarnpoll_query(s, "UT2004", nullptr, &list);
        std::size_t size = 0;
        const unsigned char* data = tarnpoll_list_bytes(list, TARNPOLL_FORMAT_LIST, &size);
        if (data != nullptr) bytes.assign(reinterpret_cast<const char*>(data), size);
        tarnpoll_list_free(list);
        tarnpoll_close(s);
        return bytes;
    };
    int code = 0;
    const std::string one = list_bytes(1, 4294967295, &code);
    ASSERT_EQ(code, TARNPOLL_OK);
    ASSERT_GT(one.size(), std::size_t{2'000'000});  // blocks of 900 kB

    constexpr int sessions = 4;
    std::vector<std::string> got(sessions);
    std::vector<int> codes(sessions * 2);
    std::vector<std::thread> threads;
    for (int t = 0; t < sessions; ++t) {
        threads.emplace_back([&, t] {
            got[static_cast<std::size_t>(t)] =
                list_bytes(4, 4294967295, &codes[static_cast<std::size_t>(t)]);
            list_bytes(4, static_cast<long long>(one.size() / 2),
                       &codes[static_cast<std::size_t>(sessions + t)]);
        });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < sessions; ++t) {
        EXPECT_EQ(codes[static_cast<std::size_t>(t)], TARNPOLL_OK);
        EXPECT_TRUE(got[static_cast<std::size_t>(t)] == one) << "session " << t;
        EXPECT_EQ(codes[static_cast<std::size_t>(sessions + t)], TARNPOLL_ERR_TOO_LARGE);
    }
}

}  // namespace
}  // namespace tarnpoll::testing
