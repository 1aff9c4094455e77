// The growing decompressor against libbz2's one-call decompressor, which
// gives the codes that the client prints: every prefix of a stream, every
// damaged byte, rooms just short, exact and to spare, a buffer that starts
// empty or at one byte (so that it grows many times while a block is being
// written); and with a limit, a list one byte over it is too large without
// the buffer growing further.
#include "protocol/bzip2_stream.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tarnpoll {
namespace {

using bytes = std::vector<unsigned char>;

struct result {
    int code;
    bytes out;
    bool operator==(const result&) const = default;
};

std::ostream& operator<<(std::ostream& os, const result& r) {
    return os << "code " << r.code << ", " << r.out.size() << " bytes";
}

result one_call(const bytes& stream, std::size_t room) {
    bytes out(room + 1);
    unsigned int produced = static_cast<unsigned int>(room);
    int code =
        BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &produced,
                                   const_cast<char*>(reinterpret_cast<const char*>(stream.data())),
                                   static_cast<unsigned int>(stream.size()), 0, 0);
    out.resize(code == BZ_OK ? produced : 0);
    return {code, out};
}

result growing(const bytes& stream, std::size_t room, std::size_t first_capacity) {
    byte_buffer out;
    grow_buffer(out, first_capacity);
    bzip2_outcome o = decompress_growing(stream.data(), stream.size(), out, room, false);
    result r{o.bz_error, bytes(out.data, out.data + o.produced)};
    EXPECT_FALSE(o.too_large);
    release_buffer(out);
    return r;
}

bytes sample(std::size_t n) {
    bytes data(n);
    std::uint32_t x = 7;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<unsigned char>((x >> 16) % 5 == 0 ? 0 : 'a' + (x >> 20) % 20);
    }
    return data;
}

// Blocks of 100 kB: the decompressor's state is then a ninth of that of
// the 900 kB blocks, and the thousands of calls below are cheap.
bytes packed(const bytes& data) {
    static const unsigned char nothing = 0;  // libbz2 refuses a null input
    bytes out(data.size() + data.size() / 100 + 601);
    unsigned int size = static_cast<unsigned int>(out.size());
    EXPECT_EQ(
        BZ2_bzBuffToBuffCompress(
            reinterpret_cast<char*>(out.data()), &size,
            const_cast<char*>(reinterpret_cast<const char*>(data.empty() ? &nothing : data.data())),
            static_cast<unsigned int>(data.size()), 1, 0, 0),
        BZ_OK);
    out.resize(size);
    return out;
}

void expect_as_one_call(const bytes& stream, std::size_t size, const char* what) {
    for (std::size_t room : {std::size_t{0}, size - 1, size, size + 1000}) {
        result want = one_call(stream, room);
        for (std::size_t first : {std::size_t{0}, std::size_t{1}})
            EXPECT_EQ(growing(stream, room, first), want)
                << what << ", room " << room << ", first capacity " << first;
    }
}

TEST(Bzip2Stream, EveryPrefixGivesTheOneCallCodes) {
    bytes data = sample(3000);
    bytes stream = packed(data);
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        // Never a null pointer, as a reply's stream isn't (the one-call
        // decompressor refuses one).
        bytes prefix;
        prefix.reserve(cut + 1);
        prefix.assign(stream.begin(), stream.begin() + static_cast<long>(cut));
        SCOPED_TRACE(cut);
        expect_as_one_call(prefix, data.size(), "prefix");
    }
}

TEST(Bzip2Stream, DamagedStreamsGiveTheOneCallCodes) {
    bytes data = sample(3000);
    bytes stream = packed(data);
    for (std::size_t at = 0; at < stream.size(); ++at) {
        bytes damaged = stream;
        damaged[at] ^= static_cast<unsigned char>(1u << (at % 8));
        SCOPED_TRACE(at);
        expect_as_one_call(damaged, data.size(), "damaged");
    }
    // Several blocks (the output pauses inside and between them), a second
    // stream behind the first, and the empty stream.
    bytes large = sample(300'000);
    expect_as_one_call(packed(large), large.size(), "many blocks");
    bytes two = stream;
    bytes second = packed(sample(100));
    two.insert(two.end(), second.begin(), second.end());
    expect_as_one_call(two, data.size(), "second stream");
    result empty = growing(packed({}), 0, 0);
    EXPECT_EQ(empty, (result{BZ_OK, {}}));
}

TEST(Bzip2Stream, ALimitStopsOneByteBeyondIt) {
    bytes zeros(8'000'000, 0);
    bytes stream = packed(zeros);  // a few hundred bytes
    struct limit_case {
        std::size_t limit;
        bool too_large;
    };
    for (limit_case c : {limit_case{1'000'000, true}, limit_case{zeros.size() - 1, true},
                         limit_case{zeros.size(), false}, limit_case{zeros.size() + 1, false}}) {
        SCOPED_TRACE(c.limit);
        byte_buffer out;
        bzip2_outcome o = decompress_growing(stream.data(), stream.size(), out, c.limit, true);
        EXPECT_EQ(o.too_large, c.too_large);
        EXPECT_EQ(o.bz_error, 0);
        EXPECT_EQ(o.produced, c.too_large ? 0 : zeros.size());
        EXPECT_LE(out.capacity, c.limit + 1);
        release_buffer(out);
    }
    // Within the limit a stream that ends early is still one.
    bytes cut(stream.begin(), stream.end() - 20);
    byte_buffer out;
    bzip2_outcome o = decompress_growing(cut.data(), cut.size(), out, zeros.size() + 1, true);
    EXPECT_EQ(o.bz_error, BZ_UNEXPECTED_EOF);
    EXPECT_FALSE(o.too_large);
    release_buffer(out);
}

}  // namespace
}  // namespace tarnpoll
