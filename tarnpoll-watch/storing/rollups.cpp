// The servers' hourly and daily rollups: how a period is counted from the
// stored cycles and states (roll_server), the recorder's catch-up that
// writes them (roll_up_game) and what serve reads of them.
#include "storing/rollups.h"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace tarnpoll::watch {

namespace {

// Reads a single number. NULL (a MIN or MAX over no rows) and no row at all both give 0, so a
// caller takes 0 as nothing found.
std::int64_t one_integer(database& db, statement s, std::initializer_list<param> params) {
    std::int64_t v = 0;
    db.query(s, params, [&](const row& r) { v = r.is_null(0) ? 0 : r.integer(0); });
    return v;
}

// The seconds of [a, b) that lie in the spans, which must be sorted and disjoint: the loop stops
// at the first one starting at b or later, and a shared second would count twice. For [100, 200)
// and the spans 50 to 120 and 150 to 300 it gives 20 + 50 = 70; for b <= a it gives 0.
std::int64_t overlap(std::int64_t a, std::int64_t b, const std::vector<time_span>& spans) {
    std::int64_t n = 0;
    for (const time_span& s : spans) {
        if (s.from >= b) break;
        const std::int64_t lo = std::max(a, s.from), hi = std::min(b, s.to);
        if (hi > lo) n += hi - lo;
    }
    return n;
}

// The start of the period that holds t. C++ gives a negative remainder for a negative t, hence the
// extra span: with a span of 3600, 7300 goes to 7200 and -1 to -3600.
std::int64_t floor_to(std::int64_t t, std::int64_t span) {
    const std::int64_t r = t % span;
    return r < 0 ? t - r - span : t - r;
}

// A time already on a boundary stays: with a span of 3600, 7200 gives 7200 and 7201 gives 10800.
std::int64_t ceil_to(std::int64_t t, std::int64_t span) {
    const std::int64_t f = floor_to(t, span);
    return f == t ? t : f + span;
}

// Besides the known seconds, this row records that the period is done: newest_period finds the
// place to go on from by it. It is therefore written for a period with no known second too.
void insert_period(database& db, std::int64_t game_id, std::int64_t span, std::int64_t start,
                   std::int64_t observed) {
    db.run(db.prepare("INSERT INTO rollup_periods (game_id, span, start, observed_s) "
                      "VALUES ($1, $2, $3, $4)"),
           {game_id, span, start, observed});
}

struct period_row {
    std::int64_t server_id = 0;
    server_period p;
};

void insert_rows(database& db, std::int64_t span, std::int64_t start,
                 const std::vector<period_row>& rows) {
    // Known time in which no server was listed leaves no rows to copy.
    if (rows.empty()) return;
    db.copy_rows(
        "server_rollups (server_id, span, start, listed_s, observed_s, player_seconds, "
        "players_min, players_max)",
        8, rows.size(), [&](std::size_t i, param* v) {
            const period_row& r = rows[i];
            // The values go by position, so their order has to match the column list given to
            // copy_rows.
            v[0] = r.server_id;
            v[1] = span;
            v[2] = start;
            v[3] = r.p.listed_s;
            v[4] = r.p.observed_s;
            v[5] = r.p.player_seconds;
            v[6] = r.p.players_min;
            v[7] = r.p.players_max;
        });
}

// The game's totals from a gap before the hour to a gap after it: what
// tells known time from unknown at its edges.
std::vector<cycle_mark> hour_cycles(database& db, std::int64_t game_id, std::int64_t start,
                                    std::int64_t end, std::int64_t gap) {
    std::vector<cycle_mark> cycles;
    // The gap on both sides matters: for the hour from 3600 to 7200 and a gap of 150, a list at
    // 3500 still stands for the hour's first 50 seconds, and a cycle after 7200 can confirm a
    // record begun before it.
    db.query(
        db.prepare("SELECT time, outcome, players FROM totals WHERE game_id = $1 AND time "
                   ">= $2 AND time < $3 ORDER BY time"),
        {game_id, start - gap, end + gap}, [&](const row& r) {
            // A cycle that failed gets a mark as well: it is not complete, but it ends the time
            // for which the list before it stands.
            cycles.push_back({r.integer(0), r.bytes(1) == "ok", r.is_null(2) ? 0 : r.integer(2)});
        });
    return cycles;
}

// The game's player records (server 0: the game's own) as they stood
// before the hour: one the hour beats is written, each compared with the
// record of before, not with what the hour wrote already.
class record_keeper {
  public:
    record_keeper(database& db, std::int64_t game_id) : db_(db), game_id_(game_id) {
        db.query(db.prepare("SELECT server_id, players FROM player_records WHERE game_id = $1"),
                 {game_id}, [&](const row& r) { records_[r.integer(0)] = r.integer(1); });
        // The WHERE guards a second, lower offer for the same server, which offer lets through
        // since records_ is not updated. An equal count changes nothing either, so the earlier
        // time stays.
        set_record_ = db.prepare(
            "INSERT INTO player_records (game_id, server_id, players, time) VALUES ($1, $2, $3, "
            "$4) ON CONFLICT (game_id, server_id) DO UPDATE SET players = excluded.players, time "
            "= excluded.time WHERE excluded.players > player_records.players");
    }
    void offer(std::int64_t server_id, const players_record& r) {
        // A negative count means that there was no record to offer. A tie with the stored record
        // is dropped, which keeps the time it was first reached; a server without a record gets
        // one even at 0 players.
        auto at = records_.find(server_id);
        if (r.players < 0 || (at != records_.end() && at->second >= r.players)) return;
        db_.run(set_record_, {game_id_, server_id, r.players, r.time});
    }

