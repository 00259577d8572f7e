// The build and verify commands, run as the program.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/run_binary.hpp"
#include "build_fixture.hpp"
#include "common/digest.hpp"
#include "scoped_env.hpp"
#include "translator/cache.hpp"
#include "translator/process.hpp"

namespace zolvak::translator {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::rom_path;
using testing::ScopedCwd;
using zolvak::testing::run_binary;
using zolvak::testing::RunResult;
using zolvak::testing::ScopedEnv;
using zolvak::testing::TempDir;

// Runs the built program with the given arguments and returns its exit status and both output
// streams.
RunResult zolvak(const std::vector<std::string>& args) {
    return run_binary(ZOLVAK_BINARY, args);
}

// The names are sorted so comparisons with literal lists do not depend on directory order. A
// folder that does not exist gives an empty list.
std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The library goes to out/<stem>.so, or to out/<stem>-bios.so with a BIOS. Only the last extension
// is removed, so "a.b.gba" gives "a.b". ".gba" has no extension and is kept whole. Paths with no
// usable file name fall back to "game": "roms/..", "/", and names ending in "/" or "/.".
TEST(BuildCommand, DefaultLibraryPaths) {
    struct Case {
        const char* image;
        bool bios;
        const char* path;
    };
    const Case cases[] = {
        {"game.gba", false, "out/game.so"},        {"game.gba", true, "out/game-bios.so"},
        {"roms/a.b.gba", false, "out/a.b.so"},     {".gba", false, "out/.gba.so"},
        {"roms/..", false, "out/game.so"},         {"/", true, "out/game-bios.so"},
        {"roms/game.gba/.", false, "out/game.so"}, {"roms/game.gba/", false, "out/game.so"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::default_library_path(c.image, c.bios), c.path) << c.image;
    }
}

TEST(BuildCommand, WritesTheLibraryWithProgress) {
    TempDir dir;
    // Running in a temporary working folder makes the relative out/ land inside it.
    ScopedCwd cwd(dir.path());
    // GBA_ZOLVAK_CC picks the system compiler; this test expects "cc".
    ScopedEnv cc("GBA_ZOLVAK_CC", "cc");
    const RunResult run = zolvak({"build", rom_path("native_paint")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, MatchesRegex("blocks: [0-9]+ instructions: [0-9]+\n"
                                      "wrote out/native_paint.so \\(1 units\\)\n"));
    EXPECT_THAT(run.err, HasSubstr("compiler: system compiler (cc)\n"));
    // The bar is redrawn in place: a carriage return and an erase-to-end-of-line sequence come
    // before each frame.
    EXPECT_THAT(run.err, HasSubstr("\r\x1b[K  ["));
    for (const char* step :
         {"charting every reachable code path", "map drawn: ", "translating to C \u2014 1 units",
          "forging native code on 1 cores", "97%  linking it all together"}) {
        EXPECT_THAT(run.err, HasSubstr(step));
    }
    EXPECT_THAT(run.err, EndsWith("] 100%  translation built\n"));
    // A .check file is written beside the library, and the library loads back.
    EXPECT_EQ(files_in("out"),
              (std::vector<std::string>{"native_paint.so", "native_paint.so.check"}));
    EXPECT_TRUE(NativeLibrary::load("out/native_paint.so").ok());
}

// Standard output and error on one terminal: every line the build prints
// starts a line of its own, whichever compiler builds, and the bar's line is
// ended once at the end.
TEST(BuildCommand, NoLineFollowsTheBarOnItsLine) {
    struct Case {
        const char* name;
        std::optional<std::string> compiler;  // GBA_ZOLVAK_CC; unset: TinyCC in memory
        const char* seen;                     // a line only this compiler prints
    };
    const Case cases[] = {{"system compiler", "cc", "forging native code on"},
                          {"tinycc in memory", std::nullopt, "TCC_BUILD "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ScopedCwd cwd(dir.path());
        ScopedEnv cc("GBA_ZOLVAK_CC", c.compiler);
        // The shell joins standard error into standard output, so the bar and the printed lines
        // interleave as on one terminal. $0 is the program and $1 the image.
        const RunResult run = run_binary("/bin/sh", {"-c", "exec \"$0\" build \"$1\" 2>&1",
                                                     ZOLVAK_BINARY, rom_path("native_paint")});
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_THAT(run.out, HasSubstr(c.seen));
        for (const char* line :
             {"compiler: ", "blocks: ", "translated: ", "TCC_BUILD ", "wrote "}) {
            // Every occurrence of each prefix must start the output or follow a newline.
            for (std::size_t at = run.out.find(line); at != std::string::npos;
                 at = run.out.find(line, at + 1)) {
                EXPECT_TRUE(at == 0 || run.out[at - 1] == '\n') << line << " follows the bar:\n"
                                                                << run.out;
            }
        }
        EXPECT_THAT(run.out, HasSubstr("] 100%  translation built\n"));
        // The bar's line is ended exactly once, so the output never ends in an empty line.
        EXPECT_FALSE(run.out.ends_with("\n\n")) << run.out;
    }
}

TEST(BuildCommand, BiosAndOutputPaths) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    // The BIOS file is 16384 zero bytes.
    const std::string bios = dir.write("bios.bin", std::string(16384, '\0'));
    const RunResult with_bios = zolvak({"build", rom_path("smoke"), "--bios", bios});
    ASSERT_EQ(with_bios.status, 0) << with_bios.err;
    // With a BIOS, the default name gains "-bios".
    EXPECT_THAT(with_bios.out, HasSubstr("bios: seeded 3 vectors + 0 swept pointer words\n"));
    EXPECT_THAT(with_bios.out, HasSubstr("wrote out/smoke-bios.so"));

    // --out may come before the image, and the .check file follows the library to its folder. The
    // BIOS build in out/ is left as it was.
    const RunResult out = zolvak({"build", "--out", "lib/x.so", rom_path("smoke")});
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(files_in("lib"), (std::vector<std::string>{"x.so", "x.so.check"}));
    EXPECT_EQ(files_in("out"), (std::vector<std::string>{"smoke-bios.so", "smoke-bios.so.check"}));
}

// A compiler that fails, or that is not there at all, leaves nothing under
// the library's name; the C units stay in out/ under their plain names, for
// the reader to compile the failing one by hand, and the build says where.
TEST(BuildCommand, BrokenCompiler) {
    // /bin/false starts and fails, while the missing path fails to start at all. Both exit with
    // status 1.
    struct Case {
        const char* compiler;
        const char* error;
    };
    const Case cases[] = {
        {"/bin/false", "cc failed on out/native_paint\\.0\\.c"},
        {"/nonexistent/cc", "cc: No such file or directory.*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compiler);
        TempDir dir;
        ScopedCwd cwd(dir.path());
        ScopedEnv cc("GBA_ZOLVAK_CC", c.compiler);
        const RunResult run = zolvak({"build", rom_path("native_paint")});
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(run.err, HasSubstr(fmt::format("compiler: system compiler ({})", c.compiler)));
        // MatchesRegex must match the whole text, so "(.|\n)*" takes everything before the error.
        // The error must start its own line and be the last line.
        EXPECT_THAT(run.err, MatchesRegex(fmt::format("(.|\n)*\nerror: {}\n", c.error)));
        const std::vector<std::string> left = files_in("out");
        ASSERT_FALSE(left.empty());
        for (const std::string& name : left) {
            // Only numbered C units remain in out/.
            EXPECT_TRUE(std::regex_match(name, std::regex("native_paint\\.[0-9]+\\.c"))) << name;
        }
    }
}

// Each case exits with status 1, and its error is the last line. "--ram" takes no value, so the
// missing image is reported. With --gamedb, the missing database is reported before the image;
// with --labels, the image is reported first.
TEST(BuildCommand, ArgumentErrors) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"build"}, "missing ROM path"},
        {{"build", "--gamedb", "db", "--labels", "l"},
         "--gamedb and --labels are mutually exclusive"},
        {{"build", "rom.gba", "--out"}, "--out needs a value"},
        {{"build", "a.gba", "b.gba"}, "unexpected argument b.gba"},
        {{"build", "rom.gba", "--bios", "missing.bin"},
         "missing.bin: No such file or directory (os error 2)"},
        {{"build", "rom.gba", "--ram"}, "rom.gba: No such file or directory (os error 2)"},
        {{"build", "rom.gba", "--labels", "l"}, "rom.gba: No such file or directory (os error 2)"},
        {{"build", "rom.gba", "--gamedb", "db"}, "db: No such file or directory (os error 2)"},
        {{"build", "missing.gba"}, "missing.gba: No such file or directory (os error 2)"},
        {{"verify"}, "missing ROM path"},
        {{"verify", "rom.gba", "--frames", "x"}, "bad frames: invalid digit found in text"},
        {{"verify", "rom.gba", "--dump"}, "--dump needs a value"},
    };
    for (const Case& c : cases) {
        const RunResult run = zolvak(c.args);
        EXPECT_EQ(run.status, 1) << c.error;
        EXPECT_THAT(run.err, EndsWith("error: " + c.error + "\n"));
    }
    // No failed command creates out/.
    EXPECT_EQ(files_in("out"), std::vector<std::string>{});
}

