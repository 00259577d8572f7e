// The runc command run as the program, on fixture images translated by the
// build command into the test's own folder: options and their errors, the
// summary line against the interpreter's frames command, and the harnesses.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/digest.hpp"
#include "frames_ppm.hpp"
#include "run_binary.hpp"
#include "scoped_env.hpp"
#include "translator/build_fixture.hpp"
#include "translator/labels.hpp"

namespace zolvak::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::lines_of;
using ::testing::MatchesRegex;
using ::testing::Not;
using testing::run_binary;
using testing::RunResult;
using testing::ScopedEnv;
using testing::slurp;
using testing::TempDir;
using translator::testing::ScopedCwd;

// These are fixture images from the build's ROM folder; SetUp translates both into each test's
// folder.
const std::string kPaint = ZOLVAK_ROM_DIR "/native_paint.gba";
const std::string kScene = ZOLVAK_ROM_DIR "/frames_scene.gba";

// Puts the command name before its arguments and runs the program without a shell, so every
// argument, blanks included, arrives as given.
RunResult zolvak(const std::string& command, std::vector<std::string> args) {
    args.insert(args.begin(), command);
    return run_binary(ZOLVAK_BINARY, args);
}

RunResult runc(std::vector<std::string> args) {
    return zolvak("runc", std::move(args));
}

// The 16 hexadecimal digits after "hash: " in a summary line.
std::string hash_of(const std::string& out) {
    // An empty result means no hash was found. This is why expect_same_hash also requires a
    // nonempty hash: two failed runs would otherwise agree.
    std::smatch match;
    if (!std::regex_search(out, match, std::regex("hash: ([0-9a-f]{16})"))) return "";
    return match[1];
}

// Matching lines keep their order, so tests can compare whole sequences.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines_of(text)) {
        if (line.starts_with(prefix)) found.push_back(line);
    }
    return found;
}

// Every test runs in a folder of its own where the two fixtures have been
// translated to their default library paths.
class RuncCommand : public ::testing::Test {
protected:
    // Entering the test folder first makes the build write its libraries and check files under an
    // out/ folder there. A failed build stops the test before its body runs.
    void SetUp() override {
        cwd_ = std::make_unique<ScopedCwd>(dir_.path());
        for (const std::string& rom : {kPaint, kScene}) {
            const RunResult built = zolvak("build", {rom});
            ASSERT_EQ(built.status, 0) << built.err;
        }
    }

    // Runs both commands with the same arguments and checks that they agree
    // on the final picture.
    void expect_same_hash(const std::vector<std::string>& args) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
        const RunResult native = runc(args);
        const RunResult interp = zolvak("frames", args);
        ASSERT_EQ(native.status, 0) << native.err;
        ASSERT_EQ(interp.status, 0) << interp.err;
        EXPECT_EQ(hash_of(native.out), hash_of(interp.out));
        EXPECT_NE(hash_of(native.out), "");
    }

    // dir_ is declared before cwd_, so cwd_ is destroyed first and the working folder is left
    // before the temporary folder goes away.
    TempDir dir_;
    std::unique_ptr<ScopedCwd> cwd_;
};

// A library in out/ is opened only when its check file records it for the
// image: a damaged one would otherwise run whatever its bytes hold.
TEST_F(RuncCommand, LibraryThatFailsItsCheckIsNeverOpened) {
    // Both paths are relative to the test folder, where SetUp's build placed them.
    const fs::path library = "out/native_paint.so";
    const fs::path check = "out/native_paint.so.check";
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::string reason;
    };
    const Case cases[] = {
        {"one byte changed",
         [&] {
             std::string bytes = slurp(library);
             // Flips one bit of the middle byte, so the size stays the same and only the content
             // differs.
             bytes[bytes.size() / 2] ^= 0x40;
             std::ofstream(library, std::ios::binary | std::ios::trunc) << bytes;
         },
         "it differs from the library recorded for this image"},
        {"no check file", [&] { fs::remove(check); }, "no check file"},
        {"another image's check",
         [&] {
             // This is a genuine check file, but it was recorded for the other fixture.
             fs::copy_file("out/frames_scene.so.check", check,
                           fs::copy_options::overwrite_existing);
         },
         "it differs from the library recorded for this image"},
    };
    // Rebuilding restores both files spoiled by the last case. A clean one-frame run then proves
    // the library loads, so the failure below comes from the spoil alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult built = zolvak("build", {kPaint});
        ASSERT_EQ(built.status, 0) << built.err;
        ASSERT_EQ(runc({kPaint, "--frames", "1"}).status, 0);
        c.spoil();
        const RunResult run = runc({kPaint, "--frames", "1"});
        EXPECT_EQ(run.status, 1);
        // The error names the library path, not the image.
        EXPECT_EQ(run.err, fmt::format("error: {}: {}\n", library.string(), c.reason));
    }
}

