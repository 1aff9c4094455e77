// The day of recorded_day.h, cycle by cycle through the fake source.
#include "testing/recorded_day.h"

#include "recording/cycle.h"
#include "testing/fake_source.h"

namespace tarnpoll::watch {

store_settings recorded_day_settings() {
    store_settings s;
    s.interval_seconds = recorded_day_every;
    s.keep_raw_days = 0;
    return s;
}

void record_day(store& st, bool roll_each_cycle) {
    constexpr std::int64_t h = 3600, day0 = recorded_day;
    fake_source source;
    std::vector<master_health> health;
    for (std::int64_t t = day0; t <= recorded_day_end; t += recorded_day_every) {
        const std::int64_t hour = (t - day0) / h;
        std::vector<test_server> list = numbered_servers(3);
        for (test_server& s : list) s.numplayers = 2;
        list[1].numplayers = hour < 12 || hour >= 24 ? 4 : 8;
        if (t == day0 + 15 * h) list[0].numplayers = 250;
        if (t >= day0 + 18 * h + 1800) list[0].mapname = "DM-Rankin";
        if (hour == 10) list.erase(list.begin() + 1);
        if (hour < 12) list.pop_back();
        source.set("m1", "UT2004", {list});
        if (hour == 5) {
            source.fail("m1", "Connection refused");
        } else {
            source.heal("m1");
        }
        cycle_clock clock{[t] { return static_cast<double>(t); }, [] { return 0.0; }};
        cycle_result r =
            run_cycle(source, recorded_day_masters, health, recorded_day_games, "",
                      static_cast<double>(recorded_day_every), clock, [] { return false; });
        st.write_cycle(r, recorded_day_masters, [] { return false; });
        if (roll_each_cycle) st.roll_up(t, 24);
    }
}

}  // namespace tarnpoll::watch
