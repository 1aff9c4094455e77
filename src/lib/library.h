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
    std::string detail;  // "" when it would only repeat the message
    int syserr = 0;
    // The master's text could not be read (a port out of range): every
    // query and resolve fails with this message.
    std::string unusable;
    tarnpoll::byte_buffer request;
    // A query of the non-blocking form is in progress.
    bool started = false;
    unsigned decode_threads = 1;                                    // TARNPOLL_OPT_THREADS
    std::size_t max_list_bytes = tarnpoll::default_max_list_bytes;  // TARNPOLL_OPT_MAX_LIST_BYTES
    // TARNPOLL_OPT_DECODE_APART: replies larger than this wait for
    // tarnpoll_decode_received (0: none do).
    std::uint64_t decode_apart = 0;
    // A reply received whole that waits to be decoded, taken from the
    // session's receive buffer, so that decoding it touches nothing that
    // tarnpoll_socket, tarnpoll_events and tarnpoll_timeout_ms read.
    bool reply_waiting = false;
    tarnpoll::byte_buffer waiting_payload;
    std::size_t waiting_size = 0;
    bool waiting_scrambled = false;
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

    // The other forms, made when first asked for, once, so that several
    // threads may ask at once.
    mutable std::once_flag lines_once;
    std::string lines;
    mutable std::once_flag address_records_once;
    std::string records;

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
