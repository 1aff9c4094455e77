// Peak times by hour and weekday in a time zone (peak_times.h).
#include "storing/peak_times.h"

#include <chrono>

#include "storing/history.h"

namespace tarnpoll::watch {

namespace {

// Wants segments of letters, digits, '_', '-' and '+' with single slashes between them, at most 64
// characters in all. zone_named asks this first, as cctz would itself take a path or "localtime".
bool plain_zone_name(std::string_view name) {
    if (name.empty() || name.size() > 64 || name == "localtime") return false;
    std::size_t segment = 0;  // characters of the segment so far
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '/') {
            if (segment == 0) return false;  // a leading '/' or "//"
            segment = 0;
            continue;
        }
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '+';
        if (!letter) return false;  // '.' among them: no "..", no file's suffix
        ++segment;
    }
    // A trailing '/' leaves segment at 0 and is refused here; "Europe/Berlin" ends with 6.
    return segment != 0;
}

}  // namespace

std::optional<cctz::time_zone> zone_named(std::string_view name) {
    if (!plain_zone_name(name)) return std::nullopt;
    cctz::time_zone zone;
    // On failure cctz sets zone to UTC, so without this check an unknown name would pass for UTC.
    if (!cctz::load_time_zone(std::string(name), &zone)) return std::nullopt;
    return zone;
}

namespace {
cctz::time_zone::absolute_lookup look_up(const cctz::time_zone& zone, std::int64_t t) {
    using seconds_point = std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds>;
    return zone.lookup(seconds_point(std::chrono::seconds(t)));
}
}  // namespace

local_hour local_hour_at(const cctz::time_zone& zone, std::int64_t t) {
    const cctz::civil_second cs = look_up(zone, t).cs;
    local_hour out;
    out.weekday = static_cast<int>(cctz::get_weekday(cctz::civil_day(cs)));  // monday is 0
    out.hour = cs.hour();
    return out;
}

int utc_offset_at(const cctz::time_zone& zone, std::int64_t t) { return look_up(zone, t).offset; }

peak_table peak_times(const std::vector<std::optional<double>>& hourly, std::int64_t from,
                      const cctz::time_zone& zone) {
    peak_table table{};
    for (std::size_t i = 0; i < hourly.size(); ++i) {
        if (!hourly[i]) continue;
        // The step is 3600 seconds of absolute time, not of local time: in the week of a spring
        // change in Berlin, from Monday 00:00, value 145 falls at Sunday 01:00 and value 146 at
        // 03:00.
        const local_hour at = local_hour_at(zone, from + static_cast<std::int64_t>(i) * 3600);
        peak_cell& cell = table[at.weekday][at.hour];
        cell.sum += *hourly[i];
        ++cell.hours;
    }
    return table;
}

peak_table game_peak_times(database& db, std::int64_t game_id, std::int64_t from, std::int64_t to,
                           const cctz::time_zone& zone) {
    // from goes to both calls because peak_times takes the first value as that of the hour
    // starting there.
    return peak_times(hourly_players(db, game_id, from, to), from, zone);
}

}  // namespace tarnpoll::watch
