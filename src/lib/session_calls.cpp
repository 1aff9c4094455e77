// Sessions of the C interface: options, the blocking and the step-by-step
// query, the update request, and the code, message and detail of every
// call.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string_view>

#include "filter/filter.h"
#include "lib/failure_text.h"
#include "lib/library.h"
#include "lib/master_text.h"
#include "platform/socket.h"
#include "protocol/reply.h"
#include "protocol/request.h"
#include "protocol/wire.h"

tarnpoll_session::~tarnpoll_session() {
    tarnpoll::release_buffer(request);
    tarnpoll::release_buffer(update_list);
    tarnpoll::release_buffer(waiting_payload);
}

namespace tarnpoll {

namespace {

int succeed(tarnpoll_session* s) {
    s->code = TARNPOLL_OK;
    s->message.clear();
    s->detail.clear();
    s->syserr = 0;
    return TARNPOLL_OK;
}

int fail(tarnpoll_session* s, int code, std::string_view message, int syserr = 0,
         std::string_view detail = {}) {
    s->code = code;
    s->syserr = syserr;
    try {
        s->message.assign(message);
        s->detail.assign(detail);
    } catch (const std::bad_alloc&) {
        s->message.clear();
        s->detail.clear();
    }
    return code;
}

std::string system_text(int errno_value) {
    char text[256];
    system_error_text(errno_value, text, sizeof text);
    return text;
}

int too_large_failed(tarnpoll_session* s);

int exchange_failed(tarnpoll_session* s, const exchange_outcome& outcome) {
    if (outcome.failure == exchange_failure::too_large) return too_large_failed(s);
    failure_report r = report_exchange_failure(s->master, outcome);
    if (r.code == TARNPOLL_OK) return succeed(s);
    return fail(s, r.code, r.message, r.syserr, r.detail);
}

int memory_failed(tarnpoll_session* s) { return fail(s, TARNPOLL_ERR_MEMORY, system_text(ENOMEM)); }

int bzip2_failed(tarnpoll_session* s, int bz_error) {
    char text[64];
    std::snprintf(text, sizeof text, "invalid bz2 compressed data (%d)", bz_error);
    std::string detail;
    try {
        detail = "the compressed list from " + master_place(s->master) +
                 " did not decompress: bzip2's code " + std::to_string(bz_error);
    } catch (const std::bad_alloc&) {
        detail.clear();
    }
    return fail(s, TARNPOLL_ERR_BZIP2, text, 0, detail);
}

int too_large_failed(tarnpoll_session* s) {
    std::string message = list_too_large_text(s->max_list_bytes);
    std::string detail;
    try {
        detail = "the list from " + master_place(s->master) + " passed the limit of " +
                 std::to_string(s->max_list_bytes) + " bytes (TARNPOLL_OPT_MAX_LIST_BYTES)";
    } catch (const std::bad_alloc&) {
        detail.clear();
    }
    return fail(s, TARNPOLL_ERR_TOO_LARGE, message, 0, detail);
}

// Builds the request and starts its exchange.
int start(tarnpoll_session* s, const char* game, const char* filter_text, request_kind kind) {
    if (!s->unusable.empty()) return fail(s, TARNPOLL_ERR_ARGUMENT, s->unusable);
    query_filter filter;
    parse_filters(filter, filter_text == nullptr ? std::optional<std::string_view>()
                                                 : std::optional<std::string_view>(filter_text));
    std::span<const unsigned char> request = build_query(s->request, game, kind, filter);
    exchange_outcome outcome = begin_exchange(s->master, request);
    if (!outcome.ok()) return exchange_failed(s, outcome);
    return succeed(s);
}

// Decodes a received payload (taken over) into a list.
int decode_into(tarnpoll_session* s, byte_buffer& payload, std::size_t size, bool scrambled,
                tarnpoll_list** list) {
    int bz_error = 0;
    int code =
        make_list(payload, size, scrambled, s->decode_threads, s->max_list_bytes, list, &bz_error);
    if (code == TARNPOLL_ERR_BZIP2) return bzip2_failed(s, bz_error);
    if (code == TARNPOLL_ERR_MEMORY) return memory_failed(s);
    if (code == TARNPOLL_ERR_TOO_LARGE) return too_large_failed(s);
    return succeed(s);
}

// The reply is whole: decode it into a list.
int finish(tarnpoll_session* s, tarnpoll_list** list) {
    std::size_t size = received_payload(s->master).size();
    s->master.phase = exchange_phase::idle;
    return decode_into(s, s->master.buffers.receive, size, s->master.unscramble.mode != 0, list);
}

// Whether a whole reply is to be decoded apart: its payload, or the list
// that a compressed one announces, is larger than the option's size.
bool large_reply(const tarnpoll_session* s, std::span<const unsigned char> payload) {
    if (s->decode_apart == 0) return false;
    if (payload.size() > s->decode_apart) return true;
    if (!reply_is_compressed(payload.data(), payload.size())) return false;
    wire_reader header{payload.data(), payload.data() + payload.size()};
    std::uint32_t announced = 0;
    return skip_bytes(header, reply_header_size) && take_u32le(header, announced) &&
           announced > s->decode_apart;
}

// The whole reply moves out of the session's receive buffer into the
// waiting one, for tarnpoll_decode_received.
int set_reply_aside(tarnpoll_session* s) {
    std::size_t size = received_payload(s->master).size();
    release_buffer(s->waiting_payload);
    s->waiting_payload = s->master.buffers.receive;
    s->master.buffers.receive = byte_buffer{};
    s->waiting_size = size;
    s->waiting_scrambled = s->master.unscramble.mode != 0;
    s->reply_waiting = true;
    s->master.phase = exchange_phase::idle;
    succeed(s);
    s->code = TARNPOLL_DECODE;
    return TARNPOLL_DECODE;
}

// Without a session there is nowhere to store a message, so callers return the argument error
// directly instead of going through fail.
bool usable(tarnpoll_session* s) { return s != nullptr; }

// Changes only the code and message; the query in progress goes on and can still be stepped.
int misuse(tarnpoll_session* s, std::string_view what) {
    return fail(s, TARNPOLL_ERR_MISUSE, what);
}

// Why a new query cannot begin, or null.
const char* busy(const tarnpoll_session* s) {
    if (s->started) return "a non-blocking query is in progress";
    if (s->reply_waiting) return "a received reply waits for tarnpoll_decode_received";
    return nullptr;
}

// Every entry that can throw goes through here: a library never lets an
// exception out into C.
template <class Body>
int guarded(tarnpoll_session* s, Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        close_connection(s->master);
        s->started = false;
        return memory_failed(s);
    }
}

// Resolves the host in the calling thread, unless that was done.
int resolve_here(tarnpoll_session* s) {
    if (!s->unusable.empty()) return fail(s, TARNPOLL_ERR_ARGUMENT, s->unusable);
    if (!s->master.resolved && s->started) return misuse(s, "the host is being looked up");
    exchange_outcome outcome = resolve_master(s->master);
    if (!outcome.ok()) return exchange_failed(s, outcome);
    return TARNPOLL_OK;
}

}  // namespace

}  // namespace tarnpoll

