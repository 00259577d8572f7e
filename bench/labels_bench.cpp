// Merging label sets: recorded runs of a game add thousands of EWRAM records,
// and merging them must stay linear in their number.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "translator/labels.hpp"

namespace {

using zolvak::translator::LabelSet;

LabelSet ewram_set(std::size_t count, zolvak::u32 first) {
    LabelSet set;
    for (std::size_t i = 0; i < count; ++i) {
        set.ewram_records.push_back(fmt::format("ewram {:08x} a", first + 4 * i));
    }
    return set;
}

void BM_MergeEwramRecords(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const LabelSet theirs = ewram_set(count, 0x02000000);
    for (auto _ : state) {
        LabelSet ours = ewram_set(count / 2, 0x02000000);
        ours.merge(theirs);
        benchmark::DoNotOptimize(ours.ewram_records.data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MergeEwramRecords)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

}  // namespace
