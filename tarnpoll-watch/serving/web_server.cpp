// The web server (see web_server.h): the headers of every answer, the
// pages and the chart library from the program itself, the API through a
// pool of read-only connections. cpp-httplib parses every request; the
// connections are ours (http_connection.h).
#include "serving/web_server.h"

#include <httplib.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "platform/watch_log.h"
#include "platform/watch_platform.h"
#include "serving/api.h"
#include "serving/database_pool.h"
#include "serving/http_connection.h"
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
    std::string embed_ancestors;

    explicit impl(const web_server_options& o)
        : server(static_cast<std::size_t>(std::max(1, o.max_connections))),
          pool(o.db),
          embed_ancestors(o.embed_ancestors) {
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
        request.embed_ancestors = embed_ancestors;
        for (const auto& [name, value] : req.headers) {
            std::string lower = name;
            for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
            request.headers.emplace_back(std::move(lower), value);
        }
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
            for (const auto& [name, value] : answer.headers) {
                res.headers.erase(name);
                if (!value.empty()) res.set_header(name, value);
            }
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
