// Loads and stores in a loop of a group function take inline forms that
// reach work RAM in place: whatever the address, the alignment and the
// events falling due, a loop must leave the machine where the interpreter
// does, on both back ends. Each case is a loop in a slot of its own:
//   mov r0, #0
//   loop: add r0, #1; <access>; add r5, r1; ands r3, r0, #3; bne loop;
//   add r6, #1; b loop
// with r2 the address, r0 the stored value and r1 the loaded one.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "build_fixture.hpp"
#include "core/cpu.hpp"
#include "core/machine.hpp"
#include "translator/build.hpp"
#include "translator/native_exec.hpp"
#include "translator/native_library.hpp"
#include "translator/units.hpp"

namespace zolvak::translator {
namespace {

using core::Machine;
using zolvak::testing::TempDir;

constexpr u32 kLdr = 0xE5921000;       // ldr r1, [r2]
constexpr u32 kStr = 0xE5820000;       // str r0, [r2]
constexpr u32 kLdrh = 0xE1D210B0;      // ldrh r1, [r2]
constexpr u32 kStrh = 0xE1C200B0;      // strh r0, [r2]
constexpr u32 kLdrb = 0xE5D21000;      // ldrb r1, [r2]
constexpr u32 kStrb = 0xE5C20000;      // strb r0, [r2]
constexpr u32 kLdrsh = 0xE1D210F0;     // ldrsh r1, [r2]
constexpr u32 kLdrsb = 0xE1D210D0;     // ldrsb r1, [r2]
constexpr u32 kLdrWalk = 0xE4921004;   // ldr r1, [r2], #4
constexpr u32 kStrWalk = 0xE4820004;   // str r0, [r2], #4
constexpr u32 kLdrhWalk = 0xE0D210B2;  // ldrh r1, [r2], #2
constexpr u32 kStrbWalk = 0xE4C20001;  // strb r0, [r2], #1
constexpr u32 kDmaAtHblank = 0xA240u;  // on, repeat, at HBlank, one halfword, fixed target
constexpr u32 kDmaSource = 0x02030000;

struct LoopAccess {
    const char* name;
    std::vector<u32> access;
    u32 address;
    // An HBlank DMA copies the next halfword of a table to the address (its
    // halfword) at every line: an event falls due now and then at the
    // access itself, and must run before it.
    bool dma = false;
    // Every bus write is watched (no plain stores): stores reach the bus.
    bool watched = false;
};

const LoopAccess kCases[] = {
    {"LoadWordEwram", {kLdr}, 0x02000100, true},
    {"LoadWordIwram", {kLdr}, 0x03000100, true},
    {"StoreAndLoadWordEwram", {kStr, kLdr}, 0x02000100, true},
    {"StoreAndLoadHalfIwram", {kStrh, kLdrh}, 0x03000102, true},
    {"StoreAndLoadByteEwram", {kStrb, kLdrb}, 0x02000103, true},
    {"SignedHalfAtAnOddAddress", {kLdrsh}, 0x02000101, true},
    {"SignedByte", {kLdrsb}, 0x03000103, true},
    {"RotatedWord", {kLdr}, 0x02000102, true},
    {"RotatedHalf", {kLdrh}, 0x03000101, true},
    {"UnalignedWordStore", {kStr, kLdr}, 0x03000101, true},
    {"EwramCopy", {kStr, kLdr}, 0x02A40100},
    {"IwramCopy", {kStrh, kLdr}, 0x03FF0100},
    {"WordsWalkAcrossEwramCopies", {kLdrWalk}, 0x0203FF00},
    {"StoresWalkAcrossEwramCopies", {kStrWalk}, 0x0203FFF0},
    {"HalvesWalkFromEwramIntoIwram", {kLdrhWalk}, 0x02FFFF00},
    {"BytesWalkIwram", {kStrbWalk, kLdr}, 0x03001000},
    {"TimerWord", {kLdr}, 0x04000100},
    {"TimerHalf", {kLdrh}, 0x04000100},
    {"VramWord", {kStr, kLdr}, 0x06001000},
    {"VramByte", {kStrb, kLdrh}, 0x06000001},
    {"WatchedWord", {kStr, kLdr}, 0x02000100, true, true},
    {"WatchedHalf", {kStrh, kLdrb}, 0x03000102, false, true},
    {"WatchedByte", {kStrb, kLdrh}, 0x02000201, false, true},
};

void PrintTo(const LoopAccess& c, std::ostream* os) {
    *os << c.name;
}

constexpr u32 kSlotBytes = 0x40;

u32 slot_of(std::size_t index) {
    return 0x08000000u + kSlotBytes * static_cast<u32>(index);
}

u32 arm_branch(u32 from, u32 to, u32 cond) {
    return (cond << 28) | 0x0A000000u | (((to - (from + 8u)) >> 2) & 0x00FFFFFFu);
}

std::vector<u8> image_of_cases() {
    std::vector<u8> rom(kSlotBytes * std::size(kCases), 0);
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const u32 start = slot_of(i);
        const u32 loop = start + 4u;
        std::vector<u32> words = {0xE3A00000, 0xE2800001};
        words.insert(words.end(), kCases[i].access.begin(), kCases[i].access.end());
        words.insert(words.end(), {0xE0855001, 0xE2103003});
        words.push_back(arm_branch(start + 4u * static_cast<u32>(words.size()), loop, 0x1u));
        words.push_back(0xE2866001);
        words.push_back(arm_branch(start + 4u * static_cast<u32>(words.size()), loop, 0xEu));
        EXPECT_LE(4u * words.size(), kSlotBytes);
        for (std::size_t w = 0; w < words.size(); ++w) {
            for (u32 b = 0; b < 4; ++b) {
                rom[start - 0x08000000u + 4u * w + b] = static_cast<u8>(words[w] >> (8u * b));
            }
        }
    }
    return rom;
}

// The bus writes each machine made while they were watched.
std::unordered_map<const core::Bus*, u64>& watched_writes() {
    static std::unordered_map<const core::Bus*, u64> writes;
    return writes;
}

core::GameHooks counting_hooks() {
    core::GameHooks hooks;
    hooks.attach = [](core::Bus&) { return true; };
    hooks.bus_access = [](core::Bus& bus, u32, u32, u32) noexcept { ++watched_writes()[&bus]; };
    return hooks;
}

std::unique_ptr<Machine> prepared(const std::vector<u8>& rom, std::size_t index) {
    const LoopAccess& c = kCases[index];
    auto m = Machine::create(rom, counting_hooks());
    m->cpu.regs[2] = c.address;
    m->cpu.regs[core::kRegPc] = slot_of(index);
    m->bus.write16(0x04000102, 0x0080);  // timer 0 on, one tick per cycle
    if (c.dma) {
        constexpr u32 kLines = 0x1000;
        for (u32 i = 0; i < kLines; ++i) m->bus.write16(kDmaSource + 2u * i, 0x9E37u * (i + 1u));
        m->bus.write32(0x040000B0, kDmaSource);
        m->bus.write32(0x040000B4, c.address & ~1u);
        m->bus.write16(0x040000B8, 1);
        m->bus.write16(0x040000BA, kDmaAtHblank);
    }
    m->bus.watch_writes(c.watched);
    m->refresh_gate();
    watched_writes()[&m->bus] = 0;
    return m;
}

struct BackEnd {
    const char* name;
    CompilerChoice compiler;
};

void PrintTo(const BackEnd& end, std::ostream* os) {
    *os << end.name;
}

std::vector<BackEnd> back_ends() {
    std::vector<BackEnd> ends{{"Cc", testing::system_compiler()}};
#ifdef ZOLVAK_TCC_ADAPTER
    ends.push_back({"Tcc", {CompilerKind::TinyccMemory, ZOLVAK_TCC_ADAPTER}});
#endif
    return ends;
}

// One translation of every case per back end.
const NativeLibrary* library_for(const BackEnd& end) {
    static std::map<std::string, std::unique_ptr<NativeLibrary>> built;
    static TempDir dir;
    std::unique_ptr<NativeLibrary>& slot = built[end.name];
    if (slot == nullptr) {
        const std::vector<u8> rom = image_of_cases();
        CodeImage image;
        image.rom = rom;
        std::vector<u32> seeds;
        for (std::size_t i = 0; i < std::size(kCases); ++i) seeds.push_back(slot_of(i));
        const std::filesystem::path output = dir.path() / (std::string(end.name) + ".so");
        const Result<BuildResult> made =
            build_native(image, seeds, end.compiler, output, testing::quiet_progress(), 0);
        if (!made) {
            ADD_FAILURE() << made.error_text();
            return nullptr;
        }
        Result<NativeLibrary> loaded = NativeLibrary::load(output);
        if (!loaded) {
            ADD_FAILURE() << loaded.error_text();
            return nullptr;
        }
        slot = std::make_unique<NativeLibrary>(std::move(*loaded));
    }
    return slot.get();
}

// Every case's accesses sit on its group function's loop, so each must take
// an inline form there; the accesses of a group without a loop stay calls.
TEST(LoopAccessForms, OnlyLoopsTakeTheInlineForms) {
    std::vector<u8> rom = image_of_cases();
    // A last group without a loop: mov r0, #0; tst r2, #1; beq skip;
    // ldr r0, [r2]; skip: ldr r1, [r2]; bx lr.
    const u32 straight = slot_of(std::size(kCases));
    for (const u32 word : {0xE3A00000u, 0xE3120001u, 0x0A000000u, 0xE5920000u, kLdr, 0xE12FFF1Eu}) {
        for (u32 b = 0; b < 4; ++b) rom.push_back(static_cast<u8>(word >> (8u * b)));
    }
    CodeImage image;
    image.rom = rom;
    std::vector<u32> seeds;
    for (std::size_t i = 0; i <= std::size(kCases); ++i) seeds.push_back(slot_of(i));
    const CodeMap blocks = discover_code(image, seeds);
    std::string text;
    const Result<std::size_t> units =
        write_units(blocks, image, kOneStaticUnit, [&text](std::string& unit, std::size_t) {
            text += unit;
            return Status{};
        });
    ASSERT_TRUE(units.ok()) << units.error_text();
    const auto function_of = [&text](u32 start) {
        const std::string head = fmt::format("\nZCG_LOCAL uint32_t g_{:08x}(", start);
        const std::size_t from = text.find(head);
        if (from == std::string::npos) return std::string();
        return text.substr(from, text.find("\n}\n", from) - from);
    };
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const std::string function = function_of(slot_of(i));
        ASSERT_FALSE(function.empty()) << kCases[i].name << ": no group function";
        EXPECT_NE(function.find("_LOOP("), std::string::npos) << kCases[i].name;
    }
    const std::string function = function_of(straight);
    ASSERT_FALSE(function.empty()) << "no group function without a loop";
    EXPECT_NE(function.find("ZCG_R32("), std::string::npos);
    EXPECT_EQ(function.find("_LOOP("), std::string::npos);
}