  private:
    database& db_;
    std::int64_t game_id_;
    std::unordered_map<std::int64_t, std::int64_t> records_;  // server (0: game) -> players
    statement set_record_{};
};

// What roll_server needs of one server. first_seen is set again by each row of the server, to the
// same value.
struct server_in_hour {
    std::int64_t first_seen = 0;
    std::vector<held_state> states;
};

// The states of the game's servers that overlap [start, end), by server:
// those that still hold, then those that ended.
std::unordered_map<std::int64_t, server_in_hour> hour_states(database& db, std::int64_t game_id,
                                                             std::int64_t start, std::int64_t end) {
    // A server enters the map with its first row, so one without a state in the hour is absent and
    // gets no rollup row.
    std::unordered_map<std::int64_t, server_in_hour> servers;
    // The states that still hold (a server that has gone holds none: its
    // last state is in state_history), a server missing from the newest
    // lists until its last sight.
    db.query(db.prepare("SELECT s.id, s.first_seen, s.since, s.numplayers, s.missed, s.last_seen, "
                        "p.mapname FROM servers s LEFT JOIN profiles p ON p.id = s.profile_id "
                        "WHERE s.game_id = $1 AND s.gone = 0 AND s.since IS NOT NULL AND s.since "
                        "< $2"),
             {game_id, end}, [&](const row& r) {
                 server_in_hour& s = servers[r.integer(0)];
                 s.first_seen = r.integer(1);
                 held_state h;
                 h.from = r.integer(2);
                 h.players = static_cast<int>(r.integer(3));
                 // A server missing from the newest lists has its state end at its last sight;
                 // otherwise to keeps its default. The max stops a last sight earlier than since
                 // from giving a state that ends before it begins.
                 if (r.integer(4) > 0 && !r.is_null(5)) h.to = std::max(h.from, r.integer(5));
                 // 0 stands for no known map: the time still counts for the server, but
                 // insert_map_rows leaves it out.
                 h.map = r.is_null(6) ? 0 : r.integer(6);
                 s.states.push_back(h);
             });
    // Reads the rows of both queries below, so their columns must stay in the same order. A row
    // stores its end and its length; the start is computed in the query.
    auto ended = [&](const row& r) {
        server_in_hour& s = servers[r.integer(0)];
        s.first_seen = r.integer(1);
        s.states.push_back({r.integer(2), r.integer(3), static_cast<int>(r.integer(4)),
                            r.is_null(5) ? 0 : r.integer(5)});
    };
    if (db.kind() == database::dialect::sqlite) {
        // Rows that ended after start were written by a cycle at start or
        // later: from the mark of the last cycle before it on.
        const std::int64_t first = one_integer(
            db,
            db.prepare("SELECT first_id FROM history_marks WHERE time < $1 ORDER BY time DESC "
                       "LIMIT 1"),
            {start});
        db.query(db.prepare("SELECT h.server_id, s.first_seen, h.until - h.length, h.until, "
                            "h.numplayers, p.mapname FROM state_history h JOIN servers s ON s.id "
                            "= h.server_id LEFT JOIN profiles p ON p.id = h.profile_id WHERE h.id "
                            ">= $1 AND h.until > $2 AND h.until - "
                            "h.length < $3 AND s.game_id = $4"),
                 {first, start, end, game_id}, ended);
    } else {
        // The same rows as above without the bound on the id: a state that ended exactly at start
        // is out, and so is one that began at end.
        db.query(db.prepare("SELECT h.server_id, s.first_seen, h.until - h.length, h.until, "
                            "h.numplayers, p.mapname FROM state_history h JOIN servers s ON s.id "
                            "= h.server_id LEFT JOIN profiles p ON p.id = h.profile_id WHERE "
                            "h.until > $1 AND h.until - h.length < $2 AND "
                            "s.game_id = $3"),
                 {start, end, game_id}, ended);
    }
    return servers;
}

void insert_map_rows(database& db, std::int64_t game_id, std::int64_t start,
                     const std::map<std::int64_t, map_time>& maps) {
    // These hourly rows are also the source of the daily ones, which roll_day sums from them.
    statement map_row = db.prepare(
        "INSERT INTO map_rollups (game_id, span, start, map_id, listed_s, player_seconds) VALUES "
        "($1, 3600, $2, $3, $4, $5)");
    for (const auto& [map, m] : maps) {
        if (map != 0) db.run(map_row, {game_id, start, map, m.listed_s, m.player_seconds});
    }
}

// Rolls one hour from the raw cycles and states. It opens no transaction and relies on that of
// roll_up_game, so that the period row, the records, the maps and the servers' rows are stored
// together or not at all.
void roll_hour(database& db, std::int64_t game_id, std::int64_t start,
               const rollup_settings& settings) {
    const std::int64_t end = start + rollup_hour, gap = settings.max_gap;
    const std::vector<cycle_mark> cycles = hour_cycles(db, game_id, start, end, gap);
    const std::vector<time_span> known = known_spans(cycles, gap, start, end);
    std::int64_t observed = 0;
    for (const time_span& s : known) observed += s.to - s.from;
    // Written before the return below: an hour without known time must still count as done, or the
    // catch-up would come back to it.
    insert_period(db, game_id, rollup_hour, start, observed);
    // Without a known second roll_server would count no listed time for any server, so the states
    // need not be read.
    if (observed == 0) return;
    record_keeper records(db, game_id);
    records.offer(0, game_record(cycles, gap, start, end));

    std::unordered_map<std::int64_t, server_in_hour> servers = hour_states(db, game_id, start, end);
    // Each server's period, its record, and its time on each map summed
    // into the game's.
    std::vector<period_row> rows;
    rows.reserve(servers.size());
    std::map<std::int64_t, map_time> maps;
    for (auto& [id, s] : servers) {
        // The states are moved out, as nothing after this call reads them.
        server_period p =
            roll_server(std::move(s.states), known, cycles, gap, start, end, s.first_seen);
        records.offer(id, p.record);
        for (const map_time& m : p.maps) {
            map_time& sum = maps[m.map];
            sum.listed_s += m.listed_s;
            sum.player_seconds += m.player_seconds;
        }
        // The maps are summed by now and insert_rows does not read them, so they are not carried
        // along in rows.
        p.maps.clear();
        // A server without listed time gets no row. Readers take the missing row for time known
        // and not listed (known_unlisted, server_rollups).
        if (p.listed_s > 0) rows.push_back({id, std::move(p)});
    }
    insert_map_rows(db, game_id, start, maps);
    // An unordered_map has no fixed order; sorting by id makes the rows go in the same order each
    // time.
    std::sort(rows.begin(), rows.end(),
              [](const period_row& a, const period_row& b) { return a.server_id < b.server_id; });
    insert_rows(db, rollup_hour, start, rows);
}

// The known seconds of the periods (start -> seconds) in which a server
// has no row (listed: the starts of those it has), from the period of its
// first sight on: time it was known and not listed.
std::int64_t known_unlisted(const std::map<std::int64_t, std::int64_t>& periods,
                            const std::vector<std::int64_t>& listed, std::int64_t first_seen,
                            std::int64_t span) {
    // For example, with a span of 3600, known seconds {3600: 3600, 7200: 3000, 10800: 3600}, a row
    // at 10800 and a first sight at 7300, the period at 3600 is before the server's time, 7200
    // counts and 10800 has its row: the result is 3000.
    std::int64_t n = 0;
    for (const auto& [start, seconds] : periods) {
        if (start < floor_to(first_seen, span)) continue;
        if (std::find(listed.begin(), listed.end(), start) == listed.end()) n += seconds;
    }
    return n;
}

// The game's servers ranked on the day that starts at day (rank_row).
void rank_day(database& db, std::int64_t game_id, std::int64_t day) {
    // The window is rank_days days long and ends with the ranked day itself, hence the minus one.
    const std::int64_t from = day - (rank_days - 1) * rollup_day, to = day + rollup_day;
    std::map<std::int64_t, std::int64_t> days;  // start -> known seconds
    // A day without a period row adds nothing to a server's known time, so days on which the
    // recorder did not run do not lower its rank.
    db.query(db.prepare("SELECT start, observed_s FROM rollup_periods WHERE game_id = $1 AND "
                        "span = 86400 AND start >= $2 AND start < $3"),
             {game_id, from, to}, [&](const row& r) { days[r.integer(0)] = r.integer(1); });
    // One server's sums over the window, with the days it has a row for, so that the others can be
    // told apart afterwards.
    struct sums {
        std::int64_t first_seen = 0;
        std::vector<std::int64_t> days_listed;
        rank_row r;
    };
    std::map<std::int64_t, sums> servers;
    db.query(db.prepare("SELECT r.server_id, s.first_seen, r.start, r.listed_s, r.observed_s, "
                        "r.player_seconds FROM servers s JOIN server_rollups r ON r.server_id = "
                        "s.id AND r.span = 86400 AND r.start >= $2 AND r.start < $3 WHERE "
                        "s.game_id = $1"),
             {game_id, from, to}, [&](const row& r) {
                 sums& x = servers[r.integer(0)];
                 x.first_seen = r.integer(1);
                 x.days_listed.push_back(r.integer(2));
                 x.r.listed_s += r.integer(3);
                 x.r.observed_s += r.integer(4);
                 x.r.player_seconds += r.integer(5);
             });
    std::vector<rank_row> ranked;
    ranked.reserve(servers.size());
    for (auto& [id, x] : servers) {
        // Makes the absent days weigh: 10 players through one full day are 864000 player-seconds,
        // an average of 10 over that day's 86400 seconds, but of 5 once a second known day without
        // the server is added.
        x.r.observed_s += known_unlisted(days, x.days_listed, x.first_seen, rollup_day);
        x.r.server_id = id;
        x.r.day = day;
        // The order below compares fractions over observed_s, which holds only for denominators
        // above 0.
        if (x.r.observed_s > 0) ranked.push_back(x.r);
    }
    // a before b: more players per known second, then more uptime (both
    // compared as exact fractions: a week of players times seconds is below
    // 2^36, its known seconds below 2^20), then the smaller id.
    auto first = [](const rank_row& a, const rank_row& b) {
        // Cross-multiplied, so no rounding decides a place: 600 player-seconds in 100 known
        // seconds against 500 in 50 gives 600 * 50 = 30000 and 500 * 100 = 50000, and the second
        // server comes first.
        const std::int64_t pa = a.player_seconds * b.observed_s;
        const std::int64_t pb = b.player_seconds * a.observed_s;
        if (pa != pb) return pa > pb;
        const std::int64_t ua = a.listed_s * b.observed_s;
        const std::int64_t ub = b.listed_s * a.observed_s;
        if (ua != ub) return ua > ub;
        // The id settles full ties, so the same data gives the same ranks.
        return a.server_id < b.server_id;
    };
    std::sort(ranked.begin(), ranked.end(), first);
    if (ranked.empty()) return;
    db.copy_rows(
        "server_ranks (game_id, day, server_id, rank, player_seconds, listed_s, observed_s)", 7,
        ranked.size(), [&](std::size_t i, param* v) {
            const rank_row& r = ranked[i];
            v[0] = game_id;
            v[1] = day;
            v[2] = r.server_id;
            // Ranks start at 1 and have no gaps or shared places, which lets game_ranks select a
            // page by a range of ranks.
            v[3] = static_cast<std::int64_t>(i + 1);
            v[4] = r.player_seconds;
            v[5] = r.listed_s;
            v[6] = r.observed_s;
        });
}

// Sums a day from its hourly rows and does not read the cycles again. The day's hours must
// therefore be rolled already and not yet deleted. Like roll_hour it runs in the caller's
// transaction.
void roll_day(database& db, std::int64_t game_id, std::int64_t start) {
    const std::int64_t end = start + rollup_day;
    std::map<std::int64_t, std::int64_t> hours;  // start -> observed seconds
    std::int64_t observed = 0;
    db.query(db.prepare("SELECT start, observed_s FROM rollup_periods WHERE game_id = $1 AND "
                        "span = 3600 AND start >= $2 AND start < $3"),
             {game_id, start, end}, [&](const row& r) {
                 hours[r.integer(0)] = r.integer(1);
                 observed += r.integer(1);
             });
    insert_period(db, game_id, rollup_day, start, observed);
    // A day without known time keeps its period row but gets no map rows, no server rows and no
    // ranks.
    if (observed == 0) return;
    // Reads and writes the same table, but the rows it adds have the span 86400 and the SELECT
    // takes those of 3600. $2 is both the lower bound and the start of the new rows.
    db.run(db.prepare("INSERT INTO map_rollups (game_id, span, start, map_id, listed_s, "
                      "player_seconds) SELECT game_id, 86400, $2, map_id, SUM(listed_s), "
                      "SUM(player_seconds) FROM map_rollups WHERE game_id = $1 AND span = 3600 "
                      "AND start >= $2 AND start < $3 GROUP BY game_id, map_id"),
           {game_id, start, end});
    // row_observed is kept apart from p.observed_s, which gets the hours without a row added at
    // the end.
    struct day_sum {
        std::int64_t first_seen = 0;
        std::int64_t row_observed = 0;
        std::vector<std::int64_t> hours_listed;  // the hours with a row
        server_period p;
    };
    std::map<std::int64_t, day_sum> sums;
    db.query(db.prepare("SELECT r.server_id, s.first_seen, r.start, r.listed_s, r.observed_s, "
                        "r.player_seconds, r.players_min, r.players_max FROM servers s JOIN "
                        "server_rollups r ON r.server_id = s.id AND r.span = 3600 AND r.start >= "
                        "$2 AND r.start < $3 WHERE s.game_id = $1"),
             {game_id, start, end}, [&](const row& r) {
                 day_sum& d = sums[r.integer(0)];
                 const int lo = static_cast<int>(r.integer(6)), hi = static_cast<int>(r.integer(7));
                 // The first row sets both bounds, as a minimum that began at a default could stay
                 // below every real count. The push into hours_listed further down must come after
                 // this test, which tells the first row by the empty list.
                 if (d.hours_listed.empty()) {
                     d.p.players_min = lo;
                     d.p.players_max = hi;
                 }
                 d.first_seen = r.integer(1);
                 d.hours_listed.push_back(r.integer(2));
                 d.p.listed_s += r.integer(3);
                 d.row_observed += r.integer(4);
                 d.p.player_seconds += r.integer(5);
                 d.p.players_min = std::min(d.p.players_min, lo);
                 d.p.players_max = std::max(d.p.players_max, hi);
             });
    std::vector<period_row> rows;
    rows.reserve(sums.size());
    for (auto& [id, d] : sums) {
        // The known hours in which it was not listed count from its first
        // sight on.
        d.p.observed_s = d.row_observed;
        // For example, a server first seen 1200 seconds into an hour has 2400 known seconds in
        // that hour's row; a fully known next hour without it adds 3600, and the day has 6000.
        d.p.observed_s += known_unlisted(hours, d.hours_listed, d.first_seen, rollup_hour);
        rows.push_back({id, d.p});
    }
    // rank_day reads the day's period and server rows back from the database, so it has to run
    // after both are written.
    insert_rows(db, rollup_day, start, rows);
    rank_day(db, game_id, start);
}

// The start of the newest period rolled, or -1 when there is none: 0 would be a valid start. MAX
// over no rows still gives one row, which holds NULL.
std::int64_t newest_period(database& db, std::int64_t game_id, std::int64_t span) {
    std::int64_t v = -1;
    db.query(db.prepare("SELECT MAX(start) FROM rollup_periods WHERE game_id = $1 AND span = $2"),
             {game_id, span}, [&](const row& r) {
                 if (!r.is_null(0)) v = r.integer(0);
             });
    return v;
}

}  // namespace

