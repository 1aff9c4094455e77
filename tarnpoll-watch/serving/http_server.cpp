// HTTP/1.1 through libmicrohttpd (see http_server.h). Every setting goes
// through the library's public options and callbacks; what it keeps per
// connection and per stream is ours, kept in its socket context and in
// the closure of a stream's reader.
#include "serving/http_server.h"

#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/watch_platform.h"

namespace tarnpoll::watch {

namespace {

// The library's pool of memory for one connection: a head larger than it
// is answered by the library itself (431 or 414); ours are smaller.
constexpr std::size_t connection_memory = 32 * 1024;
constexpr std::size_t stream_block = 4096;
constexpr double stop_wait_seconds = 30;

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// A field name as RFC 9110 has it: a token, nothing else (a space before
// the colon is the classic way to make a proxy and a server disagree).
bool is_token(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        bool ok = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                  std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
        if (!ok || u == 0) return false;
    }
    return true;
}

bool all_digits(std::string_view v) {
    return !v.empty() && v.size() <= 18 &&
           std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What this server keeps of one connection (the library's socket context).
struct connection_state {
    int fd = -1;
    std::string raw_target;  // of the request being read, as sent
    int requests = 0;
    bool in_request = false;   // a whole head was read; its answer not yet done
    double head_deadline = 0;  // steady clock
    bool ended = false;
};

// Refuses a request that proxies and servers could read two ways, or that
// is beyond a limit: the status, or 0 to go on.
int refusal(const http_request& r, const http_limits& limits, std::size_t head_size,
            std::string& why) {
    if (r.method.size() + r.target.size() + r.version.size() + 2 > limits.line_bytes) {
        why = "the request line is longer than " + std::to_string(limits.line_bytes) + " bytes";
        return 414;
    }
    if (head_size > limits.head_bytes || r.headers.size() > limits.headers) {
        why = "the request's headers are larger than " + std::to_string(limits.head_bytes) +
              " bytes or more than " + std::to_string(limits.headers) + " fields";
        return 431;
    }
    int lengths = 0, hosts = 0, encodings = 0;
    for (const auto& [name, value] : r.headers) {
        if (!is_token(name)) {
            why = "a header field's name is not a token (a space before its colon?)";
            return 400;
        }
        if (same_name(name, "Content-Length")) {
            ++lengths;
            if (!all_digits(value)) {
                why = "Content-Length is not a number";
                return 400;
            }
        }
        if (same_name(name, "Host")) ++hosts;
        if (same_name(name, "Transfer-Encoding")) ++encodings;
    }
    if (lengths > 1 || hosts > 1 || (encodings > 0 && lengths > 0)) {
        why = lengths > 1 ? "Content-Length is given more than once"
              : hosts > 1 ? "Host is given more than once"
                          : "Transfer-Encoding and Content-Length together";
        return 400;
    }
    return 0;
}

}  // namespace

const std::string* http_request::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (same_name(n, name)) return &v;
    }
    return nullptr;
}

std::string_view http_status_text(int status) {
    const char* text = MHD_get_reason_phrase_for(static_cast<unsigned>(status));
    return text != nullptr ? text : "";
}

struct http_server::impl {
    // A stream being sent: the reader's closure, freed by the library when
    // the answer ends.
    struct stream_state {
        impl* owner = nullptr;
        MHD_Connection* connection = nullptr;
        std::shared_ptr<http_stream> source;
        std::string pending;
        std::size_t offset = 0;
        bool suspended = false;
    };

    // A request between the two calls of the handler: the first, once its
    // head is whole, and the second, once no body is left (a response
    // queued at the first would end the connection, as the library cannot
    // know what follows).
    struct pending_request {
        http_request request;
        int number = 0;  // of its connection
        bool answered = false;
    };

    http_limits limits;
    http_handler handler;
    http_answered answered;
    http_fields every_answer;
    MHD_Daemon* daemon = nullptr;
    int listen_fd = -1;
    int port = 0;

