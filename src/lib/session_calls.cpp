// Sessions of the C interface: options, the blocking and the step-by-step
// query, the update request, and the code and message of every call.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string_view>

#include "common/fatal_error.h"
#include "common/ipv4_text.h"
#include "common/number.h"
#include "filter/filter.h"
#include "lib/library.h"
#include "platform/socket.h"
#include "protocol/reply.h"
#include "protocol/request.h"

tarnpoll_session::~tarnpoll_session() {
    tarnpoll::release_buffer(request);
    tarnpoll::release_buffer(update_list);
}

namespace tarnpoll {

namespace {

constexpr std::string_view send_failed = "connection closed during the sending of the data";
constexpr std::string_view no_reply = "connection lost, no reply received";

int succeed(tarnpoll_session* s) {
    s->code = TARNPOLL_OK;
    s->message.clear();
    return TARNPOLL_OK;
}

int fail(tarnpoll_session* s, int code, std::string_view message, int syserr = 0) {
    s->code = code;
    s->syserr = syserr != 0 ? syserr : s->syserr;
    try {
        s->message.assign(message);
    } catch (const std::bad_alloc&) {
        s->message.clear();
    }
    return code;
}

std::string system_text(int errno_value) {
    char text[256];
    system_error_text(errno_value, text, sizeof text);
    return text;
}

// The code and message of a failed exchange, in the wording of the
// tarnpoll program.
int exchange_failed(tarnpoll_session* s, const exchange_outcome& outcome) {
    char text[256];
    switch (outcome.failure) {
        case exchange_failure::none: return succeed(s);
        case exchange_failure::memory: return fail(s, TARNPOLL_ERR_MEMORY, system_text(ENOMEM));
        case exchange_failure::resolve:
            return fail(s, TARNPOLL_ERR_RESOLVE,
                        "Unable to resolv hostname (" + s->master.host + ")", outcome.error.code);
        case exchange_failure::socket:
        case exchange_failure::connect:
        case exchange_failure::connect_timeout: {
            socket_failure_text(outcome.error, text, sizeof text);
            int code = outcome.failure == exchange_failure::socket ? TARNPOLL_ERR_SOCKET
                       : outcome.failure == exchange_failure::connect
                           ? TARNPOLL_ERR_CONNECT
                           : TARNPOLL_ERR_CONNECT_TIMEOUT;
            return fail(s, code, text, outcome.error.code);
        }
        case exchange_failure::send:
            return fail(s, TARNPOLL_ERR_SEND, send_failed, outcome.error.code);
        case exchange_failure::send_timeout:
        case exchange_failure::read_timeout: return fail(s, TARNPOLL_ERR_TIMEOUT, no_reply);
        case exchange_failure::closed: return fail(s, TARNPOLL_ERR_CLOSED, no_reply);
        case exchange_failure::receive:
            return fail(s, TARNPOLL_ERR_RECEIVE, no_reply, outcome.error.code);
        case exchange_failure::protocol: return fail(s, TARNPOLL_ERR_PROTOCOL, no_reply);
    }
    return fail(s, TARNPOLL_ERR_PROTOCOL, no_reply);
}

// Builds the request and starts its exchange.
int start(tarnpoll_session* s, const char* game, const char* filter_text, request_kind kind) {
    query_filter filter;
    parse_filters(filter, filter_text == nullptr ? std::optional<std::string_view>()
                                                 : std::optional<std::string_view>(filter_text));
    std::span<const unsigned char> request = build_query(s->request, game, kind, filter);
    exchange_outcome outcome = begin_exchange(s->master, request);
    if (!outcome.ok()) return exchange_failed(s, outcome);
    return succeed(s);
}

// The reply is whole: decode it into a list.
int finish(tarnpoll_session* s, tarnpoll_list** list) {
    std::size_t size = received_payload(s->master).size();
    int bz_error = 0;
    int code = make_list(s->master.buffers.receive, size, s->master.unscramble.mode != 0,
                         s->decode_threads, s->max_list_bytes, list, &bz_error);
    s->master.phase = exchange_phase::idle;
    if (code == TARNPOLL_ERR_BZIP2) {
        char text[64];
        std::snprintf(text, sizeof text, "invalid bz2 compressed data (%d)", bz_error);
        return fail(s, code, text);
    }
    if (code == TARNPOLL_ERR_MEMORY) return fail(s, code, system_text(ENOMEM));
    if (code == TARNPOLL_ERR_TOO_LARGE)
        return fail(s, code, list_too_large_text(s->max_list_bytes));
    return succeed(s);
}

bool usable(tarnpoll_session* s) { return s != nullptr; }

int misuse(tarnpoll_session* s, std::string_view what) {
    return fail(s, TARNPOLL_ERR_MISUSE, what);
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
        return fail(s, TARNPOLL_ERR_MEMORY, system_text(ENOMEM));
    }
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
        case TARNPOLL_ERR_TOO_LARGE: return "the server list is larger than the limit";
        case TARNPOLL_AGAIN: return "in progress";
        default: return "unknown error code";
    }
}

const char* tarnpoll_version(void) { return TARNPOLL_VERSION; }

