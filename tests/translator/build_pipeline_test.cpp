// Group planning, C units, compiler choice and the build pipeline with its
// failure paths.
#include <dlfcn.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/run_binary.hpp"
#include "arm/decoder.hpp"
#include "build_fixture.hpp"
#include "core/guest_range.hpp"
#include "named_case.hpp"
#include "scoped_env.hpp"
#include "translator/c_interface.hpp"
#include "translator/compiler.hpp"
#include "translator/emit_insn.hpp"
#include "translator/scratch.hpp"
#include "translator/units.hpp"

namespace zolvak::translator {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::quiet_progress;
using testing::read_fixture;
using ::testing::StartsWith;
using zolvak::testing::PrintTo;
using zolvak::testing::ScopedEnv;
using zolvak::testing::TempDir;

constexpr u32 kNop = 0xE1A00000;   // mov r0, r0
constexpr u32 kBxLr = 0xE12FFF1E;  // bx lr
constexpr u32 kCondEq = 0x0;
constexpr u32 kCondAl = 0xE;

u32 branch_word(u32 from, u32 to, u32 cond = kCondAl, bool link = false) {
    return cond << 28 | (link ? 0x0B000000u : 0x0A000000u) | (((to - from - 8) >> 2) & 0xFFFFFFu);
}

CodeBlock arm_block(u32 start, const std::vector<u32>& words) {
    CodeBlock block;
    block.start = start;
    for (std::size_t i = 0; i < words.size(); ++i) {
        block.insns.push_back(arm::decode_arm(words[i], start + 4 * static_cast<u32>(i)));
    }
    return block;
}

// The group function whose first member starts at `first`, as the
// program's emission writes it.
std::string group_function(const CodeMap& blocks, u32 first) {
    std::string program;
    const auto written = write_units(blocks, {}, kFileUnitThreshold,
                                     [&program](std::string& text, std::size_t) -> Status {
                                         program += text;
                                         return {};
                                     });
    EXPECT_TRUE(written.ok());
    const std::size_t at = program.find(fmt::format("ZCG_LOCAL uint32_t g_{:08x}(", first));
    if (at == std::string::npos) return {};
    const std::size_t end = program.find("\n}\n", at);
    return program.substr(at, end == std::string::npos ? end : end + 3 - at);
}

// `count` instructions: nops, then `last`.
CodeBlock long_block(u32 start, std::size_t count, u32 last) {
    std::vector<u32> words(count - 1, kNop);
    words.push_back(last);
    return arm_block(start, words);
}

std::vector<std::vector<u32>> plan_keys(const CodeMap& blocks) {
    std::vector<std::vector<u32>> keys;
    for (const translator::Run& run : plan_units(blocks)) {
        keys.emplace_back();
        for (const std::size_t i : run) keys.back().push_back(blocks[i].entry_key());
    }
    return keys;
}

struct PlanCase {
    const char* name;
    CodeMap blocks;  // ascending by key
    std::vector<std::vector<u32>> runs;
};

std::vector<PlanCase> plan_cases() {
    std::vector<PlanCase> cases;
    cases.push_back({"self loop stays alone",
                     {arm_block(0x08000000, {kNop, branch_word(0x08000004, 0x08000000)})},
                     {{0x08000000}}});
    cases.push_back({"a RAM block in between never joins",
                     {arm_block(0x03000000, {branch_word(0x03000000, 0x08000100)}),
                      arm_block(0x08000000, {branch_word(0x08000000, 0x03000000)}),
                      arm_block(0x08000100, {kBxLr})},
                     {{0x03000000}, {0x08000000}, {0x08000100}}});
    // Past 256 instructions a run ends between two functions: the callee
    // starts a new one, its caller's return address stays.
    cases.push_back(
        {"a long run ends before a function",
         {long_block(0x08000000, 120, branch_word(0x080001DC, 0x080003C0, kCondAl, true)),
          long_block(0x080001E0, 120, kBxLr), long_block(0x080003C0, 30, kBxLr)},
         {{0x08000000, 0x080001E0}, {0x080003C0}}});
    // The callee returns to the caller's code natively, so the return
    // address joins the caller's group too.
    cases.push_back({"a call joins its target and its return address",
                     {arm_block(0x08000000, {branch_word(0x08000000, 0x08000100, kCondAl, true)}),
                      arm_block(0x08000004, {kBxLr}), arm_block(0x08000100, {kBxLr})},
                     {{0x08000000, 0x08000004, 0x08000100}}});
    cases.push_back({"a conditional branch joins both ways",
                     {arm_block(0x08000000, {branch_word(0x08000000, 0x08000100, kCondEq)}),
                      arm_block(0x08000004, {kBxLr}), arm_block(0x08000100, {kBxLr})},
                     {{0x08000000, 0x08000004, 0x08000100}}});
    cases.push_back({"a long run goes on to the block it falls into",
                     {long_block(0x08000000, 120, kNop), long_block(0x080001E0, 120, kNop),
                      long_block(0x080003C0, 30, kBxLr)},
                     {{0x08000000, 0x080001E0, 0x080003C0}}});
    cases.push_back({"runs are capped at 512 instructions",
                     {long_block(0x08000000, 120, kNop), long_block(0x080001E0, 120, kNop),
                      long_block(0x080003C0, 120, kNop), long_block(0x080005A0, 120, kNop),
                      long_block(0x08000780, 120, kBxLr)},
                     {{0x08000000, 0x080001E0, 0x080003C0, 0x080005A0}, {0x08000780}}});
    return cases;
}

TEST(PlanUnits, GroupsFollowSuccessorsWithinTheCartridge) {
    for (const PlanCase& c : plan_cases()) {
        EXPECT_EQ(plan_keys(c.blocks), c.runs) << c.name;
    }
}

// A unit's text after its prelude (whose macros jump too).
std::string after_prelude(const std::string& unit) {
    EXPECT_THAT(unit, StartsWith(c_prelude()));
    return unit.starts_with(c_prelude()) ? unit.substr(c_prelude().size()) : unit;
}

TEST(PlanUnits, ASelfLoopReturnsInsteadOfJumping) {
    const CodeMap blocks = plan_cases()[0].blocks;
    std::string text;
    ASSERT_TRUE(write_units(blocks, {}, kFileUnitThreshold, [&](std::string& unit, std::size_t) {
                    text = unit;
                    return Status{};
                }).ok());
    const std::string code = after_prelude(text);
    EXPECT_THAT(code, HasSubstr("return zcg_leave(a, m, 10u, 0x08000000u);"));
    EXPECT_THAT(code, ::testing::Not(HasSubstr("goto")));
}

// The runtime leaves the chaining gate open for a sound driver's pin in RAM
// because translated code enters RAM code only through the dispatcher: a
// RAM block neither loops to itself nor calls its callee natively.
TEST(PlanUnits, RamCodeIsEnteredOnlyThroughTheDispatcher) {
    const std::vector<std::pair<u32, u32>> words = {
        {0x03000000, branch_word(0x03000000, 0x03000100, kCondAl, true)},
        {0x03000004, branch_word(0x03000004, 0x03000004)},
        {0x03000100, kBxLr}};
    CodeMap blocks;
    std::vector<u8> iwram(0x8000);
    for (const auto& [addr, word] : words) {
        blocks.push_back(arm_block(addr, {word}));
        std::memcpy(&iwram[addr & 0x7FFFu], &word, sizeof word);
    }
    const CodeImage image{.iwram = iwram};
    std::string text;
    ASSERT_TRUE(write_units(blocks, image, kFileUnitThreshold, [&](std::string& unit, std::size_t) {
                    text = unit;
                    return Status{};
                }).ok());
    EXPECT_THAT(after_prelude(text), ::testing::Not(HasSubstr("goto")));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("r_ =")));
    EXPECT_THAT(text, HasSubstr("return zcg_leave(a, m, 3u, 0x03000100u);"));
    EXPECT_THAT(text, HasSubstr("return zcg_leave(a, m, 3u, 0x03000004u);"));
}