    std::mutex mutex;  // connections and streams
    std::set<connection_state*> connections;
    std::set<stream_state*> streams;
    std::atomic<unsigned> open{0};
    std::atomic<int> answering{0};
    std::atomic<bool> stopping{false};

    static void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                              MHD_ConnectionNotificationCode code) {
        auto* self = static_cast<impl*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* c = new connection_state;
            const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            c->fd = info != nullptr ? info->connect_fd : -1;
            c->head_deadline = steady_seconds() + self->limits.head_seconds;
            std::lock_guard<std::mutex> lock(self->mutex);
            self->connections.insert(c);
            *socket_context = c;
            ++self->open;
        } else {
            auto* c = static_cast<connection_state*>(*socket_context);
            if (c == nullptr) return;
            std::lock_guard<std::mutex> lock(self->mutex);
            self->connections.erase(c);
            delete c;
            *socket_context = nullptr;
            --self->open;
        }
    }

    static connection_state* state_of(MHD_Connection* connection) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info != nullptr ? static_cast<connection_state*>(info->socket_context) : nullptr;
    }

    // Called with the request line's target as it came, before the library
    // decodes it: the routes and the query are read from these bytes.
    static void* on_target(void*, const char* target, MHD_Connection* connection) {
        if (connection_state* c = state_of(connection)) c->raw_target = target;
        return nullptr;
    }

    static void on_completed(void* cls, MHD_Connection* connection, void** request_context,
                             MHD_RequestTerminationCode) {
        auto* self = static_cast<impl*>(cls);
        delete static_cast<pending_request*>(*request_context);
        *request_context = nullptr;
        connection_state* c = state_of(connection);
        if (c == nullptr) return;
        std::lock_guard<std::mutex> lock(self->mutex);
        c->in_request = false;
        c->head_deadline = steady_seconds() + self->limits.head_seconds;
    }

    static ssize_t read_stream(void* cls, std::uint64_t, char* buffer, std::size_t max) {
        auto* s = static_cast<stream_state*>(cls);
        impl* self = s->owner;
        std::lock_guard<std::mutex> lock(self->mutex);
        if (self->stopping) return MHD_CONTENT_READER_END_OF_STREAM;
        if (s->offset == s->pending.size()) {
            bool ended = false;
            s->pending = s->source->next(ended);
            s->offset = 0;
            if (s->pending.empty()) {
                if (ended) return MHD_CONTENT_READER_END_OF_STREAM;
                // Still under the lock, so that wake_streams sees it
                // suspended only once it is.
                s->suspended = true;
                MHD_suspend_connection(s->connection);
                return 0;
            }
        }
        std::size_t n = std::min(max, s->pending.size() - s->offset);
        std::memcpy(buffer, s->pending.data() + s->offset, n);
        s->offset += n;
        return static_cast<ssize_t>(n);
    }

    static void free_stream(void* cls) {
        auto* s = static_cast<stream_state*>(cls);
        std::lock_guard<std::mutex> lock(s->owner->mutex);
        s->owner->streams.erase(s);
        delete s;
    }

    static MHD_Result on_request(void* cls, MHD_Connection* connection, const char*,
                                 const char* method, const char* version, const char*,
                                 std::size_t* upload_size, void** request_context) {
        auto* self = static_cast<impl*>(cls);
        auto* p = static_cast<pending_request*>(*request_context);
        struct busy {
            std::atomic<int>& n;
            explicit busy(std::atomic<int>& count) : n(count) { ++n; }
            ~busy() { --n; }
        } counted(self->answering);
        const double started = steady_seconds();
        if (p == nullptr) {
            p = new pending_request;
            *request_context = p;
            self->read_head(connection, method, version, *p);
            http_reply reply;
            if (self->refuse(connection, *p, reply))
                return self->answer(connection, *p, reply, started);
            return MHD_YES;
        }
        if (*upload_size != 0) {
            // A body that no field announced: not read.
            *upload_size = 0;
            return MHD_YES;
        }
        if (p->answered) return MHD_YES;
        http_reply reply;
        try {
            self->handler(p->request, reply);
        } catch (...) {
            reply = http_reply{};
            reply.status = 500;
            reply.body = "internal error\n";
        }
        return self->answer(connection, *p, reply, started);
    }

    void read_head(MHD_Connection* connection, const char* method, const char* version,
                   pending_request& p) {
        connection_state* c = state_of(connection);
        if (c != nullptr) {
            std::lock_guard<std::mutex> lock(mutex);
            c->in_request = true;
            p.number = ++c->requests;
        }
        http_request& request = p.request;
        request.method = method;
        request.version = version;
        request.target = c != nullptr ? c->raw_target : "";
        request.received = wall_seconds();
        MHD_get_connection_values(
            connection, MHD_HEADER_KIND,
            [](void* list, MHD_ValueKind, const char* name, const char* value) {
                static_cast<http_fields*>(list)->emplace_back(name, value != nullptr ? value : "");
                return MHD_YES;
            },
            &request.headers);
        if (const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
            request.remote = socket_address_text(info->client_addr);
        }
    }

    // The answers that are given before a body could be read: true with the
    // reply when the request is refused.
    bool refuse(MHD_Connection* connection, const pending_request& p, http_reply& reply) {
        const http_request& r = p.request;
        const MHD_ConnectionInfo* size =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
        std::string why;
        reply.close = true;
        if (int status = refusal(r, limits, size ? size->header_size : 0, why)) {
            reply.status = status;
            reply.body = why + "\n";
        } else if (r.method != "GET" && r.method != "HEAD") {
            reply.status = 405;
            reply.headers.emplace_back("Allow", "GET, HEAD");
            reply.body = "only GET and HEAD: this server only reads\n";
        } else if (const std::string* length = r.header("Content-Length");
                   r.header("Transfer-Encoding") != nullptr ||
                   (length != nullptr && *length != "0")) {
            // Not read: what follows is not taken for a request either, as
            // the connection ends.
            reply.status = 413;
            reply.body = "a GET or HEAD request takes no body\n";
        } else if (stopping || open > limits.connections) {
            reply.status = 503;
            reply.headers.emplace_back("Retry-After", "1");
            reply.body = stopping ? "stopping\n" : "too many connections; try again soon\n";
        } else {
            reply.close = false;
            return false;
        }
        reply.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
        return true;
    }

    MHD_Result answer(MHD_Connection* connection, pending_request& p, http_reply& reply,
                      double started) {
        p.answered = true;
        if (p.number >= limits.requests_per_connection) reply.close = true;
        MHD_Result result = queue(connection, reply);
        if (answered) {
            try {
                answered(p.request, reply, steady_seconds() - started);
            } catch (...) {
            }
        }
        return result;
    }

    MHD_Result queue(MHD_Connection* connection, http_reply& reply) {
        MHD_Response* response = nullptr;
        if (reply.stream) {
            auto* s = new stream_state{this, connection, reply.stream, {}, 0, false};
            response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, stream_block,
                                                         read_stream, s, free_stream);
            if (response == nullptr) {
                delete s;
                return MHD_NO;
            }
            std::lock_guard<std::mutex> lock(mutex);
            streams.insert(s);
        } else {
            response = MHD_create_response_from_buffer(reply.body.size(), reply.body.data(),
                                                       MHD_RESPMEM_MUST_COPY);
            if (response == nullptr) return MHD_NO;
        }
        // A field of the reply's own replaces the one every answer gets;
        // an empty one takes it away.
        for (const auto& [name, value] : every_answer) {
            if (std::none_of(reply.headers.begin(), reply.headers.end(),
                             [&](const auto& f) { return same_name(f.first, name); }))
                MHD_add_response_header(response, name.c_str(), value.c_str());
        }
        for (const auto& [name, value] : reply.headers) {
            if (!value.empty()) MHD_add_response_header(response, name.c_str(), value.c_str());
        }
        if (reply.close) MHD_add_response_header(response, "Connection", "close");
        MHD_Result result =
            MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
        MHD_destroy_response(response);
        return result;
    }

    void wake_streams() {
        std::vector<MHD_Connection*> waiting;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (stream_state* s : streams) {
                if (!s->suspended) continue;
                s->suspended = false;
                waiting.push_back(s->connection);
            }
        }
        // A suspended connection is not touched by the library until it is
        // resumed, so it is still there; resumed outside the lock, which
        // the library's own lock is never taken under.
        for (MHD_Connection* c : waiting) MHD_resume_connection(c);
    }
};

