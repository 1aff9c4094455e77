// The storage interface and the migrations, on SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include "storing/database.h"
#include "storing/schema.h"
#include "testing/test_databases.h"

namespace tarnpoll::watch {
namespace {

class database_test : public both_databases {};
TARNPOLL_BOTH_DATABASES(database_test);

TEST_P(database_test, values_come_back_as_bound_zero_and_high_bytes_included) {
    db_->execute("CREATE TABLE t (n BIGINT, s TEXT, b " +
                 std::string(GetParam() == database::dialect::sqlite ? "BLOB" : "BYTEA") + ")");
    const std::string raw("a\0b\xff\x80\\'\"", 8);
    statement insert = db_->prepare("INSERT INTO t (n, s, b) VALUES ($1, $2, $3)");
    EXPECT_EQ(insert, db_->prepare("INSERT INTO t (n, s, b) VALUES ($1, $2, $3)"));
    db_->run(insert, {std::int64_t{-9007199254740993}, "it's \"quoted\"", param::blob(raw)});
    db_->run(insert, {nullptr, nullptr, param::blob("")});
    std::vector<std::string> seen;
    std::int64_t rows = db_->query(
        db_->prepare("SELECT n, s, b FROM t ORDER BY n IS NULL, n"), {}, [&](const row& r) {
            seen.push_back((r.is_null(0) ? "null" : std::to_string(r.integer(0))) + "|" +
                           std::string(r.is_null(1) ? "null" : r.bytes(1)) + "|" +
                           std::string(r.bytes(2)) + (r.is_null(2) ? "null" : ""));
        });
    EXPECT_EQ(rows, 2);
    std::vector<std::string> expected = {"-9007199254740993|it's \"quoted\"|" + raw, "null|null|"};
    EXPECT_EQ(seen, expected);
}

TEST_P(database_test, a_rolled_back_transaction_leaves_nothing_and_errors_carry_the_text) {
    db_->execute("CREATE TABLE t (id BIGINT PRIMARY KEY)");
    statement insert = db_->prepare("INSERT INTO t (id) VALUES ($1)");
    db_->begin();
    for (int i = 1; i <= 1000; ++i) db_->run(insert, {i});
    db_->rollback();
    EXPECT_EQ(count("SELECT COUNT(*) FROM t"), 0);

    // A key given twice: the error may come at the write itself or, when
    // writes are sent ahead, by the commit at the latest; either way the
    // transaction is gone whole.
    db_->begin();
    std::string error;
    try {
        for (int i = 1; i <= 1000; ++i) db_->run(insert, {i % 600});
        db_->commit();
    } catch (const database_error& e) {
        error = e.what();
        db_->rollback();
    }
    EXPECT_NE(error.find(GetParam() == database::dialect::sqlite ? "UNIQUE" : "duplicate key"),
              std::string::npos)
        << error;
    EXPECT_EQ(count("SELECT COUNT(*) FROM t"), 0);

    // And the connection goes on.
    db_->begin();
    db_->run(insert, {1});
    db_->commit();
    EXPECT_EQ(count("SELECT COUNT(*) FROM t"), 1);
    EXPECT_THROW(db_->prepare("SELECT nothing FROM nowhere"), database_error);
    EXPECT_GT(db_->size_bytes(), 0);
}

TEST_P(database_test, migrations_build_the_schema_once_and_refuse_a_newer_one) {
    EXPECT_EQ(schema_version(*db_), 0);
    EXPECT_EQ(migrate(*db_), schema_version_known());
    EXPECT_EQ(migrate(*db_), schema_version_known());
    EXPECT_EQ(count("SELECT COUNT(*) FROM schema_migrations"),
              static_cast<std::int64_t>(migrations().size()));
    for (const char* table : {"masters", "games", "cycles", "totals", "rollups", "servers",
                              "server_states", "outages"}) {
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    }
    db_->run(db_->prepare("INSERT INTO schema_migrations (version, name, applied) "
                          "VALUES ($1, $2, $3)"),
             {schema_version_known() + 1, "from the future", 0});
    try {
        migrate(*db_);
        ADD_FAILURE() << "a newer schema was taken";
    } catch (const database_error& e) {
        EXPECT_NE(std::string(e.what()).find("newer than this program"), std::string::npos);
    }
}

TEST(database_target, names_choose_the_database_and_passwords_stay_out_of_messages) {
    struct {
        const char* target;
        bool postgresql;
        const char* shown;
    } cases[] = {
        {"tarnpoll-watch.db", false, "tarnpoll-watch.db"},
        {"/var/lib/tarnpoll-watch/watch.db", false, "/var/lib/tarnpoll-watch/watch.db"},
        {"sqlite:a=b.db", false, "sqlite:a=b.db"},
        {"postgresql://watch@localhost/watch", true, "postgresql://watch@localhost/watch"},
        {"postgresql://watch:s3cret@db:5432/watch", true, "postgresql://watch:***@db:5432/watch"},
        {"postgres://h/db?password=s3cret&sslmode=require", true,
         "postgres://h/db?password=***&sslmode=require"},
        {"host=/run/postgresql dbname=watch", true, "host=/run/postgresql dbname=watch"},
        {"dbname=watch password=s3cret user=w", true, "dbname=watch password=*** user=w"},
        {"dbname=watch password = 'a b\\' c' user=w", true, "dbname=watch password = *** user=w"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_postgresql_target(c.target), c.postgresql) << c.target;
        EXPECT_EQ(redacted_target(c.target), c.shown) << c.target;
    }
    EXPECT_EQ(sqlite_placeholders("VALUES ($1, $2, $10)"), "VALUES (?1, ?2, ?10)");
}

TEST(database_target, a_missing_folder_or_server_is_an_error_with_its_text) {
    try {
        open_database("/nonexistent-folder/x/watch.db");
        ADD_FAILURE();
    } catch (const database_error& e) {
        EXPECT_NE(std::string(e.what()).find("unable to open"), std::string::npos) << e.what();
    }
    try {
        open_database("host=/nonexistent-folder port=1 dbname=x connect_timeout=2");
        ADD_FAILURE();
    } catch (const database_error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent-folder"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace tarnpoll::watch
