// The one storage interface under tarnpoll-watch: a connection to SQLite or
// PostgreSQL that runs prepared statements with bound parameters, and
// nothing else. SQL is written once, with PostgreSQL's $1, $2, ...
// placeholders; the SQLite side reads them as its own ?1, ?2, .... The
// schema (schema.cpp) and the recorder's statements (store.cpp) are the
// same text for both databases; only the few type names that differ are
// filled in per database (database::dialect).
//
// Every failure throws database_error with the database's own message
// ("database is locked", "disk I/O error", "could not connect to server:
// ..."), so that the caller can log it and try again the next cycle.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnpoll::watch {

class database_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A bound parameter. Texts and bytes are views: they must stay valid for
// the call that binds them (run or query), not longer.
struct param {
    enum class kind { null, integer, text, bytes };
    kind type = kind::null;
    std::int64_t integer = 0;
    std::string_view data;

    param() = default;
    param(std::nullptr_t) {}
    param(std::int64_t v) : type(kind::integer), integer(v) {}
    param(int v) : type(kind::integer), integer(v) {}
    param(unsigned v) : type(kind::integer), integer(v) {}
    param(std::string_view text) : type(kind::text), data(text) {}
    param(const char* text) : type(kind::text), data(text) {}
    param(const std::string& text) : type(kind::text), data(text) {}
    static param blob(std::string_view bytes) {
        param p;
        p.type = kind::bytes;
        p.data = bytes;
        return p;
    }
};

// One row of a query's result, valid during the callback only (texts too).
class row {
  public:
    virtual ~row() = default;
    virtual bool is_null(int column) const = 0;
    virtual std::int64_t integer(int column) const = 0;
    // A TEXT or BLOB/BYTEA column's bytes; empty for NULL.
    virtual std::string_view bytes(int column) const = 0;
};

using statement = int;  // an index into the connection's own statements
using row_handler = std::function<void(const row&)>;

class database {
  public:
    enum class dialect { sqlite, postgresql };

    virtual ~database() = default;
    virtual dialect kind() const = 0;

    // Runs SQL without parameters, one or more statements (the schema's
    // migrations; BEGIN and COMMIT go through begin and commit).
    virtual void execute(std::string_view sql) = 0;

    // Prepares one statement for this connection; the same SQL prepared
    // twice gives the same handle.
    virtual statement prepare(std::string_view sql) = 0;
    // Runs a statement that returns no rows.
    void run(statement s, std::initializer_list<param> params) {
        run_with(s, {params.begin(), params.size()});
    }
    // Runs a statement and gives each row to on_row, in the order of the
    // result. Returns the number of rows.
    std::int64_t query(statement s, std::initializer_list<param> params,
                       const row_handler& on_row) {
        return query_with(s, {params.begin(), params.size()}, on_row);
    }
    // The same with parameters counted at run time.
    virtual void run_with(statement s, std::span<const param> params) = 0;
    virtual std::int64_t query_with(statement s, std::span<const param> params,
                                    const row_handler& on_row) = 0;

    // A write transaction (begin), its end (commit), or its undoing
    // (rollback, which never throws and is harmless without one).
    virtual void begin() = 0;
    // A read-only transaction: every query until commit sees the database
    // as one committed state, whatever a writer commits meanwhile (the
    // pages read several tables for one answer).
    virtual void begin_read() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;

    // Many rows into one table at once: table names it and its columns,
    // "state_history (until, server_id, ...)", and fill gives row i's
    // values in their order (its views valid until fill is called again).
    // PostgreSQL takes them through one COPY, SQLite runs the prepared
    // INSERT of those columns for each; either way they are writes of the
    // transaction like any other.
    virtual void copy_rows(std::string_view table, std::size_t columns, std::size_t rows,
                           const std::function<void(std::size_t row, param* values)>& fill) = 0;

    // What the database takes on disk now, in bytes: SQLite's file and its
    // write-ahead log (wal_bytes of it), PostgreSQL's database as the server
    // counts it (its log is the cluster's, not the database's: 0).
    virtual std::int64_t size_bytes() = 0;
    virtual std::int64_t wal_bytes() = 0;
    // The file of an SQLite database (for the free space beside it); "" for
    // PostgreSQL.
    virtual std::string file_path() const = 0;
};

struct database_options {
    // SQLite: opened read-only and with query_only set; PostgreSQL: every
    // transaction read-only. Nothing is created.
    bool read_only = false;
    // SQLite: how long a write waits for another connection's lock before
    // it fails with "database is locked".
    int busy_timeout_ms = 5000;
    // SQLite: every commit synced to the disk before it returns
    // (synchronous=FULL), not only kept whole (NORMAL). PostgreSQL syncs
    // its commits as its own settings say (synchronous_commit).
    bool sync_every_commit = true;
};

// Opens the database that target names: a PostgreSQL URL
// ("postgresql://..." or "postgres://...") or libpq connection string
// ("host=/run/postgresql dbname=watch", recognised by a keyword and '='
// at its start), or else the path of an SQLite file ("sqlite:" before it
// is allowed), created when missing unless read_only.
std::unique_ptr<database> open_database(const std::string& target,
                                        const database_options& options = {});

// True when target names a PostgreSQL database (as open_database reads it).
bool is_postgresql_target(std::string_view target);

// The target for messages and `status`: a password in a URL
// ("postgresql://user:secret@host/db") or a connection string
// ("password=secret") is replaced by "***".
std::string redacted_target(std::string_view target);

std::unique_ptr<database> open_sqlite(const std::string& path, const database_options& options);
std::unique_ptr<database> open_postgresql(const std::string& conninfo,
                                          const database_options& options);

// Rewrites $1, $2, ... as ?1, ?2, ... (for SQLite); the SQL has no '$'
// elsewhere.
std::string sqlite_placeholders(std::string_view sql);

}  // namespace tarnpoll::watch
