// Fuzz target for reply decoding: the input is an unscrambled reply payload.
// decode_reply finds its server list (in place for a plain reply) or
// decompresses it with bzip2 into the run's list buffer, and the list is
// walked as the run walks it. Checked: a plain list is the payload from
// offset 8, a decompressed one lies in the list buffer and is no longer than
// announced, a failure gives an empty list with bzip2's negative code, and
// every record lies inside the list. The same reply decoded into a fresh
// buffer must give the same list: a buffer reused from an earlier reply
// can't leave anything of it behind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/grow_buffer.h"
#include "fuzz_support.h"
#include "protocol/record.h"
#include "protocol/reply.h"

namespace tarnpoll {
namespace {

// The list buffer grows to the announced size before decompressing; a reply
// announcing gigabytes is the same code path as one announcing a megabyte,
// only slower, so such inputs are skipped.
constexpr std::uint32_t largest_announced = 1u << 20;

// Reused across inputs like the run reuses it across replies.
byte_buffer list_buffer;

bool inside(std::string_view text, const unsigned char* begin, std::size_t m) {
    auto* first = reinterpret_cast<const unsigned char*>(text.data());
    return text.empty() || (first >= begin && first + text.size() <= begin + m);
}

// A fresh buffer, and the library's way of decompressing a stream of
// several blocks on several threads, give the run's list and error code.
void check_fresh_buffer(const std::uint8_t* data, std::size_t size, const decoded_reply& reused) {
    byte_buffer fresh;
    decoded_reply again = decode_reply(data, size, fresh, 4);
    require(again.bz_error == reused.bz_error,
            "the same reply failed differently with a fresh list buffer");
    require(again.length == reused.length,
            "the same reply gave another list length with a fresh list buffer");
    require(again.length == 0 || std::memcmp(again.data, reused.data, again.length) == 0,
            "the same reply gave another list with a fresh list buffer");
    release_buffer(fresh);
}

}  // namespace
}  // namespace tarnpoll

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnpoll;
    bool compressed = reply_is_compressed(data, size);
    std::uint32_t announced = compressed ? le32(data + 8) : 0;
    if (announced > largest_announced) return 0;

    decoded_reply reply = decode_reply(data, size, list_buffer);
    check_fresh_buffer(data, size, reply);
    if (size < 12) {
        require(reply.length == 0 && reply.bz_error == 0, "a reply under 12 bytes gave a list");
        return 0;
    }
    if (!compressed) {
        require(reply.bz_error == 0 && reply.data == data + 8 && reply.length == size - 8,
                "a plain reply's list is not its bytes from offset 8");
    } else if (reply.bz_error != 0) {
        require(reply.bz_error < 0, "the decompressor failed with a positive code");
        require(reply.length == 0, "a failed decompression gave a list");
        return 0;
    } else {
        require(reply.data == list_buffer.data && reply.length <= list_buffer.capacity,
                "a decompressed list is not in the list buffer");
        require(reply.length <= announced, "a decompressed list is longer than announced");
    }

    const unsigned char* list = reply.data;
    std::size_t m = reply.length;
    std::uint32_t seen = 0;
    std::uint32_t found = walk_server_list(list, m, [&](const server_entry& entry) {
        ++seen;
        for (std::string_view text : {entry.gamename, entry.hostname, entry.mapname, entry.gamemode,
                                      entry.gamemod, entry.gametype})
            require(inside(text, list, m), "a record's text lies outside the server list");
    });
    require(found == seen, "walk_server_list miscounted the records it yielded");
    // At least one byte of count before records of at least 25 bytes.
    require(found == 0 || 1 + static_cast<std::size_t>(found) * smallest_record_size <= m,
            "more records than the list can hold");
    return 0;
}
