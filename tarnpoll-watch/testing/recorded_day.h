// A day of recording that the tests of the rollups and of the tracker's
// answers share, with its numbers checked by hand there: cycles every
// 300 s from a Wednesday's midnight (UTC) to 00:30 the next day, of the
// game UT2004 from the master m1. Hour 5 no master answers. Server A
// (10.0.0.1) is listed throughout with 2 players (250 in the list of 15:00
// alone), on map0 and from 18:30 on DM-Rankin; B (10.0.0.2) has 4 players,
// 8 from noon, on map1, and is missing from the lists of hour 10; C
// (10.0.0.3) appears at noon with 2, on map2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storing/store.h"

namespace tarnpoll::watch {

constexpr std::int64_t recorded_day = 1'700'006'400;
constexpr std::int64_t recorded_day_every = 300;
constexpr std::int64_t recorded_day_end = recorded_day + 86400 + 1800;  // the last cycle
const std::vector<std::string> recorded_day_masters = {"m1"};
const std::vector<std::string> recorded_day_games = {"UT2004"};

// The store's settings for it (its interval, every state kept).
store_settings recorded_day_settings();

// Writes the day's cycles through st (prepared for its masters and games),
// rolling up after each as the recorder does when roll_each_cycle.
void record_day(store& st, bool roll_each_cycle);

}  // namespace tarnpoll::watch
