// Fuzz target for reply decoding: the input is an unscrambled reply payload.
// decode_reply finds its server list (in place for a plain reply) or
// decompresses it with bzip2 into the run's list buffer, and the list is
// walked as the run walks it. Checked: a plain list is the payload from
// offset 8, a decompressed one lies in the list buffer and is no longer than
// announced, with the bytes and the code that libbz2's one-call
// decompressor gives it the announced room, a list beyond the limit is too
// large and the buffer never grows past the limit, a failure gives an empty
// list with bzip2's negative code, and every record lies inside the list.
// The same reply decoded into a fresh buffer on several threads must give
// the same list: a buffer reused from an earlier reply can't leave anything
// of it behind.
#include <bzlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/grow_buffer.h"
#include "fuzz_support.h"
#include "protocol/record.h"
#include "protocol/reply.h"

namespace tarnpoll {
namespace {

// A limit of its own, small: the fuzzer reaches it with a few bytes of
// bzip2, and an input that unpacks to gigabytes stops there at once.
constexpr std::size_t list_limit = std::size_t{1} << 20;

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
    decoded_reply again = decode_reply(data, size, fresh, 4, list_limit);
    require(again.bz_error == reused.bz_error && again.too_large == reused.too_large,
            "the same reply failed differently with a fresh list buffer");
    require(again.length == reused.length,
            "the same reply gave another list length with a fresh list buffer");
    require(again.length == 0 || std::memcmp(again.data, reused.data, again.length) == 0,
            "the same reply gave another list with a fresh list buffer");
    require(fresh.capacity <= list_limit + 1, "the list buffer grew past the limit");
    release_buffer(fresh);
}

// What the one-call decompressor makes of the stream with the announced
// room, or, above the limit, with one byte more than the limit: filling
// that byte is a list beyond the limit.
struct one_call_result {
    int code;
    bool too_large;
    std::vector<unsigned char> list;
};
one_call_result one_call(const std::uint8_t* stream, std::size_t n, std::uint32_t announced) {
    bool limited = list_limit < announced;
    std::size_t room = limited ? list_limit + 1 : announced;
    // Not cleared: a megabyte of zeros for every input would cost more
    // than most decompressions.
    std::unique_ptr<unsigned char[]> out(new unsigned char[room + 1]);
    unsigned int produced = static_cast<unsigned int>(room);
    int code = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.get()), &produced,
                                          const_cast<char*>(reinterpret_cast<const char*>(stream)),
                                          static_cast<unsigned int>(n), 0, 0);
    if (limited && (code == BZ_OUTBUFF_FULL || (code == BZ_OK && produced > list_limit)))
        return {0, true, {}};
    if (code != BZ_OK) return {code, false, {}};
    return {0, false, std::vector<unsigned char>(out.get(), out.get() + produced)};
}

}  // namespace
}  // namespace tarnpoll

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnpoll;
    bool compressed = reply_is_compressed(data, size);
    std::uint32_t announced = compressed ? le32(data + 8) : 0;

    decoded_reply reply = decode_reply(data, size, list_buffer, 1, list_limit);
    check_fresh_buffer(data, size, reply);
    require(list_buffer.capacity <= list_limit + 1, "the list buffer grew past the limit");
    if (size < 12) {
        require(reply.length == 0 && reply.bz_error == 0, "a reply under 12 bytes gave a list");
        return 0;
    }
    if (!compressed) {
        if (size - 8 > list_limit) {
            require(reply.too_large && reply.length == 0, "a plain list past the limit was taken");
            return 0;
        }
        require(reply.bz_error == 0 && reply.data == data + 8 && reply.length == size - 8,
                "a plain reply's list is not its bytes from offset 8");
    } else {
        one_call_result want = one_call(data + 12, size - 12, announced);
        require(reply.too_large == want.too_large,
                "a list past the limit was not too large, or one within it was");
        require(reply.bz_error == want.code,
                "the list failed with another code than the one-call decompressor's");
        if (reply.too_large || reply.bz_error != 0) {
            require(reply.bz_error <= 0, "the decompressor failed with a positive code");
            require(reply.length == 0, "a failed decompression gave a list");
            return 0;
        }
        require(reply.data == list_buffer.data && reply.length <= list_buffer.capacity,
                "a decompressed list is not in the list buffer");
        require(reply.length <= announced, "a decompressed list is longer than announced");
        require(
            reply.length == want.list.size() &&
                (reply.length == 0 || std::memcmp(reply.data, want.list.data(), reply.length) == 0),
            "the list is not the one-call decompressor's");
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
