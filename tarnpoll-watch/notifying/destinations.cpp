// The kinds of destinations (see destination.h): one attempt at the next
// events each, over HTTP for the services (http_client.h), with what the
// services' documentation says of their answers.
#include <nlohmann/json.hpp>

#include "notifying/destination.h"
#include "notifying/events_file.h"
#include "notifying/hook.h"
#include "notifying/http_client.h"
#include "platform/watch_log.h"
#include "platform/watch_platform.h"

namespace tarnpoll::watch {

namespace {

// An answer's body as a short printable text for a message (a service's
// own reason: {"message": "Unknown Webhook", "code": 10015}).
std::string body_snippet(const std::string& body) {
    std::string out;
    for (char c : body) {
        if (out.size() >= 160) {
            out += "...";
            break;
        }
        if (c >= 0x20 && c < 0x7f) out += c;
    }
    return out;
}

// The answer to one request as a delivery's result.
delivery_result result_of(const http_response& response, std::size_t taken) {
    delivery_result r;
    r.taken = taken;
    if (!response.completed) {
        r.kind = answer_kind::retry;
        r.error = response.error;
        return r;
    }
    r.kind = classify(true, response.status);
    r.pace = pacing_seconds(response.headers);
    if (r.kind != answer_kind::delivered) {
        r.error = "HTTP " + std::to_string(response.status);
        if (std::string snippet = body_snippet(response.body); !snippet.empty())
            r.error += ": " + snippet;
        if (r.kind == answer_kind::retry)
            r.wait = server_wait_seconds(response.headers, response.body, wall_seconds());
    }
    return r;
}

// A URL with a query parameter more ("?wait=true" or "&wait=true").
std::string with_query(const std::string& url, const std::string& parameter) {
    return url + (url.find('?') == std::string::npos ? "?" : "&") + parameter;
}

// A path added to a URL before its query.
std::string with_path(const std::string& url, const std::string& path) {
    std::size_t query = url.find('?');
    if (query == std::string::npos) return url + path;
    return url.substr(0, query) + path + url.substr(query);
}

std::string json_member(const std::string& body, const char* name) {
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_object()) return "";
    auto it = j.find(name);
    if (it == j.end()) return "";
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
    return "";
}

class events_file_destination final : public destination {
  public:
    explicit events_file_destination(std::string target)
        : destination("events", "events"), target_(std::move(target)) {}
    std::size_t batch() const override { return 1000; }
    bool start(const std::string&, std::string& error) override {
        return file_.open(target_, error);
    }
    std::int64_t taken_through() const override { return file_.newest_id(); }
    delivery_result deliver(std::span<const event> events, const std::atomic<bool>&) override {
        delivery_result r;
        r.taken = events.size();
        std::string lines;
        // What the file already has (after a failed write) is not written again.
        for (const event& e : events) {
            if (e.id > file_.newest_id()) append_event_json(e, lines);
        }
        if (!lines.empty() && !file_.append(lines, r.error)) r.kind = answer_kind::retry;
        return r;
    }
    void reopen() override {
        std::string error;
        if (!file_.reopen(error)) log_line("events: %s", error.c_str());
    }

  private:
    std::string target_;
    events_file file_;
};

class hook_destination final : public destination {
  public:
    hook_destination(const std::string& command, int timeout_ms)
        : destination("on-event", "on-event"), hook_(command, timeout_ms) {}
    delivery_result deliver(std::span<const event> events, const std::atomic<bool>&) override {
        const event& e = events.front();
        delivery_result r;
        r.taken = 1;
        hook_result h = hook_.run(e);
        if (h.outcome == hook_outcome::not_started) {
            r.kind = answer_kind::retry;
            r.error = "cannot start the command: " + h.reason;
            return r;
        }
        if (h.outcome != hook_outcome::ran) {
            r.failed = 1;
            r.timeouts = h.outcome == hook_outcome::timed_out ? 1 : 0;
            r.error = "the command for " + e.type + " " + e.ip + ":" + std::to_string(e.port) +
                      " (event " + std::to_string(e.id) + "): " + h.reason;
        }
        return r;
    }

  private:
    event_hook hook_;
};

// What the HTTP destinations share: the client, the certificates, the
// time limits.
class http_destination : public destination {
  public:
    http_destination(const destination_settings& d, const message_context& ctx)
        : destination(d.name, d.type), settings_(d), ctx_(ctx) {}

