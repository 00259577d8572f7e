// Waiting loops in translated code: each form of the fixture, run on its
// translation with the waits fast-forwarded, ends in the machine state and
// the frames that running every pass gives, on both back ends; only loops
// that merely wait are fast-forwarded.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "build_fixture.hpp"
#include "common/bytes.hpp"
#include "core/machine.hpp"
#include "core/state.hpp"
#include "scoped_env.hpp"
#include "translator/build.hpp"
#include "translator/native_exec.hpp"
#include "translator/native_library.hpp"
#include "wait_cases.hpp"

namespace zolvak::translator {
namespace {

using core::Machine;
using zolvak::testing::TempDir;

using zolvak::testing::kWaitCases;
using zolvak::testing::WaitCase;
constexpr u32 kCaseWord = zolvak::testing::kWaitCaseWord;
constexpr u32 kPassCount = zolvak::testing::kWaitPassCount;
constexpr int kFrames = zolvak::testing::kWaitFrames;

struct BackEnd {
    const char* name;
    CompilerChoice compiler;
};

std::vector<BackEnd> back_ends() {
    std::vector<BackEnd> ends{{"SystemCc", testing::system_compiler()}};
#ifdef ZOLVAK_TCC_ADAPTER
    ends.push_back({"TinyCc", {CompilerKind::TinyccMemory, ZOLVAK_TCC_ADAPTER}});
#endif
    return ends;
}

// The fixture picks its case through a table of code addresses that an
// indexed load jumps through, which discovery does not follow: the table's
// entries are handed to the translation as seeds. It follows the load and
// the `b .` after it.
constexpr u32 kCaseJump = 0x379FF10B;  // ldrlo pc, [pc, r11, lsl #2]
constexpr std::size_t kCaseCount = std::size(kWaitCases);

std::vector<u32> case_entries(const std::vector<u8>& rom) {
    std::vector<u32> seeds;
    for (std::size_t at = 0; at + 4 * (2 + kCaseCount) <= rom.size(); at += 4) {
        if (load_le32(rom, at) != kCaseJump) continue;
        for (std::size_t i = 0; i < kCaseCount; ++i) {
            seeds.push_back(load_le32(rom, at + 8 + 4 * i));
        }
        break;
    }
    return seeds;
}

// One translation of the fixture per back end, for every case.
const NativeLibrary& library_for(const BackEnd& end) {
    static std::map<std::string, std::unique_ptr<NativeLibrary>> built;
    static TempDir dir;
    std::unique_ptr<NativeLibrary>& slot = built[end.name];
    if (slot == nullptr) {
        const std::vector<u8> rom = testing::read_rom("wait_loops");
        CodeImage image;
        image.rom = rom;
        const std::filesystem::path output = dir.path() / (std::string(end.name) + ".so");
        const std::vector<u32> seeds = case_entries(rom);
        EXPECT_EQ(seeds.size(), kCaseCount) << "the case table was not found";
        const Result<BuildResult> made =
            build_native(image, seeds, end.compiler, output, testing::quiet_progress(), 0);
        EXPECT_TRUE(made.ok()) << made.error_text();
        Result<NativeLibrary> loaded = NativeLibrary::load(output);
        EXPECT_TRUE(loaded.ok()) << loaded.error_text();
        if (loaded) slot = std::make_unique<NativeLibrary>(std::move(*loaded));
    }
    return *slot;
}

struct Outcome {
    std::unique_ptr<Machine> machine;
    std::vector<std::array<u16, core::kFramePixels>> frames;
    NativeCounts counts;
};

Outcome run(const std::vector<u8>& image, const BlockTable& table, u32 number, bool skip) {
    Outcome r{Machine::create(image), {}, {}};
    Machine& m = *r.machine;
    m.cache.skip_waiting = skip;
    m.bus.write32(kCaseWord, number);
    for (int frame = 0; frame < kFrames; ++frame) {
        const NativeCounts counts = run_native(m, table, testing::kFrameStepLimit);
        r.counts.native += counts.native;
        r.counts.fallbacks += counts.fallbacks;
        if (!m.bus.frame_ready()) break;
        r.frames.push_back(m.bus.frame);
    }
    return r;
}

class NativeWaitLoopTest : public ::testing::TestWithParam<std::tuple<WaitCase, BackEnd>> {};

TEST_P(NativeWaitLoopTest, SkippedEqualsStepped) {
    const auto& [c, end] = GetParam();
    const std::vector<u8> image = testing::read_rom("wait_loops");
    ASSERT_FALSE(image.empty());
    const NativeLibrary& library = library_for(end);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const Outcome skipped = run(image, library.table(), c.number, true);
    const Outcome stepped = run(image, library.table(), c.number, false);
    ASSERT_EQ(stepped.frames.size(), static_cast<std::size_t>(kFrames));
    ASSERT_EQ(skipped.frames.size(), stepped.frames.size());
    EXPECT_GE(stepped.machine->bus.read32(kPassCount), c.min_passes);
    for (std::size_t f = 0; f < stepped.frames.size(); ++f) {
        EXPECT_TRUE(skipped.frames[f] == stepped.frames[f]) << "frame " << f;
    }
    EXPECT_EQ(skipped.machine->bus.cycles, stepped.machine->bus.cycles);
    EXPECT_TRUE(core::save_state(*skipped.machine) == core::save_state(*stepped.machine));
    // The translated blocks run the loops: skipping handed no work to the
    // interpreter, and the passes it fast-forwarded were passes of
    // translated code only where a loop merely waits.
    EXPECT_EQ(skipped.counts.fallbacks, stepped.counts.fallbacks);
    EXPECT_EQ(stepped.machine->cache.passes_skipped, 0u);
    if (c.skips) {
        EXPECT_GT(skipped.machine->cache.passes_skipped, 1000u) << "the wait was run pass by pass";
    } else {
        EXPECT_EQ(skipped.machine->cache.passes_skipped, 0u)
            << "a loop that does more than wait was skipped";
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, NativeWaitLoopTest,
                         ::testing::Combine(::testing::ValuesIn(kWaitCases),
                                            ::testing::ValuesIn(back_ends())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace zolvak::translator
