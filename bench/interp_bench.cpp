// Interpreter speed on a CPU-bound fixture loop (ARM and Thumb, loads and
// stores in IWRAM), in guest instructions per second.
#include <benchmark/benchmark.h>

#include <string>

#include "common/file.hpp"
#include "core/exec.hpp"
#include "core/machine.hpp"

namespace {

using zolvak::core::Machine;

constexpr int kStepsPerIteration = 10000;

void run_loop(benchmark::State& state, bool cached) {
    auto image = zolvak::read_file(std::string(ZOLVAK_ROM_DIR) + "/cpu_loop.gba");
    if (!image.ok()) {
        state.SkipWithError(image.error_text().c_str());
        return;
    }
    auto m = Machine::create(std::move(*image));
    for (auto _ : state) {
        for (int i = 0; i < kStepsPerIteration; ++i) {
            benchmark::DoNotOptimize(
                zolvak::core::exec_step(m->cpu, m->bus, true, cached ? &m->cache : nullptr));
        }
    }
    state.SetItemsProcessed(state.iterations() * kStepsPerIteration);
}

void BM_InterpCached(benchmark::State& state) {
    run_loop(state, true);
}
void BM_InterpUncached(benchmark::State& state) {
    run_loop(state, false);
}

BENCHMARK(BM_InterpCached);
BENCHMARK(BM_InterpUncached);

}  // namespace