// A complete list stands until the next cycle, complete or not, but at most max_gap seconds.
// Cycles must be in order of time; the spans come out sorted and disjoint, as overlap needs them.
// With a gap of 150 over [0, 300), complete cycles at 0, 60 and 180 and a failed one at 120 give 0
// to 120 and 180 to 300.
std::vector<time_span> known_spans(const std::vector<cycle_mark>& cycles, std::int64_t max_gap,
                                   std::int64_t from, std::int64_t to) {
    std::vector<time_span> out;
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        if (!cycles[i].complete) continue;
        std::int64_t a = cycles[i].time, b = a + max_gap;
        if (i + 1 < cycles.size()) b = std::min(b, cycles[i + 1].time);
        a = std::max(a, from);
        b = std::min(b, to);
        // The list's time lies wholly outside the period, as that of some cycles read from the gap
        // around it does.
        if (b <= a) continue;
        // Lists that follow each other without a hole become one span.
        if (!out.empty() && out.back().to == a) {
            out.back().to = b;
        } else {
            out.push_back({a, b});
        }
    }
    return out;
}

// The most players held over two complete lists in a row, each pair counting as its smaller
// number, so a peak in a single list does not count. Totals of 10, 50 and 12 at 0, 60 and 120 give
// pairs of 10 and 12: the record is 12, at 60.
players_record game_record(const std::vector<cycle_mark>& cycles, std::int64_t max_gap,
                           std::int64_t from, std::int64_t to) {
    players_record best;
    for (std::size_t i = 0; i + 1 < cycles.size(); ++i) {
        const cycle_mark &a = cycles[i], &b = cycles[i + 1];
        // The first list of a pair decides the period it belongs to; the second may come after to,
        // so a pair across the boundary is counted once.
        if (a.time < from || a.time >= to || !a.complete || !b.complete) continue;
        if (b.time - a.time > max_gap) continue;
        const std::int64_t held = std::min(a.players, b.players);
        // Strictly more, so the earliest of equal pairs gives the time.
        if (held > best.players) best = {held, a.time};
    }
    return best;
}

