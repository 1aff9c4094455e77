// The SQLite side of the storage interface, on SQLite's C library: one
// connection in WAL mode, so that a reader (the web page) never blocks the
// recorder and a process killed at any instant leaves the last committed
// transaction, and with synchronous=FULL, so that a commit is on the disk
// (the log synced) before it returns: a power cut keeps every cycle that
// was reported stored (sync_every_commit; the destinations' cursors may
// go without it).
#include <sqlite3.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "storing/database.h"

namespace tarnpoll::watch {

namespace {

class sqlite_row final : public row {
  public:
    explicit sqlite_row(sqlite3_stmt* s) : s_(s) {}
    bool is_null(int column) const override {
        return sqlite3_column_type(s_, column) == SQLITE_NULL;
    }
    std::int64_t integer(int column) const override { return sqlite3_column_int64(s_, column); }
    std::string_view bytes(int column) const override {
        // The blob form reads texts as they are stored, zero bytes and all.
        const void* p = sqlite3_column_blob(s_, column);
        int n = sqlite3_column_bytes(s_, column);
        if (p == nullptr || n <= 0) return {};
        return {static_cast<const char*>(p), static_cast<std::size_t>(n)};
    }

  private:
    sqlite3_stmt* s_;
};

class sqlite_database final : public database {
  public:
    sqlite_database(const std::string& path, const database_options& options) {
        int flags =
            options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        int rc = sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            db_ = nullptr;
            throw database_error(path + ": " + message);
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, options.busy_timeout_ms);
        // WAL: readers and the writer do not block each other, and a commit
        // is one append. synchronous=FULL syncs the log at every commit (one
        // sync a cycle): NORMAL would leave the last commits to the next
        // checkpoint, and a power cut could take them (a destination's
        // cursor may lose them: a repeat, no loss).
        if (!options.read_only) execute("PRAGMA journal_mode=WAL");
        execute(options.sync_every_commit ? "PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON"
                                          : "PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON");
        // A cache of 32 MiB rather than 2: the pages of the servers a cycle
        // updates stay in it from one cycle to the next.
        execute("PRAGMA cache_size=-32768");
        // A second lock on the first: no statement of this connection can
        // write, whatever the file's permissions.
        if (options.read_only) execute("PRAGMA query_only=ON");
    }
    ~sqlite_database() override {
        for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
        sqlite3_close(db_);
    }
    sqlite_database(const sqlite_database&) = delete;
    sqlite_database& operator=(const sqlite_database&) = delete;

    dialect kind() const override { return dialect::sqlite; }

    void execute(std::string_view sql) override {
        std::string text(sql);
        char* message = nullptr;
        int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
        if (rc != SQLITE_OK) {
            std::string m = message != nullptr ? message : sqlite3_errstr(rc);
            sqlite3_free(message);
            throw database_error(m);
        }
    }

    statement prepare(std::string_view sql) override {
        std::string key(sql);
        auto found = by_sql_.find(key);
        if (found != by_sql_.end()) return found->second;
        std::string text = sqlite_placeholders(sql);
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v3(db_, text.c_str(), static_cast<int>(text.size()),
                               SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
            throw database_error(sqlite3_errmsg(db_));
        }
        statements_.push_back(s);
        statement handle = static_cast<statement>(statements_.size() - 1);
        by_sql_.emplace(std::move(key), handle);
        return handle;
    }

    void run_with(statement s, std::span<const param> params) override {
        query_with(s, params, nullptr);
    }

    std::int64_t query_with(statement handle, std::span<const param> params,
                            const row_handler& on_row) override {
        sqlite3_stmt* s = statements_.at(static_cast<std::size_t>(handle));
        bind(s, params);
        sqlite_row r(s);
        std::int64_t rows = 0;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            ++rows;
            if (on_row) on_row(r);
        }
        if (rc != SQLITE_DONE) {
            std::string message = sqlite3_errmsg(db_);
            sqlite3_reset(s);
            throw database_error(message);
        }
        sqlite3_reset(s);
        return rows;
    }

    // IMMEDIATE takes the write lock at once, so that a locked database
    // fails here, before any work of the cycle, and not at its commit.
    void begin() override { execute("BEGIN IMMEDIATE"); }
    // DEFERRED: the snapshot is taken by the first read and held to the end.
    void begin_read() override { execute("BEGIN DEFERRED"); }
    void commit() override { execute("COMMIT"); }
    void rollback() noexcept override {
        if (sqlite3_get_autocommit(db_) == 0)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

    void copy_rows(std::string_view table, std::size_t columns, std::size_t rows,
                   const std::function<void(std::size_t, param*)>& fill) override {
        std::string sql = "INSERT INTO " + std::string(table) + " VALUES (";
        for (std::size_t c = 0; c < columns; ++c)
            sql += (c == 0 ? "$" : ", $") + std::to_string(c + 1);
        statement insert = prepare(sql + ")");
        std::vector<param> values(columns);
        for (std::size_t r = 0; r < rows; ++r) {
            fill(r, values.data());
            run_with(insert, values);
        }
    }

    std::int64_t size_bytes() override {
        std::int64_t pages = 0;
        std::int64_t page_size = 0;
        query(prepare("PRAGMA page_count"), {}, [&](const row& r) { pages = r.integer(0); });
        query(prepare("PRAGMA page_size"), {}, [&](const row& r) { page_size = r.integer(0); });
        return pages * page_size + wal_bytes();
    }

    // The log's size through SQLite's own handle of it: it is open once the
    // connection has read the database.
    std::int64_t wal_bytes() override {
        sqlite3_file* log = nullptr;
        if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK ||
            log == nullptr || log->pMethods == nullptr) {
            return 0;
        }
        sqlite3_int64 size = 0;
        if (log->pMethods->xFileSize(log, &size) != SQLITE_OK) return 0;
        return size;
    }

    std::string file_path() const override {
        const char* name = sqlite3_db_filename(db_, "main");
        return name != nullptr ? name : "";
    }

  private:
    void bind(sqlite3_stmt* s, std::span<const param> params) {
        sqlite3_clear_bindings(s);
        int i = 1;
        for (const param& p : params) {
            int rc = SQLITE_OK;
            switch (p.type) {
                case param::kind::null: rc = sqlite3_bind_null(s, i); break;
                case param::kind::integer: rc = sqlite3_bind_int64(s, i, p.integer); break;
                case param::kind::text:
                    rc = sqlite3_bind_text64(s, i, p.data.data(), p.data.size(), SQLITE_STATIC,
                                             SQLITE_UTF8);
                    break;
                case param::kind::bytes:
                    // An empty blob is still a blob, not NULL: a pointer that is
                    // never read stands for it.
                    rc = sqlite3_bind_blob64(s, i, p.data.empty() ? "" : p.data.data(),
                                             p.data.size(), SQLITE_STATIC);
                    break;
            }
            if (rc != SQLITE_OK) throw database_error(sqlite3_errmsg(db_));
            ++i;
        }
    }

    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
    std::unordered_map<std::string, statement> by_sql_;
};

}  // namespace

std::string sqlite_placeholders(std::string_view sql) {
    std::string out(sql);
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        if (out[i] == '$' && out[i + 1] >= '0' && out[i + 1] <= '9') out[i] = '?';
    }
    return out;
}

std::unique_ptr<database> open_sqlite(const std::string& path, const database_options& options) {
    return std::make_unique<sqlite_database>(path, options);
}

}  // namespace tarnpoll::watch
