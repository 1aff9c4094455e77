// The client's filter language on the stored servers (see stored_filter.h).
#include "storing/stored_filter.h"

#include <tarnpoll/tarnpoll.h>

#include <memory>
#include <new>

namespace tarnpoll::watch {

namespace {

struct filter_free {
    void operator()(tarnpoll_filter* f) const { tarnpoll_filter_free(f); }
};

// Why a condition the master understands has nothing to act on here.
const char* not_recorded(std::string_view field) {
    if (field == "country") return "servers report no country; only the master knows it";
    if (field == "version") return "servers report no version";
    if (field == "tvproxy") return "servers report no TV proxy";
    return nullptr;
}

}  // namespace

stored_filter read_filter(std::string_view text) {
    std::string copy(text);
    std::unique_ptr<tarnpoll_filter, filter_free> f(tarnpoll_filter_check(copy.c_str()));
    if (!f) throw std::bad_alloc();
    stored_filter out;
    for (std::size_t i = 0; i < tarnpoll_filter_part_count(f.get()); ++i) {
        const tarnpoll_filter_part* p = tarnpoll_filter_part_at(f.get(), i);
        filter_note note;
        note.text = copy.substr(p->offset, p->length);
        if (!p->applied) {
            note.reason = p->reason != nullptr ? p->reason : "dropped";
            out.dropped.push_back(std::move(note));
            continue;
        }
        note.field = p->field != nullptr ? p->field : "";
        if (const char* why = not_recorded(note.field)) {
            note.reason = why;
            out.ignored.push_back(std::move(note));
        } else {
            out.applied.push_back(std::move(note));
        }
    }
    // The block after the whole text: a later part overrides an earlier
    // one, as in the request the client would send.
    const tarnpoll_filter_block* b = tarnpoll_filter_result(f.get());
    out.players_min = b->players_min;
    out.players_max = b->players_max;
    out.slots_min = b->slots_min;
    out.slots_max = b->slots_max;
    out.free_min = b->freeslots_min;
    out.free_max = b->freeslots_max;
    out.password = b->password;
    if (b->mod.size > 0) out.mod = std::string(b->mod.data, b->mod.size);
    if (b->map.size > 0) out.map = std::string(b->map.data, b->map.size);
    return out;
}

std::string conditions_sql(database::dialect d, int first) {
    // Texts compare equal ignoring the case of A to Z only, as the master
    // compares them. SQLite's lower() folds only those (without ICU) and
    // keeps every other byte; PostgreSQL folds bytea as its escape form,
    // which is ASCII (a zero or high byte becomes \nnn), so that no locale
    // folds more.
    const bool sqlite = d == database::dialect::sqlite;
    // A parameter; PostgreSQL needs the type of one first seen in IS NULL.
    auto p = [first](int i) {
        std::string name = "$";
        name += std::to_string(first + i);
        return name;
    };
    auto bytes = [&](int i) {
        std::string name = p(i);
        if (!sqlite) name += "::bytea";
        return name;
    };
    auto fold = [sqlite](const std::string& x) {
        std::string out = sqlite ? "lower(" : "lower(encode(";
        out += x;
        out += sqlite ? ")" : ", 'escape'))";
        return out;
    };
    // (bound = -1 OR value op bound): -1 is no bound, as the master reads it.
    std::string out;
    auto bound = [&](int i, const char* value, const char* op) {
        if (!out.empty()) out += " AND ";
        out += "(";
        out += p(i);
        out += " = -1 OR ";
        out += value;
        out += op;
        out += p(i);
        out += ")";
    };
    bound(0, "st.numplayers", " >= ");
    bound(1, "st.numplayers", " <= ");
    bound(2, "st.maxplayers", " >= ");
    bound(3, "st.maxplayers", " <= ");
    bound(4, "(st.maxplayers - st.numplayers)", " >= ");
    bound(5, "(st.maxplayers - st.numplayers)", " <= ");
    // (GCC 12 warns about "text" + std::string in this function, wrongly:
    // bug 105329. The pieces are appended one by one.)
    auto append = [&out](std::initializer_list<std::string> pieces) {
        for (const std::string& piece : pieces) out += piece;
    };
    append({" AND (", p(6), " <> 2 OR st.password = 0)"});
    append({" AND (", p(6), " <> 3 OR st.password <> 0)"});
    append({" AND (", bytes(7), " IS NULL OR ", fold("st.gamemod"), " = ", fold(bytes(7)), ")"});
    append({" AND (", bytes(8), " IS NULL OR ", fold("st.mapname"), " = ", fold(bytes(8)), ")"});
    return out;
}

filter_params filter_values(const stored_filter& f) {
    filter_params out;
    out.values[0] = f.players_min;
    out.values[1] = f.players_max;
    out.values[2] = f.slots_min;
    out.values[3] = f.slots_max;
    out.values[4] = f.free_min;
    out.values[5] = f.free_max;
    out.values[6] = f.password;
    out.values[7] = f.mod ? param::blob(*f.mod) : param();
    out.values[8] = f.map ? param::blob(*f.map) : param();
    return out;
}

}  // namespace tarnpoll::watch