server_period roll_server(std::vector<held_state> states, const std::vector<time_span>& known,
                          const std::vector<cycle_mark>& cycles, std::int64_t max_gap,
                          std::int64_t from, std::int64_t to, std::int64_t first_seen) {
    // hour_states appends the ended states after the one that still holds, while the loop needs
    // the next state's start to find where one ends.
    std::sort(states.begin(), states.end(),
              [](const held_state& a, const held_state& b) { return a.from < b.from; });
    server_period p;
    bool any = false;
    for (std::size_t i = 0; i < states.size(); ++i) {
        held_state s = states[i];
        // For the last state held_on serves as a next start that never comes; the minimums below
        // rely on it being later than real times.
        const std::int64_t next_from =
            i + 1 < states.size() ? states[i + 1].from : held_state::held_on;
        // A state that still holds is counted up to the period's end. One whose end is exactly the
        // next one's start passes both branches unchanged.
        if (s.to == held_state::held_on) {
            s.to = std::min(to, next_from);
        } else if (s.to != next_from) {
            // It went: the list of its last sight stands until the next
            // cycle, the first without it.
            auto after =
                std::upper_bound(cycles.begin(), cycles.end(), s.to,
                                 [](std::int64_t t, const cycle_mark& c) { return t < c.time; });
            // For a last sight at 1000 and a gap of 150, a next cycle at 1060 ends the state at
            // 1060; with no later cycle, or one at 1300, it ends at 1150.
            const std::int64_t until = after != cycles.end() ? after->time : s.to + max_gap;
            s.to = std::min({until, s.to + max_gap, next_from});
        }
        // Clipped to the period and to the known time, so a state that ran on through a hole
        // between cycles gets nothing for the hole.
        const std::int64_t seconds = overlap(std::max(s.from, from), std::min(s.to, to), known);
        if (seconds <= 0) continue;
        // The search through the cycles is made only for a state that could beat the best so far.
        if (s.players > p.record.players) {
            // Two complete lists in a row had it, the first in the period.
            std::int64_t first = -1;
            for (std::size_t c = 0; c + 1 < cycles.size(); ++c) {
                const cycle_mark &a = cycles[c], &b = cycles[c + 1];
                if (a.time < std::max(s.from, from) || a.time >= std::min(s.to, to)) continue;
                // The second list must come before s.to as well: a state from 1000 to 1060 with
                // cycles at both times was seen in one list and sets no record.
                if (a.complete && b.complete && b.time < s.to && b.time - a.time <= max_gap) {
                    first = a.time;
                    break;
                }
            }
            if (first >= 0) p.record = {s.players, first};
        }
        p.listed_s += seconds;
        // Players weighted by time: 5 players over 600 known seconds add 3000. An average is this
        // sum divided by seconds.
        p.player_seconds += seconds * s.players;
        // A server that returns to a map adds to the entry it has; map 0 gets an entry like the
        // others.
        auto on_map = std::find_if(p.maps.begin(), p.maps.end(),
                                   [&](const map_time& m) { return m.map == s.map; });
        if (on_map == p.maps.end()) on_map = p.maps.insert(p.maps.end(), map_time{s.map, 0, 0});
        on_map->listed_s += seconds;
        on_map->player_seconds += seconds * s.players;
        // any tells whether a state has counted yet: the first one sets both bounds, and states
        // without known time, skipped above, do not touch them.
        p.players_min = any ? std::min(p.players_min, s.players) : s.players;
        p.players_max = any ? std::max(p.players_max, s.players) : s.players;
        any = true;
    }
    // Time before the first sight is not held against the server: first seen at 5400 in a fully
    // known hour from 3600 to 7200, it has 1800 observed seconds.
    p.observed_s = overlap(std::max(from, first_seen), to, known);
    return p;
}

