// Peak times: zone names that are and are not zones, the hour and weekday
// of an instant in zones with and without daylight saving time, and whole
// weeks across its changes.
#include "storing/peak_times.h"

#include <gtest/gtest.h>

namespace tarnpoll::watch {
namespace {

TEST(peak_times, only_plain_names_of_the_systems_zones_are_zones) {
    for (const char* name : {"UTC", "Europe/Berlin", "America/Argentina/Buenos_Aires", "Etc/GMT+5",
                             "America/Port-au-Prince"})
        EXPECT_TRUE(zone_named(name)) << name;
    for (const char* name :
         {"", "Nowhere/City", "../../etc/passwd", "/etc/localtime", "Europe//Berlin",
          "Europe/Berlin/", "localtime", "Europe/Berlin.x", "Europe/Berlin\n", "Europe/Be rlin"})
        EXPECT_FALSE(zone_named(name)) << name;
    EXPECT_FALSE(zone_named(std::string_view("UTC\0/x", 6)));
}

TEST(peak_times, an_instant_falls_in_the_hour_the_zone_has_then) {
    const auto berlin = *zone_named("Europe/Berlin"), new_york = *zone_named("America/New_York"),
               kolkata = *zone_named("Asia/Kolkata");
    struct case_ {
        const cctz::time_zone* zone;
        std::int64_t t;
        int weekday, hour, offset;
    };
    const std::int64_t january = 1705320000, july = 1721044800;  // Mondays, 12:00 UTC
    for (const case_& c : {case_{&berlin, january, 0, 13, 3600},
                           {&berlin, july, 0, 14, 7200},
                           {&new_york, january, 0, 7, -18000},
                           {&new_york, july, 0, 8, -14400},
                           // 17:30: the cell of 17:00.
                           {&kolkata, january, 0, 17, 19800},
                           // 00:00 UTC Monday is Sunday evening in New York.
                           {&new_york, january - 12 * 3600, 6, 19, -18000}}) {
        const local_hour at = local_hour_at(*c.zone, c.t);
        EXPECT_EQ(at.weekday, c.weekday) << c.t;
        EXPECT_EQ(at.hour, c.hour) << c.t;
        EXPECT_EQ(utc_offset_at(*c.zone, c.t), c.offset) << c.t;
    }
}

TEST(peak_times, a_week_across_a_change_of_daylight_saving_time_fills_each_local_hour) {
    const auto berlin = *zone_named("Europe/Berlin");
    struct case_ {
        const char* what;
        std::int64_t from;  // a Monday 00:00 in Berlin
        int hours;          // UTC hours in that local week
        int sunday_2am;     // of them at Sunday 02:00 local
    };
    for (const case_& c : {case_{"spring: 02:00 to 03:00 is skipped", 1711321200, 167, 0},
                           case_{"autumn: 02:00 to 03:00 comes twice", 1729461600, 169, 2}}) {
        std::vector<std::optional<double>> hourly(static_cast<std::size_t>(c.hours), 10.0);
        hourly[5] = std::nullopt;  // Monday 05:00: no complete list
        const peak_table t = peak_times(hourly, c.from, berlin);
        for (int day = 0; day < 7; ++day) {
            for (int hour = 0; hour < 24; ++hour) {
                int expected = day == 6 && hour == 2 ? c.sunday_2am : 1;
                if (day == 0 && hour == 5) expected = 0;
                EXPECT_EQ(t[day][hour].hours, expected) << c.what << " " << day << " " << hour;
                EXPECT_EQ(t[day][hour].sum, 10.0 * expected) << c.what;
            }
        }
    }
}

}  // namespace
}  // namespace tarnpoll::watch
