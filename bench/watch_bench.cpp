// The cost of tarnpoll-watch's storage: one cycle of G games x N servers
// with a share of the servers changed since the last cycle, written through
// the store on SQLite or PostgreSQL; the database's growth per cycle; the
// recorder's memory over many cycles. Prints one line of figures per run.
//
//   watch_bench --db TARGET [--games 50] [--servers 10000] [--change 10]
//               [--cycles 10]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/watch_platform.h"
#include "recording/cycle.h"
#include "storing/store.h"

namespace tarnpoll::watch {
namespace {

struct owned_server {
    std::string hostname, mapname, gametype = "DM", gamename;
    std::uint16_t numplayers = 0;
};

int run(int argc, char** argv) {
    std::string target;
    int games = 50, servers = 10000, change = 10, cycles = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--db")
            target = argv[i + 1];
        else if (a == "--games")
            games = std::atoi(argv[i + 1]);
        else if (a == "--servers")
            servers = std::atoi(argv[i + 1]);
        else if (a == "--change")
            change = std::atoi(argv[i + 1]);
        else if (a == "--cycles")
            cycles = std::atoi(argv[i + 1]);
    }
    if (target.empty()) {
        std::fprintf(stderr, "watch_bench: --db TARGET\n");
        return 2;
    }
    auto db = open_database(target);
    store st(*db, {});
    std::vector<std::string> names;
    for (int g = 0; g < games; ++g) names.push_back("G" + std::to_string(g));
    st.prepare({"bench"}, names);

    std::vector<std::vector<owned_server>> lists(games, std::vector<owned_server>(servers));
    for (int g = 0; g < games; ++g) {
        for (int i = 0; i < servers; ++i) {
            owned_server& s = lists[g][i];
            s.hostname = "Server number " + std::to_string(i) + " of game " + names[g];
            s.mapname = "map" + std::to_string(i % 40);
            s.gamename = names[g];
            s.numplayers = static_cast<std::uint16_t>(i % 17);
        }
    }
    const std::int64_t start_time = 1767225600;
    double first = 0, total = 0, worst = 0;
    std::int64_t size_after_first = 0;
    long rss_first = 0;
    for (int c = 0; c <= cycles; ++c) {
        // A different tenth of the servers changes its players each cycle.
        if (c > 0) {
            for (int g = 0; g < games; ++g) {
                for (int i = (c * 7919) % 10; i < servers; i += 100 / change) {
                    owned_server& s = lists[g][i];
                    s.numplayers = static_cast<std::uint16_t>((s.numplayers + 1) % 17);
                }
            }
        }
        cycle_result r;
        r.time = start_time + 60 * c;
        r.attempts.push_back({0, true, "", "", "127.0.0.1", 12451});
        for (int g = 0; g < games; ++g) {
            game_result gr;
            gr.game = names[g];
            gr.master = 0;
            gr.reply.answered = true;
            gr.reply.announced = servers;
            for (int i = 0; i < servers; ++i) {
                const owned_server& o = lists[g][i];
                listed_server l;
                l.key.ip = 0xc6120000u + static_cast<std::uint32_t>(i);
                l.key.port = 7777;
                l.state.numplayers = o.numplayers;
                l.state.maxplayers = 16;
                l.state.hostname = o.hostname;
                l.state.mapname = o.mapname;
                l.state.gametype = o.gametype;
                l.state.gamename = o.gamename;
                gr.reply.servers.push_back(l);
            }
            r.games.push_back(std::move(gr));
        }
        auto t0 = std::chrono::steady_clock::now();
        st.write_cycle(r, {"bench"}, [] { return false; });
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (c == 0) {
            first = s;
            size_after_first = db->size_bytes();
            rss_first = resident_kib();
        } else {
            total += s;
            if (s > worst) worst = s;
        }
    }
    std::int64_t size_end = db->size_bytes();
    double per_cycle_growth = cycles > 0 ? double(size_end - size_after_first) / cycles : 0;
    std::printf(
        "%s: %d games x %d servers, %d %% changed: first cycle %.2f s, then %.3f s a "
        "cycle (worst %.3f s) over %d cycles; %.0f bytes more a cycle, %.0f bytes per "
        "server per day at one cycle a minute; memory %ld KiB after the first cycle, "
        "%ld KiB at the end\n",
        db->kind() == database::dialect::sqlite ? "SQLite" : "PostgreSQL", games, servers, change,
        first, cycles > 0 ? total / cycles : 0, worst, cycles, per_cycle_growth,
        per_cycle_growth * 1440 / (double(games) * servers), rss_first, resident_kib());
    return 0;
}

}  // namespace
}  // namespace tarnpoll::watch

int main(int argc, char** argv) { return tarnpoll::watch::run(argc, argv); }
