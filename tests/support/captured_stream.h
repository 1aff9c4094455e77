// A stream whose bytes a test reads back: a scratch file of its own, opened
// for binary reading and writing, so it works the same on every platform the
// tests run on (no open_memstream on Windows).
#pragma once

#include <cstdio>
#include <string>

#include "output/output_sink.h"

namespace tarnpoll::testing {

class captured_stream {
  public:
    captured_stream();
    ~captured_stream();
    captured_stream(const captured_stream&) = delete;
    captured_stream& operator=(const captured_stream&) = delete;

    std::FILE* get() const { return file_; }
    // Everything written so far (the stream is flushed first); writing may
    // go on afterwards.
    std::string text() const;
    // What has reached the file so far without a flush from here.
    std::string on_disk() const;
    // The stream was closed by the code under test; only the file is left.
    void closed_elsewhere() { file_ = nullptr; }

  private:
    std::FILE* file_ = nullptr;
    std::string path_;
};

// Both standard streams captured, and a sink that writes to them.
struct captured_output {
    captured_stream out;
    captured_stream err;
    output_sink sink{out.get(), err.get()};

    // Standard output as the program would leave it: the sink's pending
    // block handed on first.
    std::string out_text() {
        flush_standard_output(sink);
        return out.text();
    }
    std::string err_text() { return err.text(); }
};

}  // namespace tarnpoll::testing