using namespace tarnpoll;

extern "C" {

const char* tarnpoll_strerror(int code) {
    switch (code) {
        case TARNPOLL_OK: return "no error";
        case TARNPOLL_ERR_ARGUMENT: return "null or wrong argument";
        case TARNPOLL_ERR_MEMORY: return "out of memory";
        case TARNPOLL_ERR_RESOLVE: return "the master's host name could not be resolved";
        case TARNPOLL_ERR_SOCKET: return "no socket could be created";
        case TARNPOLL_ERR_CONNECT: return "the connection to the master was not made";
        case TARNPOLL_ERR_CONNECT_TIMEOUT: return "Connection timed out";
        case TARNPOLL_ERR_SEND: return "connection closed during the sending of the data";
        case TARNPOLL_ERR_TIMEOUT: return "the master did not answer in time";
        case TARNPOLL_ERR_CLOSED: return "the master closed the connection before its reply";
        case TARNPOLL_ERR_RECEIVE: return "receiving the reply failed";
        case TARNPOLL_ERR_PROTOCOL: return "the reply is not a master-server frame";
        case TARNPOLL_ERR_BZIP2: return "invalid bz2 compressed data";
        case TARNPOLL_ERR_MISUSE: return "call out of order";
        case TARNPOLL_ERR_DEADLINE: return "the query's deadline passed";
        case TARNPOLL_ERR_TOO_LARGE: return "the server list is larger than the limit";
        case TARNPOLL_AGAIN: return "in progress";
        case TARNPOLL_DECODE: return "a received reply waits to be decoded";
        default: return "unknown error code";
    }
}

const char* tarnpoll_version(void) { return TARNPOLL_VERSION; }

tarnpoll_session* tarnpoll_open(const char* master) {
    auto* s = new (std::nothrow) tarnpoll_session;
    if (s == nullptr) return nullptr;
    try {
        master_text parsed = parse_master_text(
            master == nullptr ? std::string_view("localhost") : master, TARNPOLL_DEFAULT_PORT);
        if (parsed.ok) {
            s->master.host = std::move(parsed.host);
            s->master.port = parsed.port;
        } else {
            s->unusable = std::move(parsed.error);
            fail(s, TARNPOLL_ERR_ARGUMENT, s->unusable);
        }
    } catch (const std::bad_alloc&) {
        delete s;
        return nullptr;
    }
    s->master.reconnect_idle = true;
    s->master.allow_ipv6 = true;
    s->master.lookup_apart = true;
    s->decode_threads = default_decode_threads();
    s->master.limits.max_payload = payload_bound_for(s->max_list_bytes);
    s->master.random.state = static_cast<std::uint32_t>(std::time(nullptr)) ^
                             static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(s) >> 4);
    socket_startup();
    return s;
}

