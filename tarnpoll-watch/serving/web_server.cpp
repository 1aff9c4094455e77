// The web server (see web_server.h). cpp-httplib parses every request;
// the connections are ours: this file reads and writes their sockets
// through limited_stream, which holds a request's line and headers to
// their size and time, and runs the keep-alive loop around the library's
// process_request. cpp-httplib's own loop has no such limits (a client
// could send headers without end), which is why its per-connection entry
// point is replaced here.
#include "serving/web_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/watch_log.h"
#include "platform/watch_platform.h"
#include "serving/api.h"
#include "serving/web_assets.h"
#include "storing/database.h"

namespace tarnpoll::watch {

namespace {

constexpr std::size_t head_limit = 16 * 1024;  // request line and headers
constexpr double head_seconds = 10;            // to receive them
constexpr int idle_ms = 5000;                  // between two requests of a connection
constexpr int requests_per_connection = 100;
constexpr double write_seconds = 30;  // to send one response
constexpr std::size_t write_buffer = 64 * 1024;
constexpr int stop_check_ms = 100;  // how soon an idle connection sees a stop
constexpr std::size_t database_connections = 16;
constexpr int database_wait_ms = 10000;

// Only the program's own files; no inline script or style, no plug-ins,
// no framing, no form sent elsewhere, and no string ever made into markup
// by a script (Trusted Types with no policy: innerHTML and its kind throw).
constexpr const char* content_security_policy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'; "
    "require-trusted-types-for 'script'; trusted-types 'none'";

// The socket of one connection, as cpp-httplib reads and writes it.
class limited_stream final : public httplib::Stream {
  public:
    explicit limited_stream(int fd) : fd_(fd) {}

    // Waits up to idle_ms for the first byte of a request; false when the
    // peer closed, the time passed or the server stops.
    bool wait_for_request(const std::atomic<bool>& stopping) {
        if (offset_ < size_) return true;
        for (int waited = 0; waited < idle_ms; waited += stop_check_ms) {
            if (stopping) return false;
            switch (wait_connection(fd_, false, stop_check_ms)) {
                case connection_wait::ready: return true;
                case connection_wait::failed: return false;
                case connection_wait::timed_out: break;
            }
        }
        return false;
    }

    void start_request() {
        head_bytes_ = 0;
        read_deadline_ = steady_seconds() + head_seconds;
        write_deadline_ = 0;
    }

    // Sends what the response left in the buffer; false when it cannot.
    bool flush() {
        std::size_t sent = 0;
        while (sent < out_.size()) {
            if (!wait_until(true, write_deadline())) return false;
            long n = send_some(fd_, out_.data() + sent, out_.size() - sent);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        out_.clear();
        return true;
    }

    bool is_readable() const override {
        return offset_ < size_ || wait_until(false, read_deadline_);
    }
    bool is_writable() const override { return wait_until(true, write_deadline()); }

    ssize_t read(char* ptr, std::size_t size) override {
        if (head_bytes_ >= head_limit) return -1;  // a request larger than allowed
        if (offset_ == size_) {
            if (!wait_until(false, read_deadline_)) return -1;
            long n = receive_some(fd_, in_, sizeof in_);
            if (n <= 0) return n;
            offset_ = 0;
            size_ = static_cast<std::size_t>(n);
        }
        std::size_t n = std::min({size, size_ - offset_, head_limit - head_bytes_});
        std::copy(in_ + offset_, in_ + offset_ + n, ptr);
        offset_ += n;
        head_bytes_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, std::size_t size) override {
        out_.append(ptr, size);
        if (out_.size() >= write_buffer && !flush()) return -1;
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        connection_ends(fd_, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        connection_ends(fd_, false, ip, port);
    }
    socket_t socket() const override { return fd_; }

  private:
    double write_deadline() const {
        if (write_deadline_ == 0) write_deadline_ = steady_seconds() + write_seconds;
        return write_deadline_;
    }
    bool wait_until(bool write, double deadline) const {
        double left = deadline - steady_seconds();
        if (left <= 0) return false;
        return wait_connection(fd_, write, static_cast<int>(left * 1000) + 1) ==
               connection_wait::ready;
    }

    int fd_;
    char in_[4096];
    std::size_t offset_ = 0, size_ = 0;
    std::size_t head_bytes_ = 0;
    double read_deadline_ = 0;
    mutable double write_deadline_ = 0;
    std::string out_;
};

// Set while a job runs in the accepting thread because every worker is
// busy and the queue is full: the connection is refused at once.
thread_local bool refusing = false;

// Workers for the connections, and a queue of bounded length before them:
// at most threads + waiting connections at once, counted whether a worker
// has taken one yet or not.
class bounded_queue final : public httplib::TaskQueue {
  public:
    bounded_queue(std::size_t threads, std::size_t waiting) : most_(threads + waiting) {
        for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }
    ~bounded_queue() override { shutdown(); }

    void enqueue(std::function<void()> job) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!stopping_ && jobs_.size() + busy_ < most_) {
                jobs_.push_back(std::move(job));
                ready_.notify_one();
                return;
            }
        }
        refusing = true;
        job();
        refusing = false;
    }

    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (std::thread& t : workers_) {
            if (t.joinable()) t.join();
        }
    }

