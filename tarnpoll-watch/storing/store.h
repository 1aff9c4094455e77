// The recorder's storage: one cycle in one transaction, on either database
// (through database.h), and the memory of what is stored that lets a cycle
// write only what changed.
//
// The store keeps, for every server of the games of the run, its ids, its
// presence and its current state (numplayers and a profile: the rest of
// the state, with its texts, each held once in memory.h's pools), loaded
// from the database by prepare. A cycle is compared with that memory and
// only the differences are written: a new server, a state that ended (one
// state_history row) and the server's new one, a server missed or gone or
// back. The memory takes a cycle's changes only after its commit; a failed
// transaction leaves the database and the memory as they were after the
// last whole cycle, and the cycle after it starts from there.
//
// Each store registers its run in the database (recorders) and claims the
// games of the run (claims), with a lease it renews every cycle and
// between cycles: a game another running recorder claims is refused at
// prepare, with that recorder named, and so is a second recorder on an
// SQLite file. A run that stopped (finish), whose lease ran out, or whose
// process on this machine is gone, claims nothing.
//
// A cycle's events go into the outbox (outbox_events) in the cycle's own
// transaction, each with its id: what is committed is what will be
// delivered, and nothing else.
//
// A complete list with less than suspect_share_percent of the servers of
// the game's last trusted list is suspect: it is stored as it came (its
// totals' outcome 'suspect'), but it counts no server as missed, is not
// the game's newest complete list and counts as unknown time in the
// rollups, and its first of a run makes a list_suspect event. When
// suspect_cycles lists in a row have been suspect, the last of them is
// trusted, and the lists after it are compared with it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/cycle_result.h"
#include "model/events.h"
#include "model/server_state.h"
#include "storing/database.h"
#include "storing/memory.h"

namespace tarnpoll::watch {

struct recorder_row;  // storing/rows.h

// Where a recorder runs: what its registration names, and what tells a
// registration of a process that is gone.
struct recorder_identity {
    std::string host = "localhost";
    int pid = 0;
    // The boot and the process namespace: a pid means the same process
    // only where this is the same.
    std::string machine;
    std::int64_t started = 0;  // when the process started (0: now)
};

struct store_settings {
    int gone_after = 3;              // complete lists in a row without a server
    int players_above = -1;          // threshold of the players events; -1: none
    int keep_raw_days = 30;          // ended states and gone servers; 0: forever
    int keep_totals_days = 400;      // cycles, totals, ended outages; 0: forever
    int suspect_share_percent = 50;  // 0: no list is suspect
    int suspect_cycles = 180;
    int keep_hourly_days = 90;  // the servers' hourly rollups; 0: forever
    int keep_daily_days = 0;    // the servers' daily rollups; 0: forever
    int interval_seconds = 60;  // of the cycles: a list stands for twice it at most
    recorder_identity who;
    // Whether a process of this machine runs (null: only leases count).
    std::function<bool(int pid)> alive;
    // A registration not renewed for this long claims nothing.
    std::int64_t lease_seconds = 300;
};

// Thrown when a cycle is given up before its commit (the recorder stops
// at once); the transaction is rolled back.
class cycle_abandoned : public std::runtime_error {
  public:
    cycle_abandoned() : std::runtime_error("stopped before the end of the cycle") {}
};

// prepare: a game of the run is claimed by another running recorder, or
// (SQLite) another recorder writes the file. The message names it.
class claim_refused : public database_error {
  public:
    using database_error::database_error;
};

// A cycle or a renewal found the run's claims taken (its lease ran out
// while it could not renew it, and another recorder took the games): the
// recorder must stop.
class claim_lost : public database_error {
  public:
    using database_error::database_error;
};

// A master's outage while it lasts: its row, start and failures.
struct open_outage {
    std::int64_t id = 0;
    std::int64_t started = 0;
    int failures = 0;
};

class store {
  public:
    store(database& db, store_settings settings);

    // Applies the migrations, records the masters and games of the run
    // (by name, in the order given), registers the run and claims the
    // games, and loads what is known of their servers and of the run's
    // open outages. Throws claim_refused or database_error.
    void prepare(const std::vector<std::string>& masters, const std::vector<std::string>& games);
    bool prepared() const { return prepared_; }

    // Writes one cycle in one transaction and returns its events. Throws
    // database_error (or cycle_abandoned when abandon() turned true, or
    // claim_lost): then nothing of the cycle is stored and the memory is
    // as before. masters are the names of the run, which cycle's indexes
    // refer to. Each game's list is emptied (its memory freed) once it is
    // read, so that the lists and what they change are not held at once;
    // the rest of cycle stays as it was.
    std::vector<event> write_cycle(cycle_result& cycle, const std::vector<std::string>& masters,
                                   const std::function<bool()>& abandon);