// The session is deleted before socket_cleanup, so its destructors run while the socket layer is
// still up. Lists made from it live on and are freed separately.
void tarnpoll_close(tarnpoll_session* session) {
    if (session == nullptr) return;
    delete session;
    socket_cleanup();
}

int tarnpoll_setopt(tarnpoll_session* s, int option, long long value) {
    if (!usable(s)) return TARNPOLL_ERR_ARGUMENT;
    auto time_value = [&](int& field) {
        if (value <= 0 || value > 0x7FFFFFFF)
            return fail(s, TARNPOLL_ERR_ARGUMENT, "a time must be from 1 to 2147483647 ms");
        field = static_cast<int>(value);
        return succeed(s);
    };
    switch (option) {
        case TARNPOLL_OPT_CONNECT_TIMEOUT_MS: return time_value(s->master.limits.connect_ms);
        case TARNPOLL_OPT_READ_TIMEOUT_MS: return time_value(s->master.limits.read_ms);
        case TARNPOLL_OPT_SEND_TIMEOUT_MS: return time_value(s->master.limits.send_ms);
        case TARNPOLL_OPT_DEADLINE_MS:
            if (value < 0 || value > 0x7FFFFFFF)
                return fail(s, TARNPOLL_ERR_ARGUMENT,
                            "the deadline is 0 (none) or from 1 to 2147483647 ms");
            s->master.limits.deadline_ms = static_cast<int>(value);
            return succeed(s);
        case TARNPOLL_OPT_SCRAMBLE_MODE:
            if (value < 0 || value > 2)
                return fail(s, TARNPOLL_ERR_ARGUMENT, "the scramble mode is 0, 1 or 2");
            s->master.mode = static_cast<scramble_mode>(value);
            return succeed(s);
        case TARNPOLL_OPT_RANDOM_SEED:
            s->master.random.state = static_cast<std::uint32_t>(value);
            return succeed(s);
        case TARNPOLL_OPT_THREADS:
            if (value < 1 || value > 256)
                return fail(s, TARNPOLL_ERR_ARGUMENT, "threads are from 1 to 256");
            s->decode_threads = static_cast<unsigned>(value);
            return succeed(s);
        case TARNPOLL_OPT_MAX_LIST_BYTES:
            if (value < 1 || value > 0xFFFFFFFFll)
                return fail(s, TARNPOLL_ERR_ARGUMENT,
                            "the list limit is from 1 to 4294967295 bytes");
            s->max_list_bytes = static_cast<std::size_t>(value);
            s->master.limits.max_payload = payload_bound_for(s->max_list_bytes);
            return succeed(s);
        case TARNPOLL_OPT_RECONNECT:
            if (value != 0 && value != 1)
                return fail(s, TARNPOLL_ERR_ARGUMENT, "reconnect is 0 or 1");
            s->master.reconnect_idle = value == 1;
            return succeed(s);
        case TARNPOLL_OPT_DECODE_APART:
            if (value < 0)
                return fail(s, TARNPOLL_ERR_ARGUMENT, "the size to decode apart is 0 or more");
            s->decode_apart = static_cast<std::uint64_t>(value);
            return succeed(s);
    }
    return fail(s, TARNPOLL_ERR_ARGUMENT, "unknown option");
}

