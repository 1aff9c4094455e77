// servers: the servers of one game, asked of a master server through
// libtarnpoll's C++ layer.
//
//   servers [MASTER [GAME [FILTER]]]
//
// The same arguments and lines as the C example (../c/list_servers.c):
// address:port, players/slots and the host name without colour codes for
// every server, then the number of servers and how the list ended.
#include <iostream>
#include <string>
#include <string_view>
#include <tarnpoll/tarnpoll.hpp>

namespace {

// The host name as tarnpoll's detail lines show it: no colour codes, plain
// letters.
std::string clean(std::string_view text) {
    std::string out(text.size() + 1, '\0');
    out.resize(tarnpoll_clean(text.data(), text.size(), 0, out.data(), out.size()));
    return out;
}

const char* end_text(tarnpoll_end end) {
    switch (end) {
        case TARNPOLL_END_COMPLETE: return "complete";
        case TARNPOLL_END_TRUNCATED: return "truncated";
        case TARNPOLL_END_MALFORMED: return "malformed";
    }
    return "ended";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string master = argc > 1 ? argv[1] : "localhost:12451";
    const std::string game = argc > 2 ? argv[2] : "UT2004";
    const std::string filter = argc > 3 ? argv[3] : "";
    try {
        tarnpoll::session session(master);
        const tarnpoll::list servers = session.query(game, filter);
        for (const tarnpoll::server& server : servers)
            std::cout << server.address() << ':' << server.port() << "  " << server.numplayers()
                      << '/' << server.maxplayers() << "  " << clean(server.hostname()) << '\n';
        std::cout << servers.size() << " servers, " << end_text(servers.end_reason()) << '\n';
    } catch (const tarnpoll::error& e) {
        std::cerr << "servers: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
