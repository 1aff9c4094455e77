// The PostgreSQL side of the storage interface, on libpq. Statements are
// prepared on the server once per connection. Inside a transaction the
// writes go out in pipeline mode: many statements per round trip, their
// results read in batches, the first error thrown by the batch's end (at
// the latest by commit), and the transaction is then rolled back whole.
#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "storing/database.h"

namespace tarnpoll::watch {

namespace {

constexpr unsigned bytea_oid = 17;
// Writes sent before their results are read: enough to hide the round trip,
// few enough that neither side's buffers fill up while the other waits.
constexpr int pipeline_batch = 256;

std::string connection_message(PGconn* c) {
    std::string m = c != nullptr ? PQerrorMessage(c) : "out of memory";
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    return m;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class result_guard {
  public:
    explicit result_guard(PGresult* r) : r_(r) {}
    ~result_guard() { PQclear(r_); }
    result_guard(const result_guard&) = delete;
    result_guard& operator=(const result_guard&) = delete;
    PGresult* get() const { return r_; }

  private:
    PGresult* r_;
};

class pg_row final : public row {
  public:
    pg_row(PGresult* r, std::vector<std::string>& scratch) : r_(r), scratch_(scratch) {
        scratch_.resize(static_cast<std::size_t>(PQnfields(r)));
    }
    bool is_null(int column) const override { return PQgetisnull(r_, 0, column) != 0; }
    std::int64_t integer(int column) const override {
        const char* v = PQgetvalue(r_, 0, column);
        std::int64_t n = 0;
        std::from_chars(v, v + PQgetlength(r_, 0, column), n);
        return n;
    }
    std::string_view bytes(int column) const override {
        if (is_null(column)) return {};
        const char* v = PQgetvalue(r_, 0, column);
        std::size_t n = static_cast<std::size_t>(PQgetlength(r_, 0, column));
        if (PQftype(r_, column) != bytea_oid) return {v, n};
        // bytea in its hex output form: \x then two digits a byte.
        std::string& out = scratch_[static_cast<std::size_t>(column)];
        out.clear();
        for (std::size_t i = 2; i + 1 < n; i += 2) {
            int hi = hex_value(v[i]);
            int lo = hex_value(v[i + 1]);
            if (hi < 0 || lo < 0) break;
            out.push_back(static_cast<char>(hi * 16 + lo));
        }
        return out;
    }

  private:
    PGresult* r_;
    std::vector<std::string>& scratch_;
};

class postgresql_database final : public database {
  public:
    postgresql_database(const std::string& conninfo, const database_options& options) {
        // expand_dbname: the target is a URL or a connection string; what it
        // says wins over the application name given before it.
        const char* keys[] = {"application_name", "dbname", nullptr};
        const char* values[] = {"tarnpoll-watch", conninfo.c_str(), nullptr};
        conn_ = PQconnectdbParams(keys, values, 1);
        if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
            std::string m = connection_message(conn_);
            PQfinish(conn_);
            conn_ = nullptr;
            throw database_error(m);
        }
        try {
            execute("SET bytea_output = 'hex'; SET client_min_messages = warning");
            if (options.read_only) execute("SET default_transaction_read_only = on");
        } catch (...) {
            PQfinish(conn_);
            conn_ = nullptr;
            throw;
        }
    }
    ~postgresql_database() override { PQfinish(conn_); }
    postgresql_database(const postgresql_database&) = delete;
    postgresql_database& operator=(const postgresql_database&) = delete;

    dialect kind() const override { return dialect::postgresql; }

    void execute(std::string_view sql) override {
        leave_pipeline();
        std::string text(sql);
        result_guard r(PQexec(conn_, text.c_str()));
        check(r.get());
        enter_pipeline_in_transaction();
    }

    statement prepare(std::string_view sql) override {
        std::string key(sql);
        auto found = by_sql_.find(key);
        if (found != by_sql_.end()) return found->second;
        leave_pipeline();
        statement handle = static_cast<statement>(names_.size());
        std::string name = "tw" + std::to_string(handle);
        result_guard r(PQprepare(conn_, name.c_str(), key.c_str(), 0, nullptr));
        check(r.get());
        names_.push_back(name);
        by_sql_.emplace(std::move(key), handle);
        enter_pipeline_in_transaction();
        return handle;
    }

    void run_with(statement s, std::span<const param> params) override {
        if (!pipelined_) {
            query_with(s, params, nullptr);
            return;
        }
        send(s, params);
        if (++pending_ >= pipeline_batch) drain();
    }

    std::int64_t query_with(statement s, std::span<const param> params,
                            const row_handler& on_row) override {
        leave_pipeline();
        send(s, params);
        // Row by row, so that a large result is never held whole.
        PQsetSingleRowMode(conn_);
        std::int64_t rows = 0;
        std::string error;
        std::vector<std::string> scratch;
        while (PGresult* raw = PQgetResult(conn_)) {
            result_guard r(raw);
            ExecStatusType st = PQresultStatus(raw);
            if (st == PGRES_SINGLE_TUPLE) {
                ++rows;
                if (on_row && error.empty()) {
                    pg_row row_view(raw, scratch);
                    on_row(row_view);
                }
            } else if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK && error.empty()) {
                error = result_message(raw);
            }
        }
        if (error.empty() && PQstatus(conn_) == CONNECTION_BAD) error = connection_message(conn_);
        enter_pipeline_in_transaction();
        if (!error.empty()) throw database_error(error);
        return rows;
    }

