#include "protocol/reply.h"

#include <bzlib.h>

#include "protocol/bzip2_blocks.h"
#include "protocol/wire.h"

namespace tarnpoll {

bool reply_is_compressed(const unsigned char* payload, std::size_t n) {
    if (n < compressed_reply_header_size) return false;
    if ((payload[1] & reply_compressed_flag) != 0) return true;
    return n >= 15 && payload[12] == 'B' && payload[13] == 'Z' && payload[14] == 'h';
}

decoded_reply decode_reply(const unsigned char* payload, std::size_t n, byte_buffer& list,
                           unsigned threads) {
    if (n < compressed_reply_header_size) return {payload, 0, 0};
    // A plain list is walked where it arrived: copying a list of a million
    // servers would cost as much as receiving it.
    if (!reply_is_compressed(payload, n))
        return {payload + reply_header_size, n - reply_header_size, 0};
    std::uint32_t announced = get_u32le(payload + reply_header_size);
    // An announced size of 0 still needs a buffer for the decompressor to
    // point at: an empty stream then gives an empty list, anything else
    // fails as too large, like any other size that is too small.
    grow_buffer(list, announced > 0 ? announced : 1);
    std::size_t source_size = n - compressed_reply_header_size;
    // bzip2 counts in unsigned int; a stream longer than that can't be one
    // call's input, and no real list comes near it.
    if (source_size > 0xFFFFFFFFu) source_size = 0xFFFFFFFFu;
    std::size_t parallel = 0;
    if (decompress_blocks(payload + compressed_reply_header_size, source_size, list.data, announced,
                          parallel, threads))
        return {list.data, parallel, 0};
    unsigned int produced = announced;
    int result = BZ2_bzBuffToBuffDecompress(
        reinterpret_cast<char*>(list.data), &produced,
        const_cast<char*>(reinterpret_cast<const char*>(payload + compressed_reply_header_size)),
        static_cast<unsigned int>(source_size), 0, 0);
    if (result != BZ_OK) return {list.data, 0, result};
    return {list.data, produced, 0};
}

void append_plain_reply(std::vector<unsigned char>& out, const unsigned char* list, std::size_t m) {
    out.insert(out.end(), reply_header_size, 0);
    out.insert(out.end(), list, list + m);
}

bool bzip2_compress(const unsigned char* data, std::size_t n, std::vector<unsigned char>& out) {
    if (n > 0xFFFFFFFFu) return false;
    static const unsigned char nothing = 0;
    if (data == nullptr) data = &nothing;
    // bzip2's own bound for the worst case: 1% more plus 600 bytes.
    std::size_t room = n + n / 100 + 601;
    std::size_t start = out.size();
    out.resize(start + room);
    unsigned int produced = static_cast<unsigned int>(room);
    int result = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data() + start), &produced,
                                          const_cast<char*>(reinterpret_cast<const char*>(data)),
                                          static_cast<unsigned int>(n), 9, 0, 0);
    if (result != BZ_OK) {
        out.resize(start);
        return false;
    }
    out.resize(start + produced);
    return true;
}

bool append_compressed_reply(std::vector<unsigned char>& out, const unsigned char* list,
                             std::size_t m, std::uint32_t announced) {
    std::size_t start = out.size();
    out.insert(out.end(), reply_header_size, 0);
    out[start + 1] = reply_compressed_flag;
    append_u32le(out, announced);
    if (!bzip2_compress(list, m, out)) {
        out.resize(start);
        return false;
    }
    return true;
}

}  // namespace tarnpoll
