// The run command seen from outside: options and errors, where a run stops,
// the register summary, the hot list and the trace.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "run_binary.hpp"

namespace zolvak::testing {
namespace {

const std::string kSmoke = rom_path("smoke");

// A BIOS image whose reset vector branches to itself.
std::string parked_bios() {
    std::string bios("\xfe\xff\xff\xea", 4);
    bios.resize(16384, '\0');
    return bios;
}

struct ErrorCase {
    const char* name;
    std::vector<std::string> args;  // after "run"; "@BIOS@" is a 4-byte file
    std::string error;              // "@BIOS@" stands for that file's path
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class RunErrors : public ::testing::TestWithParam<ErrorCase> {};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

TEST_P(RunErrors, FailBeforeAnyOutput) {
    const ErrorCase& c = GetParam();
    TempDir dir;
    const std::string short_bios = dir.write("short.bin", "\xfe\xff\xff\xea");
    std::vector<std::string> args = {"run"};
    for (const std::string& arg : c.args) args.push_back(replace_all(arg, "@BIOS@", short_bios));
    const RunResult result = run_binary(ZOLVAK_BINARY, args);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "error: " + replace_all(c.error, "@BIOS@", short_bios) + "\n");
    EXPECT_EQ(result.status, 1);
}

const ErrorCase kErrorCases[] = {
    {"MissingRom", {"--trace"}, "missing ROM path"},
    {"MaxStepsNeedsValue", {kSmoke, "--max-steps"}, "--max-steps needs a value"},
    {"BiosNeedsValue", {kSmoke, "--bios"}, "--bios needs a value"},
    {"MaxStepsEmpty", {kSmoke, "--max-steps", ""}, "bad max-steps: " + std::string(kNumberEmpty)},
    {"MaxStepsLoneSign",
     {kSmoke, "--max-steps", "+"},
     "bad max-steps: " + std::string(kNumberInvalidDigit)},
    {"MaxStepsNegative",
     {kSmoke, "--max-steps", "-1"},
     "bad max-steps: " + std::string(kNumberInvalidDigit)},
    {"MaxStepsTooLarge",
     {kSmoke, "--max-steps", "18446744073709551616"},
     "bad max-steps: " + std::string(kNumberTooLarge)},
    {"SecondPositional", {kSmoke, "--hsit"}, "unexpected argument --hsit"},
    // The BIOS file is read as soon as the option is met, so its error wins
    // over a later argument error.
    {"ShortBiosEndsParsing",
     {"--bios", "@BIOS@", kSmoke, "extra"},
     "@BIOS@: expected a 16384-byte BIOS image, got 4 bytes"},
    {"RomUnreadable",
     {"/nonexistent/zolvak.gba"},
     "/nonexistent/zolvak.gba: No such file or directory (os error 2)"},
};

INSTANTIATE_TEST_SUITE_P(Run, RunErrors, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The whole summary of a program that parks after three instructions: the
// step and frame counts, four lines of four registers each ending in a space,
// the CPSR line, the first EWRAM word and the interrupt line.
TEST(Run, SummaryOfAParkedProgram) {
    const RunResult result = run_binary(ZOLVAK_BINARY, {"run", kSmoke});
    EXPECT_EQ(result.out,
              "steps: 3 frames: 0\n"
              "r0=0000002a r1=00000000 r2=00000000 r3=00000000 \n"
              "r4=00000000 r5=00000000 r6=00000000 r7=00000000 \n"
              "r8=00000000 r9=00000000 r10=00000000 r11=00000000 \n"
              "r12=00000000 r13=03007f00 r14=00000000 r15=080000c4 \n"
              "cpsr=0000001f mode=Sys thumb=false\n"
              "ewram[0]=00000000\n"
              "ie=0000 if=0000 ime=false dispstat=0004 halted=false armed=false "
              "biosflags=0000\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

struct StopCase {
    const char* name;
    std::vector<std::string> args;   // after "run"; "@BIOS@" is a parked BIOS image
    std::vector<std::string> lines;  // whole lines, or line starts ending in "*"
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class RunStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(RunStops, WhereExpected) {
    const StopCase& c = GetParam();
    TempDir dir;
    const std::string bios = dir.write("bios.bin", parked_bios());
    std::vector<std::string> args = {"run"};
    for (const std::string& arg : c.args) args.push_back(replace_all(arg, "@BIOS@", bios));
    const RunResult result = run_binary(ZOLVAK_BINARY, args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> got = lines_of(result.out);
    for (const std::string& want : c.lines) {
        const bool prefix = want.ends_with('*');
        const std::string text = prefix ? want.substr(0, want.size() - 1) : want;
        bool found = false;
        for (const std::string& line : got) {
            found = found || (prefix ? line.starts_with(text) : line == text);
        }
        EXPECT_TRUE(found) << "no line " << want << " in\n" << result.out;
    }
}

const StopCase kStopCases[] = {
    {"ZeroBudgetRunsNothing",
     {kSmoke, "--max-steps", "0"},
     {"steps: 0 frames: 0", "r12=00000000 r13=03007f00 r14=00000000 r15=08000000 "}},
    // A budget that ends before the park is no error; the later value of a
    // repeated option counts, with its optional plus sign.
    {"BudgetEndsFirst",
     {kSmoke, "--max-steps", "1", "--max-steps", "+2"},
     {"steps: 2 frames: 0", "r0=0000002a r1=00000000 r2=00000000 r3=00000000 ",
      "r12=00000000 r13=03007f00 r14=00000000 r15=080000c4 "}},
    // A raised, enabled interrupt with IME on keeps the park going.
    {"PendingInterruptKeepsRunning",
     {rom_path("run_irq_park"), "--max-steps", "300000"},
     {"steps: 300000 frames: *", "ie=0001 if=0001 ime=true dispstat=*"}},
    // A Thumb self-branch parks too; mode 0 has no name and prints as System.
    {"ThumbParkAndNamelessMode",
     {rom_path("run_thumb_park")},
     {"steps: 5 frames: 0", "cpsr=00000020 mode=Sys thumb=true"}},
    // A BIOS image boots from its reset vector in Supervisor mode.
    {"BiosFromResetVector",
     {kSmoke, "--bios", "@BIOS@"},
     {"steps: 1 frames: 0", "r12=00000000 r13=00000000 r14=00000000 r15=00000000 ",
      "cpsr=000000d3 mode=Svc thumb=false"}},
};

INSTANTIATE_TEST_SUITE_P(Run, RunStops, ::testing::ValuesIn(kStopCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The hot lines at the start of standard output.
std::vector<std::string> hot_lines(const std::string& out) {
    std::vector<std::string> hot;
    for (const std::string& line : lines_of(out)) {
        if (!line.starts_with("hot ")) break;
        hot.push_back(line);
    }
    return hot;
}

// Sixteen equally hot instructions over a budget past the window: only the
// last 500,000 steps count (31,250 for each), and only ten lines are shown.
TEST(Run, HotListCoversTheEndOfTheBudget) {
    const RunResult result =
        run_binary(ZOLVAK_BINARY, {"run", rom_path("run_spin"), "--max-steps", "600000", "--hist"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> hot = hot_lines(result.out);
    ASSERT_EQ(hot.size(), 10u) << result.out;
    const std::regex form("hot (0800[0-9a-f]{4}): 31250");
    std::set<std::string> addresses;
    for (const std::string& line : hot) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, form)) << line;
        addresses.insert(match[1]);
    }
    EXPECT_EQ(addresses.size(), 10u);
    EXPECT_TRUE(result.out.find("\nsteps: 600000 frames: ") != std::string::npos) << result.out;
}

// A budget below the window counts every step; without an executed
// instruction the list is empty.
TEST(Run, HotListOfShortRuns) {
    RunResult result = run_binary(ZOLVAK_BINARY, {"run", kSmoke, "--hist", "--max-steps", "3"});
    EXPECT_EQ(hot_lines(result.out),
              (std::vector<std::string>{"hot 08000000: 1", "hot 080000c0: 1", "hot 080000c4: 1"}));
    result = run_binary(ZOLVAK_BINARY, {"run", kSmoke, "--hist", "--max-steps", "0"});
    EXPECT_TRUE(result.out.starts_with("steps: 0 frames: 0\n")) << result.out;
}

// Every executed instruction is traced to standard error with its address,
// the clock after it and its disassembly; the summary is unchanged.
TEST(Run, TraceGoesToStandardError) {
    const RunResult result = run_binary(ZOLVAK_BINARY, {"run", kSmoke, "--trace"});
    ASSERT_EQ(result.status, 0);
    const std::vector<std::string> trace = lines_of(result.err);
    ASSERT_EQ(trace.size(), 3u) << result.err;
    const std::regex form("([0-9a-f]{8}) \\[([0-9]+)\\]: (.*)");
    const char* const expected[][2] = {
        {"08000000", "b 0x080000c0"}, {"080000c0", "mov r0, #0x2a"}, {"080000c4", "b 0x080000c4"}};
    unsigned long long last_clock = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(trace[i], match, form)) << trace[i];
        EXPECT_EQ(match[1], expected[i][0]);
        EXPECT_EQ(match[3], expected[i][1]);
        const unsigned long long clock = std::stoull(match[2]);
        EXPECT_GT(clock, last_clock) << trace[i];
        last_clock = clock;
    }
    EXPECT_TRUE(result.out.starts_with("steps: 3 frames: 0\n")) << result.out;
}

}  // namespace
}  // namespace zolvak::testing
