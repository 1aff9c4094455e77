// The parts of the C interface without a session: the catalogues, the
// filter check, text cleaning and the request bytes for a transport of the
// caller's own.
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "catalog/country_catalog.h"
#include "catalog/game_catalog.h"
#include "filter/filter.h"
#include "lib/library.h"
#include "protocol/frame.h"
#include "protocol/request.h"
#include "text/clean_text.h"

struct tarnpoll_filter {
    std::string text;  // the parts' texts point into the filter block's copies
    tarnpoll::query_filter filter;
    std::vector<tarnpoll_filter_part> parts;
    tarnpoll_filter_block block{};
};

namespace tarnpoll {

namespace {

// The catalogues as the C interface gives them: rows of pointers to the
// tables' literals (their views are terminated). The rows are made once,
// on first use, under the language's guarantee for static locals, and are
// never written again: constant data, the same for every thread.
const tarnpoll_game* game_row(std::size_t index) {
    static const std::vector<tarnpoll_game> rows = [] {
        std::vector<tarnpoll_game> made;
        // The listing shows the row of every game's servers as two quote
        // marks; the name that asks for them is the empty one.
        for (const game_entry& g : game_catalog())
            made.push_back(tarnpoll_game{g.gamename.data(), g.description.data(),
                                         g.gamename == "\"\"" ? 1 : 0});
        return made;
    }();
    return index < rows.size() ? &rows[index] : nullptr;
}

const tarnpoll_country* country_row(std::size_t index) {
    static const std::vector<tarnpoll_country> rows = [] {
        std::vector<tarnpoll_country> made;
        // The first row of the table is the listing's header, not a country.
        std::span<const country_entry> all = country_catalog();
        for (std::size_t i = 1; i < all.size(); ++i)
            made.push_back(tarnpoll_country{all[i].code.data(), all[i].name.data()});
        return made;
    }();
    return index < rows.size() ? &rows[index] : nullptr;
}

tarnpoll_text text_of(const std::string& s) { return tarnpoll_text{s.data(), s.size()}; }

const char* static_name(filter_field field) {
    // The names are literals, so their views are terminated.
    return filter_field_name(field).data();
}

}  // namespace

}  // namespace tarnpoll

using namespace tarnpoll;

extern "C" {

size_t tarnpoll_game_count(void) { return game_catalog().size(); }

const tarnpoll_game* tarnpoll_game_at(size_t index) {
    try {
        return game_row(index);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

size_t tarnpoll_game_find(const char* pattern, size_t from) {
    if (pattern == nullptr) return static_cast<size_t>(-1);
    std::span<const game_entry> games = game_catalog();
    for (std::size_t i = from; i < games.size(); ++i)
        if (game_matches(games[i], pattern)) return i;
    return static_cast<size_t>(-1);
}

size_t tarnpoll_country_count(void) { return country_catalog().size() - 1; }

const tarnpoll_country* tarnpoll_country_at(size_t index) {
    try {
        return country_row(index);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

tarnpoll_filter* tarnpoll_filter_check(const char* text) {
    auto* f = new (std::nothrow) tarnpoll_filter;
    if (f == nullptr) return nullptr;
    try {
        if (text != nullptr) f->text = text;
        std::vector<filter_part> parts = check_filters(f->text, f->filter);
        for (const filter_part& p : parts) {
            tarnpoll_filter_part part{};
            part.applied = p.dropped == filter_drop::none ? 1 : 0;
            part.offset = p.begin;
            part.length = p.length;
            if (part.applied) {
                part.field = static_name(p.field);
            } else {
                part.reason = p.dropped == filter_drop::unknown_key ? "unknown key" : "no operator";
            }
            f->parts.push_back(part);
        }
    } catch (const std::bad_alloc&) {
        delete f;
        return nullptr;
    }
    const query_filter& q = f->filter;
    tarnpoll_filter_block& b = f->block;
    b.mod = text_of(q.mod);
    b.map = text_of(q.map);
    b.country = text_of(q.country);
    b.version = text_of(q.version);
    b.players_min = q.players_min;
    b.players_max = q.players_max;
    b.slots_min = q.slots_min;
    b.slots_max = q.slots_max;
    b.freeslots_min = q.freeslots_min;
    b.freeslots_max = q.freeslots_max;
    b.password = static_cast<int32_t>(q.password);
    b.tvproxy = static_cast<int32_t>(q.tvproxy);
    return f;
}

size_t tarnpoll_filter_part_count(const tarnpoll_filter* f) {
    return f == nullptr ? 0 : f->parts.size();
}

const tarnpoll_filter_part* tarnpoll_filter_part_at(const tarnpoll_filter* f, size_t index) {
    if (f == nullptr || index >= f->parts.size()) return nullptr;
    return &f->parts[index];
}

const tarnpoll_filter_block* tarnpoll_filter_result(const tarnpoll_filter* f) {
    return f == nullptr ? nullptr : &f->block;
}

void tarnpoll_filter_free(tarnpoll_filter* f) { delete f; }

size_t tarnpoll_clean(const char* text, size_t size, int keep_colours, char* out, size_t capacity) {
    if (out == nullptr || capacity == 0) return 0;
    if (text == nullptr) size = 0;
    if (size > capacity - 1) size = capacity - 1;
    return clean_text(reinterpret_cast<unsigned char*>(out),
                      reinterpret_cast<const unsigned char*>(text == nullptr ? "" : text),
                      static_cast<long long>(size),
                      keep_colours != 0 ? colour_mode::keep : colour_mode::filter);
}

int tarnpoll_build_request(const char* game, const char* filter, int scramble_mode_value,
                           uint8_t random_byte, unsigned char* out, size_t capacity, size_t* size) {
    if (game == nullptr || size == nullptr) return TARNPOLL_ERR_ARGUMENT;
    if (scramble_mode_value < 0 || scramble_mode_value > 2) return TARNPOLL_ERR_ARGUMENT;
    byte_buffer buffer;
    int code = TARNPOLL_OK;
    try {
        query_filter parsed;
        parse_filters(parsed, filter == nullptr ? std::optional<std::string_view>()
                                                : std::optional<std::string_view>(filter));
        std::span<const unsigned char> payload =
            build_query(buffer, game, request_kind::query, parsed);
        std::size_t total = frame_header_size + payload.size();
        *size = total;
        if (out != nullptr && capacity >= total) {
            encode_frame(std::span<unsigned char>(out, total), payload,
                         static_cast<scramble_mode>(scramble_mode_value), random_byte);
        } else if (out != nullptr) {
            code = TARNPOLL_ERR_ARGUMENT;
        }
    } catch (const std::bad_alloc&) {
        code = TARNPOLL_ERR_MEMORY;
    }
    release_buffer(buffer);
    return code;
}

}  // extern "C"