  private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
                ++busy_;
            }
            job();
            std::lock_guard<std::mutex> lock(mutex_);
            --busy_;
        }
    }

    std::size_t most_;
    std::size_t busy_ = 0;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> workers_;
    bool stopping_ = false;
};

bool has_body(const httplib::Request& req) {
    return req.has_header("Transfer-Encoding") ||
           (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
}

// The HTTP server with our connection handling.
class limited_server final : public httplib::Server {
  public:
    std::atomic<bool> stopping{false};

  private:
    bool process_and_close_socket(socket_t sock) override {
        if (refusing) {
            refuse(sock);
            return true;
        }
        limited_stream stream(sock);
        bool ok = true;
        for (int n = 0; n < requests_per_connection; ++n) {
            if (!stream.wait_for_request(stopping)) break;
            stream.start_request();
            bool parsed = false;
            bool close_after = false;
            bool last = n + 1 == requests_per_connection || stopping;
            bool connection_closed = false;
            ok = process_request(stream, last, connection_closed, [&](httplib::Request& req) {
                parsed = true;
                // What follows a request with a body or of another method
                // is not read as a request: the connection ends after it.
                if ((req.method != "GET" && req.method != "HEAD") || has_body(req))
                    close_after = true;
            });
            ok = stream.flush() && ok;
            // A request that could not be read whole (too large, too slow,
            // malformed) leaves the stream at no known place: it ends here.
            if (!ok || !parsed || connection_closed || close_after || last) break;
        }
        close_connection(sock);
        return ok;
    }

    static void refuse(int sock) {
        static constexpr char busy[] =
            "HTTP/1.1 503 Service Unavailable\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 37\r\n"
            "Retry-After: 1\r\n"
            "Connection: close\r\n"
            "\r\n"
            "too many connections; try again soon\n";
        if (wait_connection(sock, true, 50) == connection_wait::ready)
            send_some(sock, busy, sizeof busy - 1);
        close_connection(sock);
    }
};

// Read-only connections to the database, opened when needed, reused, and
// dropped after an error (the next request opens a new one).
class database_pool {
  public:
    explicit database_pool(std::string target) : target_(std::move(target)) {}

    // A connection, or null when none was free within database_wait_ms.
    // Throws database_error when a new one cannot be opened.
    std::unique_ptr<database> take() {
        std::unique_lock<std::mutex> lock(mutex_);
        bool free = freed_.wait_for(lock, std::chrono::milliseconds(database_wait_ms), [this] {
            return !idle_.empty() || leased_ < database_connections;
        });
        if (!free) return nullptr;
        ++leased_;
        if (!idle_.empty()) {
            std::unique_ptr<database> db = std::move(idle_.back());
            idle_.pop_back();
            return db;
        }
        lock.unlock();
        try {
            database_options options;
            options.read_only = true;
            return open_database(target_, options);
        } catch (...) {
            give_back(nullptr);
            throw;
        }
    }

    // Returns a connection (null: it was dropped).
    void give_back(std::unique_ptr<database> db) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --leased_;
            if (db) idle_.push_back(std::move(db));
        }
        freed_.notify_one();
    }

  private:
    std::string target_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<database>> idle_;
    std::size_t leased_ = 0;  // given out, or being opened
};

// The page's own paths: /, /game/NAME and /game/NAME/server/IP:PORT. The
// page reads the rest of its view from the URL's query.
bool is_page(std::string_view path) {
    if (path == "/") return true;
    if (!path.starts_with("/game/")) return false;
    std::string_view rest = path.substr(6);
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return !rest.empty();
    if (slash == 0) return false;
    std::string_view server = rest.substr(slash);
    return server.starts_with("/server/") && server.size() > 8 &&
           server.find('/', 8) == std::string_view::npos;
}

const web_asset* find_asset(std::string_view path) {
    for (const web_asset& a : web_assets()) {
        if (a.path == path) return &a;
    }
    return nullptr;
}

void send_asset(const httplib::Request& req, httplib::Response& res, const web_asset& a) {
    res.set_header("ETag", std::string(a.etag));
    // Asked again each time, answered by 304 while it has not changed: a
    // new program version never meets an old cached script.
    res.set_header("Cache-Control", "no-cache");
    if (req.get_header_value("If-None-Match") == a.etag) {
        res.status = 304;
        return;
    }
    res.set_content(std::string(a.bytes), std::string(a.content_type));
}

void send_text(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

}  // namespace

struct web_server::impl {
    limited_server server;
    database_pool pool;
    std::thread listener;
    int port = 0;

