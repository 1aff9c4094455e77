// The database schema of tarnpoll-watch and the migrations that create and
// upgrade it. The tables are described in schema.cpp beside their SQL and
// in tarnpoll-watch(1); readers (the web page, scripts) rely on them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "storing/database.h"

namespace tarnpoll::watch {

struct migration {
    int version;
    std::string_view name;
    // SQL for both databases, then SQLite's or PostgreSQL's own, then what
    // follows them for both; with {id} for the key column of a table whose
    // keys the program gives, {serial} for one whose keys the database
    // gives, {bytes} for a column of raw bytes and {unique_bytes} for the
    // uniqueness of texts, filled in per database.
    std::string_view sql;
    std::string_view sqlite;
    std::string_view postgresql;
    std::string_view after;
};

// Every migration in order of version, the first one 1.
const std::vector<migration>& migrations();

// The newest version this program knows.
int schema_version_known();

// The SQL of a migration for one database.
std::string migration_sql(const migration& m, database::dialect d);

// PostgreSQL's indexes of a table that a first cycle fills whole (texts,
// profiles, servers): dropped before rows are copied into it while it is
// empty, and made again after, since making an index of a table at once
// takes a fraction of growing it row by row. The statements use the
// names the migrations give.
struct bulk_indexes {
    std::string_view table;
    std::string_view drop;
    std::string_view create;
};
const std::vector<bulk_indexes>& postgresql_bulk_indexes();

// Whether db has the table of the migrations (looked up in the catalogue,
// so that a database the recorder never wrote is not changed).
bool has_schema(database& db);

// The version stored in db (0 for an empty database).
int schema_version(database& db);

// Applies the migrations that db lacks, up to version up_to (all of them
// by default), each in a transaction of its own together with the row that
// records it. Throws database_error, also when the database is newer than
// this program. Returns the version reached.
int migrate(database& db, int up_to = 0);

}  // namespace tarnpoll::watch