// Every fixture program runs alike on both engines.
TEST(VerifyCommand, EveryFixtureMatches) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    std::vector<fs::path> roms;
    // Every .gba image in the fixture folder is verified over 600 frames.
    for (const auto& entry : fs::directory_iterator(ZOLVAK_ROM_DIR)) {
        if (entry.path().extension() == ".gba") roms.push_back(entry.path());
    }
    ASSERT_FALSE(roms.empty());
    for (const fs::path& rom : roms) {
        const RunResult run = zolvak({"verify", rom.string(), "--frames", "600"});
        EXPECT_EQ(run.status, 0) << rom << run.err;
        const std::size_t line = run.out.find("verify MATCH interp=");
        ASSERT_NE(line, std::string::npos) << rom << run.out;
        // "verify MATCH interp=" is 20 characters, so the interpreter's 16-digit value starts 20
        // in. " zolvak=" (8), the same 16 digits and a newline make the next 25 characters, so the
        // share line starts 61 in.
        const std::string interp = run.out.substr(line + 20, 16);
        EXPECT_EQ(run.out.substr(line + 36, 25), " zolvak=" + interp + "\n") << rom;
        EXPECT_THAT(run.out.substr(line + 61),
                    MatchesRegex("verify translated share: [0-9.]+% \\([0-9]+ blocks, [0-9]+ "
                                 "interpreter steps\\)\n"))
            << rom;
    }
}

