#include "support/captured_stream.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace tarnpoll::testing {

namespace {

std::atomic<unsigned> next_capture{0};

}  // namespace

captured_stream::captured_stream() {
    std::error_code error;
    std::filesystem::path dir = std::filesystem::temp_directory_path(error);
    if (error) dir = ".";
    // The process number is not at hand portably; the address of this
    // object and a counter keep names apart within a run, and "w+b" truncates
    // whatever an earlier run left.
    path_ = (dir / ("tarnpoll-capture-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) +
                    "-" + std::to_string(next_capture++)))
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