    void begin() override {
        execute("BEGIN");
        in_transaction_ = true;
        enter_pipeline_in_transaction();
    }

    // REPEATABLE READ: one snapshot for every query of the transaction.
    // Reads go one at a time, not in the pipeline.
    void begin_read() override {
        execute("BEGIN TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY");
    }

    void commit() override {
        leave_pipeline();  // throws the first error of the writes
        in_transaction_ = false;
        result_guard r(PQexec(conn_, "COMMIT"));
        check(r.get());
        // A transaction that failed on the server ends in a ROLLBACK, which
        // PQexec reports as a success.
        if (std::string_view(PQcmdStatus(r.get())) == "ROLLBACK")
            throw database_error("the transaction was rolled back");
    }

    void rollback() noexcept override {
        try {
            leave_pipeline();
        } catch (const database_error&) {
            // The error has been reported by the call that failed.
        }
        in_transaction_ = false;
        if (PQtransactionStatus(conn_) != PQTRANS_IDLE) PQclear(PQexec(conn_, "ROLLBACK"));
    }

    // COPY in its text form: numbers as digits, \N for NULL, texts with
    // their backslashes and control characters escaped, bytes as bytea's
    // hex form. Sent in pieces of about a megabyte.
    void copy_rows(std::string_view table, std::size_t columns, std::size_t rows,
                   const std::function<void(std::size_t, param*)>& fill) override {
        leave_pipeline();
        {
            std::string sql = "COPY " + std::string(table) + " FROM STDIN";
            result_guard r(PQexec(conn_, sql.c_str()));
            if (r.get() == nullptr || PQresultStatus(r.get()) != PGRES_COPY_IN) {
                if (r.get() == nullptr) throw database_error(connection_message(conn_));
                throw database_error(result_message(r.get()));
            }
        }
        std::string error;
        try {
            std::vector<param> values(columns);
            std::string out;
            for (std::size_t r = 0; r < rows; ++r) {
                fill(r, values.data());
                for (std::size_t c = 0; c < columns; ++c) {
                    if (c > 0) out += '\t';
                    append_copy_value(out, values[c]);
                }
                out += '\n';
                if (out.size() >= (1 << 20)) put_copy(out);
            }
            put_copy(out);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (PQputCopyEnd(conn_, error.empty() ? nullptr : error.c_str()) != 1 && error.empty())
            error = connection_message(conn_);
        while (PGresult* raw = PQgetResult(conn_)) {
            result_guard r(raw);
            if (PQresultStatus(raw) != PGRES_COMMAND_OK && error.empty())
                error = result_message(raw);
        }
        enter_pipeline_in_transaction();
        if (!error.empty()) throw database_error(error);
    }

    std::int64_t size_bytes() override {
        std::int64_t size = 0;
        query(prepare("SELECT pg_database_size(current_database())"), {},
              [&](const row& r) { size = r.integer(0); });
        return size;
    }
    std::int64_t wal_bytes() override { return 0; }
    std::string file_path() const override { return ""; }

  private:
    static std::string result_message(PGresult* r) {
        std::string m = PQresultErrorMessage(r);
        while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
        return m.empty() ? PQresStatus(PQresultStatus(r)) : m;
    }

    static void append_copy_value(std::string& out, const param& p) {
        static const char hex[] = "0123456789abcdef";
        switch (p.type) {
            case param::kind::null: out += "\\N"; return;
            case param::kind::integer: out += std::to_string(p.integer); return;
            case param::kind::text:
                for (char c : p.data) {
                    if (c == '\\') {
                        out += "\\\\";
                    } else if (c == '\n') {
                        out += "\\n";
                    } else if (c == '\r') {
                        out += "\\r";
                    } else if (c == '\t') {
                        out += "\\t";
                    } else {
                        out += c;
                    }
                }
                return;
            case param::kind::bytes:
                // bytea's input "\x..." with its backslash escaped for COPY.
                out += "\\\\x";
                for (char c : p.data) {
                    auto b = static_cast<unsigned char>(c);
                    out += hex[b >> 4];
                    out += hex[b & 15];
                }
                return;
        }
    }

    void put_copy(std::string& out) {
        if (out.empty()) return;
        if (PQputCopyData(conn_, out.data(), static_cast<int>(out.size())) != 1)
            throw database_error(connection_message(conn_));
        out.clear();
    }

    void check(PGresult* r) {
        if (r == nullptr) throw database_error(connection_message(conn_));
        ExecStatusType st = PQresultStatus(r);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
            throw database_error(result_message(r));
    }

    void send(statement s, std::span<const param> params) {
        // Numbers go as text, texts and bytes as their bytes with a length
        // (binary form), so that no value needs a terminating zero.
        std::size_t n = params.size();
        numbers_.resize(n);
        values_.resize(n);
        lengths_.resize(n);
        formats_.resize(n);
        std::size_t i = 0;
        for (const param& p : params) {
            switch (p.type) {
                case param::kind::null:
                    values_[i] = nullptr;
                    lengths_[i] = 0;
                    formats_[i] = 0;
                    break;
                case param::kind::integer:
                    numbers_[i] = std::to_string(p.integer);
                    values_[i] = numbers_[i].c_str();
                    lengths_[i] = 0;
                    formats_[i] = 0;
                    break;
                case param::kind::text:
                case param::kind::bytes:
                    values_[i] = p.data.empty() ? "" : p.data.data();
                    lengths_[i] = static_cast<int>(p.data.size());
                    formats_[i] = 1;
                    break;
            }
            ++i;
        }
        const std::string& name = names_.at(static_cast<std::size_t>(s));
        if (PQsendQueryPrepared(conn_, name.c_str(), static_cast<int>(n), values_.data(),
                                lengths_.data(), formats_.data(), 0) == 0) {
            throw database_error(connection_message(conn_));
        }
    }

    void enter_pipeline_in_transaction() {
        if (!in_transaction_ || pipelined_) return;
        if (PQenterPipelineMode(conn_) == 0) throw database_error(connection_message(conn_));
        pipelined_ = true;
    }

    // Reads the results of the writes sent so far; throws the first error.
    void drain() {
        pending_ = 0;
        if (PQpipelineSync(conn_) == 0) throw database_error(connection_message(conn_));
        std::string error;
        for (;;) {
            PGresult* raw = PQgetResult(conn_);
            if (raw == nullptr) {
                if (PQstatus(conn_) == CONNECTION_BAD) {
                    if (error.empty()) error = connection_message(conn_);
                    break;
                }
                continue;  // the end of one statement's results
            }
            result_guard r(raw);
            ExecStatusType st = PQresultStatus(raw);
            if (st == PGRES_PIPELINE_SYNC) break;
            if (st == PGRES_FATAL_ERROR && error.empty()) error = result_message(raw);
        }
        if (!error.empty()) throw database_error(error);
    }

    void leave_pipeline() {
        if (!pipelined_) return;
        pipelined_ = false;
        std::string error;
        try {
            drain();
        } catch (const database_error& e) {
            error = e.what();
        }
        PQexitPipelineMode(conn_);
        if (!error.empty()) throw database_error(error);
    }

    PGconn* conn_ = nullptr;
    bool in_transaction_ = false;
    bool pipelined_ = false;
    int pending_ = 0;
    std::vector<std::string> names_;
    std::unordered_map<std::string, statement> by_sql_;
    std::vector<std::string> numbers_;
    std::vector<const char*> values_;
    std::vector<int> lengths_;
    std::vector<int> formats_;
};

bool starts_with_keyword(std::string_view target) {
    std::size_t i = 0;
    while (i < target.size() && target[i] == ' ') ++i;
    std::size_t start = i;
    while (i < target.size() && ((target[i] >= 'a' && target[i] <= 'z') || target[i] == '_')) ++i;
    if (i == start) return false;
    while (i < target.size() && target[i] == ' ') ++i;
    return i < target.size() && target[i] == '=';
}

}  // namespace

std::unique_ptr<database> open_postgresql(const std::string& conninfo,
                                          const database_options& options) {
    return std::make_unique<postgresql_database>(conninfo, options);
}

bool is_postgresql_target(std::string_view target) {
    return target.starts_with("postgresql://") || target.starts_with("postgres://") ||
           starts_with_keyword(target);
}

std::string redacted_target(std::string_view target) {
    std::string out(target);
    if (target.starts_with("postgresql://") || target.starts_with("postgres://")) {
        // scheme://user:password@host...
        std::size_t authority = out.find("://") + 3;
        std::size_t at = out.find('@', authority);
        std::size_t slash = out.find('/', authority);
        if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
            std::size_t colon = out.find(':', authority);
            if (colon != std::string::npos && colon < at)
                out.replace(colon + 1, at - colon - 1, "***");
        }
        std::size_t query = out.find("password=");
        if (query != std::string::npos) {
            std::size_t end = out.find('&', query);
            out.replace(query + 9, (end == std::string::npos ? out.size() : end) - query - 9,
                        "***");
        }
        return out;
    }
    if (!starts_with_keyword(target)) return out;
    // keyword = value pairs; a value may be quoted with ''.
    std::size_t at = 0;
    while ((at = out.find("password", at)) != std::string::npos) {
        std::size_t i = at + 8;
        bool word_start = at == 0 || out[at - 1] == ' ';
        while (i < out.size() && out[i] == ' ') ++i;
        if (!word_start || i >= out.size() || out[i] != '=') {
            at += 8;
            continue;
        }
        ++i;
        while (i < out.size() && out[i] == ' ') ++i;
        std::size_t end = i;
        if (end < out.size() && out[end] == '\'') {
            ++end;
            while (end < out.size() && out[end] != '\'') end += out[end] == '\\' ? 2 : 1;
            end = std::min(end + 1, out.size());
        } else {
            while (end < out.size() && out[end] != ' ') ++end;
        }
        out.replace(i, end - i, "***");
        at = i + 3;
    }
    return out;
}

std::unique_ptr<database> open_database(const std::string& target,
                                        const database_options& options) {
    if (is_postgresql_target(target)) return open_postgresql(target, options);
    std::string path = target.starts_with("sqlite:") ? target.substr(7) : target;
    return open_sqlite(path, options);
}

}  // namespace tarnpoll::watch
