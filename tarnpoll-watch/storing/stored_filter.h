// A filter expression of the client's language (tarnpoll -f, "players>0
// map=DM-Rankin") applied to the stored servers, as the master applies it
// to its own: the library's filter check reads the text, and its
// conditions become the bound parameters of one fixed statement
// (conditions_sql), so that no text of the filter ever becomes SQL.
//
// The parts come back in three groups, for the page to show beside its
// field: applied (a condition the statement checks), dropped (what the
// client itself would drop without a word: an unknown key, no operator)
// and ignored (understood, but the stored servers have no such field:
// country, version and TV proxy are the master's, not the record's).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storing/database.h"

namespace tarnpoll::watch {

struct filter_note {
    std::string text;    // the part as given (bytes of the filter text)
    std::string field;   // applied and ignored: "players", "map", ...
    std::string reason;  // dropped and ignored: why
};

struct stored_filter {
    std::vector<filter_note> applied;
    std::vector<filter_note> dropped;
    std::vector<filter_note> ignored;

    // The conditions, as the master reads them: -1 for no bound.
    std::int64_t players_min = -1, players_max = -1;
    std::int64_t slots_min = -1, slots_max = -1;
    std::int64_t free_min = -1, free_max = -1;
    int password = 0;                // 0 any, 2 without, 3 with
    std::optional<std::string> mod;  // equal ignoring the case of A-Z
    std::optional<std::string> map;
};

// Reads a filter text (bytes; the texts compared with are Latin-1). Throws
// std::bad_alloc when the library has no memory for it.
// REQUIRES: text holds no zero byte.
stored_filter read_filter(std::string_view text);

// The conditions on the server_states row "st" as SQL for database d, with
// the parameters $first ... $first + 8 in the order of filter_values.
std::string conditions_sql(database::dialect d, int first);

// The nine parameter values for conditions_sql; texts point into f.
struct filter_params {
    param values[9];
};
filter_params filter_values(const stored_filter& f);

}  // namespace tarnpoll::watch