std::int64_t rolled_until(database& db, std::int64_t game_id) {
    return std::max<std::int64_t>(0, newest_period(db, game_id, rollup_hour));
}

// Rolls the hours that are due, oldest first and at most hours of them in one call, and returns
// how many it did. Where to go on is read from the stored periods, so a later call continues after
// the last hour committed.
int roll_up_game(database& db, std::int64_t game_id, const rollup_settings& settings, int hours) {
    const std::int64_t gap = settings.max_gap;
    std::int64_t next = newest_period(db, game_id, rollup_hour);
    next = next < 0 ? 0 : next + rollup_hour;
    // Rounded up, so that an hour which not_before cuts through is left out whole.
    if (settings.not_before > 0) next = std::max(next, ceil_to(settings.not_before, rollup_hour));
    statement newest_cycle = db.prepare("SELECT MAX(time) FROM totals WHERE game_id = $1");
    statement cycle_from =
        db.prepare("SELECT MIN(time) FROM totals WHERE game_id = $1 AND time >= $2");
    const std::int64_t newest = one_integer(db, newest_cycle, {game_id});
    int done = 0;
    while (done < hours) {
        // An hour with no cycle near it is skipped (a recorder that did not
        // run): the next one rolled is that of the next cycle.
        const std::int64_t first = one_integer(db, cycle_from, {game_id, next - gap});
        if (first == 0) break;
        // The max keeps an hour from being rolled twice: with next at 7200 a cycle at 7100 floors
        // to 3600, and next stays. A cycle at 20000 moves it to 18000.
        next = std::max(next, floor_to(first, rollup_hour));
        // The hour waits until a cycle at or after its end plus the gap is stored, since
        // hour_cycles reads up to there. For the hour at 7200 and a gap of 150 that is a cycle at
        // 10950 or later.
        if (next + rollup_hour + gap > newest) break;
        // One transaction for each hour and the days it completes: a failure loses that hour's
        // work alone, and the hours before it stay.
        db.begin();
        try {
            // The hour comes before the days, because roll_day sums its rows.
            roll_hour(db, game_id, next, settings);
            // The days that this hour ends, and any before it not rolled
            // yet (the recorder did not run at their ends).
            std::int64_t day = newest_period(db, game_id, rollup_day);
            // With no day rolled yet, begin with the day of this hour; otherwise go on after the
            // newest one.
            day = day < 0 ? floor_to(next, rollup_day) : day + rollup_day;
            // A day is rolled once its end is reached: the hour at 82800 ends at 86400 and
            // completes day 0. If the next hour rolled is at 259200, the days at 86400 and 172800
            // are made up for there, with no known time if they have no hours.
            for (; day + rollup_day <= next + rollup_hour; day += rollup_day)
                roll_day(db, game_id, day);
            db.commit();
        } catch (...) {
            db.rollback();
            throw;
        }
        next += rollup_hour;
        ++done;
    }
    return done;
}