TEST(VerifyCommand, ReuseAndDumps) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    const std::string rom = rom_path("native_paint");
    // With nothing to reuse, the first run builds the library. Even at 0 frames it prints MATCH,
    // and it writes one picture per engine named from the --dump prefix.
    const RunResult built = zolvak({"verify", rom, "--reuse", "--frames", "0", "--dump", "pic"});
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_THAT(built.out, HasSubstr("wrote out/native_paint.so"));
    EXPECT_THAT(built.out, HasSubstr("verify MATCH"));
    EXPECT_EQ(files_in("."), (std::vector<std::string>{"out", "pic.interp.ppm", "pic.zolvak.ppm"}));

    // Now the library exists, so --reuse skips the build and nothing is written.
    const RunResult reused = zolvak({"verify", rom, "--reuse", "--frames", "30"});
    ASSERT_EQ(reused.status, 0) << reused.err;
    EXPECT_THAT(reused.out, ::testing::Not(HasSubstr("wrote")));
    EXPECT_THAT(reused.out, HasSubstr("verify MATCH"));
    // The program paints from code the build finds: blocks ran, and the
    // share printed is theirs among all dispatches.
    const std::size_t share = reused.out.find("verify translated share: ");
    ASSERT_NE(share, std::string::npos) << reused.out;
    double percent = 0;
    unsigned long long blocks = 0;
    unsigned long long steps = 0;
    ASSERT_EQ(std::sscanf(reused.out.c_str() + share,
                          "verify translated share: %lf%% (%llu blocks, %llu interpreter steps)",
                          &percent, &blocks, &steps),
              3)
        << reused.out;
    EXPECT_GT(blocks, 0u);
    // The printed share is blocks over blocks plus interpreter steps. For example, 90 blocks and
    // 10 steps give 90.0; the tolerance of 0.05 allows for rounding in the print.
    EXPECT_NEAR(percent, 100.0 * static_cast<double>(blocks) / static_cast<double>(blocks + steps),
                0.05);
}

// A library whose adder is off by one in bit 0 must be caught.
TEST(VerifyCommand, ABrokenTranslationMismatches) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    const std::string image_path = rom_path("native_paint");
    const std::vector<u8> rom = testing::read_fixture(image_path);
    CodeImage image;
    image.rom = rom;
    const CodeMap blocks = discover_code(image, {});
    std::string text;
    // The units are written at the file-unit threshold and joined into one C text.
    ASSERT_TRUE(write_units(blocks, image, kFileUnitThreshold, [&](std::string& unit, std::size_t) {
                    text += unit;
                    return Status{};
                }).ok());
    // Every flag-setting addition and subtraction goes one off.
    const std::string adder = " = (uint32_t)w;";
    const std::string broken = " = (uint32_t)w ^ 1u;";
    std::size_t replaced = 0;
    // After each replacement, the search resumes past the inserted text.
    for (std::size_t at = text.find(adder); at != std::string::npos; at = text.find(adder, at)) {
        text.replace(at, adder.size(), broken);
        at += broken.size();
        ++replaced;
    }
    ASSERT_GT(replaced, 0u);
    const std::string source = dir.write("broken.c", text);
    fs::create_directories("out");
    const Result<bool> compiled =
        run_program({"cc", "-O2", "-fPIC", "-shared", "-o", "out/native_paint.so", source});
    ASSERT_TRUE(compiled.ok() && *compiled);
    // Recorded as the image's own translation: only its code is wrong.
    ASSERT_TRUE(record_library_check("out/native_paint.so", sha256_hex(rom)).ok());

    const RunResult run = zolvak({"verify", image_path, "--reuse", "--frames", "60"});
    // A mismatch exits with status 1. It prints both values as 16 hex digits, still prints the
    // share line, and ends standard error with the mismatch error.
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out, MatchesRegex("verify MISMATCH interp=[0-9a-f]{16} zolvak=[0-9a-f]{16}\n"
                                      "verify translated share: .*\n"));
    EXPECT_THAT(run.err, EndsWith("error: differential mismatch\n"));
}

}  // namespace
}  // namespace zolvak::translator
