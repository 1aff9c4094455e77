// The recorder's storage: one cycle in one transaction, on either database
// (through database.h, with the same statements), and the memory of what
// is stored that lets a cycle write only what changed.
//
// The store keeps, for every server of the games of the run, its ids, its
// presence and its newest state, loaded from the database by prepare. A
// cycle is compared with that memory and only the differences are written:
// a new server, a new state (and the end of the old one), a server missed
// or gone or back. The memory takes a cycle's changes only after its
// commit; a failed transaction leaves the database and the memory as they
// were after the last whole cycle, and the cycle after it starts from
// there. The ids are the store's own (see schema.cpp), read from the
// database in each transaction.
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
#include <unordered_map>
#include <vector>

#include "model/cycle_result.h"
#include "model/events.h"
#include "model/server_state.h"
#include "storing/database.h"

namespace tarnpoll::watch {

struct store_settings {
    int gone_after = 3;              // complete lists in a row without a server
    int players_above = -1;          // threshold of the players events; -1: none
    int keep_raw_days = 30;          // server states and gone servers; 0: forever
    int keep_totals_days = 400;      // cycles, totals, ended outages; 0: forever
    int suspect_share_percent = 50;  // 0: no list is suspect
    int suspect_cycles = 180;
};

// Thrown when a cycle is given up before its commit (the recorder stops
// at once); the transaction is rolled back.
class cycle_abandoned : public std::runtime_error {
  public:
    cycle_abandoned() : std::runtime_error("stopped before the end of the cycle") {}
};

struct stored_status;

class store {
  public:
    store(database& db, store_settings settings);

    // Applies the migrations, records the masters and games of the run
    // (by name, in the order given), and loads what is known of their
    // servers and of open outages. Throws database_error.
    void prepare(const std::vector<std::string>& masters, const std::vector<std::string>& games);
    bool prepared() const { return prepared_; }

    // Writes one cycle in one transaction and returns its events. Throws
    // database_error (or cycle_abandoned when abandon() turned true): then
    // nothing of the cycle is stored and the memory is as before. masters
    // are the names of the run, which cycle's indexes refer to.
    std::vector<event> write_cycle(const cycle_result& cycle,
                                   const std::vector<std::string>& masters,
                                   const std::function<bool()>& abandon);

    // Deletes what the retention settings no longer keep, in a transaction
    // of its own. Throws database_error.
    void apply_retention(std::int64_t now);

    // The time of the newest cycle stored, 0 when none.
    std::int64_t last_cycle_time();

    // Servers the memory holds (all games, gone ones included).
    std::size_t known_servers() const;

  private:
    struct known_server {
        std::int64_t id = 0;
        std::int64_t state_id = 0;
        std::int64_t last_seen = 0;  // 0: in the newest complete list
        std::int32_t missed = 0;
        bool gone = false;
        std::uint32_t stamp = 0;  // the cycle that listed it last
        std::string state;        // packed
    };
    struct game_memory {
        std::int64_t id = 0;
        std::int64_t last_listed = 0;
        std::int64_t trusted = -1;  // servers of the last trusted list; -1: none
        int suspect_run = 0;        // suspect lists since it
        std::unordered_map<server_key, known_server, server_key_hash> servers;
    };
    // One server's row after the cycle, with what to write for it.
    struct server_write {
        server_key key;
        known_server after;
        bool insert_server = false;
        bool new_state = false;
        std::int64_t close_state = 0;  // a state id to end, or 0
        std::int64_t close_at = 0;
    };
    struct game_plan {
        std::size_t game = 0;
        std::vector<server_write> writes;
        std::int64_t last_listed = 0;
        std::int64_t trusted = -1;
        int suspect_run = 0;
    };

    void prepare_statements();
    std::int64_t next_id(const char* table);
    void load_game(game_memory& g);
    // The last trusted list's servers and the suspect lists since.
    void load_trust(game_memory& g);
    // What a game's list changes, and its events; plan_game takes a list
    // server by server, then (for a complete list) the servers it lacks.
    void plan_game(game_memory& g, const game_result& r, bool complete, std::int64_t time,
                   game_plan& plan, std::vector<event>& events,
                   const std::function<bool()>& abandon);
    // Whether a complete list of the game is suspect (see above); the
    // plan takes what the game's memory becomes.
    bool suspect_list(const game_memory& g, const game_result& r, const cycle_result& cycle,
                      const std::vector<std::string>& masters, game_plan& plan,
                      std::vector<event>& events);
    void plan_new_server(const listed_server& s, const std::string& packed, bool first_list,
                         event& base, game_plan& plan, std::vector<event>& events);
    void plan_listed_server(known_server& k, const listed_server& s, const std::string& packed,
                            std::int64_t time, event& base, game_plan& plan,
                            std::vector<event>& events);
    void plan_unlisted_servers(const game_memory& g, std::int64_t time, event& base,
                               game_plan& plan, std::vector<event>& events);
    void write_plan(const game_memory& g, const game_plan& plan, std::int64_t time,
                    const std::function<bool()>& abandon);
    // The rows of one cycle, in its transaction: the cycle, each game's
    // totals, rollups and servers, each master asked.
    void write_cycle_row(const cycle_result& cycle, std::int64_t cycle_id);
    void write_game(const game_result& r, game_memory& g, const cycle_result& cycle,
                    const std::vector<std::string>& masters, std::int64_t cycle_id, game_plan& plan,
                    std::vector<event>& events, const std::function<bool()>& abandon);
    void write_master_lists(const game_result& r, const game_memory& g, std::int64_t time);
    // The events into the outbox, each given its id.
    void write_outbox(std::vector<event>& events, std::int64_t cycle_id,
                      const std::function<bool()>& abandon);

    database& db_;
    store_settings settings_;
    bool prepared_ = false;
    std::vector<std::int64_t> master_ids_;
    std::vector<game_memory> games_;
    // Open outages by master index: row id, start, failures.
    struct open_outage {
        std::int64_t id = 0;
        std::int64_t started = 0;
        int failures = 0;
    };
    std::vector<open_outage> outages_;
    void write_attempt(const master_attempt& a, const cycle_result& cycle,
                       const std::vector<std::string>& masters, std::int64_t& next_outage,
                       std::vector<open_outage>& outages_after, std::vector<event>& events);
    std::uint32_t stamp_ = 0;
    std::int64_t next_server_id_ = 0;
    std::int64_t next_state_id_ = 0;
    std::int64_t last_retention_ = 0;

    struct statements {
        statement insert_cycle, insert_total, update_game_listed, upsert_rollup, insert_server,
            update_server, insert_state, close_state, master_ok, master_failed, open_outage,
            outage_again, end_outage, insert_master_list, insert_outbox;
    } st_{};
};

}  // namespace tarnpoll::watch
