// What a destination's status message shows (Discord, Matrix): its games'
// newest lists (servers and players, or the outage, or a suspect list),
// or its servers (players and slots and map while listed, or since when
// not), read from the database in one read transaction. The message is
// edited only when this changes (status_digest), and at most once in the
// destination's status interval.
#pragma once

#include <cstdint>

#include "notifying/messages.h"
#include "settings/settings.h"
#include "storing/database.h"

namespace tarnpoll::watch {

// The destination's servers when it names some (in its games, or in all),
// else its games (or every game of the database).
status_view read_status(database& db, const destination_settings& d, const message_context& ctx);

}  // namespace tarnpoll::watch
