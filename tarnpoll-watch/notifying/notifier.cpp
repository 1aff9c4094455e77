// The destinations' threads (see notifier.h).
#include "notifying/notifier.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "notifying/destination.h"
#include "notifying/event_choice.h"
#include "notifying/status_message.h"
#include "platform/watch_log.h"
#include "platform/watch_platform.h"
#include "storing/outbox.h"

namespace tarnpoll::watch {

namespace {

// Events read from the outbox at once.
constexpr std::size_t read_ahead = 1000;
// Waits of a server (429) one message may meet before it is given up.
constexpr int most_server_waits = 30;
// After the database failed.
constexpr double database_retry_seconds = 10;

std::int64_t now_seconds() { return static_cast<std::int64_t>(wall_seconds()); }

std::string new_nonce() {
    std::random_device device;
    std::uint64_t v = (std::uint64_t{device()} << 32) ^ device();
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 12; ++i) {
        out += digits[v & 15];
        v >>= 4;
    }
    return out;
}

}  // namespace

struct notifier::worker {
    worker(const watch_settings& s, std::unique_ptr<destination> d, destination_settings chosen)
        : settings(s),
          dest(std::move(d)),
          choice_settings(std::move(chosen)),
          choice(choice_settings),
          random(std::random_device{}()) {
        backlog = choice_settings.backlog > 0 ? choice_settings.backlog : s.event_backlog;
        attempts = choice_settings.attempts;
        ctx.public_url = s.public_url;
    }

    const watch_settings& settings;
    std::unique_ptr<destination> dest;
    destination_settings choice_settings;
    event_choice choice;
    message_context ctx;
    int backlog = 10000;
    int attempts = 8;
    std::mt19937_64 random;

    std::thread thread;
    std::mutex m;
    std::condition_variable cv;
    bool woken = false;
    bool reopen_asked = false;
    std::atomic<bool> stopping{false};
    // For settle(): how far it has taken the events, and whether it is
    // waiting to try again (or cannot go on).
    std::atomic<std::int64_t> taken_id{0};
    std::atomic<bool> held{false};
    std::atomic<bool> status_due{false};
    std::atomic<bool> status_held{true};  // no status message to write now
    // A change of the status message was seen since the last wake, and
    // waits for the end of its interval.
    std::atomic<bool> status_checked{false};

    std::unique_ptr<database> db;
    cursor_row cursor;
    std::deque<event> queue;  // read, not yet taken
    int failures = 0;         // of the message at the head, in a row
    int server_waits = 0;
    int status_failures = 0;
    double next_try = 0;  // steady seconds
    double pace_until = 0;
    double status_next = 0;
    bool more = true;  // events may be waiting
    bool database_failed = false;

    void log(const char* what, const std::string& text) {
        log_line("destination %s: %s%s", dest->name().c_str(), what, text.c_str());
    }

    void save() {
        db->begin();
        try {
            save_cursor(*db, cursor, now_seconds());
            db->commit();
        } catch (...) {
            db->rollback();
            throw;
        }
        taken_id = cursor.delivered_id;
    }

    // The connection, the cursor and the destination, made ready; false
    // with the reason when the destination cannot be used.
    bool connect(std::string& error) {
        // A cursor lost to a power cut repeats what it covered, it loses
        // nothing: its commits need not wait for the disk.
        database_options options;
        options.sync_every_commit = false;
        db = open_database(settings.db, options);
        cursor = open_cursor(*db, dest->name(), dest->kind(), new_nonce(), now_seconds());
        if (!dest->start(cursor.nonce, error)) return false;
        bool changed = false;
        // A new start tries a disabled destination again.
        if (cursor.state == "disabled") {
            cursor.state = "ok";
            cursor.since = now_seconds();
            changed = true;
        }
        if (dest->taken_through() > cursor.delivered_id) {
            cursor.delivered_id = dest->taken_through();
            changed = true;
        }
        if (changed) save();
        taken_id = cursor.delivered_id;
        queue.clear();
        // The status message's interval holds across a restart too.
        if (cursor.status_updated) {
            double left = static_cast<double>(*cursor.status_updated +
                                              choice_settings.status_interval - now_seconds());
            status_next = steady_seconds() + std::max(0.0, left);
        }
        return true;
    }

    void wait_for_work() {
        std::unique_lock<std::mutex> lock(m);
        const double now = steady_seconds();
        double until = now + 60;
        if (more && cursor.state != "disabled") until = std::max({now, next_try, pace_until});
        if (status_due && dest->keeps_status() && cursor.state != "disabled")
            until = std::min(until, std::max({now, status_next, pace_until}));
        held = cursor.state == "disabled" || database_failed || (more && next_try > now);
        status_held =
            !status_due || (status_next > now && status_checked) || cursor.state == "disabled";
        if (until > now && !woken && !reopen_asked && !stopping) {
            cv.wait_for(lock, std::chrono::duration<double>(until - now),
                        [&] { return woken || reopen_asked || stopping.load(); });
        }
        if (woken) {
            woken = false;
            more = true;
            if (dest->keeps_status()) status_due = true;
        }
        if (reopen_asked) {
            reopen_asked = false;
            lock.unlock();
            dest->reopen();
        }
    }

