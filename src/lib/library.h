// What stands behind the handles of the C interface (tarnpoll.h): a session
// is a master session with the code and message of its last call, a list
// owns the bytes its records point into. Only the library's own files and
// its tests include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/grow_buffer.h"
#include "protocol/query_filter.h"
#include "protocol/reply.h"
#include "protocol/session.h"
#include "tarnpoll/tarnpoll.h"

struct tarnpoll_session {
    tarnpoll::master_session master;
    int code = TARNPOLL_OK;
    std::string message;
    int syserr = 0;
    tarnpoll::byte_buffer request;
    // A query of the non-blocking form is in progress.
    bool started = false;
    unsigned decode_threads = 1;                                    // TARNPOLL_OPT_THREADS
    std::size_t max_list_bytes = tarnpoll::default_max_list_bytes;  // TARNPOLL_OPT_MAX_LIST_BYTES
    // The update reply's list, kept for tarnpoll_update's caller.
    tarnpoll::byte_buffer update_list;
    std::size_t update_size = 0;

    tarnpoll_session() = default;
    ~tarnpoll_session();
    tarnpoll_session(const tarnpoll_session&) = delete;
    tarnpoll_session& operator=(const tarnpoll_session&) = delete;
};

struct tarnpoll_list {
    // The reply payload as received (a plain list lies in it) and, for a
    // compressed reply, the decompressed list.
    tarnpoll::byte_buffer payload;
    std::size_t payload_size = 0;
    tarnpoll::byte_buffer decompressed;
    const unsigned char* list = nullptr;
    std::size_t list_size = 0;
    bool compressed = false;

    // The records are made when a record is first asked for, not with the
    // list: a program that reads the list's bytes (the Python module does)
    // never pays for a million of them. Made once, under records_once, so
    // that several threads may ask at once.
    std::size_t count = 0;
    mutable std::once_flag records_once;
    mutable std::vector<tarnpoll_server> servers;
    mutable bool records_failed = false;  // memory could not be had for them
    std::size_t cursor = 0;
    tarnpoll_end end = TARNPOLL_END_COMPLETE;
    std::int64_t announced = 0;

    // The other forms, made when first asked for.
    std::string lines;
    bool lines_made = false;
    std::string records;
    bool records_made = false;

    tarnpoll_list() = default;
    ~tarnpoll_list();
    tarnpoll_list(const tarnpoll_list&) = delete;
    tarnpoll_list& operator=(const tarnpoll_list&) = delete;
};

namespace tarnpoll {

// Decodes payload (unscrambled, taken over by the list) into a new list, on
// up to threads threads, of at most max_list bytes. TARNPOLL_OK,
// TARNPOLL_ERR_BZIP2 with bz_error, TARNPOLL_ERR_TOO_LARGE or
// TARNPOLL_ERR_MEMORY.
// REQUIRES: payload holds payload_size bytes.
int make_list(byte_buffer& payload, std::size_t payload_size, bool scrambled, unsigned threads,
              std::size_t max_list, tarnpoll_list** out, int* bz_error);

}  // namespace tarnpoll
