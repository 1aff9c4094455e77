// A destination of the events: what it is given (the next events it chose,
// oldest first) and what it says of them. The notifier (notifier.h) moves
// its cursor by that, and decides on retries, back-off and giving up; a
// destination only makes one attempt at a time.
//
//   events file    --events: JSON Lines (events_file.h)
//   on-event       --on-event: a command for each event (hook.h)
//   discord        a webhook's message with up to ten embeds
//   slack          an incoming webhook's message with up to ten sections
//   matrix         an m.room.message (m.notice) with up to ten events,
//                  sent with a transaction id, so that a repeat is one event
//   webhook        one POST of the event's JSON for each event, with its id
//                  in X-Tarnpoll-Event-Id and, with a key, its signature
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "model/events.h"
#include "notifying/messages.h"
#include "notifying/retry.h"
#include "settings/settings.h"

namespace tarnpoll::watch {

struct delivery_result {
    answer_kind kind = answer_kind::delivered;
    std::size_t taken = 0;      // the events the attempt was for
    std::int64_t failed = 0;    // of them (delivered), those that failed for good: a command's
    std::int64_t timeouts = 0;  // of those, commands ended at their limit
    double wait = -1;           // the wait a server asked for, seconds (-1: none)
    double pace = 0;            // the pause a rate limit asks for before the next request
    std::string error;          // why not delivered, without any secret
};

class destination {
  public:
    destination(std::string name, std::string kind) : name_(std::move(name)), kind_(kind) {}
    virtual ~destination() = default;
    destination(const destination&) = delete;
    destination& operator=(const destination&) = delete;

    const std::string& name() const { return name_; }
    const std::string& kind() const { return kind_; }

    // The events one attempt may take at most.
    virtual std::size_t batch() const { return 1; }
    // Gets ready; nonce is the cursor's own (part of transaction ids).
    // False with the reason when it cannot be used at all.
    virtual bool start(const std::string& nonce, std::string& error) {
        (void)nonce;
        (void)error;
        return true;
    }
    // The newest id it has already taken whatever its cursor says (the
    // events file's last line), or 0.
    virtual std::int64_t taken_through() const { return 0; }
    // One attempt at the first events (at least one). stopping ends a
    // request in progress (then nothing counts as taken).
    virtual delivery_result deliver(std::span<const event> events,
                                    const std::atomic<bool>& stopping) = 0;
    // After SIGHUP.
    virtual void reopen() {}

    // A status message kept in place (Discord, Matrix): posted when
    // message_id is empty (which it then holds), else edited.
    virtual bool keeps_status() const { return false; }
    virtual delivery_result write_status(const status_view& view, std::string& message_id,
                                         const std::atomic<bool>& stopping) {
        (void)view;
        (void)message_id;
        (void)stopping;
        return {};
    }

  private:
    std::string name_;
    std::string kind_;
};

std::unique_ptr<destination> make_events_file(const std::string& target);
std::unique_ptr<destination> make_event_hook(const std::string& command, int timeout_ms);
std::unique_ptr<destination> make_destination(const destination_settings& d,
                                              const message_context& ctx);

}  // namespace tarnpoll::watch
