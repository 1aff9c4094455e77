// Choosing servers for a query and building reply frames (master_replies.h).
#include "replies/master_replies.h"

#include <algorithm>
#include <cstring>

#include "common/stristr.h"
#include "protocol/frame.h"
#include "protocol/reply.h"

namespace tarnpoll {

namespace {

// Room for the longest counted form of the count (0xFE and 32 bits).
constexpr std::size_t count_room = 5;

// Takes value in 64 bits because one caller passes a difference. A server with more players than
// slots has a negative number of free slots, which a low bound of 0 rejects and an open one
// accepts.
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

// The spare bytes every scrambled payload reserves at its end go in plain
// replies too, so every mode sends the same list bytes. The frame is built
// in place: a list of a million servers is not copied once more.
bool finish_frame(reply_frame& frame, const reply_options& options, std::uint8_t random_byte,
                  std::string& error) {
    // Both callers leave frame_header_size bytes free at the front before the reply goes in, so
    // the message subtracts them to give the size of the payload.
    if (!seal_padded_frame(frame, static_cast<scramble_mode>(options.scramble_mode), random_byte)) {
        error = "a reply of " + std::to_string(frame.size() - frame_header_size) +
                " bytes does not fit in a frame";
        return false;
    }
    return true;
}

// A null group means every server of the table, while a pointer to an empty group gives a list of
// no servers; the two must not be confused.
shared_reply whole_reply(const master_catalog& catalog, const std::vector<std::uint32_t>* group,
                         list_builder& list, std::uint8_t random_byte, std::string& error) {
    begin_list(list);
    if (group == nullptr) {
        for (const master_server& server : catalog.table.servers)
            add_record(list, catalog.table, server);
    } else {
        for (std::uint32_t i : *group) add_record(list, catalog.table, catalog.table.servers[i]);
    }
    auto reply = std::make_shared<prepared_reply>();
    if (!build_list_reply(list, catalog.options, random_byte, *reply, error)) return nullptr;
    return reply;
}

}  // namespace

// Has to run before the first add_record of each list: it drops the old records and leaves
// count_room bytes at the front, which build_list_reply fills in. Clearing keeps the vector's
// capacity for the next list.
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

bool build_list_reply(list_builder& list, const reply_options& options, std::uint8_t random_byte,
                      prepared_reply& reply, std::string& error) {
    std::vector<unsigned char> count;
    append_server_count(count, list.count);
    // Puts the count at the end of the room kept for it, so that it touches the first record. A
    // count of 1 byte starts at offset 5 - 1 = 4, and the 4 bytes before it are left out of the
    // reply. A count longer than count_room would make this unsigned subtraction wrap.
    std::size_t start = count_room - count.size();
    std::memcpy(list.bytes.data() + start, count.data(), count.size());
    const unsigned char* data = list.bytes.data() + start;
    std::size_t size = list.bytes.size() - start;

    reply_frame& frame = list.frame;
    frame.clear();
    frame.resize(frame_header_size);
    reply.servers = list.count;
    // The size includes the count, and the limit itself still goes plain: at the default of 4096,
    // a list of 4096 bytes is plain and one of 4097 is compressed.
    reply.compressed = size > options.compress_above;
    if (reply.compressed) {
        // The size is passed on as 32 bits below; without this test the cast would silently cut
        // off a larger one.
        if (size > 0xFFFFFFFFu) {
            error = "a list of " + std::to_string(size) + " bytes is too large to announce";
            return false;
        }
        if (!append_compressed_reply(frame, data, size, static_cast<std::uint32_t>(size))) {
            error = "bzip2 could not compress a list of " + std::to_string(size) + " bytes";
            return false;
        }
    } else {
        append_plain_reply(frame, data, size);
    }
    if (!finish_frame(frame, options, random_byte, error)) return false;
    // A copy, not a move: moving would carry the scratch frame's spare capacity into the reply,
    // where memory_budget::cost counts it, and would take the buffer away from the next list.
    reply.frame = reply_frame(frame.begin(), frame.end());
    return true;
}

// Has to name every condition that matches() tests. One missing here would make cached_reply send
// the whole list as if the request had no filter. query_key must cover the same conditions.
bool has_conditions(const decoded_request& request) {
    return !request.mod.empty() || !request.map.empty() || !request.country.empty() ||
           request.players_min != -1 || request.players_max != -1 || request.slots_min != -1 ||
           request.slots_max != -1 || request.freeslots_min != -1 || request.freeslots_max != -1 ||
           request.password == 2 || request.password == 3;
}

// Doesn't look at the game name: the caller picks the servers of the game first. With 5 players on
// 16 slots there are 11 free, so freeslots_min=12 rejects the server and 11 accepts it.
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

// Needs the table and the options filled in, and the groups and sums still empty, because the loop
// below adds to them. The groups hold positions in table.servers, so that vector must not be
// reordered afterwards.
bool prepare_catalog(master_catalog& catalog, std::uint8_t random_byte, std::string& error) {
    const std::vector<master_server>& servers = catalog.table.servers;
    for (std::uint32_t i = 0; i < servers.size(); ++i) {
        // Lookups put the requested name through game_key too, so both sides compare in the same
        // form.
        std::string key = game_key(servers[i].gamename);
        catalog.games[key].push_back(i);
        catalog.game_record_bytes[key] += servers[i].record_size;
        catalog.record_bytes += servers[i].record_size;
    }

    list_builder list;
    static const std::vector<std::uint32_t> nothing;
    // Built before the other lists, because a catalog without games uses it for all_games as well.
    catalog.no_servers = whole_reply(catalog, &nothing, list, random_byte, error);
    if (catalog.no_servers == nullptr) return false;

    for (const auto& [key, group] : catalog.games) {
        shared_reply reply = whole_reply(catalog, &group, list, random_byte, error);
        if (reply == nullptr) return false;
        catalog.whole_lists[key] = reply;
    }
    // With one game the list of every game is that game's list.
    if (catalog.games.empty()) {
        catalog.all_games = catalog.no_servers;
    } else if (catalog.games.size() == 1) {
        catalog.all_games = catalog.whole_lists.begin()->second;
    } else {
        catalog.all_games = whole_reply(catalog, nullptr, list, random_byte, error);
        if (catalog.all_games == nullptr) return false;
    }

    // Short enough to go plain whatever --compress-above says.
    auto update = std::make_shared<prepared_reply>();
    update->frame.resize(frame_header_size);
    // The - 1 leaves out the NUL that ends the array. The reply's servers and compressed keep
    // their defaults of 0 and false, which are right for this text.
    append_plain_reply(update->frame, reinterpret_cast<const unsigned char*>(update_text),
                       sizeof update_text - 1);
    if (!finish_frame(update->frame, catalog.options, random_byte, error)) return false;
    catalog.update_reply = update;
    return true;
}

// Null means that the reply has to be built, not that something failed. An unknown game gets the
// empty list even with conditions, since a filter can't add servers to it. An update is answered
// before the other fields are looked at.
shared_reply cached_reply(const master_catalog& catalog, const decoded_request& request) {
    if (request.action == request_kind::update) return catalog.update_reply;
    if (request.game_name.empty()) return has_conditions(request) ? nullptr : catalog.all_games;
    auto found = catalog.whole_lists.find(game_key(request.game_name));
    if (found == catalog.whole_lists.end()) return catalog.no_servers;
    return has_conditions(request) ? nullptr : found->second;
}

std::size_t servers_to_filter(const master_catalog& catalog, const decoded_request& request) {
    if (request.game_name.empty()) return catalog.table.servers.size();
    auto found = catalog.games.find(game_key(request.game_name));
    return found == catalog.games.end() ? 0 : found->second.size();
}

// Uses the sums made at start-up and never runs the filter, so it costs at most one lookup. With
// 100,000 bytes of records the list is 100,005 and the bound 100,005 + 1,000 + 1,024 = 102,029. An
// unknown game still gives 5 + 0 + 1,024 = 1,029.
std::uint64_t reply_size_bound(const master_catalog& catalog, const decoded_request& request) {
    std::uint64_t records = catalog.record_bytes;
    if (!request.game_name.empty()) {
        auto found = catalog.game_record_bytes.find(game_key(request.game_name));
        records = found == catalog.game_record_bytes.end() ? 0 : found->second;
    }
    std::uint64_t list = count_room + records;
    // bzip2's own bound for its worst case is 1% more plus 600 bytes; the
    // frame header, the reply header and the scrambling's spare bytes are
    // within the rest.
    return list + list / 100 + 1024;
}

namespace {

// Without the length, mod "ab" with map "c" and mod "a" with map "bc" would both give ABC. The
// length goes in as the machine's own 4 bytes, so keys compare only between machines of the same
// byte order.
void append_key_text(std::string& key, std::string_view text) {
    std::uint32_t n = static_cast<std::uint32_t>(text.size());
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
    // Must not fold more than the filter's comparison does, or two different filters would share a
    // key and one would get the other's reply.
    for (char c : text) key += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

void append_key_number(std::string& key, std::int32_t n) {
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
}

// How often a build looks at its cancel flag: often enough that a
// cancelled one stops within a millisecond or so.
constexpr std::size_t servers_between_looks = 4096;

// Relaxed order is enough, because the flag only says to stop and no other data is read on the
// strength of it.
bool was_cancelled(const std::atomic<bool>* cancelled) {
    return cancelled != nullptr && cancelled->load(std::memory_order_relaxed);
}

}  // namespace

std::string query_key(const decoded_request& request) {
    std::string key;
    // The fixed part takes 41 bytes: 4 lengths and 6 bounds of 4 bytes each, and 1 for the
    // password. That leaves 23 for the texts before the string may have to grow.
    key.reserve(64);
    // Texts go with their lengths, so that no two filters give one key.
    append_key_text(key, request.game_name);
    append_key_text(key, request.mod);
    append_key_text(key, request.map);
    append_key_text(key, request.country);
    for (std::int32_t n : {request.players_min, request.players_max, request.slots_min,
                           request.slots_max, request.freeslots_min, request.freeslots_max})
        append_key_number(key, n);
    // Only 2 (without) and 3 (with) are conditions.
    key += static_cast<char>(request.password == 2 || request.password == 3 ? request.password : 0);
    return key;
}

shared_reply build_filtered_reply(const master_catalog& catalog, const decoded_request& request,
                                  list_builder& list, std::uint8_t random_byte, std::string& error,
                                  const std::atomic<bool>* cancelled) {
    const std::vector<master_server>& servers = catalog.table.servers;
    begin_list(list);
    // Tries n servers and returns false once cancelled. each_index turns a position into an index
    // of the table: the position itself for all servers, or the entry of a game's group.
    auto filter = [&](auto&& each_index, std::size_t n) {
        // The inner loop moves done forward, so the flag is read once per batch: for 10,000
        // servers at 0, 4096 and 8192.
        for (std::size_t done = 0; done < n;) {
            if (was_cancelled(cancelled)) return false;
            std::size_t end = std::min(n, done + servers_between_looks);
            for (; done < end; ++done) {
                const master_server& server = servers[each_index(done)];
                if (matches(server, request)) add_record(list, catalog.table, server);
            }
        }
        return true;
    };
    // Stays true for an unknown game, which then gets a list of no servers instead of an error.
    bool whole = true;
    if (request.game_name.empty()) {
        whole = filter([](std::size_t i) { return i; }, servers.size());
    } else {
        auto found = catalog.games.find(game_key(request.game_name));
        if (found != catalog.games.end()) {
            const std::vector<std::uint32_t>& group = found->second;
            whole = filter([&](std::size_t i) { return group[i]; }, group.size());
        }
    }
    // Looks once more, for a cancel during the last batch: build_list_reply doesn't see the flag,
    // and compressing a long list takes time.
    if (!whole || was_cancelled(cancelled)) {
        error = "cancelled";
        return nullptr;
    }
    auto reply = std::make_shared<prepared_reply>();
    if (!build_list_reply(list, catalog.options, random_byte, *reply, error)) return nullptr;
    return reply;
}

}  // namespace tarnpoll