http_server::http_server(const std::string& host, int port, const http_limits& limits,
                         http_handler handler, http_answered answered, http_fields every_answer)
    : impl_(std::make_unique<impl>()) {
    impl_->limits = limits;
    impl_->handler = std::move(handler);
    impl_->answered = std::move(answered);
    impl_->every_answer = std::move(every_answer);
    std::string error;
    impl_->listen_fd = listen_tcp(host, port, 128, impl_->port, error);
    if (impl_->listen_fd < 0) {
        bool v6 = host.find(':') != std::string::npos;
        throw std::runtime_error("cannot listen on " + std::string(v6 ? "[" : "") + host +
                                 (v6 ? "]" : "") + ":" + std::to_string(port) + ": " + error);
    }
    const unsigned flags =
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    impl_->daemon =
        MHD_start_daemon(flags, 0, nullptr, nullptr, &impl::on_request, impl_.get(),  //
                         MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(impl_->listen_fd),
                         MHD_OPTION_CONNECTION_MEMORY_LIMIT, connection_memory,  //
                         MHD_OPTION_CONNECTION_LIMIT, limits.connections * 2,    //
                         MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits.per_address,
                         MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(limits.idle_seconds),
                         MHD_OPTION_THREAD_POOL_SIZE, std::max(1U, limits.threads),  //
                         MHD_OPTION_STRICT_FOR_CLIENT, 1,                            //
                         MHD_OPTION_NOTIFY_CONNECTION, &impl::on_connection, impl_.get(),
                         MHD_OPTION_NOTIFY_COMPLETED, &impl::on_completed, impl_.get(),
                         MHD_OPTION_URI_LOG_CALLBACK, &impl::on_target, impl_.get(),  //
                         MHD_OPTION_END);
    if (impl_->daemon == nullptr) {
        close_socket(impl_->listen_fd);
        throw std::runtime_error("cannot start the HTTP server on " + host + ":" +
                                 std::to_string(impl_->port));
    }
}

