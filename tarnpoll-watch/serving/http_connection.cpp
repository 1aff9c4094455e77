// The connections of the web server (see http_connection.h): this file
// reads and writes their sockets through limited_stream, which holds a
// request's line and headers to their size and time, and runs the
// keep-alive loop around the library's process_request. cpp-httplib's own
// loop has no such limits (a client could send headers without end), which
// is why its per-connection entry point is replaced here.
#include "serving/http_connection.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/watch_platform.h"

namespace tarnpoll::watch {

namespace {

constexpr std::size_t head_limit = 16 * 1024;  // request line and headers
constexpr double head_seconds = 10;            // to receive them
constexpr int idle_ms = 5000;                  // between two requests of a connection
constexpr int requests_per_connection = 100;
constexpr double write_seconds = 30;  // to send one response
constexpr std::size_t write_buffer = 64 * 1024;
constexpr int stop_check_ms = 100;  // how soon an idle connection sees a stop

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

// Answers a connection that no worker can take: 503, then closed.
void refuse(int sock) {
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

}  // namespace

bool has_body(const httplib::Request& req) {
    return req.has_header("Transfer-Encoding") ||
           (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
}

limited_server::limited_server(std::size_t max_connections) {
    new_task_queue = [max_connections] {
        return new bounded_queue(max_connections, max_connections);
    };
    set_keep_alive_max_count(requests_per_connection);
    set_keep_alive_timeout(idle_ms / 1000);
}

bool limited_server::process_and_close_socket(socket_t sock) {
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
            if ((req.method != "GET" && req.method != "HEAD") || has_body(req)) close_after = true;
        });
        ok = stream.flush() && ok;
        // A request that could not be read whole (too large, too slow,
        // malformed) leaves the stream at no known place: it ends here.
        if (!ok || !parsed || connection_closed || close_after || last) break;
    }
    close_connection(sock);
    return ok;
}

}  // namespace tarnpoll::watch