TEST_F(RuncCommand, ArgumentAndFileErrors) {
    // These are one byte under and one byte over the 16384 bytes a BIOS image needs, and the
    // expected errors speak only of size.
    const std::string short_bios = dir_.write("short.bin", std::string(16383, '\0'));
    const std::string long_bios = dir_.write("long.bin", std::string(16385, '\0'));
    // A valid header followed by a line the script reader rejects.
    const std::string bad_script = dir_.write("bad.txt", "gba-input v1\n12\n");
    const std::string missing = (dir_.path() / "missing").string();
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{}, "missing ROM path"},
        {{"--frames", "5", "--record-labels"}, "missing ROM path"},
        {{kPaint, "other.gba"}, "unexpected argument other.gba"},
        // An unknown option before the image is taken as the image.
        {{"--keys", kPaint}, "unexpected argument " + kPaint},
        {{kPaint, "--frames"}, "--frames needs a value"},
        {{kPaint, "--out"}, "--out needs a value"},
        {{kPaint, "--input"}, "--input needs a value"},
        {{kPaint, "--sav"}, "--sav needs a value"},
        {{kPaint, "--bios"}, "--bios needs a value"},
        {{kPaint, "--frames", "-5"}, "bad frames: invalid digit found in text"},
        {{kPaint, "--frames", "1e3"}, "bad frames: invalid digit found in text"},
        {{kPaint, "--frames", ""}, "bad frames: cannot parse a number from empty text"},
        {{kPaint, "--frames", "18446744073709551616"},
         "bad frames: number too large to fit in target type"},
        // The BIOS is checked while the arguments are read, before any
        // library is looked for (there is no "-bios" library here).
        {{kPaint, "--bios", short_bios},
         short_bios + ": expected a 16384-byte BIOS image, got 16383 bytes"},
        {{kPaint, "--bios", long_bios},
         long_bios + ": expected a 16384-byte BIOS image, got 16385 bytes"},
        {{kPaint, "--input", bad_script}, bad_script + ": bad line 12"},
        {{missing}, missing + ": No such file or directory (os error 2)"},
        // A value is taken whatever it looks like.
        {{kPaint, "--out", "--frames"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
        std::vector<std::string> args = c.args;
        // The one passing case gets zero frames so it ends at once. With "--out --frames" the
        // picture goes to a file literally named --frames, which is checked below.
        if (c.error.empty()) args.insert(args.end(), {"--frames", "0"});
        const RunResult run = runc(args);
        if (c.error.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(fs::exists("--frames"));
            continue;
        }
        // A failure exits with 1, prints a single error line and writes nothing to standard
        // output.
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "error: " + c.error + "\n");
        EXPECT_EQ(run.out, "");
    }
}

