// The dispatcher of translated blocks: the same results as the interpreter
// frame by frame, and the situations it leaves to the interpreter.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/run_binary.hpp"
#include "build_fixture.hpp"
#include "core/cpu.hpp"
#include "core/state.hpp"
#include "scoped_env.hpp"
#include "sound/mp2k.hpp"
#include "support/bus_access.hpp"
#include "translator/label_recording.hpp"

namespace zolvak::translator {
namespace {

namespace fs = std::filesystem;
using core::Machine;
using testing::Backend;
using testing::backend_name;
using testing::build_library;
using testing::compiler_of;
using testing::expect_same_state;
using testing::kFrameStepLimit;
using testing::read_fixture;
using testing::rom_path;
using zolvak::testing::ScopedEnv;
using zolvak::testing::TempDir;

struct Differential {
    std::string path;
    u64 frames;
    // The program waits for VBlank halted, so both engines stop at the very
    // same point of each frame; others may end a frame inside a block.
    bool halts_at_frame_end;
    bool translated_code_runs;
};

// Runs the image on both engines side by side and compares after every
// frame. Returns the blocks the translated side called.
u64 run_both(const Differential& d, const NativeLibrary& library) {
    const std::vector<u8> rom = read_fixture(d.path);
    const auto interp = Machine::create(rom);
    const auto native = Machine::create(rom);
    u64 blocks = 0;
    for (u64 frame = 0; frame < d.frames; ++frame) {
        testing::interpreter_frame(*interp);
        blocks += run_native(*native, library.table(), kFrameStepLimit).native;
        expect_same_state(*interp, *native, d.halts_at_frame_end,
                          d.path + " frame " + std::to_string(frame));
        if (::testing::Test::HasFatalFailure()) break;
    }
    return blocks;
}

void check_differential(const Differential& d) {
    TempDir dir;
    const std::vector<u8> rom = read_fixture(d.path);
    const Result<NativeLibrary> library = build_library(rom, dir.path() / "game.so");
    ASSERT_TRUE(library.ok()) << library.error_text();
    const u64 blocks = run_both(d, *library);
    if (d.translated_code_runs) {
        EXPECT_GT(blocks, 0u) << d.path;
    }
}

TEST(NativeDifferential, FixturesMatchTheInterpreterEveryFrame) {
    const Differential cases[] = {
        {rom_path("native_paint"), 300, true, true},  {rom_path("vblank_frames"), 120, true, true},
        {rom_path("state_run"), 120, false, true},    {rom_path("cpu_loop"), 60, false, true},
        {rom_path("cpu_interwork"), 60, false, true}, {rom_path("cpu_iwram"), 60, false, true},
        {rom_path("tr_discover"), 60, false, false},  {rom_path("smoke"), 10, false, true},
    };
    for (const Differential& d : cases) {
        SCOPED_TRACE(d.path);
        check_differential(d);
    }
}

TEST(NativeDifferential, ConformanceRomsMatchEveryFrame) {
    const char* roms[] = {"arm/arm.gba",    "thumb/thumb.gba", "memory/memory.gba",
                          "bios/bios.gba",  "nes/nes.gba",     "ppu/hello.gba",
                          "ppu/shades.gba", "ppu/stripes.gba", "save/sram.gba"};
    const fs::path folder = fs::path(ZOLVAK_TESTROMS) / "gba-tests";
    if (!fs::exists(folder)) GTEST_SKIP() << folder << " is not present";
    for (const char* rom : roms) {
        SCOPED_TRACE(rom);
        check_differential({(folder / rom).string(), 300, false, true});
    }
}

// Cutting the program into many units changes nothing in what runs.
TEST(NativeDifferential, ManyUnitsBuildTheSameProgram) {
    TempDir dir;
    const std::string path = rom_path("native_paint");
    const std::vector<u8> rom = read_fixture(path);
    CodeImage image;
    image.rom = rom;
    const Result<BuildResult> split =
        build_native(image, {}, testing::system_compiler(), dir.path() / "split.so",
                     testing::quiet_progress(), 0, 1);
    ASSERT_TRUE(split.ok()) << split.error_text();
    EXPECT_GT(split->units, 2u);
    const Result<NativeLibrary> whole = build_library(rom, dir.path() / "whole.so");
    Result<NativeLibrary> parts = NativeLibrary::load(dir.path() / "split.so");
    ASSERT_TRUE(whole.ok() && parts.ok());
    EXPECT_EQ(parts->table().count(), whole->table().count());

    const auto a = Machine::create(rom);
    const auto b = Machine::create(rom);
    for (u64 frame = 0; frame < 120; ++frame) {
        run_native(*a, whole->table(), kFrameStepLimit);
        run_native(*b, parts->table(), kFrameStepLimit);
        expect_same_state(*a, *b, true, "frame " + std::to_string(frame));
        if (HasFatalFailure()) return;
    }
}

// --- The dispatcher's own decisions, on hand-made tables ----------------

constexpr u32 kMark = 0xB10C;
constexpr u32 kNop = 0xE1A00000;  // mov r0, r0
constexpr u32 kSelfBranch = 0xEAFFFFFE;

// A block that leaves a mark in r0 and continues at its own address.
u32 marking_block(const core::RtApi*, void* m, u32) {
    auto* c = static_cast<u32*>(m);
    c[0] = kMark;
    return c[15];
}

std::vector<u8> arm_rom(const std::vector<u32>& words) {
    std::vector<u8> rom;
    for (const u32 w : words) {
        for (int b = 0; b < 4; ++b) rom.push_back(static_cast<u8>(w >> (8 * b)));
    }
    return rom;
}

std::unique_ptr<Machine> nop_machine() {
    std::vector<u32> words(10, kNop);
    words.push_back(kSelfBranch);
    return Machine::create(arm_rom(words));
}

TEST(RunNative, StepLimitZeroRunsNothing) {
    const auto machine = nop_machine();
    core::BusTestAccess::frame_ready(machine->bus) = true;
    const BlockTable table;
    const NativeCounts counts = run_native(*machine, table, 0);
    EXPECT_EQ(counts.native, 0u);
    EXPECT_EQ(counts.fallbacks, 0u);
    EXPECT_FALSE(machine->bus.frame_ready());
    EXPECT_EQ(machine->cpu.regs[core::kRegPc], 0x08000000u);
}

TEST(RunNative, InterpreterOnlySituationsSkipTheBlock) {
    struct Case {
        const char* name;
        u32 pc;
        void (*set_up)(Machine&);
    };
    const Case cases[] = {
        {"halted", 0x08000000, [](Machine& m) { m.bus.halted = true; }},
        {"interrupt due", 0x08000000,
         [](Machine& m) {
             m.bus.irq_master = 1;
             m.bus.irq_enable = core::kIrqVBlank;
             m.bus.irq_flags = core::kIrqVBlank;
             m.cpu.set_cpsr(m.cpu.cpsr & ~core::kIrqDisable);
         }},
        {"software interrupt return", 0x138,
         [](Machine& m) {
             m.cpu.set_cpsr((m.cpu.cpsr & ~core::kModeMask) | core::kModeIrq);
             m.cpu.spsr[core::kBankIrq] = core::kModeSystem;
             m.cpu.regs[core::kRegSp] = 0x03007F00;
         }},
    };
    for (const Case& c : cases) {
        const auto machine = nop_machine();
        c.set_up(*machine);
        machine->cpu.regs[core::kRegPc] = c.pc;
        const ZcgBlock rows[] = {{0x138, 0, marking_block}, {0x08000000, 0, marking_block}};
        const BlockTable table = BlockTable::from_rows(rows);
        const NativeCounts counts = run_native(*machine, table, 1);
        EXPECT_EQ(counts.native, 0u) << c.name;
        EXPECT_EQ(counts.fallbacks, 0u) << c.name;
        EXPECT_NE(machine->cpu.regs[0], kMark) << c.name;
    }
}

TEST(RunNative, HaltedForTheWholeFrame) {
    const auto machine = nop_machine();
    machine->bus.halted = true;
    const NativeCounts counts = run_native(*machine, BlockTable(), kFrameStepLimit);
    EXPECT_TRUE(machine->bus.frame_ready());
    EXPECT_EQ(counts.native, 0u);
    EXPECT_EQ(counts.fallbacks, 0u);
}

TEST(RunNative, BlocksWhereTheTableHasThem) {
    const auto machine = nop_machine();
    const ZcgBlock rows[] = {{0x08000000, 0, marking_block}};
    const NativeCounts counts = run_native(*machine, BlockTable::from_rows(rows), 3);
    EXPECT_EQ(counts.native, 3u);
    EXPECT_EQ(machine->cpu.regs[0], kMark);

    const auto other = nop_machine();
    const NativeCounts fallbacks = run_native(*other, BlockTable(), 4);
    EXPECT_EQ(fallbacks.fallbacks, 4u);
    EXPECT_EQ(other->cpu.regs[core::kRegPc], 0x08000010u);
}

// Straight-line interpreted code is one entry; every branch target reached
// on the interpreter is a new one.
TEST(RunNative, FallbackEntriesAreCountedOncePerRun) {
    ScopedEnv trace("ZOLVAK_TRACE_FALLBACK", "");
    const LabelRecorder& recorder = LabelRecorder::current();
    const u64 entry_before = recorder.fallback_count(0x08000000);
    const u64 loop_before = recorder.fallback_count(0x08000028);
    const auto machine = nop_machine();
    const NativeCounts straight = run_native(*machine, BlockTable(), 10);
    EXPECT_EQ(straight.fallbacks, 10u);
    EXPECT_EQ(recorder.fallback_count(0x08000000) - entry_before, 1u);
    EXPECT_EQ(recorder.fallback_count(0x08000028) - loop_before, 0u);
    const NativeCounts loop = run_native(*machine, BlockTable(), 3);
    EXPECT_EQ(loop.fallbacks, 3u);
    EXPECT_EQ(recorder.fallback_count(0x08000028) - loop_before, 3u);
}

// A missing block under full translation stops the dispatch before anything
// runs and hands the defect back to the caller, which ends the run with it.
TEST(RunNative, FullTranslationStopsAtAMissingBlock) {
    struct Case {
        u32 pc;
        bool thumb;
        const char* message;
    };
    const Case cases[] = {
        {0x08000000, false, "DEFECT: full zolvak missing native code at 08000000 (arm)"},
        {0x08000020, true, "DEFECT: full zolvak missing native code at 08000020 (thumb)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const auto machine = nop_machine();
        machine->cpu.regs[core::kRegPc] = c.pc;
        if (c.thumb) machine->cpu.set_cpsr(machine->cpu.cpsr | core::kThumbBit);
        const u64 cycles = machine->bus.cycles;
        FULL_TRANSLATION = true;
        const NativeCounts counts = run_native(*machine, BlockTable(), kFrameStepLimit);
        FULL_TRANSLATION = false;
        ASSERT_TRUE(counts.missing_entry.has_value());
        EXPECT_EQ(*counts.missing_entry & ~1u, c.pc);
        EXPECT_EQ(counts.native + counts.fallbacks, 0u);
        EXPECT_EQ(machine->cpu.regs[core::kRegPc], c.pc);
        EXPECT_EQ(machine->bus.cycles, cycles);
        EXPECT_THAT(missing_block_text(*counts.missing_entry), ::testing::StartsWith(c.message));
    }
}

// --- Chained entries inside a group function -------------------------------

// An interrupt due at the next instruction: what a gate closes for, which
// the dispatcher's chain gate then reports too.
void raise_interrupt(Machine& m) {
    m.bus.irq_master = 1;
    m.bus.irq_enable = m.bus.irq_flags = core::kIrqVBlank;
    m.cpu.set_cpsr(m.cpu.cpsr & ~core::kIrqDisable);
}

// A sound-driver shadow with one pin, at `key`.
void pin_sound_driver(Machine& m, u32 key) {
    m.bus.attach_shadow(std::make_unique<sound::Mp2kHle>());
    m.bus.mp2k_hle()->pins[0] = key;
    m.bus.mp2k_hle()->pin_count = 1;
    m.bus.arm_hooks();
}

TEST(DispatchGate, AnswersForTheEntryAtR15) {
    struct Case {
        const char* name;
        void (*set_up)(Machine&);
        u32 gate;
    };
    const Case cases[] = {
        {"nothing to see", [](Machine&) {}, 0},
        {"frame finished", [](Machine& m) { core::BusTestAccess::frame_ready(m.bus) = true; }, 1},
        {"halted", [](Machine& m) { m.bus.halted = true; }, 1},
        {"interrupt due", raise_interrupt, 1},
        {"interrupt masked",
         [](Machine& m) {
             m.bus.irq_master = 1;
             m.bus.irq_enable = m.bus.irq_flags = core::kIrqVBlank;
             m.cpu.set_cpsr(m.cpu.cpsr | core::kIrqDisable);
         },
         0},
        {"sound-driver pin here",
         [](Machine& m) {
             m.bus.attach_shadow(std::make_unique<sound::Mp2kHle>());
             m.bus.mp2k_hle()->pins = {0x08000100, 0x08000004, 0, 0};
             m.bus.mp2k_hle()->pin_count = 2;
             m.bus.arm_hooks();
         },
         1},
        {"sound-driver pin elsewhere",
         [](Machine& m) {
             m.bus.attach_shadow(std::make_unique<sound::Mp2kHle>());
             m.bus.mp2k_hle()->pins = {0x08000100, 0x08000004, 0, 0};
             m.bus.mp2k_hle()->pin_count = 1;
             m.bus.arm_hooks();
         },
         0},
    };
    const core::RtApi& api = dispatch_api();
    EXPECT_EQ(api.read32, core::RT_API.read32);
    EXPECT_EQ(api.interp_one, core::RT_API.interp_one);
    for (const Case& c : cases) {
        const auto machine = nop_machine();
        machine->cpu.regs[core::kRegPc] = 0x08000004;
        c.set_up(*machine);
        EXPECT_EQ(api.chain_gate(machine.get()), c.gate) << c.name;
    }
}

// Two cartridge blocks that branch to each other share a group function. A
// sound-driver pin on the second stops the chain there, so the dispatcher
// runs its hook before the block, as it would for any other entry.
TEST(DispatchGate, ChainingStopsAtAPin) {
    std::vector<u32> words(0x44, kNop);
    words[0] = 0xE2800001;     // 08000000: add r0, r0, #1
    words[1] = 0xEA00003D;     // 08000004: b 08000100
    words[0x40] = 0xE2811001;  // 08000100: add r1, r1, #1
    words[0x41] = 0xEAFFFFBD;  // 08000104: b 08000000
    const std::vector<u8> rom = arm_rom(words);
    TempDir dir;
    const Result<NativeLibrary> library = build_library(rom, dir.path() / "pair.so");
    ASSERT_TRUE(library.ok()) << library.error_text();

    const auto free_run = Machine::create(rom);
    EXPECT_EQ(run_native(*free_run, library->table(), 1).native, 1u);
    EXPECT_GT(free_run->cpu.regs[1], 1000u);  // chained until the frame ended

    const auto pinned = Machine::create(rom);
    pin_sound_driver(*pinned, 0x08000100);
    EXPECT_EQ(run_native(*pinned, library->table(), 1).native, 1u);
    EXPECT_EQ(pinned->cpu.regs[0], 1u);
    EXPECT_EQ(pinned->cpu.regs[1], 0u);
    EXPECT_EQ(pinned->cpu.regs[core::kRegPc], 0x08000100u);
    // Entered by the dispatcher, the pinned block runs, and the chain comes
    // round to it again.
    EXPECT_EQ(run_native(*pinned, library->table(), 1).native, 1u);
    EXPECT_EQ(pinned->cpu.regs[0], 2u);
    EXPECT_EQ(pinned->cpu.regs[1], 1u);
    EXPECT_EQ(pinned->cpu.regs[core::kRegPc], 0x08000100u);
}

// A sound-driver pin fires once per arrival at its address, however the
// dispatcher gets there: into a translated block, or through the
// interpreter's step for an address without one.
struct PinRoute {
    const char* name;
    bool translated;
};

class PinCount : public ::testing::TestWithParam<PinRoute> {};

TEST_P(PinCount, OneHookPerCall) {
    std::vector<u32> words(0x42, kNop);
    words[0] = 0xE2800001;     // 08000000: add r0, r0, #1
    words[1] = 0xEB00003D;     // 08000004: bl 08000100
    words[2] = 0xEAFFFFFC;     // 08000008: b 08000000
    words[0x40] = 0xE2811001;  // 08000100: add r1, r1, #1   (the pinned routine)
    words[0x41] = 0xE12FFF1E;  // 08000104: bx lr
    const std::vector<u8> rom = arm_rom(words);
    TempDir dir;
    std::optional<NativeLibrary> library;
    BlockTable empty;
    if (GetParam().translated) {
        Result<NativeLibrary> built = build_library(rom, dir.path() / "calls.so");
        ASSERT_TRUE(built.ok()) << built.error_text();
        library.emplace(std::move(*built));
    }
    const BlockTable& table = library ? library->table() : empty;

    const auto m = Machine::create(rom);
    pin_sound_driver(*m, 0x08000100);
    NativeCounts counts;
    for (int frame = 0; frame < 2; ++frame) {
        const NativeCounts one = run_native(*m, table, kFrameStepLimit);
        counts.native += one.native;
        counts.fallbacks += one.fallbacks;
    }
    EXPECT_EQ(counts.native > 0, GetParam().translated);
    ASSERT_GT(m->cpu.regs[1], 10u);
    EXPECT_EQ(m->bus.mp2k_hle()->hooks, m->cpu.regs[1]);
}

constexpr PinRoute kPinRoutes[] = {
    {"TranslatedBlock", true},
    {"InterpreterFallback", false},
};

INSTANTIATE_TEST_SUITE_P(Routes, PinCount, ::testing::ValuesIn(kPinRoutes),
                         [](const ::testing::TestParamInfo<PinRoute>& info) {
                             return std::string(info.param.name);
                         });

// Calls between translated cartridge functions run as C calls and come back
// to the caller's code without the dispatcher; whatever the callee does, the
// machine ends where the interpreter's does after the same number of cycles.
struct CallCase {
    const char* name;
    std::vector<u32> words;  // ARM code from 0x08000000
    // At most this many dispatcher entries per frame (0: no bound).
    u64 entries_per_frame;
    // The C text's unit size: 1 puts every function in a unit of its own.
    std::size_t unit_threshold = kFileUnitThreshold;
    // The translated side goes on after its first frame from a state saved
    // there and loaded into a new machine.
    bool reload_after_first_frame = false;
    // Prepares both machines before the first frame (none: nothing).
    void (*setup)(Machine&) = nullptr;
    // Entries the translation starts from besides the image's own (code
    // reached only through a register).
    std::vector<u32> seeds{};
    // The CPSR bits compared where the frame stops. Translated code leaves
    // uncomputed the flags that the code after it overwrites before reading
    // them; a frame that may stop where such flags are in the machine (a
    // callee's entry, a return) leaves them out, and the registers that
    // took what the flags were read for show any flag computed wrongly.
    u32 cpsr_compared = 0xFFFFFFFFu;
};

void PrintTo(const CallCase& c, std::ostream* os) {
    *os << c.name;
}

// The name of a case of a table crossed with both back ends.
template <typename Param>
std::string case_and_backend(const ::testing::TestParamInfo<Param>& info) {
    return fmt::format("{}_{}", std::get<0>(info.param).name,
                       backend_name(std::get<1>(info.param)));
}

// Both back ends: TinyCC's code takes the gate's shared paths that the
// system compiler's keeps in place.
class NativeCalls : public ::testing::TestWithParam<std::tuple<CallCase, Backend>> {};

// A caller at 0x08000000 and its callee at 0x08000100, with no-ops between.
std::vector<u32> caller_and_callee(std::vector<u32> caller, const std::vector<u32>& callee) {
    caller.resize(64, kNop);
    caller.insert(caller.end(), callee.begin(), callee.end());
    return caller;
}

TEST_P(NativeCalls, EndWhereTheInterpreterDoes) {
    const auto& [c, backend] = GetParam();
    const std::optional<CompilerChoice> compiler = compiler_of(backend);
    if (!compiler) GTEST_SKIP() << "no TinyCC adapter in this build";
    const std::vector<u8> rom = arm_rom(c.words);
    TempDir dir;
    const Result<NativeLibrary> library =
        build_library(rom, dir.path() / "calls.so", c.unit_threshold, c.seeds, *compiler);
    ASSERT_TRUE(library.ok()) << library.error_text();
    auto native = Machine::create(rom);
    if (c.setup != nullptr) c.setup(*native);
    constexpr u64 kFrames = 3;
    u64 entries = 0;
    for (u64 frame = 0; frame < kFrames; ++frame) {
        entries += run_native(*native, library->table(), kFrameStepLimit).native;
        if (frame == 0 && c.reload_after_first_frame) {
            const std::vector<u8> state = core::save_state(*native);
            native = Machine::create(rom);
            const Status loaded = core::load_state(*native, state);
            ASSERT_TRUE(loaded.ok()) << loaded.error_text();
        }
    }
    if (c.entries_per_frame != 0) {
        EXPECT_LE(entries, c.entries_per_frame * kFrames);
    }
    // Blocks end on instruction boundaries, so the interpreter reaches the
    // very same cycle.
    const auto interp = Machine::create(rom);
    if (c.setup != nullptr) c.setup(*interp);
    while (interp->bus.cycles < native->bus.cycles) interp->step();
    ASSERT_EQ(interp->bus.cycles, native->bus.cycles);
    for (u32 r = 0; r < 16; ++r) EXPECT_EQ(interp->cpu.regs[r], native->cpu.regs[r]) << "r" << r;
    EXPECT_EQ(interp->cpu.cpsr & c.cpsr_compared, native->cpu.cpsr & c.cpsr_compared);
    if (c.setup == nullptr) {
        EXPECT_TRUE(interp->bus.iwram == native->bus.iwram);
    } else {
        // Translated code takes an interrupt at its next clock charge, a few
        // instructions from where the interpreter takes it: the registers
        // the last entry saved on the interrupt stack may differ, nothing
        // else.
        constexpr u32 kIrqStackFrom = 0x7F00;
        constexpr u32 kIrqStackTo = 0x7FA0;
        for (u32 i = 0; i < interp->bus.iwram.size(); ++i) {
            if (i >= kIrqStackFrom && i < kIrqStackTo) continue;
            ASSERT_EQ(interp->bus.iwram[i], native->bus.iwram[i]) << "IWRAM " << i;
        }
        EXPECT_GT(native->bus.iwram[0], 0u);  // interrupts were taken
    }
    EXPECT_GT(native->cpu.regs[1], 1000u);
}

// An ARM branch word from `from` to `to`.
u32 arm_branch(u32 from, u32 to, bool link) {
    return (link ? 0xEB000000u : 0xEA000000u) | (((to - (from + 8u)) >> 2) & 0x00FFFFFFu);
}

// A caller longer than a group function's limit, so that its callee at
// 0x08000600 gets a function of its own: 300 x add r0, #1; loop: bl f;
// add r2, #1; b loop.
std::vector<u32> long_caller_and_callee(const std::vector<u32>& callee) {
    constexpr u32 kLoop = 0x080004B0;
    std::vector<u32> words(300, 0xE2800001);
    words.push_back(arm_branch(kLoop, 0x08000600, true));
    words.push_back(0xE2822001);
    words.push_back(arm_branch(kLoop + 8u, kLoop, false));
    words.resize(0x180, kNop);
    words.insert(words.end(), callee.begin(), callee.end());
    return words;
}

// main: mov r4, #0.  loop: add r4, #1; bl f; add r0, r4, r5; b loop.
// f (08000100): mov r3, #40.  inner: add r5, r5, r3; subs r3, #1; bne inner;
// add r1, #1; bx lr. Most of the time is spent inside the callee, in a loop
// of its own.
std::vector<u32> caller_of_a_long_callee() {
    return caller_and_callee(
        {0xE3A04000, 0xE2844001, 0xEB00003C, 0xE0840005, 0xEAFFFFFB},
        {0xE3A03028, 0xE0855003, 0xE2533001, 0x1AFFFFFC, 0xE2811001, 0xE12FFF1E});
}

// Timer 0 interrupts every 1024 cycles, mostly while the callee runs, with
// a handler at 08000200: mov r3, #0x04000000; add r3, #0x200; mov r2, #8;
// strh r2, [r3, #2] (acknowledge); mov r2, #0x03000000; ldr r0, [r2];
// add r0, #1; str r0, [r2] (count); bx lr.
std::vector<u32> with_timer_handler(std::vector<u32> words) {
    words.resize(0x80, kNop);
    words.insert(words.end(), {0xE3A03301, 0xE2833C02, 0xE3A02008, 0xE1C320B2, 0xE3A02403,
                               0xE5920000, 0xE2800001, 0xE5820000, 0xE12FFF1E});
    return words;
}

// The callee of the loops below (f, 08000100): add r5, #3; add r2, r3;
// bx lr. It reads a register the loop writes and writes one the loop reads.
const std::vector<u32> kLoopCallee = {0xE2855003, 0xE0822003, 0xE12FFF1E};

// main: mov r3, #0.  outer: bl f; mov r6, #0.  a: add r3, #1; add r5, r3;
// b b.  b: add r0, r5; add r6, #1; tst r6, #7; bne a; add r1, #1; b outer.
// A loop of two sections that call nothing, in a function that calls f:
// they hand r0, r3, r5, r6 and the flags to each other in locals, are
// entered after the call's return and left by a fall-through to the code
// that calls again.
std::vector<u32> loop_of_two() {
    return caller_and_callee(
        {0xE3A03000, 0xEB00003D, 0xE3A06000, 0xE2833001, 0xE0855003, 0xEAFFFFFF, 0xE0800005,
         0xE2866001, 0xE3160007, 0x1AFFFFF8, 0xE2811001, 0xEAFFFFF4},
        kLoopCallee);
}

// The same loop in three sections: a: add r3, #1; b b.  b: add r5, r3;
// b c.  c: add r0, r5; add r6, #1; tst r6, #7; bne a.
std::vector<u32> loop_of_three() {
    return caller_and_callee(
        {0xE3A03000, 0xEB00003D, 0xE3A06000, 0xE2833001, 0xEAFFFFFF, 0xE0855003, 0xEAFFFFFF,
         0xE0800005, 0xE2866001, 0xE3160007, 0x1AFFFFF7, 0xE2811001, 0xEAFFFFF3},
        kLoopCallee);
}

// main: mov sp, #0x03000000; add sp, #0x7000.  loop: bl g; add r4, r0;
// b loop.  g (08000100): push {lr}; bl f; mov r6, #0.  a: add r3, #1;
// add r5, r3; b b.  b: add r0, r5; add r6, #1; tst r6, #7; bne a;
// pop {pc}.  f (0800012C): add r5, #3; add r2, r3; add r1, #1; bx lr.
// The loop of two leaves its function by the return after it.
std::vector<u32> loop_before_a_return() {
    return caller_and_callee({0xE3A0D403, 0xE28DDA07, 0xEB00003C, 0xE0844000, 0xEAFFFFFC},
                             {0xE92D4000, 0xEB000008, 0xE3A06000, 0xE2833001, 0xE0855003,
                              0xEAFFFFFF, 0xE0800005, 0xE2866001, 0xE3160007, 0x1AFFFFF8,
                              0xE8BD8000, 0xE2855003, 0xE0822003, 0xE2811001, 0xE12FFF1E});
}

void timer_interrupts(Machine& m) {
    m.bus.write32(0x03007FFC, 0x08000200);
    m.bus.write16(0x04000100, 0xFC00);  // reload: 1024 ticks to overflow
    m.bus.write16(0x04000102, 0x00C0);  // on, interrupt at overflow
    m.bus.irq_enable = core::kIrqTimer0;
    m.bus.irq_master = 1;
    m.cpu.cpsr &= ~0x80u;  // I clear
}

// Functions that save registers on the stack and return through it, in
// every shape the translator gives one call: ARM f (08000180): push {r4, lr};
// add r4, r0, r1; add r1, #1; pop {r4}; pop {lr}; bx lr. ARM e (080001C0):
// push {r4, r5, lr}; add r1, #1; pop {r4, r5, pc}. Thumb h (08000300),
// entered from ARM by BX: push {r4, lr}; adds r4, r0, r1; adds r1, #1;
// pop {r4}; pop {r5}; bx r5 (back to ARM). Thumb t (08000280), entered the
// same way, calls Thumb g (080002C0): push {r4, lr}; adds r1, #1;
// pop {r4, pc}, then pops its own return address and leaves by BX. The
// stack starts at `sp`; with `elsewhere` g adds 2 to its saved return
// address, so that it comes back past the caller's next instruction.
// main: ldr sp, =sp; r3 = h + 1; r6 = t + 1.  loop: add r0, #1; bl f;
// bl e; mov lr, pc; bx r3; mov lr, pc; bx r6; add r2, #1; b loop. The
// timer's handler sits at 08000200 (see `with_timer_handler`).
std::vector<u32> stack_functions(u32 sp, bool elsewhere) {
    constexpr u32 kLoop = 0x0800001C;
    std::vector<u32> words = {0xE59FD0F8, 0xE3A03302, 0xE2833C03, 0xE2833001,
                              0xE3A06302, 0xE2866FA0, 0xE2866001, 0xE2800001};
    words.push_back(arm_branch(kLoop + 4u, 0x08000180, true));
    words.push_back(arm_branch(kLoop + 8u, 0x080001C0, true));
    words.insert(words.end(), {0xE1A0E00F, 0xE12FFF13, 0xE1A0E00F, 0xE12FFF16, 0xE2822001});
    words.push_back(arm_branch(kLoop + 32u, kLoop, false));
    words.resize(0x40, kNop);
    words.push_back(sp);
    words.resize(0x60, kNop);
    words.insert(words.end(),
                 {0xE92D4010, 0xE0804001, 0xE2811001, 0xE8BD0010, 0xE8BD4000, 0xE12FFF1E});
    words.resize(0x70, kNop);
    words.insert(words.end(), {0xE92D4030, 0xE2811001, 0xE8BD8030});
    words = with_timer_handler(words);
    const auto thumb = [&](u32 at, std::vector<u32> halves) {
        words.resize((at - 0x08000000u) / 4u, kNop);
        if (halves.size() % 2 != 0) halves.push_back(0x46C0);  // mov r8, r8
        for (std::size_t i = 0; i < halves.size(); i += 2) {
            words.push_back(halves[i] | (halves[i + 1] << 16));
        }
    };
    // t: push {lr}; bl g; adds r2, #1; pop {r7}; bx r7.
    thumb(0x08000280, {0xB500, 0xF000, 0xF81D, 0x3201, 0xBC80, 0x4738});
    // g, returning elsewhere: push {r4, lr}; ldr r4, [sp, #4]; adds r4, #2;
    // str r4, [sp, #4]; adds r1, #1; pop {r4, pc}.
    if (elsewhere) {
        thumb(0x080002C0, {0xB510, 0x9C01, 0x3402, 0x9401, 0x3101, 0xBD10});
    } else {
        thumb(0x080002C0, {0xB510, 0x3101, 0xBD10});
    }
    thumb(0x08000300, {0xB510, 0x1844, 0x3101, 0xBC10, 0xBC20, 0x4728});
    return words;
}

// Two functions whose carry their callers read after some calls and not
// after others; nothing but their calls enters f, g is entered through a
// register too. Each stands after a branch to itself, which nothing runs on
// from, so that the translation sees every way into f; the code after the
// call through a register is a seed, so that it sees g's other call too.
// main: mov r0, #1.  loop: add r1, #1; bl f; adc r1, #0; bl f; cmn r0, #0;
// ldr r2, =g; mov lr, pc; bx r2; adc r1, #0; bl g; cmn r0, #0; b loop.
// (CMN #0 clears the carry, which g's ADDS sets about half the time.)
// f (08000100): adds r0, r0, r0, ror #7; bx lr.
// g (08000200): adds r0, r0, r0, ror #11; bx lr.
std::vector<u32> carries_after_returns() {
    constexpr u32 kStop = 0xEAFFFFFE;   // b .
    constexpr u32 kAdcR1 = 0xE2A11000;  // adc r1, r1, #0
    constexpr u32 kCmnR0 = 0xE3700000;  // cmn r0, #0
    constexpr u32 kF = 0x08000100;
    constexpr u32 kG = 0x08000200;
    std::vector<u32> words = {0xE3A00001,
                              0xE2811001,
                              arm_branch(0x08000008, kF, true),
                              kAdcR1,
                              arm_branch(0x08000010, kF, true),
                              kCmnR0,
                              0xE59F2014,  // ldr r2, [pc, #20]: the literal below
                              0xE1A0E00F,
                              0xE12FFF12,
                              kAdcR1,
                              arm_branch(0x08000028, kG, true),
                              kCmnR0,
                              arm_branch(0x08000030, 0x08000004, false),
                              kG};
    words.resize(0x40, kStop);
    words.insert(words.end(), {0xE09003E0, 0xE12FFF1E});  // f
    words.resize(0x80, kStop);
    words.insert(words.end(), {0xE09005E0, 0xE12FFF1E});  // g
    words.push_back(kStop);
    return words;
}

// The Thumb functions and the ARM code their BX returns to, which nothing
// reaches but a register.
const std::vector<u32> kStackSeeds = {0x08000281, 0x08000301, 0x08000030, 0x08000038};

const CallCase kCallCases[] = {
    // The stack in internal work RAM, aligned and not (the words go to
    // the aligned addresses, the stack pointer keeps its low bits), in
    // external work RAM, in video RAM (every word through the callbacks),
    // and across the end of external work RAM into internal work RAM.
    {"StackFunctionsInIwram", stack_functions(0x03007E00, false), 0, kFileUnitThreshold, false,
     nullptr, kStackSeeds},
    {"StackFunctionsWithAnOddStackPointer", stack_functions(0x03007E01, false), 0,
     kFileUnitThreshold, false, nullptr, kStackSeeds},
    {"StackFunctionsWithAHalfwordStackPointer", stack_functions(0x03007E02, false), 0,
     kFileUnitThreshold, false, nullptr, kStackSeeds},
    {"StackFunctionsInEwram", stack_functions(0x02010000, false), 0, kFileUnitThreshold, false,
     nullptr, kStackSeeds},
    {"StackFunctionsInVram", stack_functions(0x06010000, false), 0, kFileUnitThreshold, false,
     nullptr, kStackSeeds},
    {"StackFunctionsAcrossTwoRegions", stack_functions(0x03000004, false), 0, kFileUnitThreshold,
     false, nullptr, kStackSeeds},
    {"StackFunctionsReturnElsewhere", stack_functions(0x03007E00, true), 0, kFileUnitThreshold,
     false, nullptr, kStackSeeds},
    // Interrupts fall due during the pushes and pops.
    {"StackFunctionsMeetInterrupts", stack_functions(0x03007E00, false), 0, kFileUnitThreshold,
     false, timer_interrupts, kStackSeeds},
    {"StackFunctionsSavedAndLoaded", stack_functions(0x03007E00, false), 0, kFileUnitThreshold,
     true, nullptr, kStackSeeds},
    // Interrupts fall due while the callee runs: the chain stops inside it,
    // the interrupt is taken, and the caller's code goes on after the
    // callee's return through the dispatcher.
    {"AnInterruptDueInsideTheCallee", with_timer_handler(caller_of_a_long_callee()), 0,
     kFileUnitThreshold, false, timer_interrupts},
    // The first frame ends inside the callee; the state saved there goes on
    // in a new machine, whose dispatcher returns to the caller's code.
    {"AStateSavedInsideTheCalleeGoesOn", caller_of_a_long_callee(), 0, kFileUnitThreshold, true},
    // A loop kept in one group function around a call and a hand-over:
    // main: mov r4, #0.  loop: add r4, #1; add r5, r4; bl f; add r0, r1;
    // mrs r6, cpsr; add r7, r6, lsr #28; cmp r4, #100; bne loop; b main.
    // f: add r1, #1; add r5, #3; bx lr. The callee changes registers the
    // caller holds in locals (r1, r5), the interpreter runs the MRS midway,
    // and the frame's end stops the chain wherever the loop is.
    {"AGroupLoopCallsOutAndHandsOver",
     caller_and_callee({0xE3A04000, 0xE2844001, 0xE0855004, 0xEB00003B, 0xE0800001, 0xE10F6000,
                        0xE0877E26, 0xE3540064, 0x1AFFFFF7, 0xEAFFFFF5},
                       {0xE2811001, 0xE2855003, 0xE12FFF1E}),
     10},
    // loop: add r0, #1; add r2, r0; mrs r6, cpsr.  mid: add r3, r6, lsr #28;
    // add r1, #1; tst r0, #1; bne mid; b loop. The MRS ends its block, so
    // after it the dispatcher enters the group at "mid" through the entry
    // table, with the registers the group holds loaded there.
    {"AGroupIsEnteredInTheMiddle",
     {0xE2800001, 0xE0822000, 0xE10F6000, 0xE0833E26, 0xE2811001, 0xE3100001, 0x1AFFFFFB,
      0xEAFFFFF7},
     0},
    // main: mov r2, #0x03000000.  loop: add r0, #1; ands r3, r0, #7;
    // bne loop; ldr r1, [r2, #4]; add r1, #1; str r1, [r2, #4]; b loop.
    // The register-only loop charges the clock in the group function's
    // countdown and hands it to the machine on its way to the section with
    // the memory accesses and back, while timer interrupts fall due on
    // both sides.
    {"ACountdownLoopMeetsInterrupts",
     with_timer_handler({0xE3A02403, 0xE2800001, 0xE2103007, 0x1AFFFFFC, 0xE5921004, 0xE2811001,
                         0xE5821004, 0xEAFFFFF8}),
     0, kFileUnitThreshold, false, timer_interrupts},
    // Loops of sections that share their register locals in a function
    // that calls: left by a fall-through to a section that calls, by a
    // return, by the gate closing mid-loop with an interrupt due, and by
    // the frame's end with the state saved and loaded there.
    {"ALoopOfTwoInACallingFunction", loop_of_two(), 0},
    {"ALoopOfThreeInACallingFunction", loop_of_three(), 0},
    {"ALoopLeftByAReturn", loop_before_a_return(), 0},
    {"ALoopOfTwoMeetsInterrupts", with_timer_handler(loop_of_two()), 0, kFileUnitThreshold, false,
     timer_interrupts},
    {"ALoopOfThreeMeetsInterrupts", with_timer_handler(loop_of_three()), 0, kFileUnitThreshold,
     false, timer_interrupts},
    {"ALoopSavedAndLoadedMidway", loop_of_three(), 0, kFileUnitThreshold, true},
    // loop: add r0, #1; bl f; b loop.  f: add r1, #1; bx lr.
    {"ReturnsStayNative",
     {0xE2800001, 0xEB00003D, 0xEAFFFFFC, kNop, kNop,       kNop,      kNop, kNop, kNop, kNop,
      kNop,       kNop,       kNop,       kNop, kNop,       kNop,      kNop, kNop, kNop, kNop,
      kNop,       kNop,       kNop,       kNop, kNop,       kNop,      kNop, kNop, kNop, kNop,
      kNop,       kNop,       kNop,       kNop, kNop,       kNop,      kNop, kNop, kNop, kNop,
      kNop,       kNop,       kNop,       kNop, kNop,       kNop,      kNop, kNop, kNop, kNop,
      kNop,       kNop,       kNop,       kNop, kNop,       kNop,      kNop, kNop, kNop, kNop,
      kNop,       kNop,       kNop,       kNop, 0xE2811001, 0xE12FFF1E},
     // Nothing stops the chain before the frame ends.
     10},
    // f returns four bytes past the return address (add lr, lr, #4), onto
    // code that has no block: the callee's return goes up to the dispatcher.
    {"AReturnElsewhereGoesUp",
     {0xE2800001, 0xEB00003D, 0xE2833001, 0xEAFFFFFB, kNop, kNop, kNop, kNop, kNop,
      kNop,       kNop,       kNop,       kNop,       kNop, kNop, kNop, kNop, kNop,
      kNop,       kNop,       kNop,       kNop,       kNop, kNop, kNop, kNop, kNop,
      kNop,       kNop,       kNop,       kNop,       kNop, kNop, kNop, kNop, kNop,
      kNop,       kNop,       kNop,       kNop,       kNop, kNop, kNop, kNop, kNop,
      kNop,       kNop,       kNop,       kNop,       kNop, kNop, kNop, kNop, kNop,
      kNop,       kNop,       kNop,       kNop,       kNop, kNop, kNop, kNop, kNop,
      kNop,       0xE2811001, 0xE28EE004, 0xE12FFF1E},
     0},
    // main: mov r2, #200; bl f; add r0, #1; b main.  f: push {lr};
    // subs r2, #1; beq out; bl f; out: add r1, #1; pop {lr}; bx lr.
    // Recursion deeper than the host stack allows goes on through the
    // dispatcher.
    {"RecursionDeeperThanTheBudget",
     {0xE3A020C8, 0xEB00003D, 0xE2800001, 0xEAFFFFFB, kNop,       kNop,       kNop,      kNop,
      kNop,       kNop,       kNop,       kNop,       kNop,       kNop,       kNop,      kNop,
      kNop,       kNop,       kNop,       kNop,       kNop,       kNop,       kNop,      kNop,
      kNop,       kNop,       kNop,       kNop,       kNop,       kNop,       kNop,      kNop,
      kNop,       kNop,       kNop,       kNop,       kNop,       kNop,       kNop,      kNop,
      kNop,       kNop,       kNop,       kNop,       kNop,       kNop,       kNop,      kNop,
      kNop,       kNop,       kNop,       kNop,       kNop,       kNop,       kNop,      kNop,
      kNop,       kNop,       kNop,       kNop,       kNop,       kNop,       kNop,      kNop,
      0xE92D4000, 0xE2522001, 0x0A000000, 0xEBFFFFFB, 0xE2811001, 0xE8BD4000, 0xE12FFF1E},
     0},
    // loop: add r4, #1; cmp r0, r0; bl f; addeq r1, #1; add r1, r5; b loop.
    // f: add r5, r4, r4; ands r6, r4, #1; add r4, #2; bx lr. The callee reads
    // the register the caller wrote just before the call, and the caller reads
    // the registers and the flags the callee wrote.
    {"RegistersAndFlagsCrossTheCall",
     caller_and_callee({0xE2844001, 0xE1500000, 0xEB00003C, 0x02811001, 0xE0811005, 0xEAFFFFF9},
                       {0xE0845004, 0xE2146001, 0xE2844002, 0xE12FFF1E}),
     0},
    // loop: add r4, #1; tst r4, #2; bl f; addeq r1, #1; add r1, r5; b loop.
    // f: add r5, r4, r4; add r4, #1; bx lr. The callee leaves the flags the
    // caller set before the call for the caller's conditional after it.
    {"CallerFlagsSurviveTheCall",
     caller_and_callee({0xE2844001, 0xE3140002, 0xEB00003C, 0x02811001, 0xE0811005, 0xEAFFFFF9},
                       {0xE0845004, 0xE2844001, 0xE12FFF1E}),
     0},
    // A return hands back only the flags some caller reads after it: the
    // carry of f and every flag of g, whose caller through a register reads
    // it too.
    {"ReturnsHandBackTheFlagsTheirCallersRead",
     carries_after_returns(),
     0,
     kFileUnitThreshold,
     false,
     nullptr,
     {0x08000024},
     0x0FFFFFFFu},
    // The caller and its callee in separate functions and units: a callee
    // of one block (f: add r1, #1; bx lr) is entered through its block
    // function, one of two (f: add r1, #1; b next; next: bx lr) through its
    // group function.
    {"ACalleeOfOneBlockInAnotherUnit", long_caller_and_callee({0xE2811001, 0xE12FFF1E}), 10, 1},
    {"ACalleeGroupInAnotherUnit", long_caller_and_callee({0xE2811001, 0xEAFFFFFF, 0xE12FFF1E}), 10,
     1},
};

INSTANTIATE_TEST_SUITE_P(Shapes, NativeCalls,
                         ::testing::Combine(::testing::ValuesIn(kCallCases),
                                            ::testing::Values(Backend::Cc, Backend::Tcc)),
                         case_and_backend<NativeCalls::ParamType>);

// A pin anywhere in the cartridge keeps the gate shut, so that translated
// code asks the chain gate at every chaining point; where nothing is pinned,
// calls and returns go on as C calls, not through the dispatcher, and the
// machine ends where the interpreter's does.
class PinElsewhere : public ::testing::TestWithParam<Backend> {};

TEST_P(PinElsewhere, CallsAndReturnsStayNative) {
    const std::optional<CompilerChoice> compiler = compiler_of(GetParam());
    if (!compiler) GTEST_SKIP() << "no TinyCC adapter in this build";
    // loop: add r0, #1; bl f; b loop.  f (08000100): add r1, #1; bx lr.
    const std::vector<u8> rom =
        arm_rom(caller_and_callee({0xE2800001, 0xEB00003D, 0xEAFFFFFC}, {0xE2811001, 0xE12FFF1E}));
    TempDir dir;
    const Result<NativeLibrary> library =
        build_library(rom, dir.path() / "pinned.so", kFileUnitThreshold, {}, *compiler);
    ASSERT_TRUE(library.ok()) << library.error_text();
    constexpr u32 kElsewhere = 0x08000200;
    const auto native = Machine::create(rom);
    pin_sound_driver(*native, kElsewhere);
    constexpr u64 kFrames = 3;
    u64 entries = 0;
    for (u64 frame = 0; frame < kFrames; ++frame) {
        entries += run_native(*native, library->table(), kFrameStepLimit).native;
    }
    EXPECT_GT(native->cpu.regs[1], 1000u);
    EXPECT_LE(entries, 10 * kFrames);
    EXPECT_EQ(native->bus.mp2k_hle()->hooks, 0u);

    const auto interp = Machine::create(rom);
    pin_sound_driver(*interp, kElsewhere);
    while (interp->bus.cycles < native->bus.cycles) interp->step();
    ASSERT_EQ(interp->bus.cycles, native->bus.cycles);
    for (u32 r = 0; r < 16; ++r) EXPECT_EQ(interp->cpu.regs[r], native->cpu.regs[r]) << "r" << r;
}

INSTANTIATE_TEST_SUITE_P(Backends, PinElsewhere, ::testing::Values(Backend::Cc, Backend::Tcc),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return std::string(backend_name(info.param));
                         });

// A translated function answers where the machine goes on only while the
// gate is open: a caller whose callee came back to the return address after
// the gate closed (a frame's end, an interrupt) must not go on there, but
// leave for the dispatcher, which resumes from r15.
struct ReturnGate {
    const char* name;
    bool room_for_the_callee;  // else the gate closes within the callee
    u32 answer;
    u32 pc;
    u32 continued;  // r2: whether the caller's code after the call ran
    // f's words: add r1, r1, #1; bx lr, or the same with lr saved on the
    // stack around it (push {r4, lr}; add r1, #1; pop {r4}; pop {lr}; bx lr).
    bool saves_lr = false;
};

class NativeCallReturn : public ::testing::TestWithParam<ReturnGate> {};

TEST_P(NativeCallReturn, GoesOnOnlyThroughAnOpenGate) {
    const ReturnGate& g = GetParam();
    // 08000000: bl f; add r2, r2, #1; bx r3.  f (08000100): add r1, r1, #1; bx lr.
    const std::vector<u32> callee =
        g.saves_lr ? std::vector<u32>{0xE92D4010, 0xE2811001, 0xE8BD0010, 0xE8BD4000, 0xE12FFF1E}
                   : std::vector<u32>{0xE2811001, 0xE12FFF1E};
    const std::vector<u8> rom =
        arm_rom(caller_and_callee({0xEB00003E, 0xE2822001, 0xE12FFF13}, callee));
    TempDir dir;
    const Result<NativeLibrary> library = build_library(rom, dir.path() / "calls.so");
    ASSERT_TRUE(library.ok()) << library.error_text();

    // The BL's own cycles, as the interpreter charges them.
    const auto probe = Machine::create(rom);
    const u64 start = probe->bus.cycles;
    probe->step();
    const u64 call_cost = probe->bus.cycles - start;

    const auto m = Machine::create(rom);
    m->cpu.regs[3] = 0x03000000;
    m->refresh_gate();
    // No event falls due, so nothing reopens the gate; where it closes, the
    // interrupt it closed for is due.
    raise_interrupt(*m);
    m->gate.event_limit = m->bus.cycles + 100'000;
    m->gate.gate_limit = m->bus.cycles + (g.room_for_the_callee ? 10'000 : call_cost + 1);
    const BlockEntry caller = library->table().lookup(0x08000000);
    ASSERT_TRUE(caller);
    EXPECT_EQ(caller(&dispatch_api(), m.get()), g.answer);
    EXPECT_EQ(m->cpu.regs[1], 1u);  // the callee ran
    EXPECT_EQ(m->cpu.regs[2], g.continued);
    EXPECT_EQ(m->cpu.regs[core::kRegPc], g.pc);
}

INSTANTIATE_TEST_SUITE_P(
    Gate, NativeCallReturn,
    ::testing::Values(ReturnGate{"Open", true, 0x03000000, 0x03000000, 1},
                      ReturnGate{"ClosedWithinTheCallee", false, 0, 0x08000004, 0},
                      ReturnGate{"OpenThroughTheStack", true, 0x03000000, 0x03000000, 1, true},
                      ReturnGate{"ClosedWithinACalleeThatSavesLr", false, 0, 0x08000004, 0, true}),
    [](const ::testing::TestParamInfo<ReturnGate>& info) { return std::string(info.param.name); });

// A return charges its pops and its own cycles at once while the gate stays
// open past all of them, and a leave asks the gate once while it stays open
// past the leave's cycles: with the gate closing at every cycle of the
// callee for an interrupt, the caller goes on exactly when the clock after
// the return is still below it, and the clock ends where the interpreter's
// does. A gate shut for a hook that watches chaining points, with nothing
// to watch on this way, lets the call and its return go on wherever it
// closed, to the caller's exit.
struct ReturnSweep {
    const char* name;
    std::vector<u32> callee;
};

void PrintTo(const ReturnSweep& sweep, std::ostream* os) {
    *os << sweep.name;
}

class NativeReturnSweep : public ::testing::TestWithParam<std::tuple<ReturnSweep, Backend>> {};

TEST_P(NativeReturnSweep, GoesOnWhileTheClockIsBelowTheGate) {
    const auto& [sweep, backend] = GetParam();
    const std::optional<CompilerChoice> compiler = compiler_of(backend);
    if (!compiler) GTEST_SKIP() << "no TinyCC adapter in this build";
    // 08000000: bl f; add r2, r2, #1; bx r3.
    const std::vector<u8> rom =
        arm_rom(caller_and_callee({0xEB00003E, 0xE2822001, 0xE12FFF13}, sweep.callee));
    TempDir dir;
    const Result<NativeLibrary> library =
        build_library(rom, dir.path() / "sweep.so", kFileUnitThreshold, {}, *compiler);
    ASSERT_TRUE(library.ok()) << library.error_text();
    const BlockEntry caller = library->table().lookup(0x08000000);
    ASSERT_TRUE(caller);

    // The clock after the BL, at the return address and at the caller's exit.
    const auto probe = Machine::create(rom);
    probe->cpu.regs[3] = 0x03000000;
    const u64 start = probe->bus.cycles;
    probe->step();
    const u64 called = probe->bus.cycles;
    while (probe->cpu.regs[core::kRegPc] != 0x08000004) probe->step();
    const u64 returned = probe->bus.cycles;
    while (probe->cpu.regs[core::kRegPc] != 0x03000000) probe->step();
    const u64 left = probe->bus.cycles;

    for (const bool interrupt : {true, false}) {
        for (u64 gate = called + 1; gate <= left + 1; ++gate) {
            const auto m = Machine::create(rom);
            m->cpu.regs[3] = 0x03000000;
            m->refresh_gate();
            ASSERT_EQ(m->bus.cycles, start);
            if (interrupt) raise_interrupt(*m);
            m->gate.event_limit = start + 100'000;
            m->gate.gate_limit = gate;
            const u32 answer = caller(&dispatch_api(), m.get());
            const bool goes_on = !interrupt || returned < gate;
            SCOPED_TRACE(fmt::format("gate {} cycles after the call, {}", gate - called,
                                     interrupt ? "an interrupt due" : "nothing to watch"));
            EXPECT_EQ(m->cpu.regs[1], 1u);  // the callee ran
            EXPECT_EQ(m->cpu.regs[2], goes_on ? 1u : 0u);
            EXPECT_EQ(m->cpu.regs[core::kRegPc], goes_on ? 0x03000000u : 0x08000004u);
            EXPECT_EQ(m->bus.cycles, goes_on ? left : returned);
            EXPECT_EQ(answer, goes_on && (!interrupt || left < gate) ? 0x03000000u : 0u);
        }
    }
}

const ReturnSweep kReturnSweeps[] = {
    // add r1, r1, #1; bx lr
    {"BxLr", {0xE2811001, 0xE12FFF1E}},
    // push {r4, lr}; add r1, r1, #1; pop {r4}; pop {lr}; bx lr
    {"PopsThenBx", {0xE92D4010, 0xE2811001, 0xE8BD0010, 0xE8BD4000, 0xE12FFF1E}},
    // push {r4, lr}; add r1, r1, #1; pop {r4, pc}
    {"PopIntoPc", {0xE92D4010, 0xE2811001, 0xE8BD8010}},
};

INSTANTIATE_TEST_SUITE_P(Gate, NativeReturnSweep,
                         ::testing::Combine(::testing::ValuesIn(kReturnSweeps),
                                            ::testing::Values(Backend::Cc, Backend::Tcc)),
                         case_and_backend<NativeReturnSweep::ParamType>);

// An access whose owed cycles reach an event runs the event first, as the
// interpreter does at the instruction before it: timer 0 overflows during
// the no-ops before the access, which then sees (or acknowledges) the
// timer's interrupt flag. A flag set after the access would show in r0, r1
// or the flags left behind.
struct EventAccess {
    const char* name;
    u32 access;  // ARM, with r4 = IE/IF's address
    u32 r0;      // the value a store writes
};

class EventBeforeAccess : public ::testing::TestWithParam<EventAccess> {};

TEST_P(EventBeforeAccess, RunsAsInTheInterpreter) {
    constexpr u32 kAt = 0x08000020;
    constexpr u32 kIrqRegs = 0x04000200;
    std::vector<u32> words(8, kNop);
    words.push_back(GetParam().access);
    words.push_back(0xE12FFF13);  // bx r3
    const std::vector<u8> rom = arm_rom(words);
    TempDir dir;
    const Result<NativeLibrary> library = build_library(rom, dir.path() / "event.so");
    ASSERT_TRUE(library.ok()) << library.error_text();
    const auto prepare = [&](Machine& m) {
        m.cpu.regs[0] = GetParam().r0;
        m.cpu.regs[3] = 0x03000000;
        m.cpu.regs[4] = kIrqRegs;
        // Sixteen cycles to the overflow, with its interrupt flag.
        m.bus.write16(0x04000100, 0xFFF0);
        m.bus.write16(0x04000102, 0x00C0);
        m.refresh_gate();
    };

    const auto ref = Machine::create(rom);
    prepare(*ref);
    while (ref->cpu.regs[core::kRegPc] != kAt) ref->step();
    ASSERT_NE(ref->bus.irq_flags & core::kIrqTimer0, 0) << "the overflow comes after the access";
    while (ref->cpu.regs[core::kRegPc] != 0x03000000) ref->step();

    const auto nat = Machine::create(rom);
    prepare(*nat);
    const BlockEntry block = library->table().lookup(0x08000000);
    ASSERT_TRUE(block);
    block(&dispatch_api(), nat.get());
    EXPECT_EQ(nat->cpu.regs[0], ref->cpu.regs[0]);
    EXPECT_EQ(nat->cpu.regs[1], ref->cpu.regs[1]);
    EXPECT_EQ(nat->bus.irq_flags, ref->bus.irq_flags);
    EXPECT_EQ(nat->bus.irq_enable, ref->bus.irq_enable);
    EXPECT_EQ(nat->bus.cycles, ref->bus.cycles);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, EventBeforeAccess,
    ::testing::Values(EventAccess{"Load32", 0xE5940000, 0},                // ldr r0, [r4]
                      EventAccess{"Load16", 0xE1D400B2, 0},                // ldrh r0, [r4, #2]
                      EventAccess{"Load8", 0xE5D40002, 0},                 // ldrb r0, [r4, #2]
                      EventAccess{"BlockLoad", 0xE8940003, 0},             // ldmia r4, {r0, r1}
                      EventAccess{"Store32", 0xE5840000, 0xFFFF0000},      // str r0, [r4]
                      EventAccess{"Store16", 0xE1C400B2, 0xFFFF},          // strh r0, [r4, #2]
                      EventAccess{"Store8", 0xE5C40002, 0xFF},             // strb r0, [r4, #2]
                      EventAccess{"BlockStore", 0xE8840001, 0xFFFF0000}),  // stmia r4, {r0}
    [](const ::testing::TestParamInfo<EventAccess>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::translator
