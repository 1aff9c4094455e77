// The JSON of the API's answers: one document written from the first
// member to the last, the commas put by the writer. Texts from masters go
// out as tarnpoll-json writes them (their bytes read as Latin-1, written as
// escaped UTF-8); texts of our own (game names, errors) as UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnpoll::watch {

// Appends a text of our own as a JSON string: valid UTF-8 passes, an
// invalid byte becomes U+FFFD.
void append_own_text(std::string& out, std::string_view text);

// A writer of one JSON document that puts the commas itself.
class json_out {
  public:
    json_out& open_object() { return open('{'); }
    json_out& close_object() { return close('}'); }
    json_out& open_array() { return open('['); }
    json_out& close_array() { return close(']'); }
    json_out& key(std::string_view name) {
        separate();
        out_ += '"';
        out_ += name;
        out_ += "\":";
        after_key_ = true;
        return *this;
    }
    // Bytes from a master, read as Latin-1.
    json_out& bytes(std::string_view b);
    json_out& text(std::string_view t) {
        separate();
        append_own_text(out_, t);
        return *this;
    }
    json_out& number(std::int64_t v) {
        separate();
        out_ += std::to_string(v);
        return *this;
    }
    json_out& decimal(double v) {
        separate();
        out_ += decimal_text(v);
        return *this;
    }
    json_out& boolean(bool v) {
        separate();
        out_ += v ? "true" : "false";
        return *this;
    }
    json_out& null() {
        separate();
        out_ += "null";
        return *this;
    }
    json_out& number(const std::optional<std::int64_t>& v) { return v ? number(*v) : null(); }
    json_out& decimal(const std::optional<double>& v) { return v ? decimal(*v) : null(); }
    // A text of our own that may be missing: null when empty.
    json_out& text_or_null(std::string_view t) { return t.empty() ? null() : text(t); }
    std::string take() {
        out_ += '\n';
        return std::move(out_);
    }

    // Two decimals at most, no trailing zeros: 12, 12.5, 12.33.
    static std::string decimal_text(double v);

  private:
    json_out& open(char c) {
        separate();
        out_ += c;
        first_.push_back(true);
        return *this;
    }
    json_out& close(char c) {
        out_ += c;
        first_.pop_back();
        return *this;
    }
    void separate() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (first_.empty()) return;
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
    std::string out_;
    std::vector<bool> first_;
    bool after_key_ = false;
};

}  // namespace tarnpoll::watch
