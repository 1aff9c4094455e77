// servers: the servers of one game, asked of a master server through
// libtarnpoll's C++ layer.
//
//   servers [MASTER [GAME [FILTER]]]
//
// The same arguments and lines as the C example (../c/list_servers.c): the
// parts of the filter that the master would not be sent on standard error,
// then address:port, players/slots and the host name without colour codes
// for every server, and the number of servers and how the list ended.
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <tarnpoll/tarnpoll.hpp>

namespace {

// The C++ layer wraps sessions and lists; the rest of the C interface is
// used as it is, its handles held by a unique_ptr.
void report_dropped(const std::string& filter) {
    std::unique_ptr<tarnpoll_filter, decltype(&tarnpoll_filter_free)> checked(
        tarnpoll_filter_check(filter.c_str()), &tarnpoll_filter_free);
    if (!checked) throw std::bad_alloc();
    for (std::size_t i = 0; i < tarnpoll_filter_part_count(checked.get()); ++i) {
        const tarnpoll_filter_part* part = tarnpoll_filter_part_at(checked.get(), i);
        if (part->applied == 0)
            std::cerr << "servers: left out of the filter (" << part->reason
                      << "): " << filter.substr(part->offset, part->length) << '\n';
    }
}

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
        report_dropped(filter);
        tarnpoll::session session(master);
        const tarnpoll::list servers = session.query(game, filter);
        for (const tarnpoll::server& server : servers)
            std::cout << server.address() << ':' << server.port() << "  " << server.numplayers()
                      << '/' << server.maxplayers() << "  " << clean(server.hostname()) << '\n';
        std::cout << servers.size() << " servers, " << end_text(servers.end_reason()) << '\n';
    } catch (const std::exception& e) {
        // tarnpoll::error carries the session's message ("Connection
        // refused") and the code (e.code()).
        std::cerr << "servers: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