int tarnpoll_resolve_address(tarnpoll_session* s, char* address, size_t capacity, uint16_t* port) {
    if (!usable(s)) return TARNPOLL_ERR_ARGUMENT;
    if (address != nullptr && capacity > 0) address[0] = '\0';
    return guarded(s, [&]() -> int {
        int code = resolve_here(s);
        if (code != TARNPOLL_OK) return code;
        char text[address_text_size];
        std::size_t length = address_text(master_address(s->master), text);
        if (address != nullptr) {
            if (length >= capacity)
                return fail(s, TARNPOLL_ERR_ARGUMENT,
                            "the address needs " + std::to_string(length + 1) + " bytes");
            std::memcpy(address, text, length + 1);
        }
        if (port != nullptr) *port = s->master.port;
        return succeed(s);
    });
}

int tarnpoll_resolve(tarnpoll_session* s, char* address, uint16_t* port) {
    if (!usable(s)) return TARNPOLL_ERR_ARGUMENT;
    return guarded(s, [&]() -> int {
        int code = resolve_here(s);
        if (code != TARNPOLL_OK) return code;
        // The one the session connects to if it is IPv4, else the first
        // IPv4 address in the order they are tried.
        const std::vector<net_address>& all = s->master.addresses;
        const net_address* v4 = nullptr;
        for (std::size_t i = 0; i < all.size() && v4 == nullptr; ++i) {
            const net_address& a = all[(s->master.preferred + i) % all.size()];
            if (a.family == address_family::ipv4) v4 = &a;
        }
        if (v4 == nullptr)
            return fail(s, TARNPOLL_ERR_ARGUMENT,
                        "the master has no IPv4 address: tarnpoll_resolve_address gives it");
        if (address != nullptr) address_text(*v4, address);
        if (port != nullptr) *port = s->master.port;
        return succeed(s);
    });
}

void tarnpoll_disconnect(tarnpoll_session* s) {
    if (!usable(s)) return;
    close_connection(s->master);
    s->started = false;
    s->reply_waiting = false;
    release_buffer(s->waiting_payload);
}

int tarnpoll_errcode(const tarnpoll_session* s) {
    return s == nullptr ? TARNPOLL_ERR_ARGUMENT : s->code;
}

// The pointer leads into the session's own string: copy the text if it must outlast the next call
// on the session.
const char* tarnpoll_errmsg(const tarnpoll_session* s) {
    if (s == nullptr) return "no session";
    return s->message.c_str();
}

const char* tarnpoll_errdetail(const tarnpoll_session* s) {
    if (s == nullptr) return "no session";
    return s->detail.empty() ? s->message.c_str() : s->detail.c_str();
}

// Look at this only after a failure that carries a system number; after a success or a timeout it
// may still hold an older one.
int tarnpoll_syserr(const tarnpoll_session* s) { return s == nullptr ? 0 : s->syserr; }

int tarnpoll_query(tarnpoll_session* s, const char* game, const char* filter,
                   tarnpoll_list** list) {
    if (list != nullptr) *list = nullptr;
    if (!usable(s)) return TARNPOLL_ERR_ARGUMENT;
    if (game == nullptr || list == nullptr)
        return fail(s, TARNPOLL_ERR_ARGUMENT, "the game and the list pointer are needed");
    if (const char* why = busy(s)) return misuse(s, why);
    return guarded(s, [&]() -> int {
        int code = start(s, game, filter, request_kind::query);
        if (code != TARNPOLL_OK) return code;
        exchange_outcome outcome = run_exchange(s->master);
        if (!outcome.ok()) return exchange_failed(s, outcome);
        return finish(s, list);
    });
}

