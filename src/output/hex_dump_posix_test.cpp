// The hex dump makes one write per line: checked with a glibc stream that
// records every write that reaches it.
#include "output/hex_dump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tarnpoll {
namespace {

// A stream without a buffer that records the size of every write that
// reaches it, so that a line written in pieces shows up as several writes.
struct write_log {
    std::vector<std::size_t> sizes;
    std::string bytes;
};

ssize_t log_write(void* cookie, const char* data, std::size_t n) {
    auto* log = static_cast<write_log*>(cookie);
    log->sizes.push_back(n);
    log->bytes.append(data, n);
    return static_cast<ssize_t>(n);
}

std::FILE* open_write_log(write_log& log) {
    cookie_io_functions_t functions{};
    functions.write = log_write;
    std::FILE* stream = fopencookie(&log, "w", functions);
    if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

std::string dump_of(const std::string& bytes) {
    write_log log;
    std::FILE* stream = open_write_log(log);
    if (stream == nullptr) return "<no stream>";
    hex_dump(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), stream);
    std::fclose(stream);
    return log.bytes;
}

TEST(HexDump, WritesEachLineWithOneWriteAndNothingForNoBytes) {
    struct writes_case {
        std::size_t count;
        std::vector<std::size_t> sizes;
    };
    const std::vector<writes_case> cases = {
        {0, {}}, {3, {54}}, {16, {67}}, {17, {67, 52}}, {40, {67, 67, 59}},
    };
    const std::string bytes(40, '\x5a');
    for (const writes_case& c : cases) {
        SCOPED_TRACE(c.count);
        write_log log;
        std::FILE* stream = open_write_log(log);
        ASSERT_NE(stream, nullptr);
        hex_dump(reinterpret_cast<const unsigned char*>(bytes.data()), c.count, stream);
        EXPECT_EQ(log.sizes, c.sizes);
        std::fclose(stream);
        EXPECT_EQ(log.bytes, dump_of(bytes.substr(0, c.count)));
    }
}

}  // namespace
}  // namespace tarnpoll
