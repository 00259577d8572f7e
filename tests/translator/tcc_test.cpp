// TinyCC back ends: the adapter found and refused, objects loaded back,
// code compiled in memory by the build into a shared object that runs like
// the interpreter, shared objects built through an installation folder, the
// lock shared by concurrent builds, and the texts of their failures.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/run_binary.hpp"
#include "build_fixture.hpp"
#include "scoped_env.hpp"
#include "translator/build.hpp"
#include "translator/c_interface.hpp"
#include "translator/discovery.hpp"
#include "translator/native_exec.hpp"
#include "translator/native_library.hpp"
#include "translator/tcc.hpp"
#include "translator/units.hpp"

namespace zolvak::translator {
namespace {

namespace fs = std::filesystem;
using core::Machine;
using testing::expect_same_state;
using ::testing::HasSubstr;
using testing::kFrameStepLimit;
using testing::read_fixture;
using testing::rom_path;
using ::testing::StartsWith;
using zolvak::testing::ScopedEnv;
using zolvak::testing::TempDir;

// Path of the real adapter, fixed when the tests are built. Its folder is what tcc_build_shared
// searches for libtcc.so, as the "no library" case of TccFolderBuild.Failures shows. The fake
// folder holds the builds of tcc_fake_adapter.cpp.
const std::string kAdapter = ZOLVAK_TCC_ADAPTER;
const fs::path kAdapterFolder = fs::path(ZOLVAK_TCC_ADAPTER).parent_path();
const fs::path kFakeFolder = ZOLVAK_TCC_FAKE_DIR;

// --- Texts --------------------------------------------------------------

TEST(TccMessages, InvalidBytesBecomeReplacementCharacters) {
    // r is the UTF-8 encoding of the replacement character. The cases show how many replacements
    // each bad sequence gets: an overlong pair gives two, a surrogate half three, a code point
    // above the range four. A sequence cut short gives one, whether an ASCII byte or the end of
    // the text cuts it.
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain text", "plain text"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\x80z", "a" + r + "z"},            // stray continuation byte
        {"\xC0\x80", r + r},                  // overlong form
        {"\xE2\x82z", r + "z"},               // cut short: one replacement
        {"\xED\xA0\x80", r + r + r},          // surrogate half
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"end \xF0\x9F\x98", "end " + r},     // cut short at the end
        {"\xFF\xFEok", r + r + "ok"},
    };
    // Each appended message ends with a newline, so the expected text is the case's output plus
    // "\n".
    for (const auto& c : cases) {
        std::string text;
        append_tcc_message(text, c.in);
        EXPECT_EQ(text, c.out + "\n") << c.in;
    }
}

// One byte under kTccErrorTextLimit, the text is still under the limit, so the next message goes
// in whole even though it passes the limit. After that, a further message is dropped entirely, not
// cut, and the text stays byte for byte the same.
TEST(TccMessages, KeptUpToTheLimitThenDropped) {
    std::string text(kTccErrorTextLimit - 1, 'x');
    append_tcc_message(text, "last one kept");
    EXPECT_THAT(text, ::testing::EndsWith("last one kept\n"));
    const std::string full = text;
    append_tcc_message(text, "dropped");
    EXPECT_EQ(text, full);
}

