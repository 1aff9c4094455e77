// The JSON of the API's answers: one document, written from the first
// member to the last by the programs' one JSON writer, so that a text from
// a master reads the same here as in tarnpoll-json and in the recorder's
// events. This adds what the endpoints need on top: values that may be
// missing (null, never 0) and a document that owns its text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tool/json_writer.h"

namespace tarnpoll::watch {

class json_out {
  public:
    json_out() : writer_(out_) {}
    // The writer appends to out_: a copy would write into the original.
    json_out(const json_out&) = delete;
    json_out& operator=(const json_out&) = delete;

    json_out& open_object() { return step(writer_.begin_object()); }
    json_out& close_object() { return step(writer_.end_object()); }
    json_out& open_array() { return step(writer_.begin_array()); }
    json_out& close_array() { return step(writer_.end_array()); }
    json_out& key(std::string_view name) { return step(writer_.key(name)); }
    // Bytes from a master, read as Latin-1.
    json_out& bytes(std::string_view b) { return step(writer_.bytes(b)); }
    // A text of our own, UTF-8.
    json_out& text(std::string_view t) { return step(writer_.text(t)); }
    json_out& number(std::int64_t v) { return step(writer_.number(v)); }
    json_out& decimal(double v) { return step(writer_.decimal(v)); }
    json_out& boolean(bool v) { return step(writer_.boolean(v)); }
    json_out& null() { return step(writer_.null()); }
    json_out& number(const std::optional<std::int64_t>& v) { return v ? number(*v) : null(); }
    json_out& decimal(const std::optional<double>& v) { return v ? decimal(*v) : null(); }
    // A text of our own that may be missing: null when empty.
    json_out& text_or_null(std::string_view t) { return t.empty() ? null() : text(t); }
    // The document, with the newline that ends every answer.
    std::string take() {
        out_ += '\n';
        return std::move(out_);
    }

    // Two decimals at most, no trailing zeros: 12, 12.5, 12.33.
    static std::string decimal_text(double v) { return json::decimal_text(v); }

  private:
    json_out& step(json::writer&) { return *this; }

    std::string out_;
    json::writer writer_;
};

}  // namespace tarnpoll::watch
