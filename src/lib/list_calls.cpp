// Server lists of the C interface: decoding a reply payload into records,
// the cursor, the end reason and the other forms of the same list.
#include <algorithm>
#include <cstring>
#include <new>

#include "lib/library.h"
#include "protocol/frame.h"
#include "protocol/record.h"
#include "protocol/reply.h"
#include "text/list_line.h"

tarnpoll_list::~tarnpoll_list() {
    tarnpoll::release_buffer(payload);
    tarnpoll::release_buffer(decompressed);
}

namespace tarnpoll {

namespace {

tarnpoll_text text_of(std::string_view v) { return tarnpoll_text{v.data(), v.size()}; }

tarnpoll_server record_of(const server_entry& e) {
    tarnpoll_server s{};
    std::memcpy(s.ip, e.ip.data(), 4);
    s.hostport = e.hostport;
    s.port = e.port;
    s.numplayers = e.numplayers;
    s.maxplayers = e.maxplayers;
    s.spectators = e.spectators;
    s.password = e.password;
    s.gamename = text_of(e.gamename);
    s.hostname = text_of(e.hostname);
    s.mapname = text_of(e.mapname);
    s.gamemode = text_of(e.gamemode);
    s.gamemod = text_of(e.gamemod);
    s.gametype = text_of(e.gametype);
    return s;
}

tarnpoll_end end_of(list_end end) {
    switch (end) {
        case list_end::complete: return TARNPOLL_END_COMPLETE;
        case list_end::truncated: return TARNPOLL_END_TRUNCATED;
        case list_end::malformed: return TARNPOLL_END_MALFORMED;
    }
    return TARNPOLL_END_MALFORMED;
}

// The list's records, made on the first call. Null when memory could not be
// had for them.
const std::vector<tarnpoll_server>* records_of(const tarnpoll_list* list) {
    std::call_once(list->records_once, [list] {
        try {
            // Room for every record at once: a million records are then not
            // copied as the vector grows, and no page is touched twice.
            list->servers.reserve(list->count);
            walk_server_records(list->list, list->list_size, [list](const server_entry& entry) {
                list->servers.push_back(record_of(entry));
            });
        } catch (const std::bad_alloc&) {
            list->servers = std::vector<tarnpoll_server>();
            list->records_failed = true;
        }
    });
    return list->records_failed ? nullptr : &list->servers;
}

}  // namespace

int make_list(byte_buffer& payload, std::size_t payload_size, bool scrambled, unsigned threads,
              std::size_t max_list, tarnpoll_list** out, int* bz_error) {
    *out = nullptr;
    auto* list = new (std::nothrow) tarnpoll_list;
    if (list == nullptr) return TARNPOLL_ERR_MEMORY;
    // The list takes the payload's bytes over: a plain list is read where it
    // arrived, so a million servers are not copied once more.
    list->payload = payload;
    payload = byte_buffer{};
    list->payload_size = payload_size;
    // The last two bytes of a scrambled payload carry no data: the
    // scrambling moved a pair of bytes there. Left in, they would follow the
    // list's last record, and a list cut after a whole record would look
    // like one with a cut record.
    std::size_t data_size = scrambled && payload_size >= 2 ? payload_size - 2 : payload_size;
    try {
        decoded_reply decoded =
            decode_reply(list->payload.data, data_size, list->decompressed, threads, max_list);
        if (decoded.bz_error != 0 || decoded.too_large) {
            if (bz_error != nullptr && decoded.bz_error != 0) *bz_error = decoded.bz_error;
            delete list;
            return decoded.too_large ? TARNPOLL_ERR_TOO_LARGE : TARNPOLL_ERR_BZIP2;
        }
        list->compressed = reply_is_compressed(list->payload.data, data_size);
        list->list = decoded.data;
        list->list_size = decoded.length;
        // The walk tells the count and how the list ended; the records
        // themselves wait until one is asked for. A reply too short for a
        // compressed one's header holds no records (the client lists none),
        // but how it ends is told by what it holds after the reply header:
        // a count of 0 is a whole empty list, no count at all is not.
        const unsigned char* ending = decoded.data;
        std::size_t ending_size = decoded.length;
        if (data_size < compressed_reply_header_size) {
            ending = nullptr;
            ending_size = 0;
            if (data_size > reply_header_size) {
                ending = list->payload.data + reply_header_size;
                ending_size = data_size - reply_header_size;
            }
        }
        list_walk walk = walk_server_records(ending, ending_size, [](const server_entry&) {});
        list->count = walk.found;
        list->end = end_of(walk.end);
        list->announced = walk.announced;
    } catch (const std::bad_alloc&) {
        delete list;
        return TARNPOLL_ERR_MEMORY;
    }
    *out = list;
    return TARNPOLL_OK;
}

}  // namespace tarnpoll

