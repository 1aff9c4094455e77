// Fuzz target for the library's decode entry: the input is a reply payload
// as it came off the wire (scrambled or not), given to tarnpoll_decode_reply
// as a program with its own transport gives it. Checked against the frame
// codec's unscrambling and a reference decoder of server lists:
//   - the call gives a list, or a bzip2 failure with bzip2's negative code
//     and no list, and never changes the caller's bytes;
//   - the list is the reply's data (for a scrambled payload, without the two
//     bytes the scrambling used), and holds exactly the records of the
//     reference, with every field, the count it announced and the reason it
//     ended, and every text lies inside the list's own bytes;
//   - the index, the cursor (twice, around a rewind) and a null past the end
//     agree;
//   - every form: the list bytes as decoded, the payload unscrambled, the
//     "a.b.c.d:port" lines and the six-byte records, built here with
//     snprintf and from the octets, the same pointer when asked again, and
//     no form for an unknown number.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/grow_buffer.h"
#include "fuzz_support.h"
#include "protocol/frame.h"
#include "protocol/reply.h"
#include "reference_list.h"
#include "tarnpoll/tarnpoll.h"

namespace tarnpoll {
namespace {

// Below the library's limit (512 MiB) the announced size bounds the
// unpacking: a reply announcing gigabytes that holds as much would only
// take seconds to reach the limit, so such inputs are skipped (the reply
// fuzzer tries limits of its own).
constexpr std::uint32_t largest_announced = 1u << 20;

bool same_text(tarnpoll_text got, std::string_view want) {
    return got.size == want.size() && (got.size == 0 || got.data == want.data());
}

bool inside(tarnpoll_text text, const unsigned char* begin, std::size_t m) {
    auto* first = reinterpret_cast<const unsigned char*>(text.data);
    return text.size == 0 || (first >= begin && first + text.size <= begin + m);
}

void check_record(const tarnpoll_server* got, const reference_entry& want,
                  const unsigned char* list, std::size_t m) {
    require(std::memcmp(got->ip, want.ip, 4) == 0, "a record's address differs");
    require(got->hostport == want.hostport && got->port == want.port, "a record's ports differ");
    require(got->numplayers == want.numplayers && got->maxplayers == want.maxplayers &&
                got->spectators == want.spectators && got->password == want.password,
            "a record's numbers differ");
    // The reference's texts point into the list bytes it was given, which
    // are the list's own: the same place, not only the same bytes.
    require(same_text(got->gamename, want.gamename) && same_text(got->hostname, want.hostname) &&
                same_text(got->mapname, want.mapname) && same_text(got->gamemode, want.gamemode) &&
                same_text(got->gamemod, want.gamemod) && same_text(got->gametype, want.gametype),
            "a record's texts differ");
    for (tarnpoll_text t :
         {got->gamename, got->hostname, got->mapname, got->gamemode, got->gamemod, got->gametype})
        require(inside(t, list, m), "a record's text lies outside the list's bytes");
}

std::string expected_lines(const std::vector<reference_entry>& entries) {
    std::string out;
    for (const reference_entry& e : entries) {
        char line[32];
        int n = std::snprintf(line, sizeof line, "%u.%u.%u.%u:%u\n", e.ip[0], e.ip[1], e.ip[2],
                              e.ip[3], e.port);
        out.append(line, static_cast<std::size_t>(n));
    }
    return out;
}

std::vector<unsigned char> expected_records(const std::vector<reference_entry>& entries) {
    std::vector<unsigned char> out;
    for (const reference_entry& e : entries)
        out.insert(out.end(),
                   {e.ip[0], e.ip[1], e.ip[2], e.ip[3], static_cast<unsigned char>(e.port >> 8),
                    static_cast<unsigned char>(e.port & 0xFF)});
    return out;
}

// A form, asked for twice: the same bytes at the same place.
std::string form(tarnpoll_list* list, int format) {
    std::size_t size = 1;
    const unsigned char* bytes = tarnpoll_list_bytes(list, format, &size);
    require(bytes != nullptr, "a form of a list was not given");
    std::size_t again_size = 0;
    require(tarnpoll_list_bytes(list, format, &again_size) == bytes && again_size == size,
            "a form asked for again moved or changed its size");
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

std::string as_string(const unsigned char* data, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(data), n);
}

}  // namespace
}  // namespace tarnpoll

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnpoll;
    // What the library must find: the payload unscrambled by the codec, and
    // the list of its data: all of it, or for a scrambled payload all but the
    // last two bytes, which the scrambling used.
    std::vector<unsigned char> plain(data, data + size);
    decode_frame_payload(plain);
    std::size_t data_size = size >= 2 && (data[0] == 1 || data[0] == 2) ? size - 2 : size;
    bool compressed = reply_is_compressed(plain.data(), data_size);
    if (compressed && le32(plain.data() + 8) > largest_announced) return 0;

    auto input = exact_copy(data, size);
    tarnpoll_list* list = reinterpret_cast<tarnpoll_list*>(&plain);
    int bz_error = 0;
    int code = tarnpoll_decode_reply(input.get(), size, &list, &bz_error);
    require(size == 0 || std::memcmp(input.get(), data, size) == 0,
            "tarnpoll_decode_reply changed the caller's bytes");

    byte_buffer list_buffer;
    decoded_reply want = decode_reply(plain.data(), data_size, list_buffer);
    require(!want.too_large, "a list under the announced megabyte was too large");
    if (want.bz_error != 0) {
        require(code == TARNPOLL_ERR_BZIP2 && list == nullptr && bz_error == want.bz_error,
                "a list that did not decompress did not fail with bzip2's code");
        release_buffer(list_buffer);
        return 0;
    }
    require(code == TARNPOLL_OK && list != nullptr, "a reply that decodes gave no list");
    require(tarnpoll_list_compressed(list) == (compressed ? 1 : 0),
            "the list says another compression than the reply");

    std::size_t m = 0;
    const unsigned char* list_bytes = tarnpoll_list_bytes(list, TARNPOLL_FORMAT_LIST, &m);
    require(list_bytes != nullptr && as_string(list_bytes, m) == as_string(want.data, want.length),
            "the list's bytes are not the reply's server list");
    require(form(list, TARNPOLL_FORMAT_PAYLOAD) == as_string(plain.data(), plain.size()),
            "the payload form is not the reply unscrambled");

    reference_list ref = reference_walk(list_bytes, m);
    if (data_size < 12) {
        // No list (as the client lists none), but the reason it ended is
        // what the bytes after the reply header hold: a count, or none.
        require(m == 0, "a reply under 12 bytes gave a list");
        reference_list short_ref = data_size > 8 ? reference_walk(plain.data() + 8, data_size - 8)
                                                 : reference_walk(nullptr, 0);
        require(short_ref.entries.empty(), "a count and a record in under 4 bytes");
        ref.end = short_ref.end;
        ref.announced = short_ref.announced;
    }
    const std::size_t count = tarnpoll_list_count(list);
    require(count == ref.entries.size(), "the list holds another number of records");
    require(tarnpoll_list_announced(list) == ref.announced, "the list announced another count");
    const tarnpoll_end ends[] = {TARNPOLL_END_COMPLETE, TARNPOLL_END_TRUNCATED,
                                 TARNPOLL_END_MALFORMED};
    require(tarnpoll_list_end(list) == ends[static_cast<int>(ref.end)],
            "the list ended for another reason");

    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < count; ++i) {
            const tarnpoll_server* at = tarnpoll_list_at(list, i);
            require(at != nullptr && tarnpoll_list_next(list) == at,
                    "the cursor and the index give other records");
            check_record(at, ref.entries[i], list_bytes, m);
        }
        require(tarnpoll_list_next(list) == nullptr && tarnpoll_list_next(list) == nullptr,
                "the cursor went past the last record");
        tarnpoll_list_rewind(list);
    }
    require(tarnpoll_list_at(list, count) == nullptr, "a record past the last was given");

    require(form(list, TARNPOLL_FORMAT_LINES) == expected_lines(ref.entries),
            "the lines form differs from \"%u.%u.%u.%u:%u\\n\" per record");
    std::vector<unsigned char> records = expected_records(ref.entries);
    require(form(list, TARNPOLL_FORMAT_RECORDS) == as_string(records.data(), records.size()),
            "the records form differs from the octets and the port high byte first");
    std::size_t unknown_size = 1;
    require(tarnpoll_list_bytes(list, 4, &unknown_size) == nullptr && unknown_size == 0,
            "an unknown form was given");
    tarnpoll_list_free(list);
    release_buffer(list_buffer);
    return 0;
}