// Which library a run loads: the build's default path for the image, with
// "-bios" for a real BIOS, or the one QORV_BENCH_LIBRARY names.
TEST_F(RuncCommand, LibraryPaths) {
    // This image has the right size, so it passes the argument check, but no "-bios" library was
    // built for it.
    const std::string bios = dir_.write("bios.bin", std::string(16384, '\0'));
    // A byte copy of the paint image, named only ".gba". The default path keeps that whole name,
    // giving out/.gba.so, which was never built.
    const std::string hidden = (dir_.path() / ".gba").string();
    fs::copy_file(kPaint, hidden);
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> bench_library;
        std::string library;  // empty: loads
    };
    // With QORV_BENCH_LIBRARY naming the paint library, the copy loads because its bytes are the
    // paint image's. Naming a missing file fails with that file's path.
    const Case cases[] = {
        {{kPaint}, std::nullopt, ""},
        {{kPaint, "--bios", bios}, std::nullopt, "out/native_paint-bios.so"},
        {{hidden}, std::nullopt, "out/.gba.so"},
        {{hidden}, "out/native_paint.so", ""},
        {{kPaint}, "elsewhere/x.so", "elsewhere/x.so"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
        // The variable is held for this iteration only, by a scoped object in the loop body.
        ScopedEnv bench("QORV_BENCH_LIBRARY", c.bench_library);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--frames", "1"});
        const RunResult run = runc(args);
        if (c.library.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            continue;
        }
        EXPECT_EQ(run.status, 1);
        // MatchesRegex must match the whole text; the ".*" allows whatever the loader puts before
        // the system's message.
        EXPECT_THAT(run.err,
                    MatchesRegex("error: " + c.library + ": .*No such file or directory\n"));
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(RuncCommand, LibraryThatFailsToLoad) {
    // This folder has its own out/ but none of SetUp's files, and it is entered relative to the
    // test folder.
    fs::create_directories("broken/out");
    ScopedCwd cwd("broken");
    // Both a few text bytes and 64 zero bytes make the run fail. The pattern accepts any reason
    // after the library path.
    for (const std::string& bytes : {std::string("garbage"), std::string(64, '\0')}) {
        std::ofstream("out/native_paint.so", std::ios::binary) << bytes;
        const RunResult run = runc({kPaint});
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(run.err, MatchesRegex("error: out/native_paint\\.so: .+\n"));
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(RuncCommand, SummaryMatchesTheInterpreter) {
    // A leading plus sign is accepted for the frame count. The output is exactly the load line
    // followed by the summary.
    const RunResult run = runc({kPaint, "--frames", "+30"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_THAT(lines[0], MatchesRegex("loaded [1-9][0-9]* translated blocks"));
    EXPECT_THAT(lines[1], MatchesRegex("frames: 30 hash: [0-9a-f]{16} native_blocks: [1-9][0-9]* "
                                       "fallback_steps: [0-9]+"));
    // Native and interpreted runs must end on the same picture, both after 30 frames and after
    // one.
    expect_same_hash({kPaint, "--frames", "30"});
    expect_same_hash({kPaint, "--frames", "1"});

    // Zero frames: nothing runs, and the boot picture is hashed.
    const RunResult none = runc({kPaint, "--frames", "0"});
    ASSERT_EQ(none.status, 0) << none.err;
    // The native and fallback counters stay at zero when no frame runs.
    EXPECT_THAT(none.out, HasSubstr("\nframes: 0 hash: d17fc597c1fb9325 native_blocks: 0 "
                                    "fallback_steps: 0\n"));
}

TEST_F(RuncCommand, ReplaysRecordedInput) {
    const std::string script =
        dir_.write("keys.txt", "gba-input v1\n12 3fd\n10 3fe\n30 1ef\n30 2f0\n");
    // The replayed keys must drive both commands to the same picture.
    expect_same_hash({kScene, "--input", script, "--frames", "40"});
    // A menu target the fixture never shows ends the run at its frame.
    const std::string menu = dir_.write("menu.txt", "gba-input v1\n20 mouse:3\n");
    // The mouse line asks for a target the fixture never shows, so the run fails at frame 20
    // instead of finishing its 40 frames.
    const RunResult mismatch = runc({kScene, "--input", menu, "--frames", "40"});
    EXPECT_EQ(mismatch.status, 1);
    EXPECT_THAT(mismatch.err, HasSubstr("mouse replay scene/ROM mismatch at frame 20\n"));
    // Without a script the keys stay as booted: nothing pressed.
    expect_same_hash({kScene, "--frames", "40"});
    // The scripted and unscripted hashes must differ, so the agreement checked above did not come
    // from two runs that ignored the script.
    const RunResult with = runc({kScene, "--input", script, "--frames", "40"});
    const RunResult without = runc({kScene, "--frames", "40"});
    EXPECT_NE(hash_of(with.out), hash_of(without.out));
}

TEST_F(RuncCommand, WritesTheFinalPicture) {
    for (const auto& [wide, width] :
         {std::pair<std::optional<std::string>, int>{std::nullopt, 240}, {"16:9", 284}}) {
        ScopedEnv widescreen("QORV_WIDESCREEN", wide);
        const RunResult native = runc({kScene, "--frames", "12", "--out", "native.ppm"});
        const RunResult interp =
            zolvak("frames", {kScene, "--frames", "12", "--out", "interp.ppm"});
        ASSERT_EQ(native.status, 0) << native.err;
        ASSERT_EQ(interp.status, 0) << interp.err;
        const auto picture = testing::load_ppm("native.ppm");
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, width);
        EXPECT_EQ(picture->height, 160);
        // Both commands write the same bytes, header included.
        EXPECT_EQ(slurp("native.ppm"), slurp("interp.ppm"));
    }
    // A folder that does not exist makes the write fail with exit status 1.
    const RunResult failed = runc({kScene, "--frames", "1", "--out", "no/such/dir/x.ppm"});
    EXPECT_EQ(failed.status, 1);
    // The error is the last whole line, whether or not anything came before.
    EXPECT_THAT("\n" + failed.err, MatchesRegex("(.|\n)*\nerror: no/such/dir/x\\.ppm: .+\n"));
    // The summary comes before the picture is written.
    EXPECT_THAT(failed.out, HasSubstr("frames: 1 hash: "));
}

TEST_F(RuncCommand, PreloadsASaveWithoutWritingIt) {
    std::string bytes(1000, '\0');
    // Each byte is i × 7 wrapped to a char, giving a varied pattern rather than a blank file.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    const std::string save = dir_.write("game.sav", bytes);
    const RunResult run = runc({kPaint, "--sav", save, "--frames", "3"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto digest =
        sha256_hex(std::span(reinterpret_cast<const u8*>(bytes.data()), bytes.size()));
    // The second output line reports the save's path, its size and the SHA-256 of the bytes
    // written above.
    EXPECT_EQ(lines_of(run.out).at(1),
              fmt::format("QORV_REPLAY_SAVE path={} bytes=1000 sha256={}", save, digest));
    // The run must leave the file byte for byte as it was written.
    EXPECT_EQ(slurp(save), bytes);

    // The save is read once the library is loaded.
    const std::string missing = (dir_.path() / "missing.sav").string();
    // A missing save fails only after loading, so earlier lines may come before the error; this is
    // why the check matches the end of the output.
    const RunResult failed = runc({kPaint, "--sav", missing});
    EXPECT_EQ(failed.status, 1);
    EXPECT_THAT(
        "\n" + failed.err,
        ::testing::EndsWith("\nerror: " + missing + ": No such file or directory (os error 2)\n"));
}

TEST_F(RuncCommand, CostHistogram) {
    // This run has no tracing; the traced run below must reach the same hash.
    const RunResult plain = runc({kPaint, "--frames", "12"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    {
        // Traced frames reach the same picture.
        ScopedEnv from("ZOLVAK_COST_FROM", "+4");
        const RunResult traced = runc({kPaint, "--frames", "12"});
        ASSERT_EQ(traced.status, 0) << traced.err;
        EXPECT_EQ(hash_of(traced.out), hash_of(plain.out));
        // Each row begins with two blanks, and at most 40 rows are printed.
        const auto rows = lines_starting(traced.err, "  COST ");
        ASSERT_FALSE(rows.empty());
        EXPECT_LE(rows.size(), 40u);
        std::smatch head;
        ASSERT_TRUE(std::regex_search(traced.err, head,
                                      std::regex("COST total=([0-9]+) cycles over traced frames; "
                                                 "top PCs:\n")));
        // Eight whole frames of 280,896 cycles, give or take the last step
        // of each frame and the steps before the first.
        const double total = std::stod(head[1]);
        // 8 × 280,896 = 2,247,168 cycles, and the total may differ from that by 1%, about 22,472
        // cycles.
        EXPECT_NEAR(total, 8 * 280896.0, 0.01 * 8 * 280896.0);
        // Starting at the largest u64 lets the first row pass. Every later row must be no larger
        // than the one before, so the rows are sorted by cycles, largest first.
        u64 previous = UINT64_MAX;
        for (const std::string& row : rows) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(row, m, std::regex("  COST 0[0-9a-f]{7} ([0-9]+)")));
            const u64 cycles = std::stoull(m[1]);
            EXPECT_LE(cycles, previous);
            previous = cycles;
        }
    }
    // A start of "12" in a 12-frame run traces nothing, while "abc" and "4 " with its trailing
    // blank are not read as numbers. None of the three prints a COST line.
    for (const char* value : {"12", "abc", "4 "}) {
        ScopedEnv from("ZOLVAK_COST_FROM", value);
        const RunResult run = runc({kPaint, "--frames", "12"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_THAT(run.err, Not(HasSubstr("COST"))) << value;
    }
}

TEST_F(RuncCommand, RecordsLabelsAndCensuses) {
    // Pointing XDG_CONFIG_HOME into the test folder keeps the recorded labels inside it. The
    // labels file is then found by the image's SHA-256.
    const fs::path config = dir_.path() / "config";
    ScopedEnv xdg("XDG_CONFIG_HOME", config.string());
    const RunResult run = runc({kPaint, "--frames", "5", "--record-labels"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("FALLBACK census: "));
    EXPECT_THAT(run.err, HasSubstr("labels: +"));
    const auto image = translator::testing::read_fixture(kPaint);
    EXPECT_TRUE(fs::is_regular_file(translator::user_labels_path(sha256_hex(image))));

    // Both variables are set to empty, and being present is enough for the census to print.
    // Without --record-labels, no labels line appears.
    ScopedEnv trace("ZOLVAK_TRACE_FALLBACK", "");
    ScopedEnv iwram("ZOLVAK_TRACE_IWRAM", "");
    const RunResult traced = runc({kPaint, "--frames", "5"});
    ASSERT_EQ(traced.status, 0) << traced.err;
    EXPECT_THAT(traced.err, HasSubstr("FALLBACK census: "));
    EXPECT_THAT(traced.err, Not(HasSubstr("labels: ")));
    // With IWRAM tracing on, the count line is printed even though nothing ran there.
    EXPECT_THAT(traced.out, HasSubstr("\niwram natives executed: 0\n"));
}

// Harness switches that do not hold a frame leave their harness off; the
// save-slot harnesses open their managers and run; the manual load on an
// image that is not the game ends the run with the file screen's refusal.
TEST_F(RuncCommand, HarnessSwitches) {
    struct Case {
        const char* name;
        const char* value;
        std::string error;  // empty: runs
    };
    // A frame that is not a number, such as "five", leaves the manual load off. Frame 2 reaches
    // the file screen, which refuses on this image.
    const Case cases[] = {
        {"QORV_MANUAL_LOAD_FRAME", "2", "File selector is not ready"},
        {"QORV_MANUAL_LOAD_FRAME", "five", ""},
        {"QORV_ROUTE_SAVE_MENU", "", ""},
        {"QORV_STATE_SLOTS_DIR", "slots", ""},
        {"QORV_STATE_SLOT_SAVE_FRAME", "2", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv harness(c.name, c.value);
        const RunResult run = runc({kPaint, "--frames", "3"});
        if (c.error.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            continue;
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(run.err, ::testing::EndsWith("error: " + c.error + "\n"));
        // The regex must match in full, so the load line is the only output and the run stops
        // before its summary.
        EXPECT_THAT(run.out, MatchesRegex("loaded [0-9]+ translated blocks\n"));
    }
    // An empty value still opens the route probe, whose saves folder lies
    // beside its fixed cartridge-save path.
    EXPECT_TRUE(fs::is_directory(dir_.path() / "target" / "Saves"));
    // The slots folder exists although only its name was set, with no slot frame.
    EXPECT_TRUE(fs::is_directory(dir_.path() / "slots"));

    ScopedEnv mp2k("ZOLVAK_MP2K", "");  // present, even empty, counts
    // This asks for the forced battle result at frame 1; it is refused below without the debug
    // switch.
    ScopedEnv win("QORV_DEBUG_WIN_FRAME", "+1");
    ScopedEnv mouse("QORV_MOUSE_VERIFY", "1");
    const RunResult run = runc({kPaint, "--frames", "3"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The fixture has no sound driver: arming reports it and installs no
    // shadow, so there are no statistics lines.
    EXPECT_THAT(lines_starting(run.err, "hle: "), ::testing::SizeIs(1));
    EXPECT_THAT(run.err, Not(HasSubstr("mp2k: ")));
    // The trace starts at frame 12550 unless told otherwise.
    EXPECT_THAT(run.out, Not(HasSubstr("QORV_MOUSE_STATE")));
    // Exactly one refusal line is printed, for frame 1.
    EXPECT_EQ(lines_starting(run.err, "QORV_DEBUG_WIN "),
              std::vector<std::string>{
                  "QORV_DEBUG_WIN frame=1 result=Err(\"debug disabled (QORV_DEBUG=1 required)\")"});
}

// The battle mouse trace: one state line on every tenth frame from its
// first frame on; a first frame that is not a plain number is the default.
TEST_F(RuncCommand, BattleMouseTraceLines) {
    ScopedEnv mouse("QORV_MOUSE_VERIFY", "1");
    // In a 25-frame run, "+10" gives frames 10 and 20, while "15" gives only 20, because lines
    // fall on multiples of ten from the start onward. "abc" and "+" fall back to frame 12550,
    // which is never reached.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"+10",
         {"QORV_MOUSE_STATE frame=10 mode=0 selected=0,0 scene=None",
          "QORV_MOUSE_STATE frame=20 mode=0 selected=0,0 scene=None"}},
        {"15", {"QORV_MOUSE_STATE frame=20 mode=0 selected=0,0 scene=None"}},
        {"abc", {}},
        {"+", {}},
    };
    for (const auto& [from, lines] : cases) {
        SCOPED_TRACE(from);
        ScopedEnv start("QORV_MOUSE_VERIFY_FROM", from);
        const RunResult run = runc({kPaint, "--frames", "25"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(lines_starting(run.out, "QORV_MOUSE_STATE "), lines);
    }
}

// The forced battle result answers in its result form and the run goes on:
// refused without the debug switch, and refused on an image that is not the
// release whose battle code it writes into.
TEST_F(RuncCommand, DebugBattleResultRefusals) {
    struct Case {
        const char* name;
        std::optional<std::string> debug;
        const char* line;
    };
    const Case cases[] = {
        {"switch unset", std::nullopt,
         "QORV_DEBUG_WIN frame=5 result=Err(\"debug disabled (QORV_DEBUG=1 required)\")"},
        {"switch not exactly one", "11",
         "QORV_DEBUG_WIN frame=5 result=Err(\"debug disabled (QORV_DEBUG=1 required)\")"},
        {"unrecognised image", "1",
         "QORV_DEBUG_WIN frame=5 result=Err(\"unsupported ROM or battle-result code\")"},
    };
    // Frame 5 of 10, so every case reaches the request and the run still finishes.
    ScopedEnv win("QORV_DEBUG_WIN_FRAME", "5");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With std::nullopt the switch is left out. "11" is refused because only the exact value 1
        // enables it.
        ScopedEnv debug("QORV_DEBUG", c.debug);
        const RunResult run = runc({kPaint, "--frames", "10"});
        ASSERT_EQ(run.status, 0) << run.err;
        // Each case prints exactly one QORV_DEBUG_WIN line, and the run still exits with 0.
        EXPECT_EQ(lines_starting(run.err, "QORV_DEBUG_WIN "), std::vector<std::string>{c.line});
    }
}

// The slot test saves slot 1 from the world-map snapshot in one run and
// restores it in the next, which continues from the restored frame.
TEST_F(RuncCommand, SaveSlotHarnessesRunToTheirLines) {
    const std::string world = ZOLVAK_ROM_DIR "/world_map.gba";
    // This fixture is not built by SetUp, so it is translated here.
    ASSERT_EQ(zolvak("build", {world}).status, 0);
    ScopedEnv dir("QORV_STATE_SLOTS_DIR", "slots");
    {
        ScopedEnv save("QORV_STATE_SLOT_SAVE_FRAME", "3");
        // Saving at frame 3 of 6 writes slot 1 into the slots folder and prints the saved size.
        const RunResult run = runc({world, "--frames", "6"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(lines_starting(run.err, "QORV_STATE_SLOT_TEST "),
                  std::vector<std::string>{"QORV_STATE_SLOT_TEST saved_frame=3"});
        EXPECT_THAT(lines_starting(run.err, "QORV_STATE_SAVE "),
                    ::testing::ElementsAre(
                        MatchesRegex("QORV_STATE_SAVE slot=1 bytes=[0-9]+ path=slots/Save1")));
    }
    // The next run restores from this file, so it must exist.
    ASSERT_TRUE(fs::exists(dir_.path() / "slots" / "Save1"));
    {
        ScopedEnv load("QORV_STATE_SLOT_LOAD_FRAME", "5");
        // After the restore at frame 5, the summary still reports all 8 frames.
        const RunResult run = runc({world, "--frames", "8"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(
            lines_starting(run.err, "QORV_STATE_SLOT_TEST "),
            std::vector<std::string>{"QORV_STATE_SLOT_TEST restored_frame=1 callback=08031601"});
        EXPECT_THAT(run.out, HasSubstr("frames: 8 "));
    }
    {
        // Nothing saved in slot 1 of another folder: the restore ends the run.
        ScopedEnv other("QORV_STATE_SLOTS_DIR", "empty");
        // Slot 1 of the "empty" folder has no file, so the restore fails and the run ends with 1.
        ScopedEnv load("QORV_STATE_SLOT_LOAD_FRAME", "2");
        const RunResult run = runc({world, "--frames", "4"});
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(run.err, ::testing::EndsWith("error: No valid save: empty/Save1\n"));
    }
}

TEST_F(RuncCommand, StateRoundTrip) {
    // A run without the round trip, as the reference hash.
    const RunResult plain = runc({kScene, "--frames", "8"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    struct Case {
        const char* value;
        std::optional<int> frame;
    };
    // "0" and "+5" are frame numbers. "5 " with its trailing blank is not read as a number, and
    // "8" is not reached in an 8-frame run, so neither of these prints a line.
    const Case cases[] = {{"0", 0}, {"+5", 5}, {"5 ", std::nullopt}, {"8", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ScopedEnv roundtrip("QORV_STATE_ROUNDTRIP", c.value);
        const RunResult run = runc({kScene, "--frames", "8"});
        ASSERT_EQ(run.status, 0) << run.err;
        // Saving and restoring the state must leave the final picture unchanged.
        EXPECT_EQ(hash_of(run.out), hash_of(plain.out));
        const auto lines = lines_starting(run.err, "QORV_STATE_ROUNDTRIP ");
        if (!c.frame) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], MatchesRegex(fmt::format(
                                  "QORV_STATE_ROUNDTRIP frame={} bytes=[1-9][0-9]+", *c.frame)));
    }
}

TEST_F(RuncCommand, ZoomSchedule) {
    {
        // Level 0 from frame 0 and level 6 from frame 4 give one view line each, and the final
        // picture is 240 + 2 × 120 = 480 wide.
        ScopedEnv zoom("QORV_ZOOM_LEVEL", "0:0,4:6");
        const RunResult run = runc({kPaint, "--frames", "6", "--out", "zoom.ppm"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(lines_starting(run.err, "QORV_REPLAY_VIEW "),
                  (std::vector<std::string>{
                      "QORV_REPLAY_VIEW frame=0 zoom_level=0 extra_x=0 extra_y=0 "
                      "render_width=240 render_height=160",
                      "QORV_REPLAY_VIEW frame=4 zoom_level=6 extra_x=120 extra_y=80 "
                      "render_width=480 render_height=320"}));
        const auto picture = testing::load_ppm("zoom.ppm");
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, 480);
    }
    {
        // Level 3 adds 50 and 34 a side, giving a 340 by 228 picture.
        ScopedEnv zoom("QORV_ZOOM_LEVEL", "3");
        const RunResult run = runc({kPaint, "--frames", "2"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(lines_starting(run.err, "QORV_REPLAY_VIEW "),
                  std::vector<std::string>{"QORV_REPLAY_VIEW frame=0 zoom_level=3 extra_x=50 "
                                           "extra_y=34 render_width=340 render_height=228"});
    }
    // Schedule errors come before argument errors.
    struct Case {
        std::string value;
        std::optional<std::string> widescreen;
        std::string error;
    };
    // A widescreen value of "400" lowers the cap to 3. A byte that is not valid UTF-8 is refused
    // before parsing, and a trailing comma leaves an empty level.
    const Case cases[] = {
        {"7", std::nullopt, "QORV_ZOOM_LEVEL: level 7 exceeds 6"},
        {"4", "400", "QORV_ZOOM_LEVEL: level 4 exceeds 3"},
        {"1:\xff", std::nullopt, "QORV_ZOOM_LEVEL: value is not valid Unicode"},
        {"2,", std::nullopt, "QORV_ZOOM_LEVEL: invalid level"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ScopedEnv zoom("QORV_ZOOM_LEVEL", c.value);
        ScopedEnv widescreen("QORV_WIDESCREEN", c.widescreen);
        // No arguments are given at all, yet the schedule error is the only line, so the
        // environment is read before the arguments.
        const RunResult run = runc({});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "error: " + c.error + "\n");
    }
}

TEST_F(RuncCommand, PictureDigestsCaptureAndReport) {
    ScopedEnv verify("QORV_PATCH_VERIFY_FRAMES", "1");
    ScopedEnv capture("QORV_CAPTURE_BG_PREFIX", "cap");
    ScopedEnv report("QORV_CHARACTER_CSV", "chars.csv");
    const RunResult run = runc({kPaint, "--frames", "4"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto digests = lines_starting(run.out, "QORV_EQ ");
    // One digest line per frame, for frames 1 to 4.
    ASSERT_EQ(digests.size(), 4u);
    // The fixture never writes sprite memory.
    const std::string blank_oam = sha256_hex(std::vector<u8>(1024));
    for (size_t i = 0; i < digests.size(); ++i) {
        EXPECT_THAT(digests[i],
                    MatchesRegex(fmt::format("QORV_EQ frame={} framebuffer=[0-9a-f]{{64}} oam={}",
                                             i + 1, blank_oam)));
    }
    // No battle map is ever shown: every edge stays empty and no file is
    // written.
    EXPECT_EQ(lines_starting(run.out, "QORV_CAPTURE "),
              (std::vector<std::string>{
                  "QORV_CAPTURE edge=left status=NO_MEDIDO terrain_signature_not_seen",
                  "QORV_CAPTURE edge=right status=NO_MEDIDO terrain_signature_not_seen",
                  "QORV_CAPTURE edge=top status=NO_MEDIDO terrain_signature_not_seen",
                  "QORV_CAPTURE edge=bottom status=NO_MEDIDO terrain_signature_not_seen"}));
    // No capture picture is written for any edge.
    EXPECT_FALSE(fs::exists("cap-left.ppm"));
    // The report's window of frames is never reached: the header alone.
    EXPECT_EQ(slurp("chars.csv"),
              "frame,roster_valid,present,drawn,present_ids,drawn_ids,duplicates,missing\n");

    // An unwritable report path ends the run with the system's message, and the message carries no
    // file name.
    ScopedEnv bad_report("QORV_CHARACTER_CSV", "no/such/dir/chars.csv");
    const RunResult failed = runc({kPaint, "--frames", "4"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_THAT("\n" + failed.err,
                ::testing::EndsWith("\nerror: No such file or directory (os error 2)\n"));
}

TEST_F(RuncCommand, ProducerProbeAndMovementDump) {
    // QORV_OAM_LOG adds the producer line as the second output line. Movement lines start at frame
    // 2, and full dumps are written only for the listed frames.
    ScopedEnv oam_log("QORV_OAM_LOG", "1");
    ScopedEnv prefix("QORV_MOVEMENT_DUMP_PREFIX", "mv");
    ScopedEnv from("QORV_MOVEMENT_FROM", "+2");
    // Items are trimmed, and "x", "-4" and the empty items are skipped, leaving frames 3 and 4.
    ScopedEnv chosen("QORV_MOVEMENT_DUMP_FRAMES", " 3 ,x,-4,4,,");
    const RunResult run = runc({kPaint, "--frames", "5"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines_of(run.out).at(1),
              "QORV_REPLAY_NATIVE_PRODUCERS first=false second=false battle=false other=false");
    const auto lines = lines_starting(run.out, "QORV_MOVEMENT ");
    ASSERT_EQ(lines.size(), 4u);  // frames 2 to 5
    EXPECT_THAT(
        lines[0],
        MatchesRegex("QORV_MOVEMENT frame=2 dispcnt=0403 bgcnt=0000,0000 "
                     "scroll=\\[\\(0, 0\\), \\(0, 0\\)\\] extra_x=0 extra_y=0 "
                     "map_nonzero_tiles=\\[[0-9]+, [0-9]+\\] framebuffer_sha256=[0-9a-f]{64} "
                     "lower_rows_nonzero=0 host_origins=\\[None, None\\] "
                     "host_valid=\\[false, false\\] stage_origins=\\[None, None\\] "
                     "stage_bases=\\[None, None\\] stage_valid=\\[false, false\\] "
                     "status=RAW_NOT_LOGICAL_CELLS"));
    const auto rows = lines_starting(run.out, "QORV_MOVEMENT_ROWS ");
    ASSERT_EQ(rows.size(), 2u);
    // 160 counts, one per picture row.
    EXPECT_THAT(rows[0],
                MatchesRegex("QORV_MOVEMENT_ROWS frame=3 nonzero=\\[([0-9]+, ){159}[0-9]+\\]"));
    EXPECT_THAT(rows[1], ::testing::StartsWith("QORV_MOVEMENT_ROWS frame=4 "));
    // Each dumped frame writes every region at its full size, in files named
    // prefix-frame-region.bin.
    const std::pair<const char*, uintmax_t> regions[] = {
        {"ewram", 0x40000}, {"iwram", 0x8000}, {"vram", 0x18000},
        {"io", 0x400},      {"oam", 0x400},    {"palette", 0x400},
    };
    for (const auto& [name, size] : regions) {
        EXPECT_EQ(fs::file_size(fmt::format("mv-3-{}.bin", name)), size) << name;
        EXPECT_TRUE(fs::exists(fmt::format("mv-4-{}.bin", name))) << name;
    }
    // Frame 2 has a movement line but is not in the dump list.
    EXPECT_FALSE(fs::exists("mv-2-ewram.bin"));
    const auto picture = testing::load_ppm("mv-3.ppm");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 240);
    EXPECT_EQ(picture->height, 160);

    // The stage dump gate: only frames of the once-read list, and none
    // without one.
    ScopedEnv stage("QORV_STAGE_DUMP", "1");
    // With no dump list the stage gate blocks every movement line, even though QORV_MOVEMENT_FROM
    // is still +2.
    ScopedEnv none("QORV_MOVEMENT_DUMP_FRAMES", std::nullopt);
    const RunResult gated = runc({kPaint, "--frames", "5"});
    ASSERT_EQ(gated.status, 0) << gated.err;
    EXPECT_THAT(gated.out, Not(HasSubstr("QORV_MOVEMENT")));

    // The prefix points into a missing folder, so the first dump, at frame 4, fails after that
    // frame's movement line is printed.
    ScopedEnv bad_prefix("QORV_MOVEMENT_DUMP_PREFIX", "no/such/dir/mv");
    ScopedEnv one("QORV_MOVEMENT_DUMP_FRAMES", "4");
    const RunResult failed = runc({kPaint, "--frames", "5"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_THAT("\n" + failed.err,
                ::testing::EndsWith("\nerror: No such file or directory (os error 2)\n"));
    EXPECT_THAT(failed.out, HasSubstr("QORV_MOVEMENT frame=4 "));
}

TEST_F(RuncCommand, Benchmark) {
    {
        // Benchmarking from frame 3 of 7 gives one scene line at frame 3, then timing from frame 3
        // to frame 7, counted as 4 frames.
        ScopedEnv bench("QORV_BENCH_FROM", "3");
        const RunResult run = runc({kPaint, "--frames", "7"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_THAT(
            lines_starting(run.out, "QORV_BENCH_SCENE "),
            ::testing::ElementsAre(MatchesRegex(
                "QORV_BENCH_SCENE frame=3 guest_sha256=[0-9a-f]{64} sprite_requested=false")));
        EXPECT_THAT(lines_starting(run.out, "QORV_BENCH "),
                    ::testing::ElementsAre(
                        MatchesRegex("QORV_BENCH first=3 last=7 frames=4 seconds=[0-9]+\\.[0-9]{6} "
                                     "ms_per_frame=[0-9]+\\.[0-9]{6} width=240")));
    }
    // Frame 9 is beyond the run, so no benchmark line appears.
    ScopedEnv bench("QORV_BENCH_FROM", "9");
    const RunResult never = runc({kPaint, "--frames", "7"});
    ASSERT_EQ(never.status, 0) << never.err;
    EXPECT_THAT(never.out, Not(HasSubstr("QORV_BENCH")));
}

}  // namespace
}  // namespace zolvak::app