// The unit gets an extra dllexport declaration and a stdint include on top of the prelude. After
// adaptation neither directive form remains, and the fixed-width typedef line is expected twice.
TEST(TccUnits, PreludeIsAdaptedForACompilerWithoutHeaders) {
    std::string unit = c_prelude() + "\n__declspec(dllexport) int x;\n#include <stdint.h>\n";
    adapt_unit_for_tcc(unit);
    EXPECT_EQ(unit.find("#include"), std::string::npos);
    EXPECT_EQ(unit.find("__declspec(dllexport)"), std::string::npos);
    const std::string typedefs =
        "typedef unsigned char uint8_t; typedef signed char int8_t; typedef unsigned short "
        "uint16_t; typedef signed short int16_t; typedef unsigned int uint32_t; typedef signed "
        "int int32_t; typedef unsigned long long uint64_t; typedef signed long long int64_t;";
    // Each search starts one past the previous hit, so every copy is counted once.
    std::size_t count = 0;
    for (std::size_t at = unit.find(typedefs); at != std::string::npos;
         at = unit.find(typedefs, at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 2u);
}

// The temporary name replaces only the last extension of the output with ".tcc-<number>.tmp". It
// appends that suffix when the name has no extension, as "out/game" shows. "a.b.so" keeps "a.b".
TEST(TccUnits, TemporaryObjectNames) {
    const struct {
        const char* output;
        const char* temporary;
    } cases[] = {
        {"abc.so", "abc.tcc-4242.tmp"},
        {"cache/t6/abc-tccmem1.so", "cache/t6/abc-tccmem1.tcc-4242.tmp"},
        {"out/game", "out/game.tcc-4242.tmp"},
        {"a.b.so", "a.b.tcc-4242.tmp"},
    };
    for (const auto& c : cases) EXPECT_EQ(tcc_temporary_object(c.output, 4242), c.temporary);
}

// --- Finding and opening the adapter --------------------------------------

TEST(TccFind, SwitchesWinAndNothingBesideTheTestProgram) {
    {
        // A QORV_TCC_LIBRARY value is returned as given, even for a file that does not exist. With
        // the variable unset, nothing is found, because no adapter sits beside the test program.
        ScopedEnv library("QORV_TCC_LIBRARY", "/no/such/libtcc.so");
        EXPECT_EQ(find_tcc_adapter(), "/no/such/libtcc.so");
    }
    {
        ScopedEnv library("QORV_TCC_LIBRARY", std::nullopt);
        EXPECT_EQ(find_tcc_adapter(), std::nullopt);
    }
    TempDir dir;
    {
        // GBA_ZOLVAK_TCC_LIB counts only when it names a folder; a plain file in its place gives
        // nothing.
        ScopedEnv folder("GBA_ZOLVAK_TCC_LIB", dir.path().string());
        EXPECT_EQ(find_tcc_dir(), dir.path().string());
    }
    {
        ScopedEnv folder("GBA_ZOLVAK_TCC_LIB", dir.write("plain", "x"));
        EXPECT_EQ(find_tcc_dir(), std::nullopt);
    }
}

// The cases are a missing file and three fakes from tcc_fake_adapter.cpp: one with an unaccepted
// ABI number, one without qorv_tcc_abi, and one whose tcc_new returns null. RTLD_NOLOAD makes
// dlopen return null unless the library is still mapped, so a non-null handle would mean the
// refused adapter was left open.
TEST(TccOpen, RefusedAdaptersAreClosedAgain) {
    const struct {
        std::string path;
        std::string error_start;
    } cases[] = {
        {"/no/such/libtcc.so", "Load TinyCC /no/such/libtcc.so: "},
        {(kFakeFolder / "libtcc_fake_abi2.so").string(), "Incompatible TinyCC adapter ABI"},
        {(kFakeFolder / "libtcc_fake_noabi.so").string(), "TinyCC needs the desktop ABI adapter: "},
        {(kFakeFolder / "libtcc_fake_nullnew.so").string(), "TinyCC allocation failed"},
    };
    for (const auto& c : cases) {
        const Result<TccSession> session = TccSession::open(c.path, TccOutput::Object);
        ASSERT_FALSE(session.ok()) << c.path;
        EXPECT_THAT(session.error_text(), StartsWith(c.error_start));
        EXPECT_EQ(::dlopen(c.path.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr) << c.path;
    }
}

TEST(TccOpen, CompileFailuresQuoteTinyCc) {
    // compile and write_object take the held lock as an argument, so the lock is acquired before
    // any of them.
    Result<TccSession> session = TccSession::open(kAdapter, TccOutput::Object);
    ASSERT_TRUE(session.ok()) << session.error_text();
    Result<TccLock> held = TccLock::acquire();
    ASSERT_TRUE(held.ok());

    std::string broken = "int f(void) { return missing_name; }\n";
    const Status failed = session->compile(broken, *held);
    ASSERT_FALSE(failed.ok());
    EXPECT_THAT(failed.error_text(), StartsWith("TinyCC C compilation: "));
    EXPECT_THAT(failed.error_text(), HasSubstr("missing_name"));
    // The failure text is the fixed prefix followed by the session's collected compiler errors,
    // unchanged.
    EXPECT_EQ(failed.error_text(), "TinyCC C compilation: " + session->errors());

    // "int a;" is six bytes, so the NUL sits at position 6. The compile reports it rather than
    // compiling only the text before it.
    std::string with_nul("int a;\0int b;", 13);
    EXPECT_EQ(session->compile(with_nul, *held).error_text(),
              "nul byte found in provided data at position: 6");
}

// --- Loading objects --------------------------------------------------------

// Writes `c_text` as an object through the adapter.
void write_object(std::string c_text, const fs::path& object) {
    // An ASSERT here returns from this void helper only, so callers carry on after a failed write.
    Result<TccSession> session = TccSession::open(kAdapter, TccOutput::Object);
    ASSERT_TRUE(session.ok()) << session.error_text();
    Result<TccLock> held = TccLock::acquire();
    ASSERT_TRUE(held.ok());
    ASSERT_TRUE(session->compile(c_text, *held).ok()) << session->errors();
    ASSERT_TRUE(session->write_object(object, *held).ok()) << session->errors();
}

TEST(TccLoad, BlockTableChecks) {
    // Each case writes a hand-made table object and loads it back. load_object requires
    // zcg_interface to equal this build's interface_stamp(). It also requires a zcg_block_count of
    // at most 1,000,000, and every symbol must resolve.
    const std::string row_type = "typedef struct { unsigned key; void* fn; } ZcgBlock;\n";
    // The stamp is printed as 16 hex digits with a ull suffix, so the C constant equals
    // interface_stamp() exactly.
    const std::string stamp =
        fmt::format("const unsigned long long zcg_interface = 0x{:016x}ull;\n", interface_stamp());
    const struct {
        const char* name;
        std::string c_text;
        const char* error;  // null: loads
    } cases[] = {
        {"largest table",
         row_type + stamp +
             "const ZcgBlock zcg_blocks[1];\n"
             "const unsigned long long zcg_block_count = 1000000;\n",
         nullptr},
        {"one row too many",
         row_type + stamp +
             "const ZcgBlock zcg_blocks[1];\n"
             "const unsigned long long zcg_block_count = 1000001;\n",
         "TinyCC native block table missing or invalid"},
        {"another build's object",
         row_type + "const unsigned long long zcg_interface = 0;\n"
                    "const ZcgBlock zcg_blocks[1];\n"
                    "const unsigned long long zcg_block_count = 1;\n",
         "translated by another build of zolvak; translate the image again (zolvak build)"},
        {"no count", row_type + "const ZcgBlock zcg_blocks[1];\n",
         "TinyCC native block table missing or invalid"},
        {"unresolved call",
         "int elsewhere_entirely(void);\nint f(void) { return elsewhere_entirely(); }\n",
         "TinyCC relocation: "},
    };
    TempDir dir;
    // load_object finds the adapter through this variable. Unset, it fails before reading the
    // file, as FailuresBeforeAnyCode shows.
    ScopedEnv library("QORV_TCC_LIBRARY", kAdapter);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case rewrites the same object path, so each load sees only that case's object.
        const fs::path object = dir.path() / "table.o";
        write_object(c.c_text, object);
        const Result<TccSession> loaded = TccSession::load_object(object);
        if (c.error == nullptr) {
            ASSERT_TRUE(loaded.ok()) << loaded.error_text();
            // The array has one row, yet the table reports 1,000,000 entries, so its size comes
            // from zcg_block_count.
            EXPECT_EQ(loaded->block_table()->size(), 1'000'000u);
        } else {
            ASSERT_FALSE(loaded.ok());
            EXPECT_THAT(loaded.error_text(), StartsWith(c.error));
        }
    }
}

TEST(TccLoad, FailuresBeforeAnyCode) {
    TempDir dir;
    // Three failures come before any code is loaded: no adapter found, a file that is not an
    // object, and a path that is not valid UTF-8.
    const std::string not_object = dir.write("junk.so", "not an object at all");
    {
        ScopedEnv library("QORV_TCC_LIBRARY", std::nullopt);
        EXPECT_EQ(TccSession::load_object(not_object).error_text(),
                  "Bundled TinyCC is missing (tcc/libtcc)");
    }
    ScopedEnv library("QORV_TCC_LIBRARY", kAdapter);
    EXPECT_THAT(TccSession::load_object(not_object).error_text(),
                StartsWith("TinyCC cached object: "));
    // The byte 0xFF never occurs in UTF-8, so this path is refused before it is opened.
    EXPECT_EQ(TccSession::load_object(dir.path() / "bad\xFF.so").error_text(),
              "TinyCC path is not UTF-8");
}

// --- Translated code against the interpreter ------------------------------

struct Fixture {
    std::string path;
    // This value is passed as the full flag of expect_same_state.
    bool halts_at_frame_end;
};

const Fixture kFrameFixtures[] = {
    {rom_path("native_paint"), true},
    {rom_path("vblank_frames"), true},
    {rom_path("cpu_interwork"), false},
    {rom_path("cpu_iwram"), false},
};
// The number of frames each fixture is compared over, unless a caller passes another count.
constexpr u64 kFrames = 90;

// Runs the image on the interpreter and on `table` side by side; returns the
// number of translated blocks called.
u64 run_against_interpreter(const std::vector<u8>& rom, const BlockTable& table, bool full,
                            u64 frames = kFrames) {
    // Both machines are created from the same ROM without game hooks. Each frame, the interpreter
    // runs one frame, run_native runs up to kFrameStepLimit steps, and the states are compared.
    const auto interp = Machine::create(rom);
    const auto native = Machine::create(rom);
    u64 blocks = 0;
    for (u64 frame = 0; frame < frames; ++frame) {
        testing::interpreter_frame(*interp);
        blocks += run_native(*native, table, kFrameStepLimit).native;
        expect_same_state(*interp, *native, full, "frame " + std::to_string(frame));
        // The loop stops at the first fatal failure, so only the first diverging frame is
        // reported.
        if (::testing::Test::HasFatalFailure()) break;
    }
    return blocks;
}

// The program as discovery finds it from the image's entry, for
// `build_in_memory`.
FindProgram discovered(const CodeImage& image) {
    // The image is captured by reference, so the returned function must not outlive it. The block
    // count is recorded for the build's result.
    return [&image](BuildResult& counts) {
        CodeMap blocks = discover_code(image, {});
        counts.blocks = blocks.size();
        return blocks;
    };
}

// Progress reports as lines "{percent} {text}" appended to `log`: the
// in-memory build reports from its child process, whose memory the test
// does not see.
ProgressFn progress_log(const fs::path& log) {
    return [log](u8 percent, std::string_view text) {
        // The file is opened and closed for every report, so each line is written out at once.
        std::ofstream(log, std::ios::app) << static_cast<int>(percent) << ' ' << text << '\n';
    };
}

// Builds the image in memory at `output` as builds do, loads it and runs it
// against the interpreter.
void check_memory_build(const Fixture& fixture, const fs::path& output, u64 frames = kFrames) {
    SCOPED_TRACE(fixture.path);
    // Discovery runs here as well, so the build's block count and the library's table size can be
    // checked against it.
    const std::vector<u8> rom = read_fixture(fixture.path);
    CodeImage image;
    image.rom = rom;
    const CodeMap blocks = discover_code(image, {});
    ASSERT_FALSE(blocks.empty());
    const TempDir logs;
    const Result<BuildResult> built = build_in_memory(image, discovered(image), kAdapter, output,
                                                      progress_log(logs.path() / "progress"), 0);
    ASSERT_TRUE(built.ok()) << built.error_text();
    EXPECT_EQ(built->blocks, blocks.size());
    ASSERT_EQ(built->units, 1u);
    // The step's start, then one report per unit, the last one with every
    // block handed over.
    EXPECT_EQ(zolvak::testing::slurp(logs.path() / "progress"),
              "2 compiling in memory with TinyCC\n98 compiling in memory with TinyCC\n");

    // Loading also checks that the table covers every discovered block, and the run must call at
    // least one translated block.
    const Result<NativeLibrary> library = NativeLibrary::load(output);
    ASSERT_TRUE(library.ok()) << library.error_text();
    EXPECT_EQ(library->table().count(), blocks.size());
    EXPECT_GT(run_against_interpreter(rom, library->table(), fixture.halts_at_frame_end, frames),
              0u);
}

// The build's form: a shared object the dynamic loader maps as it is. It
// runs like the interpreter, and the loader sees the table alone: a block
// function left exported would cost every later launch a symbol to bind per
// block.
TEST(TccMemoryBuild, RunsLikeTheInterpreterAndExportsOnlyTheTable) {
    // Each fixture gets its own folder, so a count of one entry means the build left nothing else
    // behind.
    for (const Fixture& fixture : kFrameFixtures) {
        SCOPED_TRACE(fixture.path);
        TempDir dir;
        const fs::path output = dir.path() / "game.so";
        check_memory_build(fixture, output);
        // Only the library is left: the scratch folder went with the build.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

        void* handle = ::dlopen(output.c_str(), RTLD_LAZY | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << ::dlerror();
        EXPECT_NE(::dlsym(handle, std::string(kBlockTableSymbol).c_str()), nullptr);
        const std::vector<u8> rom = read_fixture(fixture.path);
        const CodeMap blocks = discover_code(CodeImage{.rom = rom}, {});
        std::string name;
        // The symbol a block function would carry is built from the block's start address and its
        // Thumb flag. dlsym returning null shows it is not exported.
        append_block_name(name, blocks.front().start, blocks.front().thumb);
        EXPECT_EQ(::dlsym(handle, name.c_str()), nullptr) << name;
        ::dlclose(handle);
    }
}

TEST(TccMemoryBuild, ConformanceRomsRunLikeTheInterpreter) {
    // The conformance images are optional; they run for 300 frames with the full flag off.
    const fs::path folder = fs::path(ZOLVAK_TESTROMS) / "gba-tests";
    if (!fs::exists(folder)) GTEST_SKIP() << folder << " is not present";
    for (const char* rom :
         {"arm/arm.gba", "thumb/thumb.gba", "memory/memory.gba", "ppu/hello.gba"}) {
        TempDir dir;
        check_memory_build({(folder / rom).string(), false}, dir.path() / "game.so", 300);
    }
}

// Two threads build into one folder at once: the lock lets one compiler
// state work at a time, neither build takes the other's scratch folder for
// a stale one, and both libraries are the same program, byte for byte.
TEST(TccMemoryBuild, ConcurrentBuildsInOneFolder) {
    TempDir dir;
    const std::vector<u8> rom = read_fixture(rom_path("native_paint"));
    CodeImage image;
    image.rom = rom;
    const CodeMap blocks = discover_code(image, {});
    // Each result starts as an error, so a thread that never assigns its result fails the check
    // below.
    std::vector<Result<BuildResult>> results(2, Error{});
    {
        // The jthreads join at the end of this scope, before any result is read.
        std::vector<std::jthread> builders;
        for (std::size_t i = 0; i < results.size(); ++i) {
            builders.emplace_back([&, i] {
                results[i] = build_in_memory(
                    image, discovered(image), kAdapter, dir.path() / fmt::format("game{}.so", i),
                    [](u8, std::string_view) {}, 0);
            });
        }
    }
    for (const Result<BuildResult>& result : results) {
        ASSERT_TRUE(result.ok()) << result.error_text();
    }
    // Two entries: the libraries alone, with no scratch folder left by either build.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    // Byte-equal outputs show the library does not depend on which build held the lock first.
    EXPECT_TRUE(zolvak::testing::slurp(dir.path() / "game0.so") ==
                zolvak::testing::slurp(dir.path() / "game1.so"));
    const Result<NativeLibrary> library = NativeLibrary::load(dir.path() / "game0.so");
    ASSERT_TRUE(library.ok()) << library.error_text();
    EXPECT_EQ(library->table().count(), blocks.size());
    EXPECT_GT(run_against_interpreter(rom, library->table(), true), 0u);
}

// --- Through the installation folder ---------------------------------------

TEST(TccFolderBuild, SharedObjectLoadsAndRunsLikeTheInterpreter) {
    TempDir dir;
    const std::vector<u8> rom = read_fixture(rom_path("native_paint"));
    CodeImage image;
    image.rom = rom;
    const CodeMap blocks = discover_code(image, {});
    // A threshold of 1 splits the blocks into several C units, and the sink collects the path of
    // each one.
    UnitFileSink sink{dir.path() / "game", {}, [](u8, std::string_view) {}, 0};
    // A small threshold makes several units, linked across by the table.
    ASSERT_TRUE(write_c_units(blocks, image, 1, sink).ok());
    ASSERT_GT(sink.units.size(), 1u);
    std::vector<fs::path> c_paths;
    for (const UnitPaths& unit : sink.units) c_paths.push_back(unit.c_path);

    const fs::path output = dir.path() / "game.so";
    // The units are compiled with the libtcc found in the adapter's folder and linked into one
    // shared object.
    const Status built = tcc_build_shared(kAdapterFolder, c_paths, output);
    ASSERT_TRUE(built.ok()) << built.error_text();
    const Result<NativeLibrary> library = NativeLibrary::load(output);
    ASSERT_TRUE(library.ok()) << library.error_text();
    EXPECT_EQ(library->table().count(), blocks.size());
    EXPECT_GT(run_against_interpreter(rom, library->table(), true), 0u);
}

// Each case must fail with its own message and leave no out.so. The unit-path case reports "NUL in
// path", while the output case reports "NUL byte in path".
TEST(TccFolderBuild, Failures) {
    TempDir dir;
    const std::string good = dir.write("good.c", "int good(void) { return 1; }\n");
    const std::string bad = dir.write("bad.c", "int bad(void) { return }\n");
    const fs::path output = dir.path() / "out.so";
    const struct {
        const char* name;
        fs::path folder;
        std::vector<fs::path> units;
        fs::path output;
        std::string error_start;
    } cases[] = {
        {"no library",
         dir.path(),
         {good},
         output,
         "load libtcc at " + (dir.path() / "libtcc.so").string() + ": "},
        {"a unit that does not compile",
         kAdapterFolder,
         {good, bad},
         output,
         "tinycc failed to compile " + bad},
        {"a NUL in a unit path", kAdapterFolder, {std::string("a\0.c", 4)}, output, "NUL in path"},
        {"a NUL in the output",
         kAdapterFolder,
         {good},
         std::string("o\0.so", 5),
         "NUL byte in path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Status built = tcc_build_shared(c.folder, c.units, c.output);
        ASSERT_FALSE(built.ok());
        EXPECT_THAT(built.error_text(), StartsWith(c.error_start));
        // Every case checks the fixed name out.so, including the case whose output path is a
        // different name.
        EXPECT_FALSE(fs::exists(output));
    }
    // Nothing but the two sources is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace zolvak::translator
