// Micro-benchmarks of the receiving path: unscrambling a payload, turning a
// reply into its server list and walking the records.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench_data.h"
#include "common/grow_buffer.h"
#include "protocol/record.h"
#include "protocol/reply.h"
#include "protocol/scramble.h"

namespace tarnpoll::bench {

namespace {

void unscramble_large_payload(benchmark::State& state) {
    std::size_t n = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> plain(n);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        plain[i] = static_cast<unsigned char>(x >> 24);
    }
    std::vector<unsigned char> scrambled = plain;
    scramble_payload(scramble_mode::rotate_and_xor, scrambled.data(), n, 0x5A);
    std::vector<unsigned char> work(n);
    for (auto _ : state) {
        // The copy is not what is measured; at these sizes pausing the
        // clock costs far less than the work.
        state.PauseTiming();
        std::memcpy(work.data(), scrambled.data(), n);
        state.ResumeTiming();
        unscramble_payload(work.data(), n);
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(n));
}
BENCHMARK(unscramble_large_payload)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

struct reply_sample {
    std::vector<unsigned char> list;
    std::vector<unsigned char> plain_reply;
    std::vector<unsigned char> compressed_reply;
};

// Compressing a million records takes seconds: each size is built once and
// shared by every benchmark that uses it.
const reply_sample& sample_of(std::uint32_t count) {
    static std::map<std::uint32_t, reply_sample> samples;
    auto found = samples.find(count);
    if (found != samples.end()) return found->second;
    reply_sample sample;
    sample.list = synthetic_list(count);
    append_plain_reply(sample.plain_reply, sample.list.data(), sample.list.size());
    if (!append_compressed_reply(sample.compressed_reply, sample.list.data(), sample.list.size(),
                                 static_cast<std::uint32_t>(sample.list.size())))
        sample.compressed_reply.clear();
    return samples.emplace(count, std::move(sample)).first->second;
}

// What a consumer does with each server at the least: look at its fields.
struct field_sum {
    std::uint64_t total = 0;
    void operator()(const server_entry& entry) {
        total += entry.port + entry.ip[3] + entry.hostname.size() + entry.mapname.size();
    }
};

void decode_and_walk(benchmark::State& state, bool compressed) {
    std::uint32_t count = static_cast<std::uint32_t>(state.range(0));
    const reply_sample& sample = sample_of(count);
    const std::vector<unsigned char>& reply =
        compressed ? sample.compressed_reply : sample.plain_reply;
    if (reply.empty()) {
        state.SkipWithError("the list could not be compressed");
        return;
    }
    byte_buffer list;
    for (auto _ : state) {
        decoded_reply decoded = decode_reply(reply.data(), reply.size(), list);
        field_sum sum;
        std::uint32_t found = walk_server_list(decoded.data, decoded.length, sum);
        if (decoded.bz_error != 0 || found != count) {
            state.SkipWithError("the reply did not decode to its servers");
            break;
        }
        benchmark::DoNotOptimize(sum.total);
    }
    release_buffer(list);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * count);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(sample.list.size()));
    // A label, not counters: the CSV output wants the same counters in
    // every benchmark.
    state.SetLabel("list " + std::to_string(sample.list.size()) + " B; reply " +
                   std::to_string(reply.size()) + " B");
}

void decode_reply_checked_plain(benchmark::State& state) { decode_and_walk(state, false); }
void decode_reply_checked_compressed(benchmark::State& state) { decode_and_walk(state, true); }
BENCHMARK(decode_reply_checked_plain)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(decode_reply_checked_compressed)
    ->Arg(10'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);

// The walk alone, on a list already in memory (what a plain reply costs
// once it is received: its list is walked where it lies).
void walk_server_list_only(benchmark::State& state) {
    std::uint32_t count = static_cast<std::uint32_t>(state.range(0));
    const reply_sample& sample = sample_of(count);
    for (auto _ : state) {
        field_sum sum;
        std::uint32_t found = walk_server_list(sample.list.data(), sample.list.size(), sum);
        if (found != count) {
            state.SkipWithError("the list did not walk to its servers");
            break;
        }
        benchmark::DoNotOptimize(sum.total);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * count);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(sample.list.size()));
}
BENCHMARK(walk_server_list_only)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace tarnpoll::bench
