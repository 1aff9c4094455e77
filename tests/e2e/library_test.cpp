// The C interface of libtarnpoll against the real local master
// (tarnpoll-master as a child process on an ephemeral port): lists as the
// command line writes them and as the server file holds them, texts with
// zero bytes, lists that outlive their session and master, one connection
// for several queries and what the reconnect option does once the master
// closes it, the read wait, the update request, null and wrong arguments
// on a session that goes on working; the non-blocking form driven as an
// event loop drives it, 200 queries on 200 sessions from one thread with
// poll(), with every outcome the form can end in; and the failures that a
// machine out of descriptors or out of memory brings, in a death test's
// child.
#include "tarnpoll/tarnpoll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "protocol/record.h"
#include "support/child_process.h"
#include "support/fake_master.h"
#include "support/master_harness.h"
#include "support/process_limits.h"
#include "support/run_tarnpoll.h"
#include "support/test_platform.h"

namespace tarnpoll::testing {
namespace {

using bytes = std::vector<unsigned char>;
using clock_type = std::chrono::steady_clock;

const std::string sample_path = std::string(TARNPOLL_SOURCE_DIR) + "/examples/servers.txt";
constexpr const char* no_reply = "connection lost, no reply received";

struct session_handle {
    tarnpoll_session* s;
    explicit session_handle(const std::string& master) : s(tarnpoll_open(master.c_str())) {}
    ~session_handle() { tarnpoll_close(s); }
    session_handle(const session_handle&) = delete;
    session_handle& operator=(const session_handle&) = delete;
};

struct list_handle {
    tarnpoll_list* l = nullptr;
    ~list_handle() { tarnpoll_list_free(l); }
};

std::string text(tarnpoll_text t) { return std::string(t.data, t.size); }

std::string form(tarnpoll_list* list, int format) {
    std::size_t size = 0;
    const unsigned char* data = tarnpoll_list_bytes(list, format, &size);
    if (data == nullptr) return "(no form)";
    return std::string(reinterpret_cast<const char*>(data), size);
}

// The rows of a server file, read here on their own, to know what a query
// must give back.
struct file_server {
    std::string address, game, map, gamemode, mod, gametype, hostname;
    unsigned port = 0, hostport = 0, players = 0, maxplayers = 0, spectators = 0, password = 0;
};

std::vector<file_server> read_server_file(const std::string& path, const std::string& game) {
    std::vector<file_server> servers;
    std::istringstream in(read_file(path));
    std::string line;
    auto field_text = [](const std::string& f) { return f == "-" ? std::string() : f; };
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string f[13];
        for (std::string& field : f) fields >> field;
        if (f[0].empty() || f[0][0] == '#' || f[3] != game) continue;
        std::string rest;
        std::getline(fields, rest);
        rest.erase(0, rest.find_first_not_of(" \t"));
        rest.erase(rest.find_last_not_of(" \t\r") + 1);
        file_server s;
        s.address = f[0];
        s.port = static_cast<unsigned>(std::stoul(f[1]));
        s.hostport = static_cast<unsigned>(std::stoul(f[2]));
        s.game = field_text(f[3]);
        s.players = static_cast<unsigned>(std::stoul(f[4]));
        s.maxplayers = static_cast<unsigned>(std::stoul(f[5]));
        s.spectators = static_cast<unsigned>(std::stoul(f[6]));
        s.password = static_cast<unsigned>(std::stoul(f[7]));
        s.map = field_text(f[9]);
        s.gamemode = field_text(f[10]);
        s.mod = field_text(f[11]);
        s.gametype = field_text(f[12]);
        s.hostname = rest == "-" ? std::string() : rest;
        servers.push_back(s);
    }
    return servers;
}

std::string dotted(const tarnpoll_server& s) {
    return std::to_string(s.ip[0]) + "." + std::to_string(s.ip[1]) + "." + std::to_string(s.ip[2]) +
           "." + std::to_string(s.ip[3]);
}

void expect_record(const tarnpoll_server& got, const file_server& want) {
    EXPECT_EQ(dotted(got), want.address);
    EXPECT_EQ(got.port, want.port);
    EXPECT_EQ(got.hostport, want.hostport);
    EXPECT_EQ(got.numplayers, want.players);
    EXPECT_EQ(got.maxplayers, want.maxplayers);
    EXPECT_EQ(got.spectators, want.spectators);
    EXPECT_EQ(got.password, want.password);
    EXPECT_EQ(text(got.gamename), want.game);
    EXPECT_EQ(text(got.mapname), want.map);
    EXPECT_EQ(text(got.gamemode), want.gamemode);
    EXPECT_EQ(text(got.gamemod), want.mod);
    EXPECT_EQ(text(got.gametype), want.gametype);
    EXPECT_EQ(text(got.hostname), want.hostname);
}

// The peer ports of the request lines of a master's --log.
std::vector<std::string> logged_peers(const std::string& log) {
    std::vector<std::string> peers;
    std::istringstream in(log);
    std::string line, port, rest;
    while (std::getline(in, line))
        if (split_log_line(line, port, rest) && rest.rfind("request ", 0) == 0)
            peers.push_back(port);
    return peers;
}

// The master's log once it holds count request lines (it writes each after
// the reply has gone out, so it may come a moment after the client has it).
std::vector<std::string> wait_for_requests(const master_process& master, std::size_t count) {
    std::string log = master.wait_for_output(
        [&](const std::string& t) { return logged_peers(t).size() >= count; }, 10000);
    return logged_peers(log);
}

// The lists of the sample file and of generated servers, plain and
// compressed, are the records the file holds, in its order, and the bytes
// that the command line writes with -o 4 and -o 5; they stay whole after
// the session is closed and the master has gone.
TEST(LibraryAgainstMaster, ListsAreTheFilesRecordsAndWhatTheCommandLineWrites) {
    std::vector<file_server> ut2004 = read_server_file(sample_path, "UT2004");
    ASSERT_GT(ut2004.size(), 10u);
    struct list_case {
        const char* name;
        std::vector<std::string> args;
        const char* filter;
        int compressed;
    };
    const list_case cases[] = {
        {"plain", {"--compress-above", "4294967295"}, nullptr, 0},
        {"compressed", {"--compress-above", "0"}, nullptr, 1},
        {"compressed, generated servers too", {"--generate", "5000", "--game", "UT2004"}, "", 1},
        {"filtered by a worker", {"--generate", "5000", "--game", "UT2004"}, "players>0", 1},
    };
    for (const list_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--port", "0", "--servers", sample_path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto master = std::make_unique<master_process>(args);
        ASSERT_NE(master->port(), 0) << master->error_output();
        list_handle list;
        std::string lines, records;
        {
            session_handle h(master->address());
            ASSERT_EQ(tarnpoll_query(h.s, "UT2004", c.filter, &list.l), TARNPOLL_OK)
                << tarnpoll_errmsg(h.s);
            EXPECT_EQ(tarnpoll_list_compressed(list.l), c.compressed);
            EXPECT_EQ(tarnpoll_list_end(list.l), TARNPOLL_END_COMPLETE);
            EXPECT_EQ(tarnpoll_list_announced(list.l),
                      static_cast<int64_t>(tarnpoll_list_count(list.l)));
            lines = form(list.l, TARNPOLL_FORMAT_LINES);
            records = form(list.l, TARNPOLL_FORMAT_RECORDS);

            std::vector<std::string> filter_args;
            if (c.filter != nullptr && *c.filter != '\0') filter_args = {"-f", c.filter};
            std::vector<std::string> o4 = {"-x", master->address(), "-n", "UT2004", "-o", "4"};
            o4.insert(o4.end(), filter_args.begin(), filter_args.end());
            run_result by_file = run_tarnpoll(o4);
            ASSERT_EQ(by_file.exit_status, 0) << by_file.err;
            EXPECT_EQ(records, by_file.files["tarnpoll-out.kvt"]);
            std::vector<std::string> o5 = {"-x", master->address(), "-n", "UT2004", "-o", "5",
                                           "-q"};
            o5.insert(o5.end(), filter_args.begin(), filter_args.end());
            run_result by_pipe = run_tarnpoll(o5);
            ASSERT_EQ(by_pipe.exit_status, 0) << by_pipe.err;
            EXPECT_EQ(lines, by_pipe.out);
        }
        master.reset();

        // Session and master gone: the list is all there, in every form.
        std::size_t count = tarnpoll_list_count(list.l);
        EXPECT_EQ(records.size(), 6 * count);
        EXPECT_EQ(form(list.l, TARNPOLL_FORMAT_LINES), lines);
        EXPECT_EQ(form(list.l, TARNPOLL_FORMAT_RECORDS), records);
        bool generated = c.args.size() > 2;
        bool filtered = c.filter != nullptr && *c.filter != '\0';
        if (!generated) {
            // Only the file's servers: all of them, in its order.
            ASSERT_EQ(count, ut2004.size());
            for (std::size_t i = 0; i < count; ++i) {
                SCOPED_TRACE("server " + ut2004[i].address);
                expect_record(*tarnpoll_list_at(list.l, i), ut2004[i]);
            }
        } else if (!filtered) {
            EXPECT_EQ(count, ut2004.size() + 5000);
        } else {
            EXPECT_GT(count, 0u);
            for (std::size_t i = 0; i < count; ++i) {
                EXPECT_GT(tarnpoll_list_at(list.l, i)->numplayers, 0) << i;
            }
        }
    }
}

// Host names and every other text of a record are bytes: a zero byte in
// one is part of it, and the record's fields after it are where they were.
TEST(LibraryAgainstMaster, TextsWithZeroBytesComeBackWhole) {
    std::string dir = make_temp_directory("tarnpoll-library-e2e");
    std::string path = dir + "/servers.txt";
    const std::string host_name("zero\0byte \xE9t\xE9\0", 14);
    const std::string map_name("dm\0one", 6);
    {
        std::ofstream file(path, std::ios::binary);
        file << "192.0.2.10 27960 27961 Q3 3 8 0 0 DE " << map_name << " ffa - - " << host_name
             << "\n"
             << "192.0.2.11 27960 27961 Q3 0 8 0 1 DE q3dm17 ctf - - " << std::string(1, '\0')
             << "\n"
             << "192.0.2.12 27960 27961 Q3 1 8 0 0 FR q3dm6 ffa - - plain\n";
    }
    master_process master({"--port", "0", "--servers", path});
    ASSERT_NE(master.port(), 0) << master.error_output();
    session_handle h(master.address());
    list_handle list;
    ASSERT_EQ(tarnpoll_query(h.s, "Q3", nullptr, &list.l), TARNPOLL_OK) << tarnpoll_errmsg(h.s);
    ASSERT_EQ(tarnpoll_list_count(list.l), 3u);
    const tarnpoll_server* first = tarnpoll_list_at(list.l, 0);
    EXPECT_EQ(text(first->hostname), host_name);
    EXPECT_EQ(text(first->mapname), map_name);
    EXPECT_EQ(text(first->gamemode), "ffa");
    EXPECT_EQ(first->numplayers, 3);
    EXPECT_EQ(text(tarnpoll_list_at(list.l, 1)->hostname), std::string(1, '\0'));
    EXPECT_EQ(tarnpoll_list_at(list.l, 1)->password, 1);
    EXPECT_EQ(text(tarnpoll_list_at(list.l, 2)->hostname), "plain");
    // Cleaning stops at the zero byte, as the detail lines do.
    char cleaned[32];
    std::size_t n =
        tarnpoll_clean(first->hostname.data, first->hostname.size, 0, cleaned, sizeof cleaned);
    EXPECT_EQ(std::string(cleaned, n), "zero");
    remove_tree(dir);
}

// Several games over one session share one connection; once the master
// closes it (--close-after 1), the next query opens another, or with the
// reconnect option off fails as the command line does, and the one after
// that opens another.
TEST(LibraryAgainstMaster, OneConnectionForSeveralGamesAndTheReconnectOption) {
    master_process master({"--port", "0", "--servers", sample_path, "--log"});
    ASSERT_NE(master.port(), 0) << master.error_output();
    {
        session_handle h(master.address());
        for (const char* game : {"UT2004", "Q3", "CoD4"}) {
            list_handle list;
            EXPECT_EQ(tarnpoll_query(h.s, game, nullptr, &list.l), TARNPOLL_OK) << game;
            EXPECT_GT(tarnpoll_list_count(list.l), 0u) << game;
        }
        std::vector<std::string> peers = wait_for_requests(master, 3);
        ASSERT_EQ(peers.size(), 3u) << master.error_output();
        EXPECT_EQ(std::set<std::string>(peers.begin(), peers.end()).size(), 1u)
            << "one connection for the three";
    }

    master_process closing({"--port", "0", "--servers", sample_path, "--close-after", "1"});
    ASSERT_NE(closing.port(), 0) << closing.error_output();
    struct reconnect_case {
        int reconnect;
        int second_code;
    };
    for (reconnect_case c :
         {reconnect_case{1, TARNPOLL_OK}, reconnect_case{0, TARNPOLL_ERR_CLOSED}}) {
        SCOPED_TRACE("reconnect " + std::to_string(c.reconnect));
        session_handle h(closing.address());
        ASSERT_EQ(tarnpoll_setopt(h.s, TARNPOLL_OPT_RECONNECT, c.reconnect), TARNPOLL_OK);
        list_handle first, second, third;
        ASSERT_EQ(tarnpoll_query(h.s, "Q3", nullptr, &first.l), TARNPOLL_OK);
        // Time for the master's close to arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(tarnpoll_query(h.s, "Q3", nullptr, &second.l), c.second_code);
        EXPECT_STREQ(tarnpoll_errmsg(h.s), c.second_code == TARNPOLL_OK ? "" : no_reply);
        EXPECT_EQ(second.l == nullptr, c.second_code != TARNPOLL_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(tarnpoll_query(h.s, "Q3", nullptr, &third.l), TARNPOLL_OK)
            << tarnpoll_errmsg(h.s);
        EXPECT_EQ(tarnpoll_list_count(third.l), tarnpoll_list_count(first.l));
    }
}

// The read wait ends a query whose reply is later than it, and a longer one
// lets the same reply in; the update request gives the master's text.
TEST(LibraryAgainstMaster, ReadWaitAndTheUpdateRequest) {
    master_process slow({"--port", "0", "--servers", sample_path, "--delay-ms", "1500"});
    ASSERT_NE(slow.port(), 0) << slow.error_output();
    session_handle h(slow.address());
    ASSERT_EQ(tarnpoll_setopt(h.s, TARNPOLL_OPT_READ_TIMEOUT_MS, 200), TARNPOLL_OK);
    list_handle list;
    auto start = clock_type::now();
    EXPECT_EQ(tarnpoll_query(h.s, "Q3", nullptr, &list.l), TARNPOLL_ERR_TIMEOUT);
    EXPECT_GE(clock_type::now() - start, std::chrono::milliseconds(190));
    EXPECT_EQ(list.l, nullptr);
    EXPECT_STREQ(tarnpoll_errmsg(h.s), no_reply);
    EXPECT_EQ(tarnpoll_errcode(h.s), TARNPOLL_ERR_TIMEOUT);
    ASSERT_EQ(tarnpoll_setopt(h.s, TARNPOLL_OPT_READ_TIMEOUT_MS, 10000), TARNPOLL_OK);
    EXPECT_EQ(tarnpoll_query(h.s, "Q3", nullptr, &list.l), TARNPOLL_OK) << tarnpoll_errmsg(h.s);
    EXPECT_GT(tarnpoll_list_count(list.l), 0u);

    master_process master({"--port", "0", "--servers", sample_path});
    ASSERT_NE(master.port(), 0) << master.error_output();
    session_handle u(master.address());
    const unsigned char* update = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(tarnpoll_update(u.s, &update, &size), TARNPOLL_OK) << tarnpoll_errmsg(u.s);
    const std::string reply(reinterpret_cast<const char*>(update), size);
    EXPECT_EQ(reply.substr(0, 18), "no database update");
    // The two bytes the scrambling used, and nothing else.
    EXPECT_EQ(reply.size(), 20u);
}

// Every null or wrong argument is its documented error, and the session it
// was given to goes on working.
TEST(LibraryAgainstMaster, NullAndWrongArgumentsLeaveTheSessionWorking) {
    master_process master({"--port", "0", "--servers", sample_path});
    ASSERT_NE(master.port(), 0) << master.error_output();
    session_handle h(master.address());
    struct argument_case {
        const char* name;
        std::function<int(tarnpoll_session*)> call;
        int code;
    };
    tarnpoll_list* list = nullptr;
    const unsigned char* bytes_out = nullptr;
    std::size_t size = 0;
    const argument_case cases[] = {
        {"query without a game",
         [&](tarnpoll_session* s) { return tarnpoll_query(s, nullptr, "", &list); },
         TARNPOLL_ERR_ARGUMENT},
        {"query without a list pointer",
         [&](tarnpoll_session* s) { return tarnpoll_query(s, "Q3", nullptr, nullptr); },
         TARNPOLL_ERR_ARGUMENT},
        {"update without its pointers",
         [&](tarnpoll_session* s) { return tarnpoll_update(s, nullptr, &size); },
         TARNPOLL_ERR_ARGUMENT},
        {"update without a size",
         [&](tarnpoll_session* s) { return tarnpoll_update(s, &bytes_out, nullptr); },
         TARNPOLL_ERR_ARGUMENT},
        {"start without a game",
         [&](tarnpoll_session* s) { return tarnpoll_query_start(s, nullptr, nullptr); },
         TARNPOLL_ERR_ARGUMENT},
        {"step without a list pointer",
         [&](tarnpoll_session* s) { return tarnpoll_step(s, nullptr); }, TARNPOLL_ERR_ARGUMENT},
        {"step with no query", [&](tarnpoll_session* s) { return tarnpoll_step(s, &list); },
         TARNPOLL_ERR_MISUSE},
        {"a negative read wait",
         [&](tarnpoll_session* s) { return tarnpoll_setopt(s, TARNPOLL_OPT_READ_TIMEOUT_MS, -5); },
         TARNPOLL_ERR_ARGUMENT},
        {"a read wait beyond an int",
         [&](tarnpoll_session* s) {
             return tarnpoll_setopt(s, TARNPOLL_OPT_READ_TIMEOUT_MS, 1LL << 40);
         },
         TARNPOLL_ERR_ARGUMENT},
        {"no connect limit",
         [&](tarnpoll_session* s) {
             return tarnpoll_setopt(s, TARNPOLL_OPT_CONNECT_TIMEOUT_MS, 0);
         },
         TARNPOLL_ERR_ARGUMENT},
        {"a negative send wait",
         [&](tarnpoll_session* s) {
             return tarnpoll_setopt(s, TARNPOLL_OPT_SEND_TIMEOUT_MS, -1LL << 40);
         },
         TARNPOLL_ERR_ARGUMENT},
        {"scramble mode -1",
         [&](tarnpoll_session* s) { return tarnpoll_setopt(s, TARNPOLL_OPT_SCRAMBLE_MODE, -1); },
         TARNPOLL_ERR_ARGUMENT},
        {"reconnect 2",
         [&](tarnpoll_session* s) { return tarnpoll_setopt(s, TARNPOLL_OPT_RECONNECT, 2); },
         TARNPOLL_ERR_ARGUMENT},
        {"option 0", [&](tarnpoll_session* s) { return tarnpoll_setopt(s, 0, 1); },
         TARNPOLL_ERR_ARGUMENT},
        {"option -1", [&](tarnpoll_session* s) { return tarnpoll_setopt(s, -1, 1); },
         TARNPOLL_ERR_ARGUMENT},
    };
    for (const argument_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(h.s), c.code);
        EXPECT_EQ(tarnpoll_errcode(h.s), c.code);
        EXPECT_STRNE(tarnpoll_errmsg(h.s), "");
        EXPECT_EQ(list, nullptr);
        // The same call without a session fails as an argument, not a crash.
        EXPECT_EQ(c.call(nullptr), TARNPOLL_ERR_ARGUMENT);
    }
    EXPECT_EQ(tarnpoll_resolve(nullptr, nullptr, nullptr), TARNPOLL_ERR_ARGUMENT);
    EXPECT_EQ(tarnpoll_socket(nullptr), TARNPOLL_NO_SOCKET);
    EXPECT_EQ(tarnpoll_events(nullptr), 0);
    EXPECT_EQ(tarnpoll_timeout_ms(nullptr), -1);

    // The session is as good as new.
    list_handle good;
    ASSERT_EQ(tarnpoll_query(h.s, "Q3", nullptr, &good.l), TARNPOLL_OK) << tarnpoll_errmsg(h.s);
    EXPECT_EQ(tarnpoll_errcode(h.s), TARNPOLL_OK);
    EXPECT_STREQ(tarnpoll_errmsg(h.s), "");

    // A list takes no wrong index or form as a crash either.
    EXPECT_EQ(tarnpoll_list_at(good.l, static_cast<std::size_t>(-1)), nullptr);
    for (int format : {-1, 4, 1000}) {
        size = 7;
        EXPECT_EQ(tarnpoll_list_bytes(good.l, format, &size), nullptr) << format;
        EXPECT_EQ(size, 0u) << format;
    }
    EXPECT_NE(tarnpoll_list_bytes(good.l, TARNPOLL_FORMAT_LINES, nullptr), nullptr);
    EXPECT_EQ(tarnpoll_decode_reply(nullptr, 0, nullptr, nullptr), TARNPOLL_ERR_ARGUMENT);
    std::size_t needed = 0;
    EXPECT_EQ(tarnpoll_build_request("Q3", nullptr, 3, 0, nullptr, 0, &needed),
              TARNPOLL_ERR_ARGUMENT);
    EXPECT_EQ(tarnpoll_build_request("Q3", nullptr, 2, 0, nullptr, 0, nullptr),
              TARNPOLL_ERR_ARGUMENT);
    EXPECT_EQ(tarnpoll_filter_part_count(nullptr), 0u);
    EXPECT_EQ(tarnpoll_filter_part_at(nullptr, 0), nullptr);
    EXPECT_EQ(tarnpoll_filter_result(nullptr), nullptr);
    tarnpoll_filter_free(nullptr);
    char out[8] = "xxxxxxx";
    EXPECT_EQ(tarnpoll_clean(nullptr, 100, 0, out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(tarnpoll_clean("abc", 3, 0, out, 0), 0u);
    EXPECT_EQ(tarnpoll_game_at(static_cast<std::size_t>(-1)), nullptr);
    EXPECT_EQ(tarnpoll_game_find("cod", static_cast<std::size_t>(-1)),
              static_cast<std::size_t>(-1));
    EXPECT_EQ(tarnpoll_country_at(static_cast<std::size_t>(-1)), nullptr);
}

// --- The non-blocking form ---------------------------------------------------

// What one group of sessions must end with.
struct expected_end {
    int code = TARNPOLL_OK;
    std::string message;                        // errmsg once the query is done
    int syserr = -1;                            // -1: not looked at
    std::function<void(tarnpoll_list*)> check;  // for a list
};

struct session_group {
    std::string name;
    int sessions = 0;
    std::string master;
    const char* game = "UT2004";
    const char* filter = nullptr;
    std::vector<std::pair<int, long long>> options;
    // A blocking query first, so that the query of the loop finds the
    // connection that query left (and that the master may have closed).
    bool query_before = false;
    expected_end end;
};

struct running_query {
    tarnpoll_session* s = nullptr;
    const session_group* group = nullptr;
    bool done = false;
    int code = TARNPOLL_AGAIN;
    tarnpoll_list* list = nullptr;
    int steps = 0;
};

// A list as a blocking query gets it, to hold the loop's lists against.
expected_end same_list_as(const std::string& master, const char* game, const char* filter) {
    session_handle h(master);
    list_handle list;
    int code = tarnpoll_query(h.s, game, filter, &list.l);
    EXPECT_EQ(code, TARNPOLL_OK) << game << ": " << tarnpoll_errmsg(h.s);
    std::string records = form(list.l, TARNPOLL_FORMAT_RECORDS);
    std::size_t count = tarnpoll_list_count(list.l);
    int compressed = tarnpoll_list_compressed(list.l);
    expected_end end;
    end.message = "";
    end.check = [records, count, compressed](tarnpoll_list* got) {
        EXPECT_EQ(tarnpoll_list_count(got), count);
        EXPECT_EQ(tarnpoll_list_end(got), TARNPOLL_END_COMPLETE);
        EXPECT_EQ(tarnpoll_list_compressed(got), compressed);
        EXPECT_EQ(form(got, TARNPOLL_FORMAT_RECORDS), records);
    };
    return end;
}

expected_end failure(int code, std::string message, int syserr = -1) {
    expected_end end;
    end.code = code;
    end.message = std::move(message);
    end.syserr = syserr;
    return end;
}

expected_end list_ending(std::size_t count, tarnpoll_end reason, int64_t announced) {
    expected_end end;
    end.check = [=](tarnpoll_list* got) {
        EXPECT_EQ(tarnpoll_list_count(got), count);
        EXPECT_EQ(tarnpoll_list_end(got), reason);
        EXPECT_EQ(tarnpoll_list_announced(got), announced);
    };
    return end;
}

fake_step closing_step(fake_step step) {
    // The fake master serves one connection at a time: each goes as soon as
    // it has had its answer, so the next session's is served.
    step.close_after = true;
    return step;
}

std::vector<server_entry> three_servers() {
    return {make_server({10, 0, 0, 1}, 7777, 7778, "ut2004", "first", 3, 16, "DM-Deck17"),
            make_server({192, 0, 2, 7}, 28960, 0, "cod4", "second", 0, 24, "mp_crash"),
            make_server({198, 51, 100, 9}, 27960, 1, "q3", "third", 1, 2, "q3dm17")};
}

void step_query(running_query& q) {
    tarnpoll_list* list = reinterpret_cast<tarnpoll_list*>(&q);
    int code = tarnpoll_step(q.s, &list);
    ++q.steps;
    if (code == TARNPOLL_AGAIN) {
        EXPECT_EQ(list, nullptr);
        return;
    }
    q.done = true;
    q.code = code;
    q.list = list;
}

// 200 queries on 200 sessions, driven from this one thread with poll():
// replies that come late (--delay-ms) and in pieces (--piece-size), whole
// lists, filtered ones and empty ones, plain and compressed; read waits
// shorter than the delay; refused and unanswered connections; connections
// the master closed, with and without reconnecting; a host that doesn't
// resolve; and, from the tests' fake master, the replies no real master
// sends (a reset, a broken frame, a broken bzip2 stream, lists that end
// early). Every session must end as its group says, and be idle after.
TEST(LibraryNonBlocking, TwoHundredSessionsFromOneThreadWithPoll) {
    master_process slow({"--port", "0", "--servers", sample_path, "--generate", "2000", "--game",
                         "UT2004", "--delay-ms", "300", "--piece-size", "1000"});
    ASSERT_NE(slow.port(), 0) << slow.error_output();
    master_process closing({"--port", "0", "--servers", sample_path, "--close-after", "1"});
    ASSERT_NE(closing.port(), 0) << closing.error_output();
    const std::string refused = "127.0.0.1:" + std::to_string(unused_port());
    full_listener unanswered(300);
    ASSERT_TRUE(unanswered.filled);

    fake_step reset;
    reset.what = fake_step::action::reset;
    fake_step bad_magic;
    bad_magic.what = fake_step::action::raw;
    bad_magic.bytes = {0xCE, 0xCF, 0, 0, 0, 0, 0, 0};
    bytes bad_bzip2 = plain_reply({});
    bad_bzip2.resize(12);
    bad_bzip2[1] = 0x40;
    bad_bzip2[8] = 10;
    bad_bzip2.insert(bad_bzip2.end(), {'B', 'Z', 'h', '9', 1, 2, 3});
    bytes cut_record = server_list(three_servers());
    cut_record.resize(cut_record.size() - 4);
    auto fake = [](int n, const fake_step& step) {
        return std::make_unique<fake_master>(std::vector<fake_step>(n, closing_step(step)));
    };
    auto resets = fake(3, reset);
    auto broken_frames = fake(3, bad_magic);
    auto broken_streams = fake(3, reply_step(bad_bzip2));
    auto truncated = fake(3, reply_step(plain_reply(server_list(three_servers(), 5))));
    auto malformed = fake(3, reply_step(compressed_reply(cut_record)));
    auto at = [](const fake_master& m) { return "127.0.0.1:" + std::to_string(m.port()); };

    const long long short_wait = 100;
    std::vector<session_group> groups = {
        {"whole list, compressed, late and in pieces",
         55,
         slow.address(),
         "UT2004",
         nullptr,
         {},
         false,
         same_list_as(slow.address(), "UT2004", nullptr)},
        {"filtered by a worker",
         30,
         slow.address(),
         "UT2004",
         "players>0 country=DE",
         {},
         false,
         same_list_as(slow.address(), "UT2004", "players>0 country=DE")},
        {"a small plain list",
         10,
         slow.address(),
         "Q3",
         nullptr,
         {},
         false,
         same_list_as(slow.address(), "Q3", nullptr)},
        {"an unknown game's empty list",
         10,
         slow.address(),
         "nosuchgame",
         nullptr,
         {},
         false,
         list_ending(0, TARNPOLL_END_COMPLETE, 0)},
        {"read wait shorter than the delay",
         25,
         slow.address(),
         "UT2004",
         nullptr,
         {{TARNPOLL_OPT_READ_TIMEOUT_MS, short_wait}},
         false,
         failure(TARNPOLL_ERR_TIMEOUT, no_reply)},
        {"refused",
         20,
         refused,
         "UT2004",
         nullptr,
         {},
         false,
         failure(TARNPOLL_ERR_CONNECT, "Connection refused", 10061)},
        {"unanswered",
         10,
         "127.0.0.1:" + std::to_string(unanswered.port),
         "UT2004",
         nullptr,
         {{TARNPOLL_OPT_CONNECT_TIMEOUT_MS, 300}},
         false,
         failure(TARNPOLL_ERR_CONNECT_TIMEOUT, "Connection timed out", 10060)},
        {"closed by the master, not reconnecting",
         10,
         closing.address(),
         "Q3",
         nullptr,
         {{TARNPOLL_OPT_RECONNECT, 0}},
         true,
         failure(TARNPOLL_ERR_CLOSED, no_reply)},
        {"closed by the master, reconnecting",
         10,
         closing.address(),
         "Q3",
         nullptr,
         {},
         true,
         same_list_as(closing.address(), "Q3", nullptr)},
        {"a host that does not resolve",
         5,
         "nonexistent.invalid:12451",
         "Q3",
         nullptr,
         {},
         false,
         failure(TARNPOLL_ERR_RESOLVE, "Unable to resolv hostname (nonexistent.invalid)")},
        {"reset by the master",
         3,
         at(*resets),
         "Q3",
         nullptr,
         {},
         false,
         failure(TARNPOLL_ERR_RECEIVE, no_reply, 10054)},
        {"not a frame",
         3,
         at(*broken_frames),
         "Q3",
         nullptr,
         {},
         false,
         failure(TARNPOLL_ERR_PROTOCOL, no_reply)},
        {"a broken bzip2 stream",
         3,
         at(*broken_streams),
         "Q3",
         nullptr,
         {},
         false,
         failure(TARNPOLL_ERR_BZIP2, "invalid bz2 compressed data (-4)")},
        {"a list short of its count",
         3,
         at(*truncated),
         "Q3",
         nullptr,
         {},
         false,
         list_ending(3, TARNPOLL_END_TRUNCATED, 5)},
        {"a list with a cut record",
         3,
         at(*malformed),
         "Q3",
         nullptr,
         {},
         false,
         list_ending(2, TARNPOLL_END_MALFORMED, 3)},
    };
    int total = 0;
    for (const session_group& g : groups) total += g.sessions;
    ASSERT_EQ(total, 200);

    std::vector<running_query> queries;
    queries.reserve(200);
    for (const session_group& g : groups) {
        for (int i = 0; i < g.sessions; ++i) {
            running_query q;
            q.s = tarnpoll_open(g.master.c_str());
            q.group = &g;
            ASSERT_NE(q.s, nullptr);
            for (auto [option, value] : g.options)
                ASSERT_EQ(tarnpoll_setopt(q.s, option, value), TARNPOLL_OK);
            if (g.query_before) {
                list_handle first;
                ASSERT_EQ(tarnpoll_query(q.s, g.game, g.filter, &first.l), TARNPOLL_OK)
                    << g.name << ": " << tarnpoll_errmsg(q.s);
            }
            queries.push_back(q);
        }
    }
    // Time for the closing master's ends of the connections to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    for (running_query& q : queries) {
        int code = tarnpoll_query_start(q.s, q.group->game, q.group->filter);
        if (code == TARNPOLL_OK) continue;
        q.done = true;
        q.code = code;
    }

    // The loop: one poll over every session in progress, at most until the
    // nearest deadline, then a step for each that is ready or whose deadline
    // has passed, and now and then for all of them (a step too early does
    // no harm).
    auto give_up = clock_type::now() + std::chrono::seconds(60);
    for (int round = 0;; ++round) {
        std::vector<socket_wait> waits;
        std::vector<running_query*> waiting;
        int timeout = 1000;
        for (running_query& q : queries) {
            if (q.done) continue;
            tarnpoll_socket_t s = tarnpoll_socket(q.s);
            int events = tarnpoll_events(q.s);
            int left = tarnpoll_timeout_ms(q.s);
            ASSERT_NE(s, TARNPOLL_NO_SOCKET) << q.group->name;
            ASSERT_TRUE(events == TARNPOLL_WAIT_READ || events == TARNPOLL_WAIT_WRITE)
                << q.group->name << ": " << events;
            ASSERT_GE(left, 0) << q.group->name;
            timeout = std::min(timeout, left);
            socket_wait w;
            w.socket = static_cast<socket_handle>(s);
            w.events = events == TARNPOLL_WAIT_READ ? wait_read : wait_write;
            waits.push_back(w);
            waiting.push_back(&q);
        }
        if (waiting.empty()) break;
        ASSERT_LT(clock_type::now(), give_up) << waiting.size() << " queries still running";
        ASSERT_GE(wait_any(waits, timeout), 0);
        for (std::size_t i = 0; i < waiting.size(); ++i)
            if (waits[i].ready || tarnpoll_timeout_ms(waiting[i]->s) == 0 || round % 16 == 0)
                step_query(*waiting[i]);
    }

    std::map<std::string, int> ended;
    for (running_query& q : queries) {
        const session_group& g = *q.group;
        SCOPED_TRACE(g.name);
        const expected_end& want = g.end;
        EXPECT_EQ(q.code, want.code) << tarnpoll_errmsg(q.s);
        EXPECT_EQ(tarnpoll_errcode(q.s), want.code);
        EXPECT_EQ(tarnpoll_errmsg(q.s), want.message);
        if (want.syserr >= 0) {
            EXPECT_EQ(tarnpoll_syserr(q.s), want.syserr);
        }
        EXPECT_EQ(q.list != nullptr, want.code == TARNPOLL_OK);
        if (q.list != nullptr && want.check) want.check(q.list);
        // Done: nothing to wait for until the next query.
        EXPECT_EQ(tarnpoll_socket(q.s), TARNPOLL_NO_SOCKET);
        EXPECT_EQ(tarnpoll_events(q.s), 0);
        EXPECT_EQ(tarnpoll_timeout_ms(q.s), -1);
        tarnpoll_list* none = nullptr;
        EXPECT_EQ(tarnpoll_step(q.s, &none), TARNPOLL_ERR_MISUSE);
        if (q.code == want.code) ++ended[g.name];
        tarnpoll_list_free(q.list);
        tarnpoll_close(q.s);
    }
    for (const session_group& g : groups) EXPECT_EQ(ended[g.name], g.sessions) << g.name;
}

// --- Out of descriptors, out of memory -----------------------------------------

// A death test's child reports what went wrong on standard error and ends
// with status 1 (0 when nothing did), without running any destructor.
struct child_checks {
    std::vector<std::string> failures;
    void expect(bool holds, const std::string& what) {
        if (!holds) failures.push_back(what);
    }
    [[noreturn]] void finish() {
        for (const std::string& f : failures) std::fprintf(stderr, "%s\n", f.c_str());
        std::fflush(stderr);
        std::_Exit(failures.empty() ? 0 : 1);
    }
};

std::string describe(tarnpoll_session* s, int code) {
    return "code " + std::to_string(code) + ", \"" + tarnpoll_errmsg(s) + "\", system " +
           std::to_string(tarnpoll_syserr(s));
}

// No descriptor left: a query fails with the system's reason and code in
// both forms, and once a descriptor is free again the session goes on.
TEST(LibraryLimitsDeathTest, OutOfDescriptorsIsASocketError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::uint16_t port = unused_port();
    EXPECT_EXIT(
        {
            child_checks c;
            session_handle h("127.0.0.1:" + std::to_string(port));
            c.expect(use_up_descriptors(), "the descriptor limit could not be lowered");
            tarnpoll_list* list = nullptr;
            int code = tarnpoll_query(h.s, "Q3", nullptr, &list);
            c.expect(code == TARNPOLL_ERR_SOCKET &&
                         std::strcmp(tarnpoll_errmsg(h.s), "Too many open files") == 0 &&
                         tarnpoll_syserr(h.s) == 10024 && list == nullptr,
                     "blocking: " + describe(h.s, code));
            code = tarnpoll_query_start(h.s, "Q3", nullptr);
            c.expect(code == TARNPOLL_ERR_SOCKET && tarnpoll_socket(h.s) == TARNPOLL_NO_SOCKET,
                     "non-blocking: " + describe(h.s, code));
            c.expect(free_descriptors(), "the descriptor limit could not be raised again");
            code = tarnpoll_query(h.s, "Q3", nullptr, &list);
            c.expect(code == TARNPOLL_ERR_CONNECT, "after: " + describe(h.s, code));
            c.finish();
        },
        ::testing::ExitedWithCode(0), "");
}

// A failed allocation is an error code, and the session goes on: a list
// that unpacks to 4 GiB with the limit raised to that, while allocations
// beyond 1 GiB fail; a frame announcing a 4 GiB payload is refused before
// anything is allocated for it, in both forms (the
// sanitizers' allocator is told so; without one, the address space is
// limited). Without I/O and the default limit the same list stops at
// 512 MiB, within what can be had.
TEST(LibraryLimitsDeathTest, FailedAllocationsAreMemoryErrors) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Read by the sanitizers of the child, which is this program started
    // again.
    for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* before = std::getenv(name);
        std::string options = before == nullptr ? "" : std::string(before) + ":";
        options += "allocator_may_return_null=1:max_allocation_size_mb=1024";
        set_environment_variable(name, options.c_str());
    }
    // bzip2 -9 of 4 GiB of zero bytes, announced as the most there is.
    bytes huge_list = {0, 0x40, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    std::string bomb = read_file(std::string(TARNPOLL_SOURCE_DIR) + "/tests/data/zeros-4GiB.bz2");
    huge_list.insert(huge_list.end(), bomb.begin(), bomb.end());
    fake_step huge_frame;
    huge_frame.what = fake_step::action::raw;
    huge_frame.bytes = {0xCE, 0xCE, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EXIT(
        {
            child_checks c;
            void* volatile probe = std::malloc(std::size_t{2} << 30);
            if (probe != nullptr) {
                std::free(probe);
                c.expect(limit_address_space(std::size_t{1} << 30),
                         "the address space could not be limited");
            }
            tarnpoll_list* list = reinterpret_cast<tarnpoll_list*>(&c);
            int code = tarnpoll_decode_reply(huge_list.data(), huge_list.size(), &list, nullptr);
            c.expect(code == TARNPOLL_ERR_TOO_LARGE && list == nullptr,
                     "decode: code " + std::to_string(code));

            fake_master master({reply_step(huge_list), huge_frame, huge_frame,
                                reply_step(plain_reply(server_list(three_servers())))});
            session_handle h("127.0.0.1:" + std::to_string(master.port()));
            c.expect(tarnpoll_setopt(h.s, TARNPOLL_OPT_MAX_LIST_BYTES, 4294967295) == TARNPOLL_OK,
                     "the limit could not be raised");
            code = tarnpoll_query(h.s, "Q3", nullptr, &list);
            c.expect(code == TARNPOLL_ERR_MEMORY &&
                         std::strcmp(tarnpoll_errmsg(h.s), "Cannot allocate memory") == 0 &&
                         list == nullptr,
                     "the list: " + describe(h.s, code));
            // A frame that announces 4 GiB is refused at its header at the
            // default limit, before anything is allocated for it.
            c.expect(tarnpoll_setopt(h.s, TARNPOLL_OPT_MAX_LIST_BYTES,
                                     static_cast<long long>(512) << 20) == TARNPOLL_OK,
                     "the limit could not be set back");
            code = tarnpoll_query(h.s, "Q3", nullptr, &list);
            c.expect(code == TARNPOLL_ERR_TOO_LARGE, "the frame: " + describe(h.s, code));
            code = tarnpoll_query_start(h.s, "Q3", nullptr);
            for (int steps = 0; code == TARNPOLL_OK || code == TARNPOLL_AGAIN; ++steps) {
                if (steps == 1000) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                code = tarnpoll_step(h.s, &list);
            }
            c.expect(code == TARNPOLL_ERR_TOO_LARGE && tarnpoll_socket(h.s) == TARNPOLL_NO_SOCKET,
                     "the frame, step by step: " + describe(h.s, code));
            code = tarnpoll_query(h.s, "Q3", nullptr, &list);
            c.expect(code == TARNPOLL_OK && tarnpoll_list_count(list) == 3,
                     "after: " + describe(h.s, code));
            c.finish();
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnpoll::testing
