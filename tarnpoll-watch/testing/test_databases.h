// The databases the storage tests run on: a new SQLite file in a temporary
// folder, or a new database of the throw-away PostgreSQL cluster. Every
// storage test is written once and instantiated for both.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "storing/database.h"

namespace tarnpoll::watch {

// A target (as open_database takes it) for a new, empty database of kind d,
// or "" with *skip set to why there is none (no PostgreSQL server here).
std::string new_test_database(database::dialect d, std::string* skip);

// A new empty folder under the system's temporary folder, removed at exit.
std::string test_folder();

inline std::string dialect_name(const ::testing::TestParamInfo<database::dialect>& info) {
    return info.param == database::dialect::sqlite ? "sqlite" : "postgresql";
}

// Test fixtures on both databases derive from this.
class both_databases : public ::testing::TestWithParam<database::dialect> {
  protected:
    void SetUp() override {
        std::string skip;
        target_ = new_test_database(GetParam(), &skip);
        if (target_.empty()) GTEST_SKIP() << skip;
        db_ = open_database(target_);
    }
    std::unique_ptr<database> reopen() { return open_database(target_); }
    std::int64_t count(const std::string& sql) {
        std::int64_t n = -1;
        db_->query(db_->prepare(sql), {}, [&](const row& r) { n = r.integer(0); });
        return n;
    }
    std::string target_;
    std::unique_ptr<database> db_;
};

#define TARNPOLL_BOTH_DATABASES(fixture)                                                        \
    INSTANTIATE_TEST_SUITE_P(                                                                   \
        , fixture, ::testing::Values(database::dialect::sqlite, database::dialect::postgresql), \
        dialect_name)

}  // namespace tarnpoll::watch