  protected:
    http_request request(std::string method, std::string url, std::string body) const {
        http_request r;
        r.method = std::move(method);
        r.url = std::move(url);
        r.body = std::move(body);
        r.ca_file = settings_.ca_file;
        r.headers.push_back("Content-Type: application/json");
        return r;
    }
    delivery_result send(const http_request& request, const std::atomic<bool>& stopping,
                         std::size_t taken, http_response* answer = nullptr) {
        http_response response;
        client_.send(request, response, &stopping);
        delivery_result r = result_of(response, taken);
        if (answer != nullptr) *answer = std::move(response);
        return r;
    }
    const destination_settings settings_;
    const message_context ctx_;
    http_client client_;
};

class discord_destination final : public http_destination {
  public:
    using http_destination::http_destination;
    std::size_t batch() const override { return 10; }
    delivery_result deliver(std::span<const event> events,
                            const std::atomic<bool>& stopping) override {
        message_body m = discord_message(events, ctx_);
        // wait=true: the answer comes once the message is saved, so that
        // a message that is not is an error and not a silent loss.
        return send(request("POST", with_query(settings_.url, "wait=true"), m.json), stopping,
                    m.events);
    }
    bool keeps_status() const override { return settings_.status_message; }
    delivery_result write_status(const status_view& view, std::string& message_id,
                                 const std::atomic<bool>& stopping) override {
        const std::string body = discord_status_message(view);
        http_response answer;
        if (!message_id.empty()) {
            delivery_result r = send(
                request("PATCH", with_path(settings_.url, "/messages/" + url_segment(message_id)),
                        body),
                stopping, 0, &answer);
            // 10008, Unknown Message: someone deleted it; a new one is
            // posted. Any other 404 is the webhook's own.
            if (!(answer.status == 404 && json_member(answer.body, "code") == "10008")) return r;
            message_id.clear();
        }
        delivery_result r = send(request("POST", with_query(settings_.url, "wait=true"), body),
                                 stopping, 0, &answer);
        if (r.kind == answer_kind::delivered) {
            message_id = json_member(answer.body, "id");
            if (message_id.empty()) {
                r.kind = answer_kind::retry;
                r.error = "the answer holds no message id";
            }
        }
        return r;
    }
};

class slack_destination final : public http_destination {
  public:
    using http_destination::http_destination;
    std::size_t batch() const override { return 10; }
    delivery_result deliver(std::span<const event> events,
                            const std::atomic<bool>& stopping) override {
        message_body m = slack_message(events, ctx_);
        return send(request("POST", settings_.url, m.json), stopping, m.events);
    }
};

class matrix_destination final : public http_destination {
  public:
    using http_destination::http_destination;
    std::size_t batch() const override { return 10; }
    bool start(const std::string& nonce, std::string&) override {
        nonce_ = nonce;
        return true;
    }
    delivery_result deliver(std::span<const event> events,
                            const std::atomic<bool>& stopping) override {
        message_body m = matrix_message(events, ctx_);
        // The same events give the same transaction id, so that a message
        // sent again (its answer lost, the recorder killed) is the same one.
        std::string txn = "tw" + nonce_ + "-e" + std::to_string(events.front().id) + "-" +
                          std::to_string(events[m.events - 1].id);
        return send(put(txn, m.json), stopping, m.events);
    }
    bool keeps_status() const override { return settings_.status_message; }
    delivery_result write_status(const status_view& view, std::string& message_id,
                                 const std::atomic<bool>& stopping) override {
        // An edit is a new event that replaces the first one.
        const std::string body = matrix_status_message(view, message_id);
        std::string txn = "tw" + nonce_ + "-s" + (message_id.empty() ? "" : message_id + "-") +
                          status_digest(view) + "-" + std::to_string(view.updated);
        http_response answer;
        delivery_result r = send(put(txn, body), stopping, 0, &answer);
        if (r.kind == answer_kind::delivered && message_id.empty()) {
            message_id = json_member(answer.body, "event_id");
            if (message_id.empty()) {
                r.kind = answer_kind::retry;
                r.error = "the answer holds no event id";
            }
        }
        return r;
    }

  private:
    http_request put(const std::string& txn, std::string body) const {
        http_request r =
            request("PUT",
                    settings_.homeserver + "/_matrix/client/v3/rooms/" +
                        url_segment(settings_.room) + "/send/m.room.message/" + url_segment(txn),
                    std::move(body));
        r.headers.push_back("Authorization: Bearer " + settings_.token);
        return r;
    }
    std::string nonce_;
};

class webhook_destination final : public http_destination {
  public:
    using http_destination::http_destination;
    delivery_result deliver(std::span<const event> events,
                            const std::atomic<bool>& stopping) override {
        const event& e = events.front();
        std::string body = webhook_body(e);
        const auto now = static_cast<std::int64_t>(wall_seconds());
        http_request r = request("POST", settings_.url, body);
        r.headers.push_back("X-Tarnpoll-Event: " + e.type);
        r.headers.push_back("X-Tarnpoll-Event-Id: " + std::to_string(e.id));
        r.headers.push_back("X-Tarnpoll-Timestamp: " + std::to_string(now));
        if (!settings_.secret.empty())
            r.headers.push_back("X-Tarnpoll-Signature: " +
                                webhook_signature(settings_.secret, now, body));
        return send(r, stopping, 1);
    }
};

}  // namespace

std::unique_ptr<destination> make_events_file(const std::string& target) {
    return std::make_unique<events_file_destination>(target);
}

std::unique_ptr<destination> make_event_hook(const std::string& command, int timeout_ms) {
    return std::make_unique<hook_destination>(command, timeout_ms);
}

std::unique_ptr<destination> make_destination(const destination_settings& d,
                                              const message_context& ctx) {
    if (d.type == "discord") return std::make_unique<discord_destination>(d, ctx);
    if (d.type == "slack") return std::make_unique<slack_destination>(d, ctx);
    if (d.type == "matrix") return std::make_unique<matrix_destination>(d, ctx);
    return std::make_unique<webhook_destination>(d, ctx);
}

}  // namespace tarnpoll::watch
