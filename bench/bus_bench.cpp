// Speed of the bus paths every guest access takes, and of a whole idle frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "common/file.hpp"
#include "core/machine.hpp"

namespace {

using zolvak::u32;
using zolvak::core::Machine;

std::unique_ptr<Machine> bench_machine() {
    return Machine::create(std::vector<zolvak::u8>(0x100000, 0x5A));
}

// Word reads walking a region (RAM, VRAM, cartridge).
void BM_Read32(benchmark::State& state) {
    auto m = bench_machine();
    const u32 base = static_cast<u32>(state.range(0));
    u32 offset = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m->bus.read32(base + offset));
        offset = (offset + 4) & 0x7FFF;
    }
}
BENCHMARK(BM_Read32)->Arg(0x02000000)->Arg(0x03000000)->Arg(0x06000000)->Arg(0x08000000);

void BM_Write16(benchmark::State& state) {
    auto m = bench_machine();
    const u32 base = static_cast<u32>(state.range(0));
    u32 offset = 0;
    for (auto _ : state) {
        m->bus.write16(base + offset, static_cast<zolvak::u16>(offset));
        offset = (offset + 2) & 0x7FFF;
    }
}
BENCHMARK(BM_Write16)->Arg(0x02000000)->Arg(0x03000000)->Arg(0x06000000);

// Byte-wise I/O: a DISPCNT-sized register write and an IF read.
void BM_IoHalfword(benchmark::State& state) {
    auto m = bench_machine();
    for (auto _ : state) {
        m->bus.write16(0x04000010, 0x0123);
        benchmark::DoNotOptimize(m->bus.read16(0x04000202));
    }
}
BENCHMARK(BM_IoHalfword);

// One frame of a program that sleeps in VBlankIntrWait: line events, the
// audio tick and the interrupt path, with almost no instructions.
void BM_IdleFrame(benchmark::State& state) {
    auto image = zolvak::read_file(ZOLVAK_ROM_DIR "/vblank_frames.gba");
    if (!image.ok()) {
        state.SkipWithError("fixture image missing");
        return;
    }
    auto m = Machine::create(std::move(*image));
    for (auto _ : state) {
        while (!m->bus.frame_ready()) m->step();
        m->bus.begin_frame();
        m->bus.clear_audio_out();
    }
}
BENCHMARK(BM_IdleFrame);

}  // namespace
