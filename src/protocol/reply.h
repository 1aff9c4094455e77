// Reply payloads: an 8-byte reply header whose byte 1 flags compression
// (0x40), then the server list, either plain or as a bzip2 stream after a
// 32-bit uncompressed size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/grow_buffer.h"

namespace tarnpoll {

constexpr std::size_t reply_header_size = 8;
constexpr std::size_t compressed_reply_header_size = 12;
constexpr unsigned char reply_compressed_flag = 0x40;

// True when the reply holds a compressed list: the flag is set, or the bytes
// at offset 12 begin a bzip2 stream ("BZh").
bool reply_is_compressed(const unsigned char* payload, std::size_t n);

// The largest server list a reply may hold unless the caller says
// otherwise: a million servers make 78 MB, and no master lists that many.
// Beyond it a compressed list stops unpacking: a few kilobytes of bzip2 can
// announce, and hold, four gigabytes.
constexpr std::size_t default_max_list_bytes = std::size_t{512} << 20;

struct decoded_reply {
    // The server list: inside the payload for a plain reply (it is not
    // copied), in the list buffer for a compressed one. Valid while both are.
    const unsigned char* data;
    std::size_t length;
    int bz_error;    // 0, or the decompressor's code when it failed
    bool too_large;  // the list is larger than the limit (and then empty)
};

// Finds or decompresses the server list of the reply, or gives the
// decompressor's error code (the list is then empty). A payload shorter
// than a compressed reply's header holds an empty list. A list of more than
// max_list bytes is too_large, whatever the reply announces: the list
// buffer grows as the decompressed bytes come, never beyond
// max_list + 1 bytes, and not to the size the reply announces. Below the
// limit the bytes and the codes are those of libbz2's one-call
// decompressor given the announced size (-8 when the stream holds more).
// Throws std::bad_alloc when the list buffer can't grow.
// With threads above 1, a stream of several blocks is decompressed on that
// many threads (the same bytes and the same error codes).
decoded_reply decode_reply(const unsigned char* payload, std::size_t n, byte_buffer& list,
                           unsigned threads = 1, std::size_t max_list = default_max_list_bytes);

// The threads a list is decompressed with unless the caller says
// otherwise: the processors this process may run on, at most 8 (beyond
// that the blocks of even the largest lists are too few to gain).
unsigned default_decode_threads();

// The message for a list over max_list bytes: "server list larger than
// 512 MiB" (a limit that is not a whole number of MiB in bytes).
std::string list_too_large_text(std::size_t max_list);

// Building replies, for the local master and the tests' fake master.
// A plain reply: the 8-byte header (all zero) and the list.
void append_plain_reply(std::vector<unsigned char>& out, const unsigned char* list, std::size_t m);
// A compressed reply: the header with the 0x40 flag, the announced size and
// the bzip2 stream of the list (block size 9). False when the library fails.
bool append_compressed_reply(std::vector<unsigned char>& out, const unsigned char* list,
                             std::size_t m, std::uint32_t announced);
// The bzip2 stream alone.
bool bzip2_compress(const unsigned char* data, std::size_t n, std::vector<unsigned char>& out);

}  // namespace tarnpoll
