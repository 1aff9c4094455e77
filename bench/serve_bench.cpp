// serve_bench: the two measurements of bench/serve-bench that need C++.
//
//   serve_bench plans --db TARGET --game NAME
//       Answers the game page's API calls (the game, its history over 24 h,
//       7 d, 30 d and all, its servers) through a database that notes every
//       statement with its parameters, then prints each statement's query
//       plan (SQLite's EXPLAIN QUERY PLAN, PostgreSQL's EXPLAIN) and ends
//       with status 1 when a plan reads a whole table of totals, servers or
//       states, or an index of them from end to end.
//
//   serve_bench load --url http://127.0.0.1:PORT/PATH --clients N --seconds S
//       N clients, each on a keep-alive connection of its own (cpp-httplib's
//       client), ask for PATH one request after another for S seconds;
//       prints the requests per second, the errors and the latencies as one
//       JSON line.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "serving/api.h"
#include "storing/database.h"

namespace tarnpoll::watch {
namespace {

// A parameter with the bytes it points to kept.
struct kept_param {
    param::kind type;
    std::int64_t integer;
    std::string data;
    param get() const {
        switch (type) {
            case param::kind::null: return param();
            case param::kind::integer: return param(integer);
            case param::kind::text: return param(std::string_view(data));
            case param::kind::bytes: return param::blob(data);
        }
        return param();
    }
};

struct noted_statement {
    std::string sql;
    std::vector<kept_param> params;
};

// A database that passes everything on and notes each query.
class noting_database final : public database {
  public:
    explicit noting_database(database& inner) : inner_(inner) {}
    dialect kind() const override { return inner_.kind(); }
    void execute(std::string_view sql) override { inner_.execute(sql); }
    statement prepare(std::string_view sql) override {
        statement s = inner_.prepare(sql);
        sql_[s] = std::string(sql);
        return s;
    }
    void run_with(statement s, std::span<const param> params) override {
        inner_.run_with(s, params);
    }
    std::int64_t query_with(statement s, std::span<const param> params,
                            const row_handler& on_row) override {
        noted_statement n{sql_[s], {}};
        for (const param& p : params) n.params.push_back({p.type, p.integer, std::string(p.data)});
        noted.push_back(std::move(n));
        return inner_.query_with(s, params, on_row);
    }
    void begin() override { inner_.begin(); }
    void begin_read() override { inner_.begin_read(); }
    void commit() override { inner_.commit(); }
    void rollback() noexcept override { inner_.rollback(); }
    void copy_rows(std::string_view table, std::size_t columns, std::size_t rows,
                   const std::function<void(std::size_t row, param* values)>& fill) override {
        inner_.copy_rows(table, columns, rows, fill);
    }
    std::int64_t size_bytes() override { return inner_.size_bytes(); }
    std::int64_t wal_bytes() override { return inner_.wal_bytes(); }
    std::string file_path() const override { return inner_.file_path(); }

    std::vector<noted_statement> noted;