void delete_rollups(database& db, std::int64_t game_id, std::int64_t hourly_before,
                    std::int64_t daily_before) {
    // server_rollups is reached through the servers table, as the game is found there.
    statement rows = db.prepare(
        "DELETE FROM server_rollups WHERE span = $2 AND start < $3 AND server_id IN (SELECT id "
        "FROM servers WHERE game_id = $1)");
    statement periods =
        db.prepare("DELETE FROM rollup_periods WHERE game_id = $1 AND span = $2 AND start < $3");
    statement maps =
        db.prepare("DELETE FROM map_rollups WHERE game_id = $1 AND span = $2 AND start < $3");
    for (auto [span, before] :
         {std::pair{rollup_hour, hourly_before}, {rollup_day, daily_before}}) {
        // 0 means that this span is kept without limit. The rows, periods and maps go by the same
        // bound, so no period stays behind that would make deleted rows look like time not listed.
        if (before == 0) continue;
        db.run(rows, {game_id, span, before});
        db.run(periods, {game_id, span, before});
        db.run(maps, {game_id, span, before});
    }
    // A server's rank history is kept as long as its hours.
    if (hourly_before != 0)
        db.run(db.prepare("DELETE FROM server_ranks WHERE game_id = $1 AND day < $2"),
               {game_id, hourly_before});
}

