// Lists from a master through libtarnpoll (see lib_source.h).
#include "recording/lib_source.h"

#include <tarnpoll/tarnpoll.hpp>

#include <algorithm>

#include "platform/watch_platform.h"
#include "recording/library_record.h"

namespace tarnpoll::watch {

namespace {

list_end end_of(tarnpoll_end e) {
    switch (e) {
        case TARNPOLL_END_COMPLETE: return list_end::complete;
        case TARNPOLL_END_TRUNCATED: return list_end::truncated;
        case TARNPOLL_END_MALFORMED: break;
    }
    return list_end::malformed;
}

class lib_connection final : public master_connection {
  public:
    lib_connection(const std::string& master, const lib_source_options& options, bool probe)
        : session_(master) {
        // The library keeps its own defaults unless the settings gave one.
        int connect_ms = options.connect_timeout_ms;
        if (probe)
            connect_ms = connect_ms > 0 ? std::min(connect_ms, probe_connect_ms) : probe_connect_ms;
        if (connect_ms > 0) session_.set(TARNPOLL_OPT_CONNECT_TIMEOUT_MS, connect_ms);
        if (options.read_timeout_ms > 0)
            session_.set(TARNPOLL_OPT_READ_TIMEOUT_MS, options.read_timeout_ms);
    }

    game_reply query(const std::string& game, const std::string& filter) override {
        game_reply reply;
        tarnpoll_session* s = session_.get();
        tarnpoll_list* raw = nullptr;
        int rc = tarnpoll_query_start(s, game.c_str(), filter.c_str());
        while (rc == TARNPOLL_OK || rc == TARNPOLL_AGAIN) {
            rc = tarnpoll_step(s, &raw);
            if (rc != TARNPOLL_AGAIN) break;
            int events = tarnpoll_events(s);
            socket_wait w =
                wait_socket(tarnpoll_socket(s), (events & TARNPOLL_WAIT_READ) != 0,
                            (events & TARNPOLL_WAIT_WRITE) != 0, tarnpoll_timeout_ms(s));
            // A first stop signal lets the cycle end; a second one ends it.
            if (w == socket_wait::signalled && stop_requests() >= 2) {
                tarnpoll_disconnect(s);
                reply.interrupted = true;
                return reply;
            }
        }
        if (rc != TARNPOLL_OK) {
            reply.error = tarnpoll_errmsg(s);
            if (reply.error.empty()) reply.error = tarnpoll_strerror(rc);
            remember_address();
            tarnpoll_disconnect(s);
            return reply;
        }
        remember_address();
        // Read into the cycle's own form, and the library's list freed here.
        tarnpoll::list owned(raw);
        reply.answered = true;
        reply.end = end_of(owned.end_reason());
        reply.announced = owned.announced();
        std::size_t payload = 0;
        if (tarnpoll_list_bytes(owned.get(), TARNPOLL_FORMAT_PAYLOAD, &payload) != nullptr) {
            reply.bytes = static_cast<std::int64_t>(payload);
        }
        std::size_t list_bytes = 0;
        tarnpoll_list_bytes(owned.get(), TARNPOLL_FORMAT_LIST, &list_bytes);
        reply.servers.reserve(owned.size(), list_bytes);
        for (tarnpoll::server srv : owned) reply.servers.add(listed_from(srv.raw()));
        return reply;
    }

    std::string ip() const override { return ip_; }
    std::uint16_t port() const override { return port_; }

  private:
    void remember_address() {
        if (!ip_.empty()) return;
        char address[16] = {0};
        std::uint16_t port = 0;
        // Resolved by the query already: this only reads it back.
        if (tarnpoll_resolve(session_.get(), address, &port) == TARNPOLL_OK) {
            ip_ = address;
            port_ = port;
        }
    }

    tarnpoll::session session_;
    std::string ip_;
    std::uint16_t port_ = 0;
};

class lib_source final : public master_source {
  public:
    explicit lib_source(const lib_source_options& options) : options_(options) {}
    std::unique_ptr<master_connection> open(const std::string& master, bool probe) override {
        return std::make_unique<lib_connection>(master, options_, probe);
    }

  private:
    lib_source_options options_;
};

}  // namespace

std::unique_ptr<master_source> make_lib_source(const lib_source_options& options) {
    return std::make_unique<lib_source>(options);
}

}  // namespace tarnpoll::watch
