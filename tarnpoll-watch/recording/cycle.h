// One cycle of the recorder: every game asked for, one connection per
// master, and the rule for a master that fails.
//
// The masters of the settings are alternatives, in order of preference. A
// cycle asks the first master that is not resting for every game, one after
// another over one connection. When it fails (refused, timed out, closed,
// a reply that is not a server list), the games it has answered are kept,
// the failure is noted, and the next master that is not resting is asked at
// once for the games still missing. A master that failed rests: it is not
// asked again before
//
//     min(every * 2^(failures - 1), max(every, 900 s))
//
// after the cycle of its last failure, failures counting its failures in a
// row; the first answer ends the rest and the count. A master that rests
// is still asked once probe_every seconds have passed since it was last
// asked (a probe, its connection attempt given at most probe_connect_ms),
// so that a preferred master that is back is used again within a minute
// and a cycle, however long its rest. When every master is resting, the
// one whose rest ends first is asked anyway, so that no cycle goes without
// a question. Games that no master answered are outages.
//
// A game whose lists are merged is asked of every master that is not
// resting, each cycle, over the same connections; its list is the union of
// their lists by address (a server that two masters list comes as the
// first of them in the settings' order lists it). It is complete only when
// every master answered with a complete list; with some of them it is
// partial (it says nothing of the servers it lacks), and an outage only
// when none answered. Each master's part is kept in the game's result.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/cycle_result.h"
#include "recording/source.h"

namespace tarnpoll::watch {

// What the cycle knows of each master across cycles (by index into the
// settings' list).
struct master_health {
    int failures = 0;       // in a row
    double rest_until = 0;  // wall-clock seconds; 0: not resting
    double last_asked = 0;  // wall-clock seconds of the cycle that last asked it
};

// Seconds after which a resting master is probed.
constexpr double probe_every = 60;

// Seconds a master rests after its failures-th failure in a row.
double rest_seconds(int failures, double every);

struct cycle_clock {
    std::function<double()> wall;    // Unix seconds
    std::function<double()> steady;  // seconds, for durations
};

// Runs one cycle. health (one per master) is read and updated. stop_now
// is asked between queries: true gives the cycle up. merged, when not
// empty, says for each game whether its lists are merged.
cycle_result run_cycle(master_source& source, const std::vector<std::string>& masters,
                       std::vector<master_health>& health, const std::vector<std::string>& games,
                       const std::string& filter, double every, const cycle_clock& clock,
                       const std::function<bool()>& stop_now, const std::vector<bool>& merged = {});

}  // namespace tarnpoll::watch
