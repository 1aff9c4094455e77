// A reference decoder of server lists for the fuzz targets, written from the
// record layout directly (not from the code under test): the records a list
// holds, the count it announced and why it ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_support.h"

namespace tarnpoll {

struct reference_entry {
    unsigned char ip[4];
    std::uint16_t hostport, port, numplayers, maxplayers, spectators;
    std::uint8_t password;
    std::string_view gamename, hostname, mapname, gamemode, gamemod, gametype;
};

struct reference_reader {
    const unsigned char* list;
    std::size_t m;
    std::size_t at;

    std::size_t left() const { return m - at; }
    bool counted_length(std::uint32_t& value, std::size_t& width) {
        if (left() < 1) return false;
        unsigned char first = list[at];
        if (first == 0xFF) {
            if (left() < 3) return false;
            value = le16(list + at + 1);
            width = 3;
        } else if (first == 0xFE) {
            if (left() < 5) return false;
            value = le32(list + at + 1);
            width = 5;
        } else {
            value = first;
            width = 1;
        }
        return true;
    }
    bool text(std::string_view& out) {
        std::uint32_t length;
        std::size_t width;
        if (!counted_length(length, width) || left() - width < length) return false;
        out = std::string_view(reinterpret_cast<const char*>(list + at + width), length);
        at += width + length;
        return true;
    }
};

enum class reference_end { complete, truncated, malformed };

struct reference_list {
    std::vector<reference_entry> entries;
    std::int64_t announced = 0;
    // complete: the count was reached, or there was none to reach;
    // truncated: the list ended right after a whole record (or right after
    // the count) before the count; malformed: a record, or the count, was
    // cut (an empty list has no count).
    reference_end end = reference_end::complete;
};

inline reference_list reference_walk(const unsigned char* list, std::size_t m) {
    reference_list out;
    if (m == 0) {
        out.end = reference_end::malformed;
        return out;
    }
    reference_reader r{list, m, 0};
    std::uint32_t raw;
    std::size_t width;
    if (!r.counted_length(raw, width)) {
        out.end = reference_end::malformed;
        return out;
    }
    out.announced = list[0] == 0xFE ? reference_signed(raw) : static_cast<std::int64_t>(raw);
    r.at = width;
    while (static_cast<std::int64_t>(out.entries.size()) < out.announced) {
        std::size_t record_start = r.at;
        auto stop = [&] {
            out.end = record_start == m ? reference_end::truncated : reference_end::malformed;
            return out;
        };
        reference_entry e{};
        if (r.left() < 8) return stop();
        const unsigned char* p = list + r.at;
        e.ip[0] = p[3];
        e.ip[1] = p[2];
        e.ip[2] = p[1];
        e.ip[3] = p[0];
        e.hostport = le16(p + 4);
        e.port = le16(p + 6);
        r.at += 8;
        if (!r.text(e.gamename) || !r.text(e.hostname) || r.left() < 9) return stop();
        p = list + r.at;
        e.numplayers = le16(p);
        e.maxplayers = le16(p + 2);
        e.spectators = le16(p + 6);
        e.password = p[8];
        r.at += 9;
        if (!r.text(e.mapname) || !r.text(e.gamemode) || !r.text(e.gamemod) ||
            !r.text(e.gametype) || r.left() < 2)
            return stop();
        r.at += 2;
        out.entries.push_back(e);
    }
    return out;
}

inline bool same_view(std::string_view a, std::string_view b) {
    return a.size() == b.size() && (a.empty() || a.data() == b.data());
}

}  // namespace tarnpoll