class LoopAccesses : public ::testing::TestWithParam<std::tuple<LoopAccess, BackEnd>> {};

TEST_P(LoopAccesses, EndWhereTheInterpreterDoes) {
    const auto& [c, end] = GetParam();
    const NativeLibrary* library = library_for(end);
    ASSERT_NE(library, nullptr);
    std::size_t index = 0;
    while (std::string_view(kCases[index].name) != c.name) ++index;
    const std::vector<u8> rom = image_of_cases();

    const auto native = prepared(rom, index);
    constexpr int kFrames = 3;
    u64 entries = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
        entries += run_native(*native, library->table(), testing::kFrameStepLimit).native;
    }
    EXPECT_GT(entries, 0u);
    const auto interp = prepared(rom, index);
    while (interp->bus.cycles < native->bus.cycles) interp->step();
    ASSERT_EQ(interp->bus.cycles, native->bus.cycles);
    for (u32 r = 0; r < 16; ++r) EXPECT_EQ(interp->cpu.regs[r], native->cpu.regs[r]) << "r" << r;
    EXPECT_EQ(interp->cpu.cpsr, native->cpu.cpsr);
    EXPECT_TRUE(interp->bus.ewram == native->bus.ewram);
    EXPECT_TRUE(interp->bus.iwram == native->bus.iwram);
    EXPECT_TRUE(interp->bus.vram == native->bus.vram);
    EXPECT_EQ(watched_writes()[&interp->bus], watched_writes()[&native->bus]);
    if (c.watched) {
        EXPECT_GT(watched_writes()[&native->bus], 1000u);
    }
    // The loop ran many times over.
    EXPECT_GT(native->cpu.regs[0], 10'000u);
    watched_writes().erase(&interp->bus);
    watched_writes().erase(&native->bus);
}