int tarnpoll_update(tarnpoll_session* s, const unsigned char** bytes, size_t* size) {
    if (bytes != nullptr) *bytes = nullptr;
    if (size != nullptr) *size = 0;
    if (!usable(s)) return TARNPOLL_ERR_ARGUMENT;
    if (bytes == nullptr || size == nullptr)
        return fail(s, TARNPOLL_ERR_ARGUMENT, "the bytes and size pointers are needed");
    if (const char* why = busy(s)) return misuse(s, why);
    return guarded(s, [&]() -> int {
        int code = start(s, "", nullptr, request_kind::update);
        if (code != TARNPOLL_OK) return code;
        exchange_outcome outcome = run_exchange(s->master);
        if (!outcome.ok()) return exchange_failed(s, outcome);
        std::span<unsigned char> payload = received_payload(s->master);
        decoded_reply decoded = decode_reply(payload.data(), payload.size(), s->update_list,
                                             s->decode_threads, s->max_list_bytes);
        s->master.phase = exchange_phase::idle;
        if (decoded.too_large) return too_large_failed(s);
        if (decoded.bz_error != 0) return bzip2_failed(s, decoded.bz_error);
        // A plain list lies in the receive buffer, which the next exchange
        // reuses: it is kept in the session's own buffer.
        if (decoded.data != s->update_list.data) {
            grow_buffer(s->update_list, decoded.length);
            if (decoded.length != 0)
                std::memmove(s->update_list.data, decoded.data, decoded.length);
        }
        s->update_size = decoded.length;
        static const unsigned char nothing = 0;
        *bytes = s->update_list.data != nullptr ? s->update_list.data : &nothing;
        *size = s->update_size;
        return succeed(s);
    });
}

int tarnpoll_query_start(tarnpoll_session* s, const char* game, const char* filter) {
    if (!usable(s)) return TARNPOLL_ERR_ARGUMENT;
    if (game == nullptr) return fail(s, TARNPOLL_ERR_ARGUMENT, "the game is needed");
    if (const char* why = busy(s)) return misuse(s, why);
    return guarded(s, [&]() -> int {
        int code = start(s, game, filter, request_kind::query);
        if (code == TARNPOLL_OK) s->started = true;
        return code;
    });
}

// Gives no socket unless a step-by-step query is in progress, even if a connection is being kept
// for reuse.
tarnpoll_socket_t tarnpoll_socket(const tarnpoll_session* s) {
    if (s == nullptr || !s->started) return TARNPOLL_NO_SOCKET;
    socket_handle h = session_socket(s->master);
    return h == no_socket ? TARNPOLL_NO_SOCKET : static_cast<tarnpoll_socket_t>(h);
}

int tarnpoll_events(const tarnpoll_session* s) {
    if (s == nullptr || !s->started) return 0;
    int events = session_events(s->master);
    // The internal bits are translated one by one to the public ones, and both may be set
    // together.
    return ((events & wait_read) != 0 ? TARNPOLL_WAIT_READ : 0) |
           ((events & wait_write) != 0 ? TARNPOLL_WAIT_WRITE : 0);
}

// The -1 means that no query is in progress. Passed on to poll it would wait without end, so test
// for it first.
int tarnpoll_timeout_ms(const tarnpoll_session* s) {
    if (s == nullptr || !s->started) return -1;
    return session_wait_ms(s->master);
}

int tarnpoll_step(tarnpoll_session* s, tarnpoll_list** list) {
    if (list != nullptr) *list = nullptr;
    if (!usable(s)) return TARNPOLL_ERR_ARGUMENT;
    if (list == nullptr) return fail(s, TARNPOLL_ERR_ARGUMENT, "the list pointer is needed");
    if (s->reply_waiting) return misuse(s, "a received reply waits for tarnpoll_decode_received");
    if (!s->started) return misuse(s, "no query is in progress");
    return guarded(s, [&]() -> int {
        exchange_outcome outcome;
        switch (advance_exchange(s->master, outcome)) {
            case step_result::again:
                succeed(s);
                s->code = TARNPOLL_AGAIN;
                return TARNPOLL_AGAIN;
            case step_result::failed: s->started = false; return exchange_failed(s, outcome);
            case step_result::done: break;
        }
        s->started = false;
        if (large_reply(s, received_payload(s->master))) return set_reply_aside(s);
        return finish(s, list);
    });
}

int tarnpoll_decode_received(tarnpoll_session* s, tarnpoll_list** list) {
    if (list != nullptr) *list = nullptr;
    if (!usable(s)) return TARNPOLL_ERR_ARGUMENT;
    if (list == nullptr) return fail(s, TARNPOLL_ERR_ARGUMENT, "the list pointer is needed");
    if (!s->reply_waiting) return misuse(s, "no received reply waits to be decoded");
    // Only what the waiting reply owns is touched here (and the session's
    // code and message): the loop's thread may meanwhile ask the session
    // for its socket, events and time-out.
    s->reply_waiting = false;
    int code = decode_into(s, s->waiting_payload, s->waiting_size, s->waiting_scrambled, list);
    release_buffer(s->waiting_payload);
    return code;
}

}  // extern "C"