    // Renews the lease (between cycles), in a transaction of its own.
    // Throws claim_lost or database_error.
    void renew();
    // The cycles of this run not stored, and why the newest was not: kept
    // with the registration at the next write (status and /metrics show
    // them). Tries to write them at once, and says nothing if it cannot.
    void note_lost(std::int64_t lost, const std::string& why);
    // The run stops: its registration ends and its claims are let go.
    // Throws database_error.
    void finish();

    // Deletes what the retention settings no longer keep, in a transaction
    // of its own. Throws database_error.
    void apply_retention(std::int64_t now);

    // Rolls up the complete hours (and days) of the run's games not rolled
    // up yet, at most hours of them in all, each in a transaction of its
    // own (storing/rollups.h), none from before what --keep-raw keeps at
    // now; returns how many. Throws database_error.
    int roll_up(std::int64_t now, int hours);

    // The time after which this run's cycles must come: the newest cycle
    // of the file (SQLite), or of the run's games (PostgreSQL); 0 when none.
    std::int64_t last_cycle_time();

    // Servers the memory holds (all games, gone ones included).
    std::size_t known_servers() const;
    // The bytes the memory takes, roughly (the benchmark shows it).
    std::size_t memory_bytes() const;
    std::int64_t recorder_id() const { return recorder_id_; }

  private:
    static constexpr std::uint32_t no_profile = 0xffffffffu;
    struct known_server {
        server_key key;
        std::uint32_t profile = no_profile;  // in profiles_
        std::uint32_t stamp = 0;             // the cycle that listed it last
        std::int64_t id = 0;
        std::int64_t since = 0;      // of its current state
        std::int64_t head = 0;       // SQLite: its newest state_history row
        std::int64_t last_seen = 0;  // 0: in the newest complete list
        std::int32_t missed = 0;
        std::uint16_t numplayers = 0;
        bool gone = false;
    };
    struct game_memory {
        std::int64_t id = 0;
        std::int64_t last_listed = 0;
        std::int64_t trusted = -1;  // servers of the last trusted list; -1: none
        int suspect_run = 0;        // suspect lists since it
        std::vector<known_server> servers;
        flat_index index;  // servers by key
        std::uint32_t find(const server_key& k) const;
        void add(known_server s);
        // Puts the servers from first on into the index.
        void index_from(std::size_t first);
    };
    // One known server's row after the cycle, with what to write for it:
    // when its state before (the memory's, since, profile and players)
    // ended, a state_history row that ends at ended_until.
    struct server_write {
        std::uint32_t slot = flat_index::none;  // in the game's servers
        bool ends_state = false;
        std::int64_t ended_until = 0;
        known_server after;
    };
    struct game_plan {
        // The servers new to the memory are appended to the game's own
        // array at once (from committed on, not in its index until the
        // commit; cut off again when the cycle fails); the changes of the
        // others are writes.
        std::size_t committed = 0;
        std::vector<server_write> writes;
        std::int64_t last_listed = 0;
        // The list's totals.
        std::int64_t servers = 0, players = 0, slots = 0;
        // A complete list not taken for the truth (see above), and what the
        // game's trust becomes.
        bool suspect = false;
        std::int64_t trusted = -1;
        int suspect_run = 0;
    };