http_server::~http_server() { stop(); }

int http_server::port() const { return impl_->port; }

void http_server::wake_streams() { impl_->wake_streams(); }

void http_server::end_late_heads() {
    const double now = steady_seconds();
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (connection_state* c : impl_->connections) {
        if (c->in_request || c->ended || now < c->head_deadline) continue;
        // Under the lock: the library closes the descriptor only after it
        // has told on_connection, which takes the lock first.
        end_connection(c->fd);
        c->ended = true;
    }
}

void http_server::stop() {
    if (!impl_ || impl_->daemon == nullptr) return;
    impl_->stopping = true;
    MHD_socket listener = MHD_quiesce_daemon(impl_->daemon);
    impl_->wake_streams();
    const double until = steady_seconds() + stop_wait_seconds;
    while (impl_->answering > 0 && steady_seconds() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The streams' last chunks, to readers that still read.
    const double streams_until = steady_seconds() + 1;
    auto streams_left = [&] {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        return !impl_->streams.empty();
    };
    while (streams_left() && steady_seconds() < streams_until) {
        impl_->wake_streams();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    MHD_stop_daemon(impl_->daemon);
    impl_->daemon = nullptr;
    close_socket(listener != MHD_INVALID_SOCKET ? listener : impl_->listen_fd);
}

}  // namespace tarnpoll::watch