std::vector<map_share> map_shares(database& db, std::int64_t game_id, std::int64_t span,
                                  std::int64_t from, std::int64_t to) {
    std::vector<map_share> out;
    // Sums by map id first and joins the names to the sums. The name as the last sort key gives
    // maps with equal times a fixed order.
    db.query(db.prepare("SELECT t.bytes, m.listed_s, m.player_seconds FROM (SELECT map_id, "
                        "SUM(listed_s) AS listed_s, SUM(player_seconds) AS player_seconds FROM "
                        "map_rollups WHERE game_id = $1 AND span = $2 AND start >= $3 AND start < "
                        "$4 GROUP BY map_id) m JOIN texts t ON t.id = m.map_id ORDER BY "
                        "m.player_seconds DESC, m.listed_s DESC, t.bytes"),
             {game_id, span, from, to}, [&](const row& r) {
                 out.push_back({std::string(r.bytes(0)), r.integer(1), r.integer(2)});
             });
    return out;
}

// Server 0 gives the game's own record, as roll_hour stores it. Without a row the default record
// comes back.
players_record stored_record(database& db, std::int64_t game_id, std::int64_t server_id) {
    players_record r;
    db.query(db.prepare("SELECT players, time FROM player_records WHERE game_id = $1 AND "
                        "server_id = $2"),
             {game_id, server_id}, [&](const row& x) {
                 r = {x.integer(0), x.integer(1)};
             });
    return r;
}

std::optional<std::int64_t> newest_rank_day(database& db, std::int64_t game_id) {
    std::optional<std::int64_t> day;
    db.query(db.prepare("SELECT MAX(day) FROM server_ranks WHERE game_id = $1"), {game_id},
             [&](const row& r) {
                 // MAX gives a NULL row when the game has no ranks; day then stays empty.
                 if (!r.is_null(0)) day = r.integer(0);
             });
    return day;
}

namespace {
// The start of both rank queries; read_rank takes its columns by position, so the two must change
// together. b is the same server's row of the day before, by a LEFT JOIN so that a server new to
// the ranks is not lost.
constexpr const char* rank_columns =
    "SELECT r.day, r.server_id, r.rank, r.player_seconds, r.listed_s, r.observed_s, s.ip, s.port, "
    "b.rank, th.bytes FROM server_ranks r JOIN servers s ON s.id = r.server_id LEFT JOIN "
    "server_ranks b ON b.server_id = r.server_id AND b.day = r.day - 86400 LEFT JOIN profiles p "
    "ON p.id = s.profile_id LEFT JOIN texts th ON th.id = p.hostname";

rank_row read_rank(const row& r) {
    rank_row o;
    o.day = r.integer(0);
    o.server_id = r.integer(1);
    o.rank = static_cast<int>(r.integer(2));
    o.player_seconds = r.integer(3);
    o.listed_s = r.integer(4);
    o.observed_s = r.integer(5);
    o.ip = std::string(r.bytes(6));
    o.port = r.integer(7);
    // Stored ranks start at 1, so 0 is free to mean no rank the day before.
    o.rank_before = r.is_null(8) ? 0 : static_cast<int>(r.integer(8));
    o.hostname = std::string(r.bytes(9));
    return o;
}
}  // namespace

std::vector<server_record> top_records(database& db, std::int64_t game_id, int limit) {
    std::vector<server_record> out;
    // Equal records are ordered by time, the earlier one first. Server 0, the game's own record,
    // is left out.
    db.query(db.prepare("SELECT s.ip, s.port, th.bytes, r.players, r.time FROM player_records r "
                        "JOIN servers s ON s.id = r.server_id LEFT JOIN profiles p ON p.id = "
                        "s.profile_id LEFT JOIN texts th ON th.id = p.hostname WHERE r.game_id = "
                        "$1 AND r.server_id <> 0 ORDER BY r.players DESC, r.time LIMIT $2"),
             {game_id, limit}, [&](const row& r) {
                 out.push_back({std::string(r.bytes(0)),
                                r.integer(1),
                                std::string(r.bytes(2)),
                                {r.integer(3), r.integer(4)}});
             });
    return out;
}