// Every member is entered by the dispatcher at its label, and by the other
// members through the gate: a jump inside a group charges its cycles and
// asks the gate in one test (the clock alone when nothing is pending), and
// a closed gate takes the function's gate path with the member's number,
// by which the gate path finds the member's address.
struct GateCase {
    const char* name;
    int plan_case;
    std::vector<std::string> jumps;  // text the jumps must contain
};

class EmitGroupGates : public ::testing::TestWithParam<GateCase> {};

TEST_P(EmitGroupGates, JumpsInsideTheGroupAskTheGate) {
    const GateCase& g = GetParam();
    const CodeMap blocks = plan_cases()[g.plan_case].blocks;
    ASSERT_EQ(plan_units(blocks).size(), 1u);
    const std::string text = group_function(blocks, 0x08000000);
    EXPECT_THAT(text, StartsWith("ZCG_LOCAL uint32_t g_08000000(const RtApi* a, void* m, "
                                 "uint32_t entry) {\n"));
    EXPECT_THAT(text, HasSubstr("    static void* const zt[] = {&&D_08000000_a, &&D_08000004_a, "
                                "&&D_08000100_a};\n"
                                "    static const uint32_t zk[] = {0x08000000u, 0x08000004u, "
                                "0x08000100u};\n"
                                "    ZCG_CALLED;\n"
                                "Z_entry:;\n    if (entry >= 3u) return 0u;\n"
                                "    goto *zt[entry];\n"));
    for (const char* key : {"08000000", "08000004", "08000100"}) {
        EXPECT_THAT(text, HasSubstr(fmt::format("\nD_{}_a:;\n", key)));
    }
    EXPECT_THAT(text, Not(HasSubstr("L_0800")));
    for (const std::string& jump : g.jumps) EXPECT_THAT(text, HasSubstr(jump));
    EXPECT_THAT(text, HasSubstr("    c[15] = zk[entry]; if (a->chain_gate(m)) return 0u;\n"
                                "    goto Z_entry;\n"));
    // The block table enters the members: no function of their own.
    EXPECT_THAT(text, Not(HasSubstr("b_0800")));
}

