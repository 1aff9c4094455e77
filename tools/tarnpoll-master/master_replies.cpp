#include "master_replies.h"

#include <cstring>

#include "common/stristr.h"
#include "protocol/frame.h"
#include "protocol/reply.h"
#include "protocol/scramble.h"

namespace tarnpoll {

namespace {

// Room for the longest counted form of the count (0xFE and 32 bits).
constexpr std::size_t count_room = 5;

bool within(std::int64_t value, std::int32_t low, std::int32_t high) {
    return (low == -1 || value >= low) && (high == -1 || value <= high);
}

// An empty condition text matches everything.
bool text_matches(std::string_view wanted, std::string_view have) {
    return wanted.empty() || ascii_iequals(wanted, have);
}

// The text that -u gets back: the client hex-dumps it. Short enough that the
// payload has no chain position, so the two spare bytes come back as zeros
// instead of a copy of some text.
constexpr char update_text[] = "no database update";

bool whole_reply(const master_catalog& catalog, const std::vector<std::uint32_t>* group,
                 list_builder& list, reply_frame& frame, std::string& error) {
    begin_list(list);
    if (group == nullptr) {
        for (const master_server& server : catalog.table.servers)
            add_record(list, catalog.table, server);
    } else {
        for (std::uint32_t i : *group) add_record(list, catalog.table, catalog.table.servers[i]);
    }
    return build_reply_frame(finish_list(list), catalog.options, frame, error);
}

}  // namespace

void begin_list(list_builder& list) {
    list.bytes.clear();
    list.bytes.resize(count_room);
    list.count = 0;
}

void add_record(list_builder& list, const server_table& table, const master_server& server) {
    const unsigned char* record = record_of(table, server);
    list.bytes.insert(list.bytes.end(), record, record + server.record_size);
    ++list.count;
}

list_view finish_list(list_builder& list) {
    std::vector<unsigned char> count;
    append_server_count(count, list.count);
    std::size_t start = count_room - count.size();
    std::memcpy(list.bytes.data() + start, count.data(), count.size());
    return {list.bytes.data() + start, list.bytes.size() - start};
}

bool build_reply_frame(list_view list, const reply_options& options, reply_frame& frame,
                       std::string& error) {
    frame.clear();
    frame.resize(frame_header_size);
    if (list.size > options.compress_above) {
        if (list.size > 0xFFFFFFFFu) {
            error = "a list of " + std::to_string(list.size) + " bytes is too large to announce";
            return false;
        }
        if (!append_compressed_reply(frame, list.data, list.size,
                                     static_cast<std::uint32_t>(list.size))) {
            error = "bzip2 could not compress a list of " + std::to_string(list.size) + " bytes";
            return false;
        }
    } else {
        append_plain_reply(frame, list.data, list.size);
    }
    // The spare bytes every scrambled payload reserves at its end (kept in
    // plain replies too, so every mode sends the same list bytes).
    frame.insert(frame.end(), scramble_room(frame.size() - frame_header_size), 0);
    std::size_t n = frame.size() - frame_header_size;
    if (n > 0xFFFFFFFFu) {
        error = "a reply of " + std::to_string(n) + " bytes does not fit in a frame";
        return false;
    }
    put_frame_header(frame.data(), static_cast<std::uint32_t>(n));
    scramble_payload(options.scramble_mode, frame.data() + frame_header_size, n);
    return true;
}

bool has_conditions(const decoded_request& request) {
    return !request.mod.empty() || !request.map.empty() || !request.country.empty() ||
           request.players_min != -1 || request.players_max != -1 || request.slots_min != -1 ||
           request.slots_max != -1 || request.freeslots_min != -1 || request.freeslots_max != -1 ||
           request.password == 2 || request.password == 3;
}

bool matches(const master_server& server, const decoded_request& request) {
    std::int64_t players = server.numplayers;
    std::int64_t slots = server.maxplayers;
    if (!within(players, request.players_min, request.players_max)) return false;
    if (!within(slots, request.slots_min, request.slots_max)) return false;
    if (!within(slots - players, request.freeslots_min, request.freeslots_max)) return false;
    if (request.password == 2 && server.password != 0) return false;
    if (request.password == 3 && server.password == 0) return false;
    return text_matches(request.mod, server.gamemod) && text_matches(request.map, server.mapname) &&
           text_matches(request.country, server.country);
}

bool prepare_catalog(master_catalog& catalog, std::string& error) {
    const std::vector<master_server>& servers = catalog.table.servers;
    for (std::uint32_t i = 0; i < servers.size(); ++i)
        catalog.games[game_key(servers[i].gamename)].push_back(i);

    list_builder list;
    auto empty = std::make_shared<reply_frame>();
    begin_list(list);
    if (!build_reply_frame(finish_list(list), catalog.options, *empty, error)) return false;
    catalog.no_servers = empty;

    for (const auto& [key, group] : catalog.games) {
        auto frame = std::make_shared<reply_frame>();
        if (!whole_reply(catalog, &group, list, *frame, error)) return false;
        catalog.whole_lists[key] = frame;
    }
    // With one game the list of every game is that game's list.
    if (catalog.games.empty()) {
        catalog.all_games = catalog.no_servers;
    } else if (catalog.games.size() == 1) {
        catalog.all_games = catalog.whole_lists.begin()->second;
    } else {
        auto frame = std::make_shared<reply_frame>();
        if (!whole_reply(catalog, nullptr, list, *frame, error)) return false;
        catalog.all_games = frame;
    }

    const auto* text = reinterpret_cast<const unsigned char*>(update_text);
    reply_options plain = catalog.options;
    plain.compress_above = sizeof update_text;
    return build_reply_frame({text, sizeof update_text - 1}, plain, catalog.update_reply, error);
}

const reply_frame* answer_request(const master_catalog& catalog, const decoded_request& request,
                                  list_builder& list, reply_frame& scratch, std::string& error) {
    if (request.action == query_action::update) return &catalog.update_reply;
    bool every_game = request.game_name.empty();
    const std::vector<std::uint32_t>* group = nullptr;
    std::string key;
    if (!every_game) {
        key = game_key(request.game_name);
        auto found = catalog.games.find(key);
        if (found == catalog.games.end()) return catalog.no_servers.get();
        group = &found->second;
    }
    if (!has_conditions(request)) {
        if (every_game) return catalog.all_games.get();
        return catalog.whole_lists.at(key).get();
    }
    begin_list(list);
    const std::vector<master_server>& servers = catalog.table.servers;
    if (every_game) {
        for (const master_server& server : servers)
            if (matches(server, request)) add_record(list, catalog.table, server);
    } else {
        for (std::uint32_t i : *group)
            if (matches(servers[i], request)) add_record(list, catalog.table, servers[i]);
    }
    if (!build_reply_frame(finish_list(list), catalog.options, scratch, error)) return nullptr;
    return &scratch;
}

}  // namespace tarnpoll
