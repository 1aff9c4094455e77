// The delivery of the events, apart from the recording: one thread for
// each destination (--events, --on-event and the configuration file's
// [destination NAME] sections), each with a connection to the database of
// its own, reading the outbox from its own cursor (storing/outbox.h).
//
// The recorder only wakes it after a cycle is stored: a slow or failing
// destination never holds a cycle up, and the others never wait for it.
// A destination's cursor moves once what it covers has been delivered
// (left out by its choice, dropped past its backlog or given up), in a
// transaction of its own, so that a restart or a kill repeats at most the
// message in flight (the events file not even that) and loses none. Each
// event carries its id; the services' messages show it, the generic
// webhook sends it in a header and Matrix's transaction ids are made from
// it, so that a repeat can be told apart.
//
// A failure is tried again after an exponential back-off with jitter (up to
// five minutes), or after the wait a server asks for (429, Retry-After),
// and a message is given up after its destination's attempts (8), counted
// and logged; an answer that says the address or its key is wrong or gone
// (401, 403, 404, 410) disables the destination until the recorder starts
// again, its events kept for it up to its backlog. Every change of a
// destination's state is a log line and is in `status` and /metrics.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace tarnpoll::watch {

class notifier {
  public:
    explicit notifier(const watch_settings& settings);
    ~notifier();
    notifier(const notifier&) = delete;
    notifier& operator=(const notifier&) = delete;

    // Opens the destinations and their cursors and starts their threads.
    // False with the reason when one cannot be used (an events file that
    // cannot be opened). Throws database_error.
    bool start(std::string& error);
    bool empty() const { return workers_.empty(); }

    // A cycle was stored, its newest event newest_id (0: it had none).
    void wake(std::int64_t newest_id);
    // After SIGHUP: the events file is opened again.
    void reopen();
    // Waits until every destination has taken every event of the outbox
    // or waits to try again (or is disabled), or a stop signal comes
    // (record --once ends once what can be delivered is).
    void settle();
    // Ends the threads once the attempt of each is over (a request in
    // progress is given up: its events stay for the next start).
    void stop();

    struct worker;

  private:
    const watch_settings& settings_;
    std::vector<std::unique_ptr<worker>> workers_;
};

}  // namespace tarnpoll::watch
