#include "support/captured_stream.h"

#include <atomic>
#include <filesystem>
#include <random>
#include <system_error>

namespace tarnpoll::testing {

namespace {

std::atomic<unsigned> next_capture{0};

// The tests of one binary run as processes side by side (ctest -j), and
// neither the process number nor an address that differs between processes
// is at hand portably (under Wine every process puts its objects at the same
// addresses). A random number drawn once keeps the names of concurrent
// processes apart, the counter those within one.
const std::string& process_tag() {
    static const std::string tag = [] {
        std::random_device source;
        return std::to_string(source()) + "-" + std::to_string(source());
    }();
    return tag;
}

}  // namespace

captured_stream::captured_stream() {
    std::error_code error;
    std::filesystem::path dir = std::filesystem::temp_directory_path(error);
    if (error) dir = ".";
    // "w+b" truncates whatever an earlier run left.
    path_ = (dir / ("tarnpoll-capture-" + process_tag() + "-" + std::to_string(next_capture++)))
                .string();
    file_ = std::fopen(path_.c_str(), "w+b");
}

captured_stream::~captured_stream() {
    if (file_ != nullptr) std::fclose(file_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

std::string captured_stream::text() const {
    if (file_ == nullptr) return "<no capture file>";
    std::fflush(file_);
    long end = std::ftell(file_);
    std::string bytes;
    std::rewind(file_);
    bytes.resize(end > 0 ? static_cast<std::size_t>(end) : 0);
    std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file_);
    bytes.resize(got);
    std::fseek(file_, 0, SEEK_END);
    return bytes;
}

std::string captured_stream::on_disk() const {
    std::FILE* reader = std::fopen(path_.c_str(), "rb");
    if (reader == nullptr) return "<no capture file>";
    std::string bytes;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, reader)) > 0) bytes.append(chunk, got);
    std::fclose(reader);
    return bytes;
}

}  // namespace tarnpoll::testing
