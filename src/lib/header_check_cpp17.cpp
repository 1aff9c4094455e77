// The C++ layer as a C++17 program sees it: header-only, compiled on its own
// with warnings as errors.
#include "tarnpoll/tarnpoll.hpp"

int tarnpoll_header_check_cpp17();

int tarnpoll_header_check_cpp17() {
    tarnpoll::session master("localhost:12451");
    int players = 0;
    for (const tarnpoll::server& s : master.query("UT2004", "players>0"))
        players += s.numplayers() + static_cast<int>(s.hostname().size());
    return players;
}