INSTANTIATE_TEST_SUITE_P(Forms, LoopAccesses,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::ValuesIn(back_ends())),
                         [](const ::testing::TestParamInfo<LoopAccesses::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// A loop that stores over translated code in internal work RAM, which it
// calls now and then: every call must run the code as it was last stored,
// translated or not. The code at 0x03000000 is add r7, #1 (or, stored over,
// add r7, #2); bx lr. From 0x08000000: mov r0, #0.  loop: add r0, #1;
// eor r4, r5; str r4, [r2]; ands r3, r0, #3; bne loop; eor r4, r5;
// str r4, [r2]; mov lr, pc; bx r2; b loop. Five stores come between two
// calls, so the calls alternate between the two forms.
TEST(LoopAccessForms, StoresOverTranslatedCodeInALoop) {
    constexpr u32 kCode = 0x03000000;
    constexpr u32 kAddOne = 0xE2877001;
    constexpr u32 kAddTwo = 0xE2877002;
    constexpr u32 kBxLr = 0xE12FFF1E;
    constexpr u32 kEor = 0xE0244005;    // eor r4, r4, r5
    constexpr u32 kStore = 0xE5824000;  // str r4, [r2]
    std::vector<u32> words = {0xE3A00000, 0xE2800001, kEor, kStore, 0xE2103003};
    words.push_back(arm_branch(0x08000014, 0x08000004, 0x1u));
    words.insert(words.end(), {kEor, kStore, 0xE1A0E00F, 0xE12FFF12});
    words.push_back(arm_branch(0x08000028, 0x08000004, 0xEu));
    std::vector<u8> rom;
    for (const u32 w : words) {
        for (u32 b = 0; b < 4; ++b) rom.push_back(static_cast<u8>(w >> (8u * b)));
    }
    std::vector<u8> iwram(core::kIwramSize, 0);
    for (u32 b = 0; b < 4; ++b) {
        iwram[b] = static_cast<u8>(kAddOne >> (8u * b));
        iwram[4 + b] = static_cast<u8>(kBxLr >> (8u * b));
    }
    const auto prepare = [&](Machine& m) {
        m.bus.write32(kCode, kAddOne);
        m.bus.write32(kCode + 4u, kBxLr);
        m.cpu.regs[2] = kCode;
        m.cpu.regs[4] = kAddOne;
        m.cpu.regs[5] = kAddOne ^ kAddTwo;
        m.refresh_gate();
    };
    for (const BackEnd& end : back_ends()) {
        SCOPED_TRACE(end.name);
        CodeImage image;
        image.rom = rom;
        image.iwram = iwram;
        TempDir dir;
        const std::vector<u32> seeds = {0x08000000, 0x08000028, kCode};
        const std::filesystem::path output = dir.path() / "ram_code.so";
        const Result<BuildResult> made =
            build_native(image, seeds, end.compiler, output, testing::quiet_progress(), 0);
        ASSERT_TRUE(made.ok()) << made.error_text();
        Result<NativeLibrary> library = NativeLibrary::load(output);
        ASSERT_TRUE(library.ok()) << library.error_text();
        ASSERT_TRUE(library->table().lookup(kCode)) << "the RAM code was not translated";

        const auto native = Machine::create(rom);
        prepare(*native);
        for (int frame = 0; frame < 3; ++frame) {
            run_native(*native, library->table(), testing::kFrameStepLimit);
        }
        const auto interp = Machine::create(rom);
        prepare(*interp);
        while (interp->bus.cycles < native->bus.cycles) interp->step();
        ASSERT_EQ(interp->bus.cycles, native->bus.cycles);
        for (u32 r = 0; r < 16; ++r) {
            EXPECT_EQ(interp->cpu.regs[r], native->cpu.regs[r]) << "r" << r;
        }
        EXPECT_TRUE(interp->bus.iwram == native->bus.iwram);
        // Both forms ran: r7 grew by more than one a call.
        const u32 calls = native->cpu.regs[0] / 4u;
        EXPECT_GT(native->cpu.regs[7], calls + calls / 4u);
    }
}

}  // namespace
}  // namespace zolvak::translator
