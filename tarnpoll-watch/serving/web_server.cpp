// The web server (see web_server.h): the headers of every answer, the
// pages and their files from the program itself, the API through a pool of
// read-only connections, the live events, and the thread that watches the
// newest cycle. libmicrohttpd parses every request (http_server.h).
#include "serving/web_server.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/watch_log.h"
#include "platform/watch_platform.h"
#include "serving/access_log.h"
#include "serving/allowed_hosts.h"
#include "serving/api.h"
#include "serving/cycle_watch.h"
#include "serving/database_pool.h"
#include "serving/events_endpoint.h"
#include "serving/gzip.h"
#include "serving/http_server.h"
#include "serving/rate_limit.h"
#include "serving/routes.h"
#include "serving/serve_counters.h"
#include "serving/web_assets.h"
#include "storing/database.h"

namespace tarnpoll::watch {

namespace {

// Only the program's own files; no inline script or style, no plug-ins,
// no framing, no form sent elsewhere, and no string ever made into markup
// by a script (Trusted Types with no policy: innerHTML and its kind throw).
constexpr const char* content_security_policy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'; "
    "require-trusted-types-for 'script'; trusted-types 'none'";

constexpr double look_every = 0.5;           // seconds between two looks at the newest cycle
constexpr std::size_t gzip_at_least = 1024;  // smaller answers go plain
constexpr int api_gzip_level = 1;            // made for each answer: fast
constexpr int asset_gzip_level = 9;          // made once

const web_asset* find_asset(std::string_view path) {
    for (const web_asset& a : web_assets()) {
        if (a.path == path) return &a;
    }
    return nullptr;
}

void text_reply(http_reply& out, int status, const std::string& text) {
    out.status = status;
    out.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    out.body = text + "\n";
}

// Whether If-None-Match names tag (compared weakly, as RFC 9110 has it
// for a GET).
bool matches(const std::string* if_none_match, std::string_view tag) {
    if (if_none_match == nullptr) return false;
    auto strip = [](std::string_view t) {
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
        if (t.starts_with("W/")) t.remove_prefix(2);
        return t;
    };
    std::string_view want = strip(tag);
    std::string_view list = *if_none_match;
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        std::string_view one = strip(list.substr(0, comma));
        if (one == "*" || one == want) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

struct web_server::impl {
    web_server_options options;
    serve_counters counters;
    database_pool pool;
    cycle_watch watch;
    allowed_hosts hosts;
    rate_limit rate;
    access_log log;
    std::map<std::string, std::string, std::less<>> compressed_assets;
    std::unique_ptr<http_server> server;

    std::thread ticker;
    std::mutex ticker_mutex;
    std::condition_variable ticker_wake;
    bool ticker_stop = false;

    explicit impl(const web_server_options& o)
        : options(o),
          pool(o.db),
          watch(o.every, &counters),
          hosts(o.allowed_hosts, o.host),
          rate(o.rate_limit) {
        if (o.counts_events) counters.count_events_here();
        std::string error;
        if (!log.open(o.access_log, o.access_log_json, error)) throw std::runtime_error(error);
        for (const web_asset& a : web_assets())
            compressed_assets.emplace(std::string(a.path), gzip_bytes(a.bytes, asset_gzip_level));
        http_limits limits;
        limits.connections = static_cast<unsigned>(std::max(1, o.max_connections));
        limits.per_address = static_cast<unsigned>(std::max(0, o.max_connections_per_address));
        // The library shares the connections out among its threads: none
        // may get a share of nothing.
        limits.threads = std::min(limits.threads, limits.connections * 2);
        server = std::make_unique<http_server>(
            o.host, o.port, limits,
            [this](const http_request& r, http_reply& out) { answer(r, out); },
            [this](const http_request& r, const http_reply& out, double seconds) {
                answered(r, out, seconds);
            },
            http_fields{
                {"Content-Security-Policy", content_security_policy},
                {"X-Content-Type-Options", "nosniff"},
                {"X-Frame-Options", "DENY"},
                {"Referrer-Policy", "no-referrer"},
                {"Cross-Origin-Opener-Policy", "same-origin"},
                {"Cross-Origin-Resource-Policy", "same-origin"},
            });
    }

    void answered(const http_request& r, const http_reply& out, double seconds) {
        std::string path = r.target.substr(0, r.target.find('?'));
        std::optional<route_match> m = match_route(path);
        counters.count_request(m ? std::string(m->r->pattern) : "other", out.status);
        if (log.on()) {
            std::int64_t bytes = out.stream ? -1 : static_cast<std::int64_t>(out.body.size());
            if (r.method == "HEAD") bytes = 0;
            log.write(r, out.status, bytes, seconds * 1000);
        }
    }

    void answer(const http_request& r, http_reply& out) {
        if (!hosts.allows(r.header("Host"))) {
            text_reply(out, 421,
                       "this server does not answer for the host " + *r.header("Host") +
                           " (see tarnpoll-watch serve --allowed-hosts)");
            return;
        }
        if (!rate.take(r.remote, steady_seconds())) {
            out.headers.emplace_back("Retry-After", "1");
            text_reply(out, 429, "too many requests from your address; slow down");
            return;
        }
        std::string raw_path;
        std::vector<std::pair<std::string, std::string>> params;
        std::string error;
        if (!split_target(r.target, raw_path, params, error)) {
            if (raw_path.starts_with("/api/")) {
                out.status = 400;
                out.headers.emplace_back("Content-Type", "application/json");
                out.body = "{\"error\":\"" + error + "\"}\n";
            } else {
                text_reply(out, 400, error);
            }
            return;
        }
        std::optional<route_match> m = match_route(raw_path);
        if (!m) {
            if (is_api_path(raw_path)) {
                api_answer(r, raw_path, params, out);
                return;
            }
            text_reply(
                out, 404,
                "not found: the pages are /, /game/NAME, /game/NAME/server/IP:PORT and /compare");
            return;
        }
        switch (m->r->kind) {
            case route_kind::page: send_asset(r, *find_asset("/"), out); return;
            case route_kind::asset:
                if (const web_asset* a = find_asset(raw_path)) {
                    send_asset(r, *a, out);
                } else {
                    text_reply(out, 404, "not found: no such file");
                }
                return;
            case route_kind::events:
                out.headers.emplace_back("Content-Type", "text/event-stream; charset=utf-8");
                out.headers.emplace_back("Cache-Control", "no-store");
                // nginx would hold the events back in its buffer otherwise.
                out.headers.emplace_back("X-Accel-Buffering", "no");
                out.stream = make_cycle_stream(watch);
                return;
            case route_kind::api: api_answer(r, raw_path, params, out); return;
        }
    }

    void send_asset(const http_request& r, const web_asset& a, http_reply& out) {
        const std::string* accept = r.header("Accept-Encoding");
        const bool gz = accept != nullptr && takes_gzip(*accept);
        // A tag for each form: a cache must not answer a client that
        // takes no gzip with the compressed bytes, nor the other way round.
        std::string tag(a.etag);
        if (gz) tag.insert(tag.size() - 1, "-gz");
        out.headers.emplace_back("ETag", tag);
        out.headers.emplace_back("Vary", "Accept-Encoding");
        // Asked again each time, answered by 304 while it has not changed: a
        // new program version never meets an old cached script.
        out.headers.emplace_back("Cache-Control", "no-cache");
        if (matches(r.header("If-None-Match"), tag)) {
            out.status = 304;
            return;
        }
        out.headers.emplace_back("Content-Type", std::string(a.content_type));
        if (gz) {
            out.headers.emplace_back("Content-Encoding", "gzip");
            out.body = compressed_assets.find(a.path)->second;
        } else {
            out.body = std::string(a.bytes);
        }
    }

    void api_answer(const http_request& r, const std::string& raw_path,
                    std::vector<std::pair<std::string, std::string>>& params, http_reply& out) {
        const auto now = static_cast<std::int64_t>(wall_seconds());
        const bool is_metrics = raw_path == "/metrics";
        const cycle_snapshot s = watch.snapshot();
        const std::string* accept = r.header("Accept-Encoding");
        const bool gz = accept != nullptr && takes_gzip(*accept);
        // Until the next cycle is due an answer stays the same but for the
        // ranges that end now: a weak tag of the newest cycle and of the
        // interval now is in.
        const bool cacheable = !is_metrics && s.readable && s.time > 0 && s.interval > 0;
        std::string tag;
        if (cacheable) {
            tag = "W/\"c" + std::to_string(s.time) + "." + std::to_string(now / s.interval) +
                  (gz ? ".gz" : "") + "\"";
            const std::int64_t left = std::max<std::int64_t>(0, s.time + s.interval - now);
            out.headers.emplace_back("ETag", tag);
            out.headers.emplace_back("Cache-Control", "max-age=" + std::to_string(left));
            if (matches(r.header("If-None-Match"), tag)) {
                out.headers.emplace_back("Vary", "Accept-Encoding");
                out.status = 304;
                return;
            }
        }
        api_request request{raw_path, std::move(params), now, &counters, options.embed_ancestors};
        std::unique_ptr<database> db;
        api_response answer;
        try {
            db = pool.take();
            if (!db) {
                out.headers.clear();
                text_reply(out, 503, "the database is busy; try again soon");
                return;
            }
            answer = answer_api(*db, request);
            pool.give_back(std::move(db));
        } catch (const database_error& e) {
            if (db) pool.give_back(nullptr);
            log_line("web: the database cannot be read: %s", e.what());
            out.headers.clear();
            out.status = 503;
            out.headers.emplace_back("Content-Type", "application/json");
            out.headers.emplace_back("Cache-Control", "no-store");
            out.body = "{\"error\":\"the database cannot be read now\"}\n";
            return;
        } catch (...) {
            // Out of memory, say: the connection may be mid-transaction.
            if (db) pool.give_back(nullptr);
            throw;
        }
        out.status = answer.status;
        if (!cacheable || answer.status != 200) {
            out.headers.clear();
            out.headers.emplace_back("Cache-Control", "no-store");
        }
        out.headers.emplace_back("Content-Type", answer.content_type);
        out.headers.emplace_back("Vary", "Accept-Encoding");
        // The embeds' own caching and framing, over the server's (the
        // fields of every answer give way in http_server).
        for (auto& [name, value] : answer.headers) {
            std::erase_if(out.headers, [&](const auto& f) { return f.first == name; });
            out.headers.emplace_back(name, std::move(value));
        }
        if (gz && answer.body.size() >= gzip_at_least) {
            out.headers.emplace_back("Content-Encoding", "gzip");
            out.body = gzip_bytes(answer.body, api_gzip_level);
        } else {
            out.body = std::move(answer.body);
        }
    }

    // A look at the newest cycle, on db (opened when it is not), the
    // streams woken when it changed.
    void look(std::unique_ptr<database>& db) {
        try {
            if (!db) {
                database_options read_only;
                read_only.read_only = true;
                db = open_database(options.db, read_only);
            }
            if (watch.look(*db)) server->wake_streams();
            if (!watch.snapshot().readable) db.reset();
        } catch (const database_error&) {
            db.reset();
        }
    }

    // The watch of the newest cycle, the late heads, the streams' keep-alive
    // comments, the access log's reopening (at a SIGHUP after hangups of
    // them) and the rate table's cleaning.
    void tick(std::unique_ptr<database> db, long hangups) {
        double next_keep_alive = steady_seconds() + events_keep_alive_seconds;
        double next_forget = steady_seconds() + 60;
        std::unique_lock<std::mutex> lock(ticker_mutex);
        while (!ticker_stop) {
            lock.unlock();
            look(db);
            const double now = steady_seconds();
            server->end_late_heads();
            if (now >= next_keep_alive) {
                server->wake_streams();
                next_keep_alive = now + events_keep_alive_seconds;
            }
            if (now >= next_forget) {
                rate.forget_idle(now);
                next_forget = now + 60;
            }
            if (long h = hangup_count(); h != hangups) {
                hangups = h;
                log.reopen();
            }
            lock.lock();
            ticker_wake.wait_for(lock, std::chrono::duration<double>(look_every),
                                 [this] { return ticker_stop; });
        }
    }
};

web_server::web_server(const web_server_options& options)
    : impl_(std::make_unique<impl>(options)) {}

web_server::~web_server() { stop(); }

int web_server::port() const { return impl_->server->port(); }

void web_server::start() {
    // The newest cycle is known before the port is told: the first event of
    // a stream and the first answers have it, not a database without cycles.
    std::unique_ptr<database> db;
    impl_->look(db);
    // The SIGHUPs so far, counted here: a new thread may first run after
    // the port is told and a SIGHUP has come, which it would then miss.
    const long hangups = hangup_count();
    impl_->ticker = std::thread(
        [this, db = std::move(db), hangups]() mutable { impl_->tick(std::move(db), hangups); });
}

void web_server::stop() {
    if (!impl_) return;
    {
        std::lock_guard<std::mutex> lock(impl_->ticker_mutex);
        impl_->ticker_stop = true;
    }
    impl_->ticker_wake.notify_all();
    if (impl_->ticker.joinable()) impl_->ticker.join();
    impl_->server->stop();
}

void web_server::count_events(const std::vector<event>& events) {
    for (const event& e : events) impl_->counters.count_event(e.type);
}

}  // namespace tarnpoll::watch
