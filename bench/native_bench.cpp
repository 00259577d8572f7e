// Translated code against the interpreter on one CPU-bound fixture (frames
// and guest instructions per second), and the time to translate a large
// synthetic image with one compile job and with all of them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/file.hpp"
#include "core/machine.hpp"
#include "game/qorv_console_hooks.hpp"
#include "scratch_dir.hpp"
#include "translator/build.hpp"
#include "translator/native_exec.hpp"
#include "translator/native_library.hpp"

namespace {

namespace fs = std::filesystem;
using zolvak::u32;
using zolvak::u64;
using zolvak::u8;
using zolvak::core::Machine;
namespace tr = zolvak::translator;

constexpr u64 kNativeStepLimit = 200'000'000;
constexpr u64 kReferenceFrames = 120;

using zolvak::bench::scratch;

const tr::ProgressFn kQuiet = [](u8, std::string_view) {};

std::optional<std::vector<u8>> spin_image() {
    auto image = zolvak::read_file(std::string(ZOLVAK_ROM_DIR) + "/native_spin.gba");
    if (!image) return std::nullopt;
    return std::move(*image);
}

// One interpreter frame; returns the instructions it executed.
u64 interpreter_frame(Machine& m) {
    m.bus.begin_frame();
    u64 insns = 0;
    while (!m.bus.frame_ready()) insns += m.step().has_value() ? 1 : 0;
    return insns;
}

void BM_FramesInterpreter(benchmark::State& state) {
    auto image = spin_image();
    if (!image) return state.SkipWithError("native_spin.gba is missing");
    auto m = Machine::create(std::move(*image));
    u64 insns = 0;
    for (auto _ : state) insns += interpreter_frame(*m);
    state.counters["frames/s"] =
        benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
    state.counters["guest_insns/s"] = benchmark::Counter(insns, benchmark::Counter::kIsRate);
}

void BM_FramesTranslated(benchmark::State& state) {
    auto image = spin_image();
    if (!image) return state.SkipWithError("native_spin.gba is missing");
    static std::optional<tr::NativeLibrary> library;
    if (!library) {
        tr::CodeImage code;
        code.game = zolvak::game::qorv_game_hooks().code;
        code.rom = *image;
        const fs::path out = scratch().path() / "native_spin.so";
        auto built = tr::build_native(code, {}, {tr::CompilerKind::System, "cc"}, out, kQuiet, 0);
        if (!built) return state.SkipWithError(built.error_text().c_str());
        auto loaded = tr::NativeLibrary::load(out);
        if (!loaded) return state.SkipWithError(loaded.error_text().c_str());
        library.emplace(std::move(*loaded));
    }
    // The program executes the same instructions either way; count them once
    // on the interpreter to express translated speed in guest instructions.
    auto reference = Machine::create(*image);
    u64 reference_insns = 0;
    for (u64 i = 0; i < kReferenceFrames; ++i) reference_insns += interpreter_frame(*reference);
    const double insns_per_frame = static_cast<double>(reference_insns) / kReferenceFrames;

    auto m = Machine::create(std::move(*image));
    u64 blocks = 0;
    u64 fallbacks = 0;
    for (auto _ : state) {
        const tr::NativeCounts counts = tr::run_native(*m, library->table(), kNativeStepLimit);
        blocks += counts.native;
        fallbacks += counts.fallbacks;
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["guest_insns/s"] =
        benchmark::Counter(frames * insns_per_frame, benchmark::Counter::kIsRate);
    state.counters["blocks/frame"] = static_cast<double>(blocks) / frames;
    state.counters["fallbacks/frame"] = static_cast<double>(fallbacks) / frames;
}

// --- Build time ---------------------------------------------------------------

// ARM encodings of the synthetic program.
u32 dp(u32 op, u32 rd, u32 rn, u32 rm, u32 lsl = 0) {
    return 0xE0000000 | op << 21 | rn << 16 | rd << 12 | lsl << 7 | rm;
}
u32 dp_imm(u32 op, bool s, u32 rd, u32 rn, u32 imm) {
    return 0xE2000000 | op << 21 | (s ? 1u << 20 : 0u) | rn << 16 | rd << 12 | (imm & 0xFF);
}
u32 mul(u32 rd, u32 rm, u32 rs) {
    return 0xE0000090 | rd << 16 | rs << 8 | rm;
}
u32 ldr(u32 rd, u32 rn, u32 offset) {
    return 0xE5900000 | rn << 16 | rd << 12 | (offset & 0xFFF);
}
u32 str(u32 rd, u32 rn, u32 offset) {
    return 0xE5800000 | rn << 16 | rd << 12 | (offset & 0xFFF);
}
u32 branch(u32 cond, bool link, u32 from, u32 to) {
    return cond << 28 | (link ? 0x0B000000u : 0x0A000000u) | (((to - from - 8) >> 2) & 0xFFFFFF);
}

// About `bytes` of cartridge code: functions of a counted loop over
// arithmetic, multiplies, loads and stores. Each ends by jumping to the next
// through a code pointer in a literal pool, which discovery follows but which
// does not tie the two into one group function, so the program splits into
// as many units as its size asks for.
std::vector<u8> synthetic_image(std::size_t bytes) {
    constexpr u32 kBase = 0x08000000;
    constexpr u32 kAdd = 4, kEor = 1, kOrr = 12, kSub = 2, kCmp = 10, kMov = 13;
    constexpr u32 kLoadNextPointer = 0xE59FC000;  // ldr r12, [pc, #0]: the word after bx
    constexpr u32 kBxR12 = 0xE12FFF1C;
    std::vector<u32> words;
    const std::size_t total = bytes / 4;
    for (u32 f = 0; words.size() + 64 < total; ++f) {
        words.push_back(dp_imm(kMov, false, 4, 0, 8 + f % 16));
        const u32 loop = kBase + 4 * static_cast<u32>(words.size());
        for (u32 k = 0; k < 4; ++k) {
            words.push_back(dp(kAdd, 5, 4, k % 4));
            words.push_back(dp(kEor, 6, 5, 1, 3 + k));
            words.push_back(dp(kAdd, 0, 0, 6) | 1u << 20);  // adds
            words.push_back(mul(5, 6, 4));
            words.push_back(ldr(6, 1, 4 * (f + k)));
            words.push_back(str(5, 1, 4 * (f + k + 1)));
            words.push_back(dp(kOrr, 0, 0, 5, 2));
            words.push_back(dp_imm(kCmp, true, 0, 6, f & 0xFF));
            words.push_back((dp_imm(kSub, false, 2, 2, 1) & 0x0FFFFFFFu) | 0x10000000u);  // subne
        }
        words.push_back(dp_imm(kSub, true, 4, 4, 1));
        words.push_back(branch(0x1, false, kBase + 4 * static_cast<u32>(words.size()), loop));
        words.push_back(kLoadNextPointer);
        words.push_back(kBxR12);
        words.push_back(kBase + 4 * static_cast<u32>(words.size() + 1));  // the next function
    }
    std::vector<u8> image;
    image.reserve(words.size() * 4);
    for (const u32 w : words) {
        for (int b = 0; b < 4; ++b) image.push_back(static_cast<u8>(w >> (8 * b)));
    }
    return image;
}

// The synthetic image's size: its C comes to about 1 MB.
constexpr std::size_t kSyntheticImageBytes = 16 * 1024;
// Units of this size cut the program into several compile jobs (the file
// threshold of a real build, 16 MiB, would leave one unit for this program).
constexpr std::size_t kBenchUnitThreshold = 128 * 1024;

void BM_BuildSynthetic(benchmark::State& state) {
    const std::vector<u8> image = synthetic_image(kSyntheticImageBytes);
    const unsigned jobs = state.range(0) == 0 ? std::max(1u, std::thread::hardware_concurrency())
                                              : static_cast<unsigned>(state.range(0));
    ::setenv("ZOLVAK_JOBS", std::to_string(jobs).c_str(), 1);
    tr::CodeImage code;
    code.game = zolvak::game::qorv_game_hooks().code;
    code.rom = image;
    const fs::path out = scratch().path() / "synthetic.so";
    std::size_t c_bytes = 0;
    (void)tr::write_units(tr::discover_code(code, {}), code, kBenchUnitThreshold,
                          [&](std::string& unit, std::size_t) {
                              c_bytes += unit.size();
                              return zolvak::Status{};
                          });
    std::size_t units = 0;
    for (auto _ : state) {
        auto built = tr::build_native(code, {}, {tr::CompilerKind::System, "cc"}, out, kQuiet, 0,
                                      kBenchUnitThreshold);
        if (!built) return state.SkipWithError(built.error_text().c_str());
        units = built->units;
        state.counters["blocks"] = static_cast<double>(built->blocks);
        state.counters["instructions"] = static_cast<double>(built->instructions);
    }
    ::unsetenv("ZOLVAK_JOBS");
    state.counters["jobs"] = jobs;
    state.counters["units"] = static_cast<double>(units);
    state.counters["image_bytes"] = static_cast<double>(image.size());
    state.counters["c_bytes"] = static_cast<double>(c_bytes);
}

BENCHMARK(BM_FramesInterpreter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramesTranslated)->Unit(benchmark::kMillisecond);
// 1 job, then every available processor (0).
BENCHMARK(BM_BuildSynthetic)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