    void prepare_statements();
    void register_run(const std::vector<std::string>& masters,
                      const std::vector<std::string>& games);
    // The steps of register_run, in its transaction: the masters and games
    // of the run; the registrations that are gone ended (the running ones
    // into running), returning this process's own earlier one (0: none);
    // claim_refused when one of the running holds what the run needs; this
    // run's registration, its id returned.
    void add_masters_and_games(const std::vector<std::string>& masters,
                               const std::vector<std::string>& games, std::int64_t now);
    std::int64_t end_gone_registrations(std::int64_t now, std::vector<recorder_row>& running);
    void refuse_running_claims(const std::vector<std::string>& games,
                               const std::vector<recorder_row>& running);
    std::int64_t write_registration(std::int64_t mine, const std::string& names, std::int64_t now);
    void load_game(game_memory& g);
    // The last trusted list's servers and the suspect lists since.
    void load_trust(game_memory& g);
    // Whether a complete list of the game is suspect (see above); the
    // plan takes what the game's trust becomes.
    bool suspect_list(const game_memory& g, const game_result& r, const cycle_result& cycle,
                      const std::vector<std::string>& masters, game_plan& plan,
                      std::vector<event>& events);
    std::uint32_t profile_of(const server_view& s);
    bool same_profile(std::uint32_t number, const server_view& s) const;
    server_view view_of(std::uint32_t profile, std::uint16_t numplayers) const;
    // The steps of write_cycle around its transaction: each game's room
    // for the servers new to it (and the plans' committed); each game's
    // plan, its list emptied once read; after the commit, the memory takes
    // the plans.
    void make_room(const cycle_result& cycle, std::vector<game_plan>& plans);
    void plan_cycle(cycle_result& cycle, const std::vector<std::string>& masters,
                    std::vector<game_plan>& plans, std::vector<event>& events,
                    const std::function<bool()>& abandon);
    void take_committed(std::vector<game_plan>& plans);
    // What a game's list changes, and its events; plan_game takes a list
    // server by server, then (for a complete list) the servers it lacks.
    void plan_game(game_memory& g, const game_result& r, std::int64_t time, game_plan& plan,
                   std::vector<event>& events, const std::function<bool()>& abandon);
    void plan_listed_server(known_server& k, std::uint32_t slot, const listed_server& s,
                            std::int64_t time, event& base, game_plan& plan,
                            std::vector<event>& events);
    void plan_unlisted_servers(const game_memory& g, std::int64_t time, event& base,
                               game_plan& plan, std::vector<event>& events);
    // The writes of the cycle, in its transaction: the ids of new texts and
    // profiles, the cycle, each game's totals and rollups, the servers new
    // and changed, the ended states, each master asked, the lease.
    void store_new_texts_and_profiles(const std::vector<game_plan>& plans);
    // Its steps: the profiles and texts the plans need that have no id yet;
    // the texts, then the profiles, found where the database has them
    // (look_up) and added where not, each given its id.
    void unstored_profiles_and_texts(const std::vector<game_plan>& plans,
                                     std::vector<std::uint32_t>& profiles,
                                     std::vector<std::uint32_t>& texts) const;
    void store_new_texts(std::vector<std::uint32_t>& texts, bool look_up);
    void store_new_profiles(std::vector<std::uint32_t>& profiles, bool look_up);
    void write_cycle_row(const cycle_result& cycle, std::int64_t& cycle_id);
    void write_totals(const game_result& r, const game_plan& plan, const game_memory& g,
                      std::int64_t time, std::int64_t cycle_id);
    void write_master_lists(const game_result& r, const game_memory& g, std::int64_t time);
    // The events into the outbox, each given its id.
    void write_outbox(std::vector<event>& events, std::int64_t cycle_id);
    void write_servers(std::vector<game_plan>& plans, std::int64_t time,
                       const std::function<bool()>& abandon);
    // Its steps, in this order: the new servers, given their ids; the
    // states that ended, appended to state_history (SQLite: and the
    // cycle's history mark); the changed servers' rows.
    struct row_walk;
    void insert_new_servers(row_walk& walk, std::size_t inserts, std::int64_t time);
    void append_ended_states(row_walk& walk, std::size_t ended, std::int64_t time);
    void update_changed_servers(row_walk& walk, std::size_t updates);
    void write_attempt(const master_attempt& a, const cycle_result& cycle,
                       const std::vector<std::string>& masters,
                       std::vector<open_outage>& outages_after, std::vector<event>& events);
    void renew_in_transaction(std::int64_t cycles);
    // The steps of apply_retention: the --keep-raw days of the running
    // recorder that keeps states longest (0: forever); PostgreSQL's days of
    // states wholly before the cutoff dropped; in the retention's
    // transaction, the states and gone servers before the cutoff, and the
    // totals, cycles, ended outages and master lists before theirs,
    // deleted; then the memory without the servers deleted.
    int kept_raw_days();
    void drop_history_days(std::int64_t raw_cutoff);
    void delete_raw(std::int64_t raw_cutoff);
    void delete_totals(std::int64_t totals_cutoff);
    void forget_deleted_servers(std::int64_t raw_cutoff);
    void ensure_history_days(std::int64_t time);

    database& db_;
    store_settings settings_;
    bool postgresql_ = false;
    bool prepared_ = false;
    std::int64_t recorder_id_ = 0;
    std::vector<std::int64_t> master_ids_;
    std::vector<game_memory> games_;
    text_pool texts_;
    profile_pool profiles_;
    // Texts and profiles given an id in the transaction in progress (taken
    // back when it fails).
    std::vector<std::uint32_t> new_text_ids_, new_profile_ids_;
    // SQLite: the memory held every text (profile) of the file at prepare.
    bool texts_complete_ = false, profiles_complete_ = false;
    std::vector<open_outage> outages_;
    std::uint32_t stamp_ = 0;
    std::int64_t last_retention_ = 0;
    std::int64_t last_mark_hour_ = 0;
    std::int64_t history_days_until_ = 0;  // PostgreSQL: days made up to
    std::int64_t lost_ = 0;
    std::string lost_why_;

    struct statements {
        statement insert_cycle, insert_total, update_game_listed, upsert_rollup, update_server,
            master_ok, master_failed, open_outage, outage_again, end_outage, find_text,
            find_profile, renew, check_claims, insert_master_list;
    } st_{};
};

}  // namespace tarnpoll::watch
