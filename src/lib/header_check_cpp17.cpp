// The C++ layer as a C++17 program sees it: header-only, compiled on its own
// with warnings as errors, every wrapper used once.
#include <algorithm>
#include <string>
#include <vector>

#include "tarnpoll/tarnpoll.hpp"

int tarnpoll_header_check_cpp17();

int tarnpoll_header_check_cpp17() {
    tarnpoll::session master("localhost:12451");
    master.set(TARNPOLL_OPT_DEADLINE_MS, 5000);
    int players = 0;
    tarnpoll::list servers = master.query("UT2004", "players>0");
    for (auto& s : servers) players += s.numplayers() + static_cast<int>(s.hostname().size());
    std::vector<tarnpoll::server> by_players(servers.begin(), servers.end());
    std::sort(by_players.begin(), by_players.end(),
              [](const tarnpoll::server& a, const tarnpoll::server& b) {
                  return a.numplayers() > b.numplayers();
              });
    players += static_cast<int>(
        std::count_if(servers.begin(), servers.end(),
                      [](const tarnpoll::server& s) { return s.password() != 0; }));
    players += static_cast<int>(servers.bytes(TARNPOLL_FORMAT_LINES).size());

    tarnpoll::list stepped;
    master.start("Q3");
    tarnpoll::step_status status = tarnpoll::step_status::again;
    while ((status = master.step(stepped)) == tarnpoll::step_status::again)
        players += master.timeout_ms() + master.events() + static_cast<int>(master.socket());
    if (status == tarnpoll::step_status::decode) stepped = master.decode_received();
    players += static_cast<int>(stepped.size());

    tarnpoll::filter_check check("players>0 contry=DE");
    for (const tarnpoll::filter_check::part& p : check.dropped())
        players += static_cast<int>(p.text.size() + p.reason.size());
    players += check.block().players_min;
    for (const tarnpoll::game& g : tarnpoll::games())
        players += static_cast<int>(g.query_name().size());
    players += static_cast<int>(tarnpoll::find_game("quake").value_or(0));
    players += static_cast<int>(tarnpoll::countries().size());
    players += static_cast<int>(tarnpoll::clean("^1Red", false).size());
    players += static_cast<int>(master.errdetail().size() + master.resolve().first.size());
    try {
        master.query("");
    } catch (const tarnpoll::error& e) {
        players += e.code() + static_cast<int>(e.detail().size());
    }
    return players;
}