  private:
    database& inner_;
    std::map<statement, std::string> sql_;
};

// A plan line that reads every row of the per-cycle or per-server tables
// (under their names or the aliases of history.cpp: s, st).
bool reads_whole_table(database::dialect d, const std::string& line) {
    static const std::regex sqlite_scan(R"(\bSCAN (totals|rollups|servers|server_states|s|st)\b)");
    static const std::regex pg_scan(R"(Seq Scan on (totals|rollups|servers|server_states)\b)");
    return std::regex_search(line, d == database::dialect::sqlite ? sqlite_scan : pg_scan);
}

int plans(const std::string& target, const std::string& game) {
    database_options options;
    options.read_only = true;
    std::unique_ptr<database> db = open_database(target, options);
    noting_database noting(*db);
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    const std::string base = "/api/v1/games/" + game;
    struct call {
        std::string path;
        std::vector<std::pair<std::string, std::string>> params;
    };
    std::int64_t first = now - 31 * 86400;
    std::vector<call> calls = {
        {base, {}},
        {base + "/servers", {{"sort", "players"}, {"order", "desc"}, {"limit", "100"}}},
        {base + "/servers", {{"filter", "players>0 map=DM-Rankin"}, {"q", "red"}}},
    };
    const std::int64_t ranges[] = {86400, 7 * 86400, 30 * 86400, now - first};
    for (std::int64_t range : ranges) {
        calls.push_back({base + "/history",
                         {{"from", std::to_string(now - range)}, {"to", std::to_string(now)}}});
    }
    for (const call& c : calls) {
        api_response r = answer_api(noting, {c.path, c.params, now});
        if (r.status != 200) {
            std::fprintf(stderr, "serve_bench: %s: %d %s", c.path.c_str(), r.status,
                         r.body.c_str());
            return 2;
        }
    }
    // Each statement once, with the parameters of its first use.
    std::map<std::string, const noted_statement*> distinct;
    for (const noted_statement& n : noting.noted) distinct.emplace(n.sql, &n);
    bool full = false;
    const bool sqlite = db->kind() == database::dialect::sqlite;
    for (const auto& [sql, n] : distinct) {
        std::printf("%s\n", sql.c_str());
        statement s = db->prepare((sqlite ? "EXPLAIN QUERY PLAN " : "EXPLAIN ") + sql);
        std::vector<param> values;
        for (const kept_param& k : n->params) values.push_back(k.get());
        db->query_with(s, values, [&](const row& r) {
            std::string line(r.bytes(sqlite ? 3 : 0));
            bool bad = reads_whole_table(db->kind(), line);
            full = full || bad;
            std::printf("    %s%s\n", line.c_str(), bad ? "    <- reads the whole table" : "");
        });
    }
    std::printf("%zu statements for the game page's %zu calls; %s\n", distinct.size(), calls.size(),
                full ? "a plan reads a whole table" : "every plan uses an index");
    return full ? 1 : 0;
}

int load(const std::string& url, int clients, double seconds) {
    // http://HOST:PORT/PATH
    std::string rest = url.substr(url.find("//") + 2);
    std::string host_port = rest.substr(0, rest.find('/'));
    std::string path = rest.substr(host_port.size());
    std::string host = host_port.substr(0, host_port.rfind(':'));
    int port = std::stoi(host_port.substr(host_port.rfind(':') + 1));

    std::atomic<bool> go{false}, stop{false};
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
    std::vector<long> errors(static_cast<std::size_t>(clients), 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            httplib::Client client(host, port);
            client.set_keep_alive(true);
            client.set_read_timeout(10, 0);
            while (!go) std::this_thread::yield();
            auto& mine = latencies[static_cast<std::size_t>(i)];
            while (!stop) {
                auto start = std::chrono::steady_clock::now();
                auto result = client.Get(path);
                auto end = std::chrono::steady_clock::now();
                if (!result || result->status != 200) {
                    ++errors[static_cast<std::size_t>(i)];
                    continue;
                }
                mine.push_back(std::chrono::duration<double, std::milli>(end - start).count());
            }
        });
    }
    auto start = std::chrono::steady_clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& t : threads) t.join();
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<double> all;
    long failed = 0;
    for (std::size_t i = 0; i < latencies.size(); ++i) {
        all.insert(all.end(), latencies[i].begin(), latencies[i].end());
        failed += errors[i];
    }
    std::sort(all.begin(), all.end());
    auto at = [&](double q) {
        return all.empty()
                   ? 0.0
                   : all[std::min(all.size() - 1,
                                  static_cast<std::size_t>(q * static_cast<double>(all.size())))];
    };
    std::printf(
        "{\"requests\": %zu, \"errors\": %ld, \"seconds\": %.2f, \"per_second\": %.0f, "
        "\"p50_ms\": %.3f, \"p99_ms\": %.3f, \"max_ms\": %.3f}\n",
        all.size(), failed, elapsed, static_cast<double>(all.size()) / elapsed, at(0.5), at(0.99),
        all.empty() ? 0.0 : all.back());
    return 0;
}

}  // namespace
}  // namespace tarnpoll::watch

int main(int argc, char** argv) {
    std::map<std::string, std::string> o;
    for (int i = 2; i + 1 < argc; i += 2) o[argv[i]] = argv[i + 1];
    std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "plans" && o.count("--db") && o.count("--game"))
            return tarnpoll::watch::plans(o["--db"], o["--game"]);
        if (mode == "load" && o.count("--url")) {
            return tarnpoll::watch::load(o["--url"],
                                         o.count("--clients") ? std::stoi(o["--clients"]) : 64,
                                         o.count("--seconds") ? std::stod(o["--seconds"]) : 10);
        }
    } catch (const tarnpoll::watch::database_error& e) {
        std::fprintf(stderr, "serve_bench: %s\n", e.what());
        return 2;
    }
    std::fprintf(
        stderr,
        "usage: serve_bench plans --db TARGET --game NAME\n"
        "       serve_bench load --url http://HOST:PORT/PATH [--clients N] [--seconds S]\n");
    return 2;
}