    explicit impl(const web_server_options& o) : pool(o.db) {
        const auto n = static_cast<std::size_t>(std::max(1, o.max_connections));
        server.new_task_queue = [n] { return new bounded_queue(n, n); };
        server.set_keep_alive_max_count(requests_per_connection);
        server.set_keep_alive_timeout(idle_ms / 1000);
        server.set_payload_max_length(0);
        server.set_tcp_nodelay(true);
        server.set_default_headers({
            {"Content-Security-Policy", content_security_policy},
            {"X-Content-Type-Options", "nosniff"},
            {"X-Frame-Options", "DENY"},
            {"Referrer-Policy", "no-referrer"},
            {"Cross-Origin-Opener-Policy", "same-origin"},
            {"Cross-Origin-Resource-Policy", "same-origin"},
        });
        server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
            if (req.method != "GET" && req.method != "HEAD") {
                res.set_header("Allow", "GET, HEAD");
                send_text(res, 405, "only GET and HEAD: this server only reads");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (has_body(req)) {
                send_text(res, 413, "a GET or HEAD request takes no body");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server.set_exception_handler(
            [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
                std::string what = "unknown";
                try {
                    if (ep) std::rethrow_exception(ep);
                } catch (const std::exception& e) {
                    what = e.what();
                } catch (...) {
                }
                log_line("web: %s", what.c_str());
                res.headers.erase("EXCEPTION_WHAT");
                send_text(res, 500, "internal error");
            });
        server.set_error_handler(httplib::Server::HandlerWithResponse(
            [](const httplib::Request&, httplib::Response& res) {
                if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
                switch (res.status) {
                    case 400: send_text(res, 400, "bad request"); break;
                    case 404: send_text(res, 404, "not found"); break;
                    case 414: send_text(res, 414, "the URL is too long"); break;
                    default: send_text(res, res.status, "error"); break;
                }
                return httplib::Server::HandlerResponse::Handled;
            }));
        server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            answer(req, res);
        });
        port = o.port == 0 ? server.bind_to_any_port(o.host) : o.port;
        if (port <= 0 || (o.port != 0 && !server.bind_to_port(o.host, o.port))) {
            throw std::runtime_error("cannot listen on " + o.host + ":" + std::to_string(o.port) +
                                     " (is the port in use, or the address not this host's?)");
        }
    }

    void answer(const httplib::Request& req, httplib::Response& res) {
        const std::string& path = req.path;
        if (is_api_path(path)) {
            answer_api_request(req, res);
            return;
        }
        if (path != "/") {
            if (const web_asset* a = find_asset(path)) {
                send_asset(req, res, *a);
                return;
            }
        }
        if (is_page(path)) {
            send_asset(req, res, *find_asset("/"));
            return;
        }
        send_text(res, 404, "not found: the pages are /, /game/NAME and /game/NAME/server/IP:PORT");
    }

    void answer_api_request(const httplib::Request& req, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        // cpp-httplib keeps only what follows the last '=' of a parameter:
        // filter=map=DM-Rankin would become "DM-Rankin" without a word.
        std::string_view target = req.target;
        std::size_t question = target.find('?');
        if (question != std::string_view::npos) {
            std::string_view query = target.substr(question + 1);
            while (!query.empty()) {
                std::size_t amp = query.find('&');
                std::string_view part = query.substr(0, amp);
                std::size_t eq = part.find('=');
                if (eq != std::string_view::npos &&
                    part.find('=', eq + 1) != std::string_view::npos) {
                    res.status = 400;
                    res.set_content(
                        "{\"error\":\"a parameter's value holds '=': write it as %3D "
                        "(filter=map%3DDM-Rankin)\"}\n",
                        "application/json");
                    return;
                }
                if (amp == std::string_view::npos) break;
                query.remove_prefix(amp + 1);
            }
        }
        api_request request;
        request.path = req.path;
        for (const auto& [name, value] : req.params) request.params.emplace_back(name, value);
        request.now = static_cast<std::int64_t>(wall_seconds());
        std::unique_ptr<database> db;
        try {
            db = pool.take();
            if (!db) {
                send_text(res, 503, "the database is busy; try again soon");
                return;
            }
            api_response answer = answer_api(*db, request);
            pool.give_back(std::move(db));
            res.status = answer.status;
            res.set_content(answer.body, answer.content_type);
        } catch (const database_error& e) {
            if (db) pool.give_back(nullptr);
            log_line("web: the database cannot be read: %s", e.what());
            res.status = 503;
            res.set_content("{\"error\":\"the database cannot be read now\"}\n",
                            "application/json");
        } catch (...) {
            // Out of memory, say: the connection may be mid-transaction.
            if (db) pool.give_back(nullptr);
            throw;
        }
    }
};

web_server::web_server(const web_server_options& options)
    : impl_(std::make_unique<impl>(options)) {}

web_server::~web_server() { stop(); }

int web_server::port() const { return impl_->port; }

void web_server::start() {
    impl_->listener = std::thread([this] { impl_->server.listen_after_bind(); });
    // Running before this returns, so that a stop right after it is seen.
    for (int i = 0; i < 10000 && !impl_->server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void web_server::stop() {
    if (!impl_) return;
    impl_->server.stopping = true;
    impl_->server.stop();
    if (impl_->listener.joinable()) impl_->listener.join();
}

}  // namespace tarnpoll::watch
