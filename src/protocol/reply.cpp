#include "protocol/reply.h"

#include <bzlib.h>

#include <cstdio>

#include "platform/processors.h"
#include "protocol/bzip2_blocks.h"
#include "protocol/bzip2_stream.h"
#include "protocol/wire.h"

namespace tarnpoll {

bool reply_is_compressed(const unsigned char* payload, std::size_t n) {
    if (n < compressed_reply_header_size) return false;
    if ((payload[1] & reply_compressed_flag) != 0) return true;
    return n >= 15 && payload[12] == 'B' && payload[13] == 'Z' && payload[14] == 'h';
}

decoded_reply decode_reply(const unsigned char* payload, std::size_t n, byte_buffer& list,
                           unsigned threads, std::size_t max_list) {
    if (n < compressed_reply_header_size) return {payload, 0, 0, false};
    // A plain list is walked where it arrived: copying a list of a million
    // servers would cost as much as receiving it.
    if (!reply_is_compressed(payload, n)) {
        if (n - reply_header_size > max_list) return {payload, 0, 0, true};
        return {payload + reply_header_size, n - reply_header_size, 0, false};
    }
    std::uint32_t announced = get_u32le(payload + reply_header_size);
    // Within the limit the announced size is the room, as it was for the
    // one-call decompressor; past it the limit is, and the list is too
    // large where that decompressor would have gone on.
    bool limited = max_list < announced;
    std::size_t room = limited ? max_list : announced;
    const unsigned char* source = payload + compressed_reply_header_size;
    std::size_t source_size = n - compressed_reply_header_size;
    // bzip2 counts in unsigned int; a stream longer than that can't be one
    // call's input, and no real list comes near it.
    if (source_size > 0xFFFFFFFFu) source_size = 0xFFFFFFFFu;
    std::size_t produced = 0;
    switch (decompress_blocks(source, source_size, list, room, limited, produced, threads)) {
        case blocks_result::done: return {list.data, produced, 0, false};
        case blocks_result::too_large: return {list.data, 0, 0, true};
        case blocks_result::unsure: break;
    }
    bzip2_outcome outcome = decompress_growing(source, source_size, list, room, limited);
    return {list.data, outcome.produced, outcome.bz_error, outcome.too_large};
}

unsigned default_decode_threads() {
    unsigned processors = usable_processors();
    return processors > 8 ? 8 : processors;
}

std::string list_too_large_text(std::size_t max_list) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    char text[80];
    if (max_list % mib == 0) {
        std::snprintf(text, sizeof text, "server list larger than %llu MiB",
                      static_cast<unsigned long long>(max_list / mib));
    } else {
        std::snprintf(text, sizeof text, "server list larger than %llu bytes",
                      static_cast<unsigned long long>(max_list));
    }
    return text;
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