std::vector<rank_row> game_ranks(database& db, std::int64_t game_id, std::int64_t day, int first,
                                 int limit) {
    // Day 0 asks for the newest ranked day. If the game has none it stays 0.
    if (day == 0) day = newest_rank_day(db, game_id).value_or(0);
    std::vector<rank_row> out;
    // first is a rank, counted from 1: first 11 with limit 10 gives ranks 11 to 20. The upper
    // bound is added in 64 bits, so a large limit cannot overflow an int.
    db.query(db.prepare(std::string(rank_columns) +
                        " WHERE r.game_id = $1 AND r.day = $2 AND r.rank >= $3 AND r.rank < $4 "
                        "ORDER BY r.rank"),
             {game_id, day, first, std::int64_t{first} + limit},
             [&](const row& r) { out.push_back(read_rank(r)); });
    return out;
}

std::vector<rank_row> server_ranks(database& db, std::int64_t server_id, std::int64_t from,
                                   std::int64_t to) {
    // Days on which the server was not ranked are simply absent from the result, so its entries
    // need not be one day apart.
    std::vector<rank_row> out;
    db.query(db.prepare(std::string(rank_columns) +
                        " WHERE r.server_id = $1 AND r.day >= $2 AND r.day < $3 ORDER BY r.day"),
             {server_id, from, to}, [&](const row& r) { out.push_back(read_rank(r)); });
    return out;
}

std::vector<server_rollup_row> server_rollups(database& db, std::int64_t game_id,
                                              std::int64_t server_id, std::int64_t first_seen,
                                              std::int64_t span, std::int64_t from,
                                              std::int64_t to) {
    std::vector<server_rollup_row> out;
    // Periods that ended before the server was first seen are left out; the one that holds its
    // first sight is kept.
    const std::int64_t first_period = floor_to(first_seen, span);
    // Starts from the game's periods and not from the server's rows: a period in which the server
    // was never listed has no row, and would otherwise vanish instead of counting as absence.
    db.query(db.prepare("SELECT p.start, p.observed_s, r.listed_s, r.observed_s, "
                        "r.player_seconds, r.players_min, r.players_max FROM rollup_periods p "
                        "LEFT JOIN server_rollups r ON r.server_id = $2 AND r.span = p.span AND "
                        "r.start = p.start WHERE p.game_id = $1 AND p.span = $3 AND p.start >= "
                        "$4 AND p.start < $5 ORDER BY p.start"),
             {game_id, server_id, span, std::max(from, first_period), to}, [&](const row& r) {
                 server_rollup_row o;
                 o.start = r.integer(0);
                 if (r.is_null(2)) {
                     // No row and no known second says nothing about the server, so the period is
                     // left out. The return ends the callback for this row alone.
                     if (r.integer(1) == 0) return;
                     // Known but not listed: the period's whole known time counts, and listed_s
                     // keeps its default.
                     o.observed_s = r.integer(1);
                 } else {
                     o.listed_s = r.integer(2);
                     // The server's own figure, not the period's: it begins at the first sight.
                     o.observed_s = r.integer(3);
                     o.player_seconds = r.integer(4);
                     o.players_min = static_cast<int>(r.integer(5));
                     o.players_max = static_cast<int>(r.integer(6));
                 }
                 out.push_back(o);
             });
    return out;
}

std::vector<uptime_window> server_uptime(database& db, std::int64_t game_id, std::int64_t server_id,
                                         std::int64_t first_seen) {
    std::vector<uptime_window> out;
    const std::int64_t newest_hour = newest_period(db, game_id, rollup_hour);
    const std::int64_t newest_day = newest_period(db, game_id, rollup_day);
    // newest_period gives a start, so one span is added to reach the end of what is rolled.
    const std::int64_t hour_to = newest_hour < 0 ? 0 : newest_hour + rollup_hour;
    const std::int64_t day_to = newest_day < 0 ? 0 : newest_day + rollup_day;
    struct named {
        const char* name;
        std::int64_t span, count;
    };
    for (const named& w : {named{"24h", rollup_hour, 24}, named{"7d", rollup_hour, 168},
                           named{"30d", rollup_day, 30}, named{"90d", rollup_day, 90},
                           named{"1y", rollup_day, 365}}) {
        uptime_window u;
        u.name = w.name;
        // The windows end at the last rolled hour or day and not at the present, so time still to
        // be rolled does not count as absence.
        u.to = w.span == rollup_hour ? hour_to : day_to;
        // For example, the 24h window that ends at 360000 starts at 273600.
        u.from = u.to - w.span * w.count;
        if (u.to > 0) {
            for (const server_rollup_row& r :
                 server_rollups(db, game_id, server_id, first_seen, w.span, u.from, u.to)) {
                // Seconds are summed, not ratios of periods, so a barely known hour weighs little.
                // For a server younger than the window, server_rollups leaves out the periods
                // before its first sight.
                u.listed_s += r.listed_s;
                u.observed_s += r.observed_s;
            }
        } else {
            // Nothing rolled yet: the window is still returned, with empty bounds and sums, so the
            // result has the same windows in the same order.
            u.from = u.to = 0;
        }
        out.push_back(u);
    }
    return out;
}

}  // namespace tarnpoll::watch
