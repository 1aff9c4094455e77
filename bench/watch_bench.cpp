// The cost of tarnpoll-watch's storage: one cycle of G games x N servers
// with a share of the servers changed since the last cycle (their
// players), written through the store on SQLite or PostgreSQL; the
// database's growth per cycle; the recorder's memory over many cycles.
// The lists are made each cycle in the form the recorder keeps them in
// (server_list), so that the memory measured is the recorder's: its
// store's memory and one cycle's lists.
//
//   watch_bench --db TARGET [--games 50] [--servers 10000] [--change 10]
//               [--cycles 10] [--synchronous FULL|NORMAL] [--warm 1]
//
// --synchronous NORMAL measures what the recorder's synchronous=FULL (a
// sync of SQLite's log at every commit) costs.
//
// The first cycle (every server new) is timed apart. With --warm a second
// one, in which every server changes, is not measured: each server's row
// takes its final size there (it names its newest ended state), so that
// the cycles after it show what a day of them costs; without it, the
// figures are those of the benchmark of schema 1, measured the same way.
//
// Prints one line of figures per run, in the words of the benchmark of
// schema 1 (bench/watch-bench reads both), then "figures:" and the same
// as name=value pairs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/watch_platform.h"
#include "storing/store.h"

namespace tarnpoll::watch {
namespace {

int run(int argc, char** argv) {
    std::string target, synchronous;
    int games = 50, servers = 10000, change = 10, cycles = 10, warm = 0;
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
        else if (a == "--synchronous")
            synchronous = argv[i + 1];
        else if (a == "--warm")
            warm = std::atoi(argv[i + 1]) != 0 ? 1 : 0;
    }
    if (target.empty() || change < 1 || change > 100) {
        std::fprintf(stderr, "watch_bench: --db TARGET [--change 1..100]\n");
        return 2;
    }
    auto db = open_database(target);
    if (synchronous == "NORMAL" && db->kind() == database::dialect::sqlite)
        db->execute("PRAGMA synchronous=NORMAL");
    store_settings settings;
    settings.who.host = host_name();
    settings.who.pid = process_id();
    settings.who.machine = machine_identity();
    store st(*db, settings);
    std::vector<std::string> names;
    for (int g = 0; g < games; ++g) names.push_back("G" + std::to_string(g));
    st.prepare({"bench"}, names);

    // What changes from cycle to cycle: the players of every server.
    std::vector<std::vector<std::uint16_t>> players(games, std::vector<std::uint16_t>(servers));
    for (auto& game : players) {
        for (int i = 0; i < servers; ++i) game[i] = static_cast<std::uint16_t>(i % 17);
    }
    // The database's size without SQLite's log: it is moved into the file
    // first (the log's own size is bounded, not the disk a day).
    auto size_now = [&] {
        if (db->kind() == database::dialect::sqlite) db->execute("PRAGMA wal_checkpoint(TRUNCATE)");
        return db->size_bytes();
    };
    const std::int64_t start_time = 1767225600;
    double first = 0, total = 0, worst = 0;
    std::int64_t size_after_first = 0;
    long rss_first = 0, peak_first = 0;
    std::int64_t changed_total = 0;
    std::string hostname, mapname;
    for (int c = 0; c <= cycles + warm; ++c) {
        // A different share of the servers changes its players each cycle
        // (every server in the warming one).
        const bool warming = warm == 1 && c == 1;
        const int step = warming ? 1 : 100 / change;
        std::int64_t changed = 0;
        if (c > 0) {
            for (auto& game : players) {
                for (int i = (c * 7919) % step; i < servers; i += step) {
                    game[i] = static_cast<std::uint16_t>((game[i] + 1) % 17);
                    ++changed;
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
            gr.reply.servers.reserve(static_cast<std::size_t>(servers),
                                     static_cast<std::size_t>(servers) * 64);
            for (int i = 0; i < servers; ++i) {
                hostname = "Server number " + std::to_string(i) + " of game " + names[g];
                mapname = "map" + std::to_string(i % 40);
                listed_server l;
                l.key.ip = 0xc6120000u + static_cast<std::uint32_t>(i);
                l.key.port = 7777;
                l.state.hostport = 7778;
                l.state.numplayers = players[g][i];
                l.state.maxplayers = 16;
                l.state.hostname = hostname;
                l.state.mapname = mapname;
                l.state.gametype = "DM";
                l.state.gamename = names[g];
                gr.reply.servers.add(l);
            }
            r.games.push_back(std::move(gr));
        }
        auto t0 = std::chrono::steady_clock::now();
        st.write_cycle(r, {"bench"}, [] { return false; });
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (c == 0) {
            first = s;
            rss_first = resident_kib();
            peak_first = peak_resident_kib();
        }
        if (c == warm) {
            size_after_first = size_now();
        } else if (c > warm) {
            total += s;
            changed_total += changed;
            if (s > worst) worst = s;
        }
    }
    const std::int64_t size_end = size_now();
    const double growth = cycles > 0 ? double(size_end - size_after_first) / cycles : 0;
    const double per_server_day = growth * 1440 / (double(games) * servers);
    const double per_change =
        changed_total > 0 ? double(size_end - size_after_first) / double(changed_total) : 0;
    const char* kind = db->kind() == database::dialect::sqlite ? "SQLite" : "PostgreSQL";
    std::printf(
        "%s: %d games x %d servers, %d %% changed: first cycle %.2f s, then %.3f s a "
        "cycle (worst %.3f s) over %d cycles; %.0f bytes more a cycle, %.0f bytes per "
        "server per day at one cycle a minute; memory %ld KiB after the first cycle, "
        "%ld KiB at the end\n",
        kind, games, servers, change, first, cycles > 0 ? total / cycles : 0, worst, cycles, growth,
        per_server_day, rss_first, resident_kib());
    std::printf(
        "figures: database=%s servers=%lld first_s=%.3f cycle_s=%.3f worst_s=%.3f "
        "bytes_per_change=%.1f bytes_per_server_day=%.0f rss_kib=%ld peak_kib=%ld "
        "first_peak_kib=%ld store_memory_kib=%zu\n",
        kind, static_cast<long long>(games) * servers, first, cycles > 0 ? total / cycles : 0,
        worst, per_change, per_server_day, resident_kib(), peak_resident_kib(), peak_first,
        st.memory_bytes() / 1024);
    return 0;
}

}  // namespace
}  // namespace tarnpoll::watch

int main(int argc, char** argv) { return tarnpoll::watch::run(argc, argv); }