using namespace tarnpoll;

extern "C" {

size_t tarnpoll_list_count(const tarnpoll_list* list) { return list == nullptr ? 0 : list->count; }

const tarnpoll_server* tarnpoll_list_at(const tarnpoll_list* list, size_t index) {
    if (list == nullptr || index >= list->count) return nullptr;
    const std::vector<tarnpoll_server>* records = records_of(list);
    return records == nullptr ? nullptr : &(*records)[index];
}

const tarnpoll_server* tarnpoll_list_next(tarnpoll_list* list) {
    if (list == nullptr || list->cursor >= list->count) return nullptr;
    const std::vector<tarnpoll_server>* records = records_of(list);
    return records == nullptr ? nullptr : &(*records)[list->cursor++];
}

void tarnpoll_list_rewind(tarnpoll_list* list) {
    if (list != nullptr) list->cursor = 0;
}

tarnpoll_end tarnpoll_list_end(const tarnpoll_list* list) {
    return list == nullptr ? TARNPOLL_END_COMPLETE : list->end;
}

int64_t tarnpoll_list_announced(const tarnpoll_list* list) {
    return list == nullptr ? 0 : list->announced;
}

int tarnpoll_list_compressed(const tarnpoll_list* list) {
    return list != nullptr && list->compressed ? 1 : 0;
}

const unsigned char* tarnpoll_list_bytes(tarnpoll_list* list, int format, size_t* size) {
    // Never a null pointer for an empty form.
    static const unsigned char nothing = 0;
    if (size != nullptr) *size = 0;
    if (list == nullptr) return nullptr;
    const unsigned char* data = nullptr;
    std::size_t n = 0;
    try {
        switch (format) {
            case TARNPOLL_FORMAT_LIST:
                data = list->list;
                n = list->list_size;
                break;
            case TARNPOLL_FORMAT_PAYLOAD:
                data = list->payload.data;
                n = list->payload_size;
                break;
            case TARNPOLL_FORMAT_LINES:
                // Made whole before it is kept: a form that ran out of
                // memory halfway is made again by the next call.
                std::call_once(list->lines_once, [list] {
                    // Straight from the list's bytes, as the command line
                    // writes them: the records need not be made for this.
                    std::string lines;
                    lines.reserve(list->count * 22);
                    char line[list_line_max];
                    walk_server_records(list->list, list->list_size, [&](const server_entry& e) {
                        lines.append(line, format_plain_line(e, line));
                    });
                    list->lines = std::move(lines);
                });
                data = reinterpret_cast<const unsigned char*>(list->lines.data());
                n = list->lines.size();
                break;
            case TARNPOLL_FORMAT_RECORDS:
                std::call_once(list->address_records_once, [list] {
                    std::string records;
                    records.reserve(list->count * 6);
                    unsigned char record[6];
                    walk_server_records(list->list, list->list_size, [&](const server_entry& e) {
                        format_address_record(e, record);
                        records.append(reinterpret_cast<const char*>(record), 6);
                    });
                    list->records = std::move(records);
                });
                data = reinterpret_cast<const unsigned char*>(list->records.data());
                n = list->records.size();
                break;
            default: return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (size != nullptr) *size = n;
    return data != nullptr ? data : &nothing;
}

void tarnpoll_list_free(tarnpoll_list* list) { delete list; }

int tarnpoll_frame_length(const unsigned char header[8], uint32_t* length) {
    if (header == nullptr || length == nullptr) return TARNPOLL_ERR_ARGUMENT;
    return parse_frame_header(header, *length) ? TARNPOLL_OK : TARNPOLL_ERR_PROTOCOL;
}

int tarnpoll_decode_reply(const unsigned char* payload, size_t size, tarnpoll_list** list,
                          int* bz_error) {
    if (list == nullptr) return TARNPOLL_ERR_ARGUMENT;
    *list = nullptr;
    if (payload == nullptr && size != 0) return TARNPOLL_ERR_ARGUMENT;
    byte_buffer copy;
    try {
        grow_buffer(copy, size);
    } catch (const std::bad_alloc&) {
        return TARNPOLL_ERR_MEMORY;
    }
    if (size != 0) std::memcpy(copy.data, payload, size);
    bool scrambled = size != 0 && (payload[0] == 1 || payload[0] == 2);
    decode_frame_payload(std::span<unsigned char>(copy.data, size));
    int code = make_list(copy, size, scrambled, default_decode_threads(), default_max_list_bytes,
                         list, bz_error);
    release_buffer(copy);
    return code;
}

}  // extern "C"