    void run() {
        while (!stopping) {
            wait_for_work();
            if (stopping) break;
            try {
                if (!db) {
                    std::string error;
                    if (!connect(error)) {
                        log("", error);
                        cursor.state = "disabled";
                        continue;
                    }
                    if (database_failed) log("", "the database answers again");
                    database_failed = false;
                }
                if (cursor.state == "disabled") continue;
                if (status_due && steady_seconds() >= pace_until) update_status();
                if (more && steady_seconds() >= std::max(next_try, pace_until)) step();
            } catch (const database_error& e) {
                if (!database_failed)
                    log("the database: ", std::string(e.what()) + "; trying again");
                database_failed = true;
                db.reset();
                queue.clear();
                more = true;
                next_try = steady_seconds() + database_retry_seconds;
            }
        }
        held = true;
    }

    // Drops what is past the backlog; fills the queue.
    void read_events() {
        const std::int64_t newest = outbox_newest_id(*db);
        if (newest - cursor.delivered_id > backlog) {
            const std::int64_t dropped = newest - backlog - cursor.delivered_id;
            cursor.dropped += dropped;
            cursor.delivered_id = newest - backlog;
            queue.clear();
            save();
            log("", std::to_string(dropped) + " events dropped past its backlog of " +
                        std::to_string(backlog) + " (" + std::to_string(cursor.dropped) +
                        " so far)");
        }
        if (queue.empty()) {
            for (event& e : outbox_after(*db, cursor.delivered_id, read_ahead))
                queue.push_back(std::move(e));
        }
    }

    void step() {
        read_events();
        if (queue.empty()) {
            more = false;
            taken_id = cursor.delivered_id;
            return;
        }
        // The head of the queue: enough for a message, and for a choice
        // that leaves many out to pass over them in few steps.
        const std::size_t size = std::min(queue.size(), std::max<std::size_t>(dest->batch(), 100));
        std::vector<event> window(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(size));
        std::vector<std::size_t> chosen = choice.choose(window);
        if (chosen.empty()) {
            cover(window, window.size());
            cursor.skipped += static_cast<std::int64_t>(window.size());
            save();
            return;
        }
        std::vector<event> batch;
        for (std::size_t k = 0; k < chosen.size() && batch.size() < dest->batch(); ++k)
            batch.push_back(window[chosen[k]]);
        delivery_result r = dest->deliver(batch, stopping);
        if (stopping && r.kind == answer_kind::retry) return;  // given up by the stop itself
        if (r.kind == answer_kind::retry && waits_to_retry(r)) return;
        if (r.kind == answer_kind::disable) {
            cursor.state = "disabled";
            cursor.since = now_seconds();
            cursor.last_error = r.error;
            save();
            log("disabled: ", r.error +
                                  "; its events wait for it (up to its backlog) until the recorder "
                                  "starts again with its settings put right");
            return;
        }
        const std::size_t taken = std::clamp<std::size_t>(r.taken, 1, batch.size());
        std::int64_t delivered = 0, failed = 0;
        if (r.kind == answer_kind::give_up) {
            failed = static_cast<std::int64_t>(taken);
            cursor.last_error = r.error;
            log("", std::to_string(taken) + " event" + (taken == 1 ? "" : "s") +
                        " given up: " + r.error);
        } else {
            failed = r.failed;
            delivered = static_cast<std::int64_t>(taken) - r.failed;
            cursor.timeouts += r.timeouts;
            cursor.last_ok = now_seconds();
            if (r.failed > 0) {
                cursor.last_error = r.error;
                log("", r.error);
            }
            if (cursor.state != "ok") {
                cursor.state = "ok";
                cursor.since = now_seconds();
                log("", "delivering again");
            }
        }
        cursor.delivered += delivered;
        cursor.failed += failed;
        failures = 0;
        server_waits = 0;
        pace_until = steady_seconds() + r.pace;
        choice.sent(window, chosen, taken);
        // Every event up to the last one taken is covered; when all that
        // were chosen are, so are those after them that were not.
        const std::size_t through = taken == chosen.size() ? window.size() : chosen[taken - 1] + 1;
        cursor.skipped += static_cast<std::int64_t>(through - taken);
        cover(window, through);
        save();
    }

    // A delivery to try again: true when it waits for its next try (the
    // server's own wait when it asked for one, else a back-off); once its
    // attempts are spent it turns into a give-up that says how many.
    bool waits_to_retry(delivery_result& r) {
        bool asked = r.wait >= 0;
        int& count = asked ? server_waits : failures;
        ++count;
        if (count < (asked ? most_server_waits : attempts)) {
            double wait = asked ? r.wait : backoff_seconds(failures, random);
            next_try = steady_seconds() + wait;
            failing(r.error, wait);
            return true;
        }
        r.kind = answer_kind::give_up;
        r.error += " (after " + std::to_string(failures + server_waits) + " attempts)";
        return false;
    }

