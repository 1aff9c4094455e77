// A JSON document of the API's answers, read with SQLite's JSON functions
// (json_extract and its kin), a reader that is not ours.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storing/database.h"

namespace tarnpoll::watch {

// Hands the whole text to an in-memory SQLite database as a bound parameter of each query, so no
// table is made and no parsing is done here. Paths are SQLite's, such as $.games[0].name. The
// readers built on value() give one fallback for both an absent path and a JSON null; type() and
// length() ask SQLite directly and keep the two apart.
class json_doc {
  public:
    explicit json_doc(std::string text) : text_(std::move(text)), db_(open_database(":memory:")) {
        std::int64_t valid = 0;
        db_->query(db_->prepare("SELECT json_valid($1)"), {text_},
                   [&](const row& r) { valid = r.integer(0); });
        // Not fatal: the test is marked as failed, but the object is still made.
        if (valid != 1) ADD_FAILURE() << "not JSON: " << text_;
    }
    std::string text(const std::string& path) const { return value(path).value_or("<none>"); }
    std::int64_t integer(const std::string& path) const {
        // A null takes the fallback too; text that does not start with a number makes stoll throw.
        return std::stoll(value(path).value_or("-999999"));
    }
    double decimal(const std::string& path) const { return std::stod(value(path).value_or("-1")); }
    bool is_null(const std::string& path) const { return type(path) == "null"; }
    std::string type(const std::string& path) const {
        std::string t = "<missing>";
        // json_type gives SQL NULL for an absent path but the word null for a JSON null, which
        // is_null() relies on.
        db_->query(db_->prepare("SELECT json_type($1, $2)"), {text_, path}, [&](const row& r) {
            if (!r.is_null(0)) t = std::string(r.bytes(0));
        });
        return t;
    }
    std::int64_t length(const std::string& path) const {
        std::int64_t n = -1;
        // -1 means an absent path; a value that is not an array counts 0, like an empty array.
        db_->query(db_->prepare("SELECT json_array_length($1, $2)"), {text_, path},
                   [&](const row& r) { n = r.is_null(0) ? -1 : r.integer(0); });
        return n;
    }
    // Every element of an array of objects: the member name of each.
    std::vector<std::string> column(const std::string& path, const std::string& name) const {
        std::vector<std::string> out;
        // A missing member still adds an entry, "null", so entry i belongs to element i.
        db_->query(db_->prepare("SELECT json_extract(value, '$.' || $3) FROM json_each($1, $2)"),
                   {text_, path, name},
                   [&](const row& r) { out.emplace_back(r.is_null(0) ? "null" : r.bytes(0)); });
        return out;
    }
    const std::string& raw() const { return text_; }

  private:
    std::optional<std::string> value(const std::string& path) const {
        std::optional<std::string> v;
        // SQL has no booleans, so true is read as 1; an object or array comes back as its JSON
        // text.
        db_->query(db_->prepare("SELECT json_extract($1, $2)"), {text_, path}, [&](const row& r) {
            if (!r.is_null(0)) v = std::string(r.bytes(0));
        });
        return v;
    }
    std::string text_;
    std::unique_ptr<database> db_;
};

}  // namespace tarnpoll::watch
