// The games and the filter of `record` (see games.h).
#include "recording/games.h"

#include <tarnpoll/tarnpoll.h>

#include <string_view>

namespace tarnpoll::watch {

bool resolve_games(const std::vector<std::string>& given, std::vector<std::string>& out,
                   std::string& error) {
    out.clear();
    for (const std::string& name : given) {
        if (name == "all") {
            for (std::size_t i = 0; i < tarnpoll_game_count(); ++i)
                out.emplace_back(tarnpoll_game_at(i)->name);
            continue;
        }
        const char* found = nullptr;
        for (std::size_t i = 0; i < tarnpoll_game_count() && found == nullptr; ++i) {
            std::string_view known = tarnpoll_game_at(i)->name;
            if (known.size() != name.size()) continue;
            bool same = true;
            for (std::size_t k = 0; k < known.size() && same; ++k) {
                char a = known[k], b = name[k];
                if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
                if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
                same = a == b;
            }
            if (same) found = tarnpoll_game_at(i)->name;
        }
        if (found == nullptr) {
            error = "unknown game '" + name + "' (tarnpoll -l lists the games, tarnpoll -s " +
                    name + " searches them)";
            return false;
        }
        out.emplace_back(found);
    }
    // A name given twice is asked for once.
    std::vector<std::string> unique;
    for (const std::string& n : out) {
        bool seen = false;
        for (const std::string& u : unique) seen = seen || u == n;
        if (!seen) unique.push_back(n);
    }
    out = std::move(unique);
    return true;
}

bool check_filter(const std::string& text, std::string& error) {
    tarnpoll_filter* f = tarnpoll_filter_check(text.c_str());
    if (f == nullptr) {
        error = "out of memory";
        return false;
    }
    std::string dropped;
    for (std::size_t i = 0; i < tarnpoll_filter_part_count(f); ++i) {
        const tarnpoll_filter_part* p = tarnpoll_filter_part_at(f, i);
        if (p->applied) continue;
        if (!dropped.empty()) dropped += ", ";
        dropped += "'" + text.substr(p->offset, p->length) + "' (" + p->reason + ")";
    }
    tarnpoll_filter_free(f);
    if (dropped.empty()) return true;
    error = "the filter has parts the master would not get: " + dropped;
    return false;
}

}  // namespace tarnpoll::watch