INSTANTIATE_TEST_SUITE_P(
    EmitGroup, EmitGroupGates,
    ::testing::Values(
        // The continuation after the callee's return goes on without asking
        // again (the callee's answer says the gate was open); the callee
        // charges the call's cycles and asks the gate, and a call it does not
        // take answers as the plain exit would have.
        GateCase{"native_call",
                 3,
                 {"    { ZCG_CALLEE ZcgFn g_08000000;\n"
                  "      uint32_t r_ = g_08000000(a, m, ZCG_CALL(6u, 2u));\n"
                  "      if (ZCG_UNLIKELY(r_ != 0x08000004u)) return r_;\n",
                  "        goto D_08000004_a;\n"}},
        GateCase{"conditional_branch",
                 4,
                 {"        ZCG_JUMP(6u, 2u, D_08000100_a);\n",
                  "    ZCG_JUMP(6u, 1u, D_08000004_a);\n", "    ZCG_PASS_PATH\n"}}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

// A compare before a conditional branch or a call writes only the flags
// that the branch or some path after it reads before writing them again; a
// successor outside the group, one that reads the carry, or a callee that
// returns with the caller's flags keeps them.
struct FlagCase {
    const char* name;
    bool call;                      // a BL to `target` instead of a BNE
    u32 target;                     // where the branch or call goes
    std::vector<u32> target_words;  // the code there
    std::string compare;            // the compare's C text; empty: the CPSR untouched
};

class EmitGroupFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(EmitGroupFlags, CompareWritesTheFlagsLaterCodeReads) {
    constexpr u32 kCmpR0 = 0xE3500000;   // cmp r0, #0
    constexpr u32 kAddsR0 = 0xE2900001;  // adds r0, r0, #1
    constexpr u32 kCondNe = 0x1;
    const FlagCase& f = GetParam();
    const u32 jump = f.call ? branch_word(0x08000004, f.target, kCondAl, true)
                            : branch_word(0x08000004, f.target, kCondNe);
    CodeMap blocks = {arm_block(0x08000000, {kCmpR0, jump}),
                      arm_block(0x08000008, {kAddsR0, kBxLr}), arm_block(f.target, f.target_words)};
    std::sort(blocks.begin(), blocks.end(),
              [](const CodeBlock& a, const CodeBlock& b) { return a.entry_key() < b.entry_key(); });
    const std::string text = group_function(blocks, 0x08000000);
    const std::size_t at = text.find("D_08000000_a:;\n");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string member = text.substr(at, text.find("_08000008_a:;", at) - at);
    if (f.compare.empty()) {
        EXPECT_THAT(member, Not(HasSubstr("r16"))) << member;
    } else {
        EXPECT_THAT(member, HasSubstr(f.compare)) << member;
    }
}

constexpr u32 kAddsR0Two = 0xE2900002;  // adds r0, r0, #2
constexpr u32 kAdcsR1 = 0xE2B11000;     // adcs r1, r1, #0
const std::string kZeroOnly =
    "    r = r0 - 0x00000000u;\n"
    "    r16 = (r16 & 0xBFFFFFFFu) | ((uint32_t)(r == 0u) << 30);\n";
const std::string kZeroAndCarry =
    "    r16 = (r16 & 0x9FFFFFFFu) | ((uint32_t)(r == 0u) << 30) | "
    "((uint32_t)(w >> 32) << 29);\n";
const std::string kEveryFlag = "    r = op_adds(&r16, r0, ~0x00000000u, 1u);\n";

INSTANTIATE_TEST_SUITE_P(
    EmitGroup, EmitGroupFlags,
    ::testing::Values(
        FlagCase{"successors_write_first", false, 0x08000100, {kAddsR0Two, kBxLr}, kZeroOnly},
        FlagCase{"successor_reads_the_carry", false, 0x08000100, {kAdcsR1, kBxLr}, kZeroAndCarry},
        FlagCase{"successor_outside_the_group", false, 0x03000000, {kBxLr}, kEveryFlag},
        FlagCase{"callee_writes_first", true, 0x08000100, {kAddsR0Two, kBxLr}, ""},
        FlagCase{"callee_reads_the_carry",
                 true,
                 0x08000100,
                 {kAdcsR1, kBxLr},
                 "    r16 = (r16 & 0xDFFFFFFFu) | ((uint32_t)(w >> 32) << 29);\n"},
        FlagCase{"callee_returns_them", true, 0x08000100, {kBxLr}, kEveryFlag}),
    [](const ::testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

// The flags each cartridge block reads at its entry, over the whole program:
// through branches between blocks whatever group they end up in, never
// through code outside the cartridge.
TEST(EntryLiveFlags, FollowSuccessorsAcrossTheProgram) {
    constexpr u32 kMov = 0xE1A00000;  // mov r0, r0
    struct Row {
        u32 key;
        u32 flags;
    };
    const CodeMap blocks = {
        arm_block(0x08000000, {kAddsR0Two, kBxLr}),  // writes them first
        arm_block(0x08000100, {kAdcsR1, kBxLr}),     // reads the carry
        arm_block(0x08000200, {kBxLr}),              // returns them
        arm_block(0x08000300, {kMov, branch_word(0x08000304, 0x08000100)}),
        arm_block(0x08000400, {kMov, branch_word(0x08000404, 0x03000000)}),
        arm_block(0x08000500, {kMov, branch_word(0x08000504, 0x08000000, kCondAl, true)}),
    };
    const Row rows[] = {{0x08000000, 0u},     {0x08000100, kFlagC},    {0x08000200, kAllFlags},
                        {0x08000300, kFlagC}, {0x08000400, kAllFlags}, {0x08000500, 0u}};
    const EntryFlags flags = flag_liveness(blocks, {}).entry;
    for (const Row& row : rows) {
        ASSERT_TRUE(flags.contains(row.key)) << fmt::format("{:08x}", row.key);
        EXPECT_EQ(flags.at(row.key), row.flags) << fmt::format("{:08x}", row.key);
    }
}

// A component too large for one group function is cut in two, here where
// a jump crosses the cut; the code before the cut still computes only the
// flags the code after it reads.
TEST(EntryLiveFlags, ReachAcrossAGroupCut) {
    std::vector<u32> words(kGroupInstructionCap, 0xE1A00000);  // mov r0, r0
    words.push_back(0xE3500000);                               // cmp r0, #0
    const u32 jump_at = 0x08000000 + 4u * static_cast<u32>(words.size());
    words.push_back(branch_word(jump_at, 0x08002000));
    const CodeMap blocks = {arm_block(0x08000000, words),
                            arm_block(0x08002000, {kAddsR0Two, kBxLr})};
    ASSERT_EQ(plan_units(blocks).size(), 2u);
    std::string text;
    ASSERT_TRUE(write_units(blocks, {}, kFileUnitThreshold, [&](std::string& unit, std::size_t) {
                    text = unit;
                    return Status{};
                }).ok());
    const std::size_t at = text.find("uint32_t b_08000000_a(");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string first = text.substr(at, text.find("\n}\n", at) - at);
    EXPECT_THAT(first, Not(HasSubstr("r16"))) << first;
}

TEST(WriteUnits, TheTableSitsInTheLastUnitOnly) {
    CodeMap blocks = plan_cases()[1].blocks;  // three runs
    std::vector<std::string> units;
    const Result<std::size_t> count =
        write_units(blocks, {}, 1, [&](std::string& unit, std::size_t) {
            units.push_back(unit);
            return Status{};
        });
    ASSERT_TRUE(count.ok());
    ASSERT_EQ(*count, 4u);  // one unit per run, then the table alone
    ASSERT_EQ(units.size(), 4u);
    for (std::size_t i = 0; i < units.size(); ++i) {
        EXPECT_THAT(units[i], StartsWith(c_prelude() + "\n"));
        EXPECT_EQ(units[i].find("zcg_blocks") != std::string::npos, i + 1 == units.size()) << i;
    }
}

TEST(WriteUnits, FileUnitsCountFromZero) {
    TempDir dir;
    UnitFileSink sink{dir.path() / "game", {}, quiet_progress(), 0};
    ASSERT_TRUE(write_c_units(plan_cases()[1].blocks, {}, 1, sink).ok());
    ASSERT_EQ(sink.units.size(), 4u);
    for (std::size_t n = 0; n < 4; ++n) {
        EXPECT_EQ(sink.units[n].c_path, dir.path() / fmt::format("game.{}.c", n));
        EXPECT_EQ(sink.units[n].object_path, dir.path() / fmt::format("game.{}.o", n));
        EXPECT_TRUE(fs::is_regular_file(sink.units[n].c_path));
    }
}

// Narrows the calling thread's affinity mask to at most `limit` of the
// processors it may use now, and puts the old mask back when it goes.
class PinnedThread {
public:
    explicit PinnedThread(int limit) {
        CPU_ZERO(&saved_);
        EXPECT_EQ(sched_getaffinity(0, sizeof(saved_), &saved_), 0);
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        for (int cpu = 0; cpu < CPU_SETSIZE && count_ < limit; ++cpu) {
            if (!CPU_ISSET(cpu, &saved_)) continue;
            CPU_SET(cpu, &narrow);
            ++count_;
        }
        EXPECT_EQ(sched_setaffinity(0, sizeof(narrow), &narrow), 0);
    }
    ~PinnedThread() { sched_setaffinity(0, sizeof(saved_), &saved_); }
    PinnedThread(const PinnedThread&) = delete;
    PinnedThread& operator=(const PinnedThread&) = delete;

    unsigned count() const { return static_cast<unsigned>(count_); }

private:
    cpu_set_t saved_;
    int count_ = 0;
};

// Without the switch the count follows the processors the build may run on
// (a taskset or container limit), not the machine's: compilers beyond those
// only queue for the same cores and multiply the memory held.
TEST(CompileWorkers, JobsSwitchAndUnitCount) {
    const PinnedThread pinned(2);
    const unsigned usable = pinned.count();
    ASSERT_GE(usable, 1u);
    struct Case {
        std::optional<std::string> jobs;
        std::size_t units;
        unsigned expected;
    };
    const Case cases[] = {
        {"0", 64, usable},
        {"-2", 64, usable},
        {"", 64, usable},
        {"x", 64, usable},
        {std::nullopt, 64, usable},
        {std::nullopt, 1, 1},
        {"+3", 64, 3},
        {"8", 2, 2},
        {"8", 0, 1},
    };
    for (const Case& c : cases) {
        ScopedEnv jobs("ZOLVAK_JOBS", c.jobs);
        EXPECT_EQ(compile_worker_count(c.units), c.expected) << c.jobs.value_or("(unset)");
    }
}

TEST(CompilerChoice, PathSearchSkipsEmptyEntriesAndFolders) {
    TempDir dir;
    fs::create_directories(dir.path() / "a" / "cc");  // a folder, not a program
    fs::create_directories(dir.path() / "b");
    dir.write("b/cc", "");
    const std::string list = "::" + (dir.path() / "a").string() + ":" + (dir.path() / "b").string();
    EXPECT_EQ(find_on_path(list, "cc"), (dir.path() / "b" / "cc").string());
    EXPECT_EQ(find_on_path(list, "gcc"), std::nullopt);
    EXPECT_EQ(find_on_path("", "cc"), std::nullopt);
}

TEST(CompilerChoice, FirstMatchWins) {
    TempDir dir;
    dir.write("clang", "");
    ScopedEnv no_adapter("QORV_TCC_LIBRARY", std::nullopt);
    ScopedEnv no_folder("GBA_ZOLVAK_TCC_LIB", std::nullopt);
    ScopedEnv path("PATH", dir.path().string());
    {
        // Named explicitly: taken as it is, even when it does not exist.
        ScopedEnv cc("GBA_ZOLVAK_CC", "/no/such/compiler");
        const CompilerChoice choice = choose_compiler();
        EXPECT_EQ(choice.kind, CompilerKind::System);
        EXPECT_EQ(choice.path, "/no/such/compiler");
    }
    ScopedEnv cc("GBA_ZOLVAK_CC", std::nullopt);
    {
        ScopedEnv force("GBA_ZOLVAK_FORCE_TCC", std::nullopt);
        const CompilerChoice choice = choose_compiler();
        EXPECT_EQ(choice.kind, CompilerKind::System);
        EXPECT_EQ(choice.path, (dir.path() / "clang").string());
    }
    {
        ScopedEnv force("GBA_ZOLVAK_FORCE_TCC", "");
        const CompilerChoice choice = choose_compiler();
        EXPECT_EQ(choice.kind, CompilerKind::System);
        EXPECT_EQ(choice.path, "cc");
    }
}

// A compiler program that compiles with cc but fails every link.
std::string write_link_breaker(const TempDir& dir) {
    const std::string path =
        dir.write("cc-nolink",
                  "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = -shared ] && exit 1; done\n"
                  "exec cc \"$@\"\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// A failed build keeps what was at the output path. A failed compile
// leaves its C units beside it (for the reader to compile the failing one
// by hand); any other failure leaves no scratch file.
TEST(BuildNative, FailuresLeaveTheOutputAlone) {
    TempDir dir;
    const std::vector<u8> rom = read_fixture(testing::rom_path("vblank_frames"));
    CodeImage image;
    image.rom = rom;
    struct Case {
        std::string compiler;
        std::string error_start;
        bool units_kept;
    };
    const Case cases[] = {
        {"/bin/false", "cc failed on " + (dir.path() / "lib" / "game").string() + ".", true},
        {(dir.path() / "no-such-cc").string(), "cc: No such file or directory", true},
        {write_link_breaker(dir), "link failed", false},
    };
    const fs::path output = dir.path() / "lib" / "game.so";
    fs::create_directories(output.parent_path());
    for (const Case& c : cases) {
        std::ofstream(output) << "the previous library";
        const Result<BuildResult> built = build_native(
            image, {}, {CompilerKind::System, c.compiler}, output, quiet_progress(), 0);
        ASSERT_FALSE(built.ok()) << c.compiler;
        EXPECT_THAT(built.error_text(), StartsWith(c.error_start));
        EXPECT_EQ(zolvak::testing::slurp(output), "the previous library");
        std::size_t units = 0;
        for (const auto& entry : fs::directory_iterator(output.parent_path())) {
            if (entry.path() == output) continue;
            EXPECT_EQ(entry.path().extension(), ".c") << entry.path();
            ++units;
        }
        EXPECT_EQ(units != 0, c.units_kept) << c.compiler;
        fs::remove_all(output.parent_path());
        fs::create_directories(output.parent_path());
    }
}

// Set by a progress report, asked by the build: a stop at a chosen step.
// The in-memory build reports from its child process, so there the stop
// is asked and taken in the child.
std::atomic<bool> g_stop_now{false};
bool stop_now() {
    return g_stop_now.load();
}

// A build stopped or failed into folders that were not there removes them
// again; only a failed compile's C, kept for its reader, keeps its folder,
// and the error names the C where it is kept.
struct MadeFolderCase {
    const char* name;
    CompilerChoice compiler;  // "nolink": a compiler whose links fail
    const char* stop_at;      // the progress text at which the build is stopped
    const char* error;        // the error's start
    bool c_kept;
};

class MadeFolders : public ::testing::TestWithParam<MadeFolderCase> {};

TEST_P(MadeFolders, GoAgainUnlessCIsKeptThere) {
    const MadeFolderCase& c = GetParam();
    TempDir dir;
    const std::vector<u8> rom = read_fixture(testing::rom_path("vblank_frames"));
    CodeImage image;
    image.rom = rom;
    CompilerChoice compiler = c.compiler;
    if (compiler.path == "nolink") compiler.path = write_link_breaker(dir);
    const fs::path output = dir.path() / "new" / "deeper" / "game.so";
    const ProgressFn progress = [&c](u8, std::string_view text) {
        if (c.stop_at != nullptr && text.starts_with(c.stop_at)) g_stop_now = true;
    };
    g_stop_now = false;
    const Result<BuildResult> built =
        build_native(image, {}, compiler, output, progress, 0, kFileUnitThreshold, {}, stop_now);
    g_stop_now = false;
    ASSERT_FALSE(built.ok());
    if (c.c_kept) {
        const fs::path kept = output.parent_path() / "game.0.c";
        EXPECT_EQ(built.error_text(), std::string(c.error) + kept.string());
        EXPECT_TRUE(fs::is_regular_file(kept));
        EXPECT_EQ(
            std::distance(fs::directory_iterator(output.parent_path()), fs::directory_iterator()),
            1);
    } else {
        EXPECT_THAT(built.error_text(), StartsWith(c.error));
        EXPECT_FALSE(fs::exists(dir.path() / "new"));
    }
}

std::vector<MadeFolderCase> made_folder_cases() {
    std::vector<MadeFolderCase> cases = {
        {"CcStopped",
         {CompilerKind::System, "cc"},
         "translating to C",
         "translation stopped",
         false},
        {"CcLinkFails", {CompilerKind::System, "nolink"}, nullptr, "link failed", false},
        {"CcCompileFails", {CompilerKind::System, "/bin/false"}, nullptr, "cc failed on ", true},
        {"MemoryWithoutAdapter",
         {CompilerKind::TinyccMemory, "/no/such/libtcc.so"},
         nullptr,
         "Load TinyCC /no/such/libtcc.so: ",
         false},
    };
#ifdef ZOLVAK_TCC_ADAPTER
    const std::string adapter = ZOLVAK_TCC_ADAPTER;
    cases.push_back({"MemoryStopped",
                     {CompilerKind::TinyccMemory, adapter},
                     "compiling in memory with TinyCC",
                     "translation stopped",
                     false});
    cases.push_back({"FolderStopped",
                     {CompilerKind::TinyccFolder, fs::path(adapter).parent_path().string()},
                     "translating to C",
                     "translation stopped",
                     false});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(BuildNative, MadeFolders, ::testing::ValuesIn(made_folder_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The one reader of scratch names: a build's scratch folder,
// "{output name}.zolvak-build-XXXXXX" with six letters or digits, and
// nothing else, not the names earlier builds wrote beside the output.
TEST(ScratchFolderNames, AcceptedWithTheirPartsOrRefused) {
    const struct {
        const char* name;
        const char* output;  // null: refused
        const char* unique;
    } cases[] = {
        {"demo.so.zolvak-build-Ab3dE9", "demo.so", "Ab3dE9"},
        {"game.zolvak-build-000000", "game", "000000"},
        {"a.zolvak-build-b.zolvak-build-XXXXXX", "a.zolvak-build-b", "XXXXXX"},
        {".zolvak-build-Ab3dE9", nullptr, nullptr},
        {"demo.so.zolvak-build-", nullptr, nullptr},
        {"demo.so.zolvak-build-Ab3dE", nullptr, nullptr},
        {"demo.so.zolvak-build-Ab3dE9x", nullptr, nullptr},
        {"demo.so.zolvak-build-Ab-dE9", nullptr, nullptr},
        {"demo.so.zolvak-build-Ab3dE9/", nullptr, nullptr},
        {"demo.so.zolvak-tmp-4242-0", nullptr, nullptr},
        {"demo.4242-0.0.c", nullptr, nullptr},
        {"demo.4242-0.building", nullptr, nullptr},
        {"demo.so.tcc-4242.tmp", nullptr, nullptr},
        {"demo.0.c", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<ScratchFolderName> read = scratch_folder_name(c.name);
        if (c.output == nullptr) {
            EXPECT_FALSE(read.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(read.has_value()) << c.name;
        EXPECT_EQ(read->output, c.output) << c.name;
        EXPECT_EQ(read->unique, c.unique) << c.name;
    }
}

// A library that is shorter than its own headers say (a write that ran out
// of disk) is refused before the loader maps it: its missing pages would
// fault the process when touched.
TEST(NativeLibraryLoad, ALibraryCutShortIsRefused) {
    TempDir dir;
    const fs::path whole = dir.path() / "whole.so";
    ASSERT_TRUE(
        testing::build_library(read_fixture(testing::rom_path("vblank_frames")), whole).ok());
    const u64 size = fs::file_size(whole);
    for (const u64 kept : {size - 1, size * 9 / 10, size / 2, u64{100}}) {
        SCOPED_TRACE(kept);
        const fs::path short_copy = dir.path() / fmt::format("short-{}.so", kept);
        fs::copy_file(whole, short_copy);
        fs::resize_file(short_copy, kept);
        const Result<NativeLibrary> loaded = NativeLibrary::load(short_copy);
        ASSERT_FALSE(loaded.ok());
        EXPECT_THAT(loaded.error_text(),
                    StartsWith(fmt::format("{}: cut short ({} of ", short_copy.string(), kept)));
    }
}

// The scratch files of a build carry the process id and a counter; nothing
// of them may reach the library, so two builds of one image are identical.
TEST(BuildNative, TwoBuildsOfOneImageAreIdentical) {
    TempDir dir;
    const std::vector<u8> rom = read_fixture(testing::rom_path("native_paint"));
    // A small threshold makes several units, each with a scratch name.
    ASSERT_TRUE(testing::build_library(rom, dir.path() / "first.so", 64).ok());
    ASSERT_TRUE(testing::build_library(rom, dir.path() / "second.so", 64).ok());
    const std::string first = zolvak::testing::slurp(dir.path() / "first.so");
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first == zolvak::testing::slurp(dir.path() / "second.so"));
}

TEST(BuildNative, ReportsProgressInOrder) {
    TempDir dir;
    const std::vector<u8> rom = read_fixture(testing::rom_path("native_paint"));
    CodeImage image;
    image.rom = rom;
    std::vector<std::pair<int, std::string>> reports;
    const ProgressFn record = [&](u8 percent, std::string_view text) {
        reports.emplace_back(percent, std::string(text));
    };
    const Result<BuildResult> built =
        build_native(image, {}, testing::system_compiler(), dir.path() / "game.so", record, 10);
    ASSERT_TRUE(built.ok()) << built.error_text();
    EXPECT_GT(built->blocks, 0u);
    EXPECT_EQ(built->units, 1u);
    ASSERT_GE(reports.size(), 6u);
    EXPECT_EQ(reports[0],
              (std::pair<int, std::string>{11, "charting every reachable code path\u2026"}));
    EXPECT_EQ(reports[1],
              (std::pair<int, std::string>{
                  12, fmt::format("map drawn: {} code blocks to translate", built->blocks)}));
    EXPECT_EQ(reports[2],
              (std::pair<int, std::string>{12, "translating to C \u2014 1 units emitted\u2026"}));
    int last = 13;
    for (std::size_t i = 3; i + 2 < reports.size(); ++i) {
        EXPECT_GE(reports[i].first, last);
        EXPECT_LE(reports[i].first, 96);
        EXPECT_THAT(reports[i].second, StartsWith("forging native code on 1 cores \u2014 "));
        last = reports[i].first;
    }
    EXPECT_EQ(reports[reports.size() - 3].first, 96);
    EXPECT_EQ(reports[reports.size() - 2],
              (std::pair<int, std::string>{97, "linking it all together\u2026"}));
    EXPECT_EQ(reports.back(), (std::pair<int, std::string>{100, "ready to play"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Builds of one output at the same time each work on their own scratch
// files; the library that ends up there is whole.
TEST(BuildNative, ConcurrentBuildsOfOneOutput) {
    TempDir dir;
    const std::vector<u8> rom = read_fixture(testing::rom_path("native_paint"));
    const fs::path output = dir.path() / "game.so";
    std::vector<Status> results(4);
    {
        std::vector<std::jthread> builders;
        for (Status& result : results) {
            builders.emplace_back([&] {
                CodeImage image;
                image.rom = rom;
                const Result<BuildResult> built = build_native(
                    image, {}, testing::system_compiler(), output, quiet_progress(), 0);
                if (!built) result = built.error();
            });
        }
    }
    for (const Status& result : results) EXPECT_TRUE(result.ok()) << result.error_text();
    const Result<NativeLibrary> library = NativeLibrary::load(output);
    ASSERT_TRUE(library.ok()) << library.error_text();
    EXPECT_GT(library->table().count(), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(BuildTranslation, BiosSeedsAndProfileShare) {
    std::vector<u8> bios(16, 0);
    const u32 words[] = {0x00000002, 0x00000003, 0x00000004, 0x00004000};
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t b = 0; b < 4; ++b) bios[4 * i + b] = static_cast<u8>(words[i] >> (8 * b));
    }
    EXPECT_EQ(bios_seeds(bios), (std::vector<u32>{0x0, 0x8, 0x18, 0x3, 0x4}));

    const std::pair<std::size_t, int> shares[] = {
        {512 * 1024, 20}, {3 << 20, 20}, {4 << 20, 16}, {8 << 20, 8}, {32 << 20, 4}};
    for (const auto& [bytes, share] : shares) EXPECT_EQ(profile_share(bytes), share) << bytes;
}

TEST(BuildTranslation, ProgressBarCells) {
    ::testing::internal::CaptureStderr();
    draw_progress_bar(0, "start");
    draw_progress_bar(100, "done");
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::string dots;
    std::string squares;
    for (int i = 0; i < 28; ++i) {
        dots += "\u00b7";
        squares += "\u25a0";
    }
    EXPECT_EQ(err, "\r\x1b[K  [" + dots + "]   0%  start\r\x1b[K  [" + squares + "] 100%  done");
}

// Lines printed while the terminal bar is drawn stand on lines of their
// own: the bar's line is ended first, and the next bar starts afresh.
TEST(BuildTranslation, LinesDuringTheBarStartLinesOfTheirOwn) {
    // An entry at every IWRAM word of zeros: discovery stops early.
    const std::vector<u8> rom = zolvak::testing::words_to_bytes({0xE12FFF1E});
    const std::vector<u8> iwram(0x8000, 0);
    CodeImage image;
    image.rom = rom;
    image.iwram = iwram;
    std::vector<u32> seeds;
    for (u32 a = 0x03000000; a < 0x03008000; a += 4) seeds.push_back(a);
    TempDir dir;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // A compiler that fails at once: what matters is printed before it runs.
    const Result<BuildResult> built =
        build_native(image, seeds, CompilerChoice{CompilerKind::System, "false"},
                     dir.path() / "game.so", draw_progress_bar, 0);
    (void)::testing::internal::GetCapturedStdout();
    end_progress_line();
    end_progress_line();  // nothing more: the line is ended once
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(built.ok());
    for (const char* line : {"DEGRADED: code discovery stopped early", "translated: "}) {
        const std::size_t at = err.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << err;
        ASSERT_GT(at, 0u);
        EXPECT_EQ(err[at - 1], '\n') << line << " follows the bar on its line:\n" << err;
    }
    EXPECT_TRUE(err.ends_with("\n")) << err;
    EXPECT_FALSE(err.ends_with("\n\n")) << err;
}

// A build without the in-memory compiler says that it takes minutes only
// once it knows the code is that large.
TEST(BuildNative, SlowNoticeOnlyForLargeCode) {
    struct Case {
        const char* name;
        std::size_t words;
        bool notice;
    };
    const Case cases[] = {
        {"SmallImage", 64, false},
        {"LargeImage", kSlowBuildInstructions + 64, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // mov r0, r0 over and over, then bx lr.
        std::vector<u8> rom = zolvak::testing::words_to_bytes({}, c.words);
        for (std::size_t i = 0; i + 4 <= rom.size(); i += 4) {
            const u32 word = i + 4 == rom.size() ? 0xE12FFF1E : 0xE1A00000;
            for (std::size_t b = 0; b < 4; ++b) rom[i + b] = static_cast<u8>(word >> (8 * b));
        }
        CodeImage image;
        image.rom = rom;
        TempDir dir;
        std::vector<std::string> texts;
        const ProgressFn record = [&](u8, std::string_view text) { texts.emplace_back(text); };
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        (void)build_native(image, {}, CompilerChoice{CompilerKind::System, "false"},
                           dir.path() / "game.so", record, 0, kFileUnitThreshold,
                           "this first launch takes several minutes");
        (void)::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        const bool said = std::find(texts.begin(), texts.end(),
                                    "this first launch takes several minutes") != texts.end();
        EXPECT_EQ(said, c.notice);
        EXPECT_EQ(
            err.find("compiler: this first launch takes several minutes\n") != std::string::npos,
            c.notice)
            << err;
    }
}

// Any compiler on the user's PATH may be named as the system compiler,
// TinyCC's own driver included: its linker must accept the link line too.
// The system compiler's library exports its table and no block function:
// the loader would bind one symbol per block at every launch. (TinyCC's
// linker exports every global function whatever its visibility; the cache
// builds with it through one static unit instead.)
TEST(BuildNative, NamedCompilersBuildALibraryThatLoads) {
    for (const char* compiler : {"cc", "tcc"}) {
        TempDir dir;
        const std::vector<u8> rom = read_fixture(testing::rom_path("vblank_frames"));
        CodeImage image;
        image.rom = rom;
        const fs::path output = dir.path() / "game.so";
        const Result<BuildResult> built =
            build_native(image, {}, {CompilerKind::System, compiler}, output, quiet_progress(), 0);
        ASSERT_TRUE(built.ok()) << compiler << ": " << built.error_text();
        EXPECT_TRUE(NativeLibrary::load(output).ok()) << compiler;
        void* handle = ::dlopen(output.c_str(), RTLD_LAZY | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << ::dlerror();
        EXPECT_NE(::dlsym(handle, std::string(kBlockTableSymbol).c_str()), nullptr) << compiler;
        const CodeMap blocks = discover_code(image, {});
        for (const CodeBlock& block : blocks) {
            if (std::string_view(compiler) != "cc") break;
            std::string name;
            append_block_name(name, block.start, block.thumb);
            EXPECT_EQ(::dlsym(handle, name.c_str()), nullptr) << compiler << " exports " << name;
        }
        ::dlclose(handle);
    }
}

// A landing inside a block becomes an entry into the one copy: the block
// ends before it, unless the landing must stay inside (see `cut_at_landings`).
struct LandingCase {
    const char* name;
    std::vector<u16> code;  // Thumb halfwords
    bool in_rom;            // after the cartridge entry's bx lr, else at IWRAM's start
    u32 landing;            // halfwords from the code's start to the seeded landing
    bool guarded;           // the game's hooks watch the landing
    std::size_t kept;       // instructions the first block keeps
    std::size_t twice;      // instructions then still translated twice
};
class Landings : public ::testing::TestWithParam<LandingCase> {};

TEST_P(Landings, EndTheBlockThatRunsIntoThem) {
    const LandingCase& c = GetParam();
    std::vector<u8> rom = {0x1E, 0xFF, 0x2F, 0xE1};  // bx lr at the cartridge entry
    std::vector<u8> ram;
    std::vector<u8>& code = c.in_rom ? rom : ram;
    const u32 start = c.in_rom ? kCartridgeEntry + 4u : 0x03000000u;
    for (const u16 h : c.code) {
        code.push_back(static_cast<u8>(h));
        code.push_back(static_cast<u8>(h >> 8));
    }
    // Padding: an instruction is decoded only with four readable bytes.
    code.insert(code.end(), {0xC0, 0x46});
    const u32 landing = start + 2u * c.landing;
    const core::GuestRange guarded[] = {{landing, landing + 2u}};
    CodeImage image{.rom = rom, .iwram = ram};
    if (c.guarded) image.game.guarded_code = guarded;
    const u32 seeds[] = {start | 1u, landing | 1u};
    const CodeMap blocks = discover_code(image, seeds);
    const auto first = std::find_if(blocks.begin(), blocks.end(), [&](const CodeBlock& b) {
        return b.entry_key() == (start | 1u);
    });
    ASSERT_NE(first, blocks.end());
    const std::size_t at = static_cast<std::size_t>(first - blocks.begin());
    const CodeMap cut = cut_at_landings(blocks, image);
    ASSERT_EQ(cut.size(), blocks.size());
    EXPECT_EQ(cut[at].insns.size(), c.kept);
    for (std::size_t i = 0; i < cut.size(); ++i) {
        if (i != at) {
            EXPECT_EQ(cut[i].insns.size(), blocks[i].insns.size()) << i;
        }
    }
    const TranslatedSize size = translated_size(blocks, image);
    EXPECT_EQ(size.instructions - size.distinct, c.twice);
}

// movs r0, #1; movs r1, #2; movs r2, #3; bx lr
const std::vector<u16> kStraight = {0x2001, 0x2102, 0x2203, 0x4770};

INSTANTIATE_TEST_SUITE_P(
    Cut, Landings,
    ::testing::Values(LandingCase{"in_the_middle", kStraight, true, 2, false, 2, 0},
                      LandingCase{"at_the_last", kStraight, true, 3, false, 3, 0},
                      // The hooks see the landing only where a block starts.
                      LandingCase{"guarded", kStraight, true, 2, true, 4, 2},
                      // RAM code is checked against its bytes, the whole block at once.
                      LandingCase{"in_work_ram", kStraight, false, 2, false, 4, 2},
                      // bl +0 (high and low half), movs, bx lr: the low half
                      // alone would be handed to the interpreter.
                      LandingCase{"between_the_halves_of_a_call",
                                  {0xF000, 0xF800, 0x2001, 0x4770},
                                  true,
                                  1,
                                  false,
                                  2,
                                  1}),
    [](const ::testing::TestParamInfo<LandingCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zolvak::translator