    // The first count events of window are taken: the cursor moves past
    // them and the queue lets them go.
    void cover(const std::vector<event>& window, std::size_t count) {
        cursor.delivered_id = window[count - 1].id;
        for (std::size_t i = 0; i < count && !queue.empty(); ++i) queue.pop_front();
    }

    void failing(const std::string& error, double wait) {
        if (cursor.state != "failing") {
            cursor.state = "failing";
            cursor.since = now_seconds();
            log("", error + "; trying again in " + std::to_string(static_cast<long>(wait + 0.5)) +
                        " s, then with a growing pause");
        }
        cursor.last_error = error;
        save();
    }

    void update_status() {
        status_view view = read_status(*db, choice_settings, ctx);
        const std::string digest = status_digest(view);
        if (digest == cursor.status_digest && !cursor.status_message.empty()) {
            status_due = false;
            return;
        }
        if (steady_seconds() < status_next) {
            status_checked = true;  // after its interval
            return;
        }
        std::string id = cursor.status_message;
        delivery_result r = dest->write_status(view, id, stopping);
        if (stopping && r.kind == answer_kind::retry) return;
        pace_until = steady_seconds() + r.pace;
        if (r.kind == answer_kind::delivered) {
            cursor.status_message = id;
            cursor.status_digest = digest;
            cursor.status_updated = now_seconds();
            status_next = steady_seconds() + choice_settings.status_interval;
            status_due = false;
            status_failures = 0;
            save();
            return;
        }
        if (r.kind == answer_kind::disable) {
            cursor.state = "disabled";
            cursor.since = now_seconds();
            cursor.last_error = r.error;
            save();
            log("disabled: ", r.error + " (its status message)");
            return;
        }
        double wait = r.wait >= 0 ? r.wait : backoff_seconds(++status_failures, random);
        status_next = steady_seconds() + wait;
        log("its status message: ", r.error);
    }
};

notifier::notifier(const watch_settings& settings) : settings_(settings) {
    if (!settings.events.empty()) {
        workers_.push_back(std::make_unique<worker>(settings, make_events_file(settings.events),
                                                    destination_settings{}));
    }
    if (!settings.on_event.empty()) {
        workers_.push_back(std::make_unique<worker>(
            settings, make_event_hook(settings.on_event, settings.hook_timeout_ms),
            destination_settings{}));
    }
    message_context ctx{settings.public_url};
    for (const destination_settings& d : settings.destinations)
        workers_.push_back(std::make_unique<worker>(settings, make_destination(d, ctx), d));
}

notifier::~notifier() { stop(); }

bool notifier::start(std::string& error) {
    std::vector<std::string> names;
    for (const auto& w : workers_) {
        names.push_back(w->dest->name());
        if (!w->connect(error)) {
            if (w->dest->kind() == "events") error = "events: " + error;
            return false;
        }
    }
    // What only destinations no longer named still had to take is let go.
    std::unique_ptr<database> db = open_database(settings_.db);
    keep_only_cursors(*db, names);
    for (const auto& w : workers_) {
        worker* raw = w.get();
        w->thread = std::thread([raw] { raw->run(); });
    }
    return true;
}

void notifier::wake(std::int64_t) {
    for (const auto& w : workers_) {
        {
            std::lock_guard<std::mutex> lock(w->m);
            w->woken = true;
            if (w->dest->keeps_status()) {
                w->status_due = true;
                w->status_held = false;
                w->status_checked = false;
            }
        }
        w->cv.notify_one();
    }
}

void notifier::reopen() {
    for (const auto& w : workers_) {
        {
            std::lock_guard<std::mutex> lock(w->m);
            w->reopen_asked = true;
        }
        w->cv.notify_one();
    }
}

void notifier::settle() {
    if (workers_.empty()) return;
    // What the outbox holds: also what an earlier run left to deliver.
    std::int64_t newest_id = 0;
    try {
        std::unique_ptr<database> db = open_database(settings_.db);
        newest_id = outbox_newest_id(*db);
    } catch (const database_error& e) {
        log_line("the destinations of the events cannot use the database: %s", e.what());
        return;
    }
    for (;;) {
        bool settled = true;
        for (const auto& w : workers_) {
            bool done = w->taken_id >= newest_id && (!w->status_due || w->status_held);
            settled = settled && (done || w->held);
        }
        if (settled || stop_requests() > 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void notifier::stop() {
    for (const auto& w : workers_) {
        {
            std::lock_guard<std::mutex> lock(w->m);
            w->stopping = true;
        }
        w->cv.notify_one();
    }
    for (const auto& w : workers_) {
        if (w->thread.joinable()) w->thread.join();
    }
}

}  // namespace tarnpoll::watch
