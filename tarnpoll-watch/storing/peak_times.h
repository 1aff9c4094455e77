// Peak times: a game's players by hour of the day and day of the week in
// a time zone, each hour of its hourly rollups put in the cell of the
// local time at which it starts, by the zone's rules at that instant (so
// that the weeks on either side of a change of daylight saving time both
// fall right). Zones are IANA names read from the system's zoneinfo
// through Debian's cctz (GCC 12's <chrono> has no time zones yet).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <cctz/time_zone.h>

#include "storing/database.h"

namespace tarnpoll::watch {

// The zone of an IANA name ("Europe/Berlin", "UTC"), or nothing for a name
// that is no zone of the system, or no plain name (a path, "..", the
// machine's own "localtime").
std::optional<cctz::time_zone> zone_named(std::string_view name);

struct local_hour {
    int weekday = 0;  // 0 Monday ... 6 Sunday
    int hour = 0;     // 0 ... 23
};
local_hour local_hour_at(const cctz::time_zone& zone, std::int64_t t);
// Seconds east of UTC at t.
int utc_offset_at(const cctz::time_zone& zone, std::int64_t t);

struct peak_cell {
    double sum = 0;  // of the hours' averages
    int hours = 0;   // hours with a complete list in it
};
using peak_table = std::array<std::array<peak_cell, 24>, 7>;  // [weekday][hour]

// The table of hourly values: hour i starts at from + 3600 i; an hour
// without a value (no complete list) counts in no cell.
peak_table peak_times(const std::vector<std::optional<double>>& hourly, std::int64_t from,
                      const cctz::time_zone& zone);

// A game's table over [from, to) (whole hours) from its hourly rollups.
peak_table game_peak_times(database& db, std::int64_t game_id, std::int64_t from, std::int64_t to,
                           const cctz::time_zone& zone);

}  // namespace tarnpoll::watch
