// The outbox of the change events (schema.cpp, migration 2): the store
// writes a cycle's events into it in the cycle's transaction
// (store::write_cycle); the destinations read them from there, each from
// its own cursor, which moves only once what it covers has been taken.
// Every function runs prepared statements and takes no transaction of its
// own unless it says so; each throws database_error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/events.h"
#include "storing/database.h"

namespace tarnpoll::watch {

// How far one destination has taken the events, and how that went.
struct cursor_row {
    std::string destination;
    std::string kind;
    bool active = false;
    std::int64_t delivered_id = 0;  // the newest event taken
    std::int64_t delivered = 0;
    std::int64_t skipped = 0;
    std::int64_t dropped = 0;
    std::int64_t failed = 0;
    std::int64_t timeouts = 0;
    std::string state = "ok";  // ok, failing, disabled
    std::optional<std::int64_t> since;
    std::optional<std::int64_t> last_ok;
    std::string last_error;
    std::string nonce;
    std::string status_message;
    std::string status_digest;
    std::optional<std::int64_t> status_updated;
};

// The events with an id above after, oldest first, at most limit.
std::vector<event> outbox_after(database& db, std::int64_t after, std::size_t limit);

// The newest event's id, 0 when the outbox is empty.
std::int64_t outbox_newest_id(database& db);

// The cursor of a destination, in a transaction of its own: made at the
// newest event when the destination is new (it takes what comes after
// it), marked active either way. nonce is kept for a new one.
cursor_row open_cursor(database& db, const std::string& destination, const std::string& kind,
                       const std::string& nonce, std::int64_t now);

// Marks every cursor but those named as not active, in a transaction of its
// own: what only they still have to take is no longer kept for them.
void keep_only_cursors(database& db, const std::vector<std::string>& destinations);

// Writes the cursor's position, counts and state (not in a transaction of
// its own: the caller commits it with what it covers).
void save_cursor(database& db, const cursor_row& c, std::int64_t now);

// Every cursor, by destination (status and the metrics).
std::vector<cursor_row> list_cursors(database& db);

}  // namespace tarnpoll::watch
