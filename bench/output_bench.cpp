// Micro-benchmarks of the writing path: list lines, text cleaning and
// detail lines, one server at a time as the run loop calls them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_data.h"
#include "output/detail_line.h"
#include "output/output.h"
#include "protocol/record.h"
#include "text/clean_text.h"
#include "text/list_line.h"

namespace tarnpoll::bench {

namespace {

// Enough different servers that the branch predictor can't learn them.
constexpr std::uint32_t entry_count = 4096;

const entry_set& entries() {
    static const entry_set set = synthetic_entries(entry_count);
    return set;
}

template <std::size_t (*format)(const server_entry&, char*)>
void format_lines(benchmark::State& state) {
    const std::vector<server_entry>& list = entries().entries;
    char line[list_line_max];
    std::size_t i = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        std::size_t n = format(list[i], line);
        benchmark::DoNotOptimize(line);
        bytes += n;
        i = (i + 1) % list.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void format_aligned_line_bench(benchmark::State& state) {
    format_lines<format_aligned_line>(state);
}
void format_plain_line_bench(benchmark::State& state) { format_lines<format_plain_line>(state); }
BENCHMARK(format_aligned_line_bench)->Name("format_aligned_line");
BENCHMARK(format_plain_line_bench)->Name("format_plain_line");

void clean_text_bench(benchmark::State& state) {
    colour_mode colours = static_cast<colour_mode>(state.range(0));
    const std::vector<std::string>& texts = colour_coded_texts();
    std::size_t longest = 0;
    for (const std::string& text : texts) longest = std::max(longest, text.size());
    std::vector<unsigned char> dest(longest + 1);
    std::size_t i = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        const std::string& text = texts[i];
        std::size_t n = clean_text(dest.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<long long>(text.size()), colours);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(dest.data());
        bytes += text.size();
        i = (i + 1) % texts.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(clean_text_bench)
    ->Name("clean_text")
    ->Arg(static_cast<int>(colour_mode::filter))
    ->Arg(static_cast<int>(colour_mode::keep))
    ->ArgName("colour_mode");

void write_detail_line_bench(benchmark::State& state) {
    std::FILE* sink = std::fopen("/dev/null", "wb");
    if (sink == nullptr) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    const std::vector<server_entry>& list = entries().entries;
    std::size_t i = 0;
    byte_buffer line;
    for (auto _ : state) {
        write_detail_line(list[i], sink, colour_mode::filter, line);
        i = (i + 1) % list.size();
    }
    std::fclose(sink);
    release_buffer(line);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(write_detail_line_bench)->Name("write_detail_line");

}  // namespace

}  // namespace tarnpoll::bench