tarnpoll_session* tarnpoll_open(const char* master) {
    auto* s = new (std::nothrow) tarnpoll_session;
    if (s == nullptr) return nullptr;
    try {
        std::string_view text = master == nullptr ? std::string_view("localhost") : master;
        s->master.port = TARNPOLL_DEFAULT_PORT;
        std::size_t colon = text.find(':');
        if (colon != std::string_view::npos) {
            // As -x reads it: the port is the number after the first ':'.
            s->master.port = static_cast<std::uint16_t>(
                static_cast<std::uint32_t>(read_number(text.substr(colon + 1))) & 0xFFFFu);
            text = text.substr(0, colon);
        }
        s->master.host.assign(text);
    } catch (const std::bad_alloc&) {
        delete s;
        return nullptr;
    }
    s->master.reconnect_idle = true;
    s->decode_threads = default_decode_threads();
    s->master.random.state = static_cast<std::uint32_t>(std::time(nullptr)) ^
                             static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(s) >> 4);
    socket_startup();
    return s;
}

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
            return succeed(s);
        case TARNPOLL_OPT_RECONNECT:
            if (value != 0 && value != 1)
                return fail(s, TARNPOLL_ERR_ARGUMENT, "reconnect is 0 or 1");
            s->master.reconnect_idle = value == 1;
            return succeed(s);
    }
    return fail(s, TARNPOLL_ERR_ARGUMENT, "unknown option");
}

int tarnpoll_resolve(tarnpoll_session* s, char* address, uint16_t* port) {
    if (!usable(s)) return TARNPOLL_ERR_ARGUMENT;
    return guarded(s, [&]() -> int {
        exchange_outcome outcome = resolve_master(s->master);
        if (!outcome.ok()) return exchange_failed(s, outcome);
        if (address != nullptr) {
            const auto* a = reinterpret_cast<const unsigned char*>(&s->master.address);
            ipv4_string text = ipv4_text({a[0], a[1], a[2], a[3]});
            std::memcpy(address, text.bytes, text.length);
            address[text.length] = '\0';
        }
        if (port != nullptr) *port = s->master.port;
        return succeed(s);
    });
}

void tarnpoll_disconnect(tarnpoll_session* s) {
    if (!usable(s)) return;
    close_connection(s->master);
    s->started = false;
}

int tarnpoll_errcode(const tarnpoll_session* s) {
    return s == nullptr ? TARNPOLL_ERR_ARGUMENT : s->code;
}

const char* tarnpoll_errmsg(const tarnpoll_session* s) {
    if (s == nullptr) return "no session";
    return s->message.c_str();
}

int tarnpoll_syserr(const tarnpoll_session* s) { return s == nullptr ? 0 : s->syserr; }

int tarnpoll_query(tarnpoll_session* s, const char* game, const char* filter,
                   tarnpoll_list** list) {
    if (list != nullptr) *list = nullptr;
    if (!usable(s)) return TARNPOLL_ERR_ARGUMENT;
    if (game == nullptr || list == nullptr)
        return fail(s, TARNPOLL_ERR_ARGUMENT, "the game and the list pointer are needed");
    if (s->started) return misuse(s, "a non-blocking query is in progress");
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
    if (s->started) return misuse(s, "a non-blocking query is in progress");
    return guarded(s, [&]() -> int {
        int code = start(s, "", nullptr, request_kind::update);
        if (code != TARNPOLL_OK) return code;
        exchange_outcome outcome = run_exchange(s->master);
        if (!outcome.ok()) return exchange_failed(s, outcome);
        std::span<unsigned char> payload = received_payload(s->master);
        decoded_reply decoded = decode_reply(payload.data(), payload.size(), s->update_list,
                                             s->decode_threads, s->max_list_bytes);
        s->master.phase = exchange_phase::idle;
        if (decoded.too_large)
            return fail(s, TARNPOLL_ERR_TOO_LARGE, list_too_large_text(s->max_list_bytes));
        if (decoded.bz_error != 0) {
            char text[64];
            std::snprintf(text, sizeof text, "invalid bz2 compressed data (%d)", decoded.bz_error);
            return fail(s, TARNPOLL_ERR_BZIP2, text);
        }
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
    if (s->started) return misuse(s, "a non-blocking query is in progress");
    return guarded(s, [&]() -> int {
        int code = start(s, game, filter, request_kind::query);
        if (code == TARNPOLL_OK) s->started = true;
        return code;
    });
}

tarnpoll_socket_t tarnpoll_socket(const tarnpoll_session* s) {
    if (s == nullptr || !s->started) return TARNPOLL_NO_SOCKET;
    socket_handle h = session_socket(s->master);
    return h == no_socket ? TARNPOLL_NO_SOCKET : static_cast<tarnpoll_socket_t>(h);
}

int tarnpoll_events(const tarnpoll_session* s) {
    if (s == nullptr || !s->started) return 0;
    int events = session_events(s->master);
    return ((events & wait_read) != 0 ? TARNPOLL_WAIT_READ : 0) |
           ((events & wait_write) != 0 ? TARNPOLL_WAIT_WRITE : 0);
}

int tarnpoll_timeout_ms(const tarnpoll_session* s) {
    if (s == nullptr || !s->started) return -1;
    return session_wait_ms(s->master);
}

int tarnpoll_step(tarnpoll_session* s, tarnpoll_list** list) {
    if (list != nullptr) *list = nullptr;
    if (!usable(s)) return TARNPOLL_ERR_ARGUMENT;
    if (list == nullptr) return fail(s, TARNPOLL_ERR_ARGUMENT, "the list pointer is needed");
    if (!s->started) return misuse(s, "no query is in progress");
    return guarded(s, [&]() -> int {
        exchange_outcome outcome;
        switch (advance_exchange(s->master, outcome)) {
            case step_result::again: s->code = TARNPOLL_AGAIN; return TARNPOLL_AGAIN;
            case step_result::failed: s->started = false; return exchange_failed(s, outcome);
            case step_result::done: break;
        }
        s->started = false;
        return finish(s, list);
    });
}

}  // extern "C"
