// The frames command end to end, on the frames_scene fixture: options and
// their errors, the summary line, the picture, recorded input replay, the
// probes and the dumps.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/frame_hash.hpp"
#include "app/input_script.hpp"
#include "core/hle_services.hpp"
#include "frames_ppm.hpp"
#include "named_case.hpp"
#include "run_binary.hpp"
#include "scoped_env.hpp"
#include "translator/driver.hpp"

namespace zolvak::app {
namespace {
using testing::lines_of;
using testing::load_ppm;
using testing::Picture;
using testing::Rgb;
using testing::rgb_of;
using testing::run_binary;
using testing::RunResult;
using testing::ScopedEnv;
using testing::TempDir;
using zolvak::testing::PrintTo;

const std::string kScene = ZOLVAK_ROM_DIR "/frames_scene.gba";

RunResult frames(std::vector<std::string> args) {
    args.insert(args.begin(), "frames");
    return run_binary(ZOLVAK_BINARY, args);
}

// What frames_scene shows with `keys` held at its last VBlank: the sprites
// (coloured by the keys) on rows y % 20 < 16, elsewhere the background band
// of y % 8: red, green, blue, white, two rows each.
u16 scene_colour(int y, u16 keys) {
    constexpr u16 kBands[] = {0x001F, 0x03E0, 0x7C00, 0x7FFF};
    return y % 20 < 16 ? keys : kBands[(y % 8) / 2];
}

void expect_scene(const Picture& picture, int left, u16 keys) {
    for (int y = 0; y < 160; ++y) {
        const Rgb want = rgb_of(scene_colour(y, keys));
        for (int x = 0; x < 240; ++x) {
            ASSERT_EQ(picture.at(left + x, y), want) << "x=" << x << " y=" << y;
        }
    }
}

// The halfwords frames_scene keeps at 0x03000000: entry n holds the keys it
// read at its n-th VBlank, which falls in the frame whose count is n + 1.
std::vector<u16> key_table(const std::string& iwram_path, size_t entries) {
    const std::string bytes = testing::slurp(iwram_path);
    std::vector<u16> table;
    for (size_t i = 0; i < entries && 2 * i + 1 < bytes.size(); ++i) {
        table.push_back(static_cast<u16>(static_cast<u8>(bytes[2 * i]) |
                                         static_cast<u8>(bytes[2 * i + 1]) << 8));
    }
    return table;
}

TEST(FramesCommand, ArgumentAndFileErrors) {
    TempDir dir;
    const std::string short_bios = dir.write("bios.bin", std::string(16383, '\0'));
    const std::string bad_script = dir.write("bad.txt", "gba-input v1\n12\n");
    const std::string missing = (dir.path() / "missing").string();
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{}, "missing ROM path"},
        {{"--frames", "5", "--demo"}, "missing ROM path"},
        {{kScene, "other.gba"}, "unexpected argument other.gba"},
        {{"--bogus", kScene}, "unexpected argument " + kScene},
        {{kScene, "--out"}, "--out needs a value"},
        {{kScene, "--frames"}, "--frames needs a value"},
        {{kScene, "--keys"}, "--keys needs a value"},
        {{kScene, "--input"}, "--input needs a value"},
        {{kScene, "--sav"}, "--sav needs a value"},
        {{kScene, "--bios"}, "--bios needs a value"},
        {{kScene, "--frames", "-5"}, "bad frames: invalid digit found in text"},
        {{kScene, "--frames", ""}, "bad frames: cannot parse a number from empty text"},
        {{kScene, "--frames", "18446744073709551616"},
         "bad frames: number too large to fit in target type"},
        {{kScene, "--keys", "0xg"}, "bad hex value g: invalid digit found in text"},
        {{kScene, "--bios", short_bios},
         short_bios + ": expected a 16384-byte BIOS image, got 16383 bytes"},
        {{kScene, "--input", bad_script}, bad_script + ": bad line 12"},
        {{missing}, missing + ": No such file or directory (os error 2)"},
        {{kScene, "--sav", missing}, missing + ": No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
        const RunResult run = frames(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "error: " + c.error + "\n");
        EXPECT_EQ(run.out, "");
    }
}

TEST(FramesCommand, RomAloneRunsSixtyFramesAndHashesThePicture) {
    const RunResult run = frames({kScene});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<u16> picture(240 * 160);
    for (int y = 0; y < 160; ++y) {
        std::fill_n(picture.begin() + y * 240, 240, scene_colour(y, kNoKeysPressed));
    }
    EXPECT_THAT(run.out, ::testing::MatchesRegex(fmt::format(
                             "frames: 60 hash: {:016x} dispcnt: 1f40 pc: 080001[c-d][0-9a-f] mode: "
                             "Sys unhandled_swis: 0\n",
                             frame_hash(picture))));
    // Eight disassembly lines around the final PC, on standard error.
    const auto lines = lines_of(run.err);
    ASSERT_EQ(lines.size(), 8u) << run.err;
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, std::regex("  080001[0-9a-f]{2}: .+"))) << line;
    }
}

TEST(FramesCommand, ZeroFramesReportsTheBootedMachine) {
    const RunResult run = frames({kScene, "--frames", "+0"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, ::testing::MatchesRegex(
                             "frames: 0 hash: d17fc597c1fb9325 dispcnt: [0-9a-f]{4} pc: 08000000 "
                             "mode: Sys unhandled_swis: 0\n"));
}

TEST(FramesCommand, WritesThePictureAndHeldKeys) {
    TempDir dir;
    const std::string out = (dir.path() / "x.ppm").string();
    const std::string iwram = (dir.path() / "iwram.bin").string();
    ScopedEnv dump("ZOLVAK_DUMP_IWRAM", iwram);
    const RunResult run = frames({kScene, "--frames", "12", "--keys", "0x3f0", "--out", out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.ends_with("\nwrote " + out + "\n")) << run.out;
    EXPECT_TRUE(run.err.starts_with("dumped iwram to " + iwram + "\n")) << run.err;
    const auto picture = load_ppm(out);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, 240);
    ASSERT_EQ(picture->height, 160);
    expect_scene(*picture, 0, 0x3F0);
    EXPECT_EQ(key_table(iwram, 11), std::vector<u16>(11, 0x3F0));
}

// A recorded menu target on an image that does not show that menu ends the
// run at the event's frame.
TEST(FramesCommand, MenuTargetOnAnotherScreenEndsTheRun) {
    TempDir dir;
    const std::string script_path = dir.write("menu.txt", "gba-input v1\n7 mouse:32\n");
    const RunResult run = frames({kScene, "--input", script_path, "--frames", "20"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error: mouse replay scene/ROM mismatch at frame 7\n");
}

TEST(FramesCommand, ReplaysRecordedKeysByFrame) {
    TempDir dir;
    // Out of order on purpose.
    const std::string script_path =
        dir.write("keys.txt", "gba-input v1\n12 3fd\n10 3fe\n13 3ff\n30 1ef\n30 2f0\n");
    const std::string out = (dir.path() / "x.ppm").string();
    const std::string iwram = (dir.path() / "iwram.bin").string();
    ScopedEnv dump("ZOLVAK_DUMP_IWRAM", iwram);
    // --keys is overridden by the script from the first frame on.
    const RunResult run =
        frames({kScene, "--keys", "0", "--input", script_path, "--frames", "40", "--out", out});
    ASSERT_EQ(run.status, 0) << run.err;

    const auto script = read_input_script(script_path);
    ASSERT_TRUE(script.ok());
    const std::vector<u16> table = key_table(iwram, 39);
    ASSERT_EQ(table.size(), 39u);
    for (size_t n = 0; n < table.size(); ++n) {
        EXPECT_EQ(table[n], script->keys_at(n + 1)) << "VBlank " << n;
    }
    EXPECT_EQ(table[8], 0x3FF);
    EXPECT_EQ(table[9], 0x3FE);
    EXPECT_EQ(table[11], 0x3FD);
    EXPECT_EQ(table[29], 0x2F0);  // the later line of a frame wins
    const auto picture = load_ppm(out);
    ASSERT_TRUE(picture);
    expect_scene(*picture, 0, 0x2F0);
}

TEST(FramesCommand, DemoInputAndScriptPrecedence) {
    TempDir dir;
    const std::string iwram = (dir.path() / "iwram.bin").string();
    ScopedEnv dump("ZOLVAK_DUMP_IWRAM", iwram);

    ASSERT_EQ(frames({kScene, "--demo", "--frames", "252"}).status, 0);
    std::vector<u16> table = key_table(iwram, 251);
    ASSERT_EQ(table.size(), 251u);
    for (size_t n = 0; n < table.size(); ++n) {
        EXPECT_EQ(table[n], translator::demo_keys(n + 1)) << "VBlank " << n;
    }
    EXPECT_EQ(table[238], 0x3FF);  // frame 239
    EXPECT_EQ(table[239], 0x3FE);  // frame 240: A
    EXPECT_EQ(table[248], 0x3FE);
    EXPECT_EQ(table[249], 0x3FF);

    const std::string script = dir.write("s.txt", "gba-input v1\n0 3fb\n");
    ASSERT_EQ(frames({kScene, "--demo", "--input", script, "--frames", "252"}).status, 0);
    EXPECT_EQ(key_table(iwram, 251), std::vector<u16>(251, 0x3FB));
}

TEST(FramesCommand, WidenedPictureKeepsTheNativeOneInTheMiddle) {
    TempDir dir;
    const std::string out = (dir.path() / "w.ppm").string();
    ScopedEnv wide("QORV_WIDESCREEN", "16:9");
    const RunResult run = frames({kScene, "--frames", "3", "--out", out});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto picture = load_ppm(out);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 284);
    EXPECT_EQ(picture->height, 160);
    expect_scene(*picture, 22, kNoKeysPressed);
}

TEST(FramesCommand, WatchPrintsOnlyChanges) {
    ScopedEnv watch("ZOLVAK_WATCH", "0x03000000");
    const RunResult run = frames({kScene, "--frames", "6"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The table's first word fills in over the first two VBlanks.
    EXPECT_TRUE(
        run.err.starts_with("WATCH f=0 [03000000]=00000000\n"
                            "WATCH f=2 [03000000]=000003ff\n"
                            "WATCH f=3 [03000000]=03ff03ff\n  "))
        << run.err;

    ScopedEnv bad("ZOLVAK_WATCH", "0X03000000");  // only a lower-case prefix is dropped
    EXPECT_EQ(frames({kScene, "--frames", "6"}).err.find("WATCH"), std::string::npos);
}

TEST(FramesCommand, CostTableCoversFramesFromTheSwitch) {
    ScopedEnv cost("ZOLVAK_COST_FROM", "3");
    const RunResult run = frames({kScene, "--frames", "10"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = lines_of(run.err);
    ASSERT_GE(lines.size(), 2u);
    std::smatch total;
    ASSERT_TRUE(std::regex_match(
        lines[0], total, std::regex("COST total=(\\d+) cycles over traced frames; top PCs:")));
    // Frames 3-9 were traced: seven frames of 280,896 cycles, give or take
    // the last instruction of a frame.
    EXPECT_NEAR(std::stod(total[1]), 7.0 * 280896, 64.0);
    u64 previous = ~0ull;
    size_t rows = 0;
    for (size_t i = 1; i < lines.size() && lines[i].starts_with("  COST "); ++i, ++rows) {
        std::smatch row;
        ASSERT_TRUE(std::regex_match(lines[i], row, std::regex("  COST ([0-9a-f]{8}) (\\d+)")));
        const u64 cycles = std::stoull(row[2]);
        EXPECT_LE(cycles, previous);
        previous = cycles;
    }
    EXPECT_GE(rows, 3u);
    EXPECT_LE(rows, 40u);
}

TEST(FramesCommand, RawAndAudioDumps) {
    TempDir dir;
    const std::string ppu = (dir.path() / "ppu").string();
    const std::string audio = (dir.path() / "au").string();
    ScopedEnv ppu_dump("ZOLVAK_DUMP_PPU", ppu);
    ScopedEnv audio_dump("ZOLVAK_DUMP_AUDIO", audio);
    const RunResult run = frames({kScene, "--frames", "4"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("dumped ppu state to " + ppu + ".*\n"), std::string::npos);

    const std::string oam = testing::slurp(ppu + ".oam");
    ASSERT_EQ(oam.size(), 1024u);
    EXPECT_EQ(oam.substr(8, 4), std::string("\x00\x00\x0f\x40", 4));  // sprite 1: x 15, 16x16
    EXPECT_EQ(testing::slurp(ppu + ".vram").size(), 98304u);
    EXPECT_EQ(testing::slurp(ppu + ".pal").substr(0, 4), std::string("\x00\x00\x1f\x00", 4));
    EXPECT_EQ(testing::slurp(ppu + ".io").substr(0, 2), std::string("\x40\x1f", 2));

    std::smatch counts;
    ASSERT_TRUE(std::regex_search(run.err, counts,
                                  std::regex("audio dump: (\\d+) mixed stereo frames, fifo events "
                                             "A=0 B=0, underruns A=0 B=0, refills A=0 B=0, "
                                             "pushes A=0 B=0\n")));
    const size_t pairs = std::stoul(counts[1]);
    EXPECT_GT(pairs, 3u * 1097u);  // four frames at 65,536 Hz, less the last VBlank
    EXPECT_EQ(testing::slurp(audio + ".mixed.wav").size(), 44 + 4 * pairs);
    EXPECT_EQ(testing::slurp(audio + ".psg.wav").size(), 44 + 4 * pairs);
    EXPECT_FALSE(std::filesystem::exists(audio + ".hle.wav"));
    EXPECT_TRUE(std::filesystem::exists(audio + ".fifo0.bin"));
    EXPECT_TRUE(std::filesystem::exists(audio + ".fifo1.bin"));
}

TEST(FramesCommand, WriteFailuresEndTheCommand) {
    TempDir dir;
    const std::string nowhere = (dir.path() / "none" / "f").string();
    {
        // Raw memory dumps report the bare reason, before the summary line.
        ScopedEnv dump("ZOLVAK_DUMP_IWRAM", nowhere);
        const RunResult run = frames({kScene, "--frames", "1"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "error: No such file or directory (os error 2)\n");
        EXPECT_EQ(run.out, "");
    }
    const RunResult run = frames({kScene, "--frames", "1", "--out", nowhere});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.starts_with("frames: 1 hash: ")) << run.out;
    EXPECT_TRUE(
        run.err.ends_with("error: " + nowhere + ": No such file or directory (os error 2)\n"));
}

TEST(FramesCommand, LoadsASaveCopy) {
    TempDir dir;
    const std::string save = dir.write("game.sav", std::string(32, '\x5a'));
    const RunResult run = frames({kScene, "--frames", "1", "--sav", save});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.err.starts_with("loaded " + save + "\n")) << run.err;
}

// The BIOS Huffman call a hostile file makes (16 MiB of 1-bit units down a
// deep tree, tests/roms/huff_deep.s) is held to the room of its destination
// and to a step budget, and its tree steps take the console's time: frames
// end inside the call, each at its time, and the run stops at the frame
// asked for. Run long enough, the program goes on past the call to count
// frames.
TEST(FramesCommand, AHostileHuffmanCallEndsAndTheProgramGoesOn) {
    TempDir dir;
    const std::string iwram = (dir.path() / "iwram.bin").string();
    ScopedEnv dump("ZOLVAK_DUMP_IWRAM", iwram);
    const std::string rom = ZOLVAK_ROM_DIR "/huff_deep.gba";
    const RunResult one = frames({rom, "--frames", "1"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_TRUE(one.out.starts_with("frames: 1 ")) << one.out;
    EXPECT_EQ(key_table(iwram, 1), std::vector<u16>{0});  // still inside the call

    // The call lasts its 2^23 tree steps: about 239 frames.
    const RunResult run = frames({rom, "--frames", "260"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("frames: 260 ")) << run.out;
    const std::vector<u16> words = key_table(iwram, 4);
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[0], 1u);  // past the call
    EXPECT_GT(words[2], 0u);  // and counting frames
}

// tests/roms/bios_loops.s makes one BIOS copy, fill, unpack, decompression
// or RAM reset call over and over. Each call takes the console's time per unit it
// handles, so a frame holds as many calls as fit in its cycles, and a call
// longer than a frame lets the frames end inside it: the run stops at the
// frame asked for, with the calls that returned by then counted.
struct BiosLoopCase {
    const char* name;
    const char* keys;  // KEYINPUT held: the call and its size
    u64 frames;
    u64 call_cycles;  // what one call takes
};

constexpr u64 kModerateUnits = 4096;
constexpr u64 kLargestSetUnits = 0x1FFFFF;
constexpr u64 kLargestFastSetWords = 0x200000;
constexpr u64 kLargestUnpackUnits = 0xFFFF * 8;
constexpr u64 kWorkRamBytes = 0x40000;
constexpr u64 kVideoRamWords = 0x6000;
constexpr u64 kResetAllButIwramWords = 0x16200;

const BiosLoopCase kBiosLoopCases[] = {
    {"cpu_set", "3fe", 10, kModerateUnits* core::hle::kCpuSetUnitCycles},
    {"cpu_fast_set", "3fd", 10, 4 * kModerateUnits* core::hle::kCpuFastSetWordCycles},
    {"bit_unpack", "3fb", 10, kModerateUnits* core::hle::kBitUnpackUnitCycles},
    {"lz77", "3f7", 10, kModerateUnits* core::hle::kLz77ByteCycles},
    {"run_length", "3ef", 10, kModerateUnits* core::hle::kRunLengthByteCycles},
    {"cpu_set_largest_first_frame", "1fe", 1, kLargestSetUnits* core::hle::kCpuSetUnitCycles},
    {"cpu_set_largest", "1fe", 70, kLargestSetUnits* core::hle::kCpuSetUnitCycles},
    {"cpu_fast_set_largest", "1fd", 50, kLargestFastSetWords* core::hle::kCpuFastSetWordCycles},
    {"bit_unpack_largest", "1fb", 1, kLargestUnpackUnits* core::hle::kBitUnpackUnitCycles},
    {"lz77_largest", "1f7", 20, kWorkRamBytes* core::hle::kLz77ByteCycles},
    {"run_length_largest", "1ef", 1, kWorkRamBytes* core::hle::kRunLengthByteCycles},
    {"ram_reset", "3df", 10, kVideoRamWords* core::hle::kRamResetWordCycles},
    {"ram_reset_largest", "1df", 10, kResetAllButIwramWords* core::hle::kRamResetWordCycles},
};

class BiosLoop : public ::testing::TestWithParam<BiosLoopCase> {};

TEST_P(BiosLoop, EachCallTakesItsTimeAndTheRunEndsAtTheFrameAsked) {
    const BiosLoopCase& c = GetParam();
    TempDir dir;
    const std::string iwram = (dir.path() / "iwram.bin").string();
    ScopedEnv dump("ZOLVAK_DUMP_IWRAM", iwram);
    const RunResult run = frames(
        {ZOLVAK_ROM_DIR "/bios_loops.gba", "--frames", std::to_string(c.frames), "--keys", c.keys});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with(fmt::format("frames: {} ", c.frames))) << run.out;
    // The run ends where the last frame asked for ends: the first after 160
    // lines, each later one 228 lines on. The program's own instructions
    // between calls add a few dozen cycles to each.
    constexpr u64 kLine = 1232, kFirstEnd = 160 * kLine, kFrame = 228 * kLine;
    const u64 clock = kFirstEnd + (c.frames - 1) * kFrame;
    const u64 expected = clock / c.call_cycles;
    const std::vector<u16> count = key_table(iwram, 1);
    ASSERT_EQ(count.size(), 1u);
    EXPECT_LE(count[0], expected) << "calls returned by frame " << c.frames;
    EXPECT_GE(count[0] + 1 + expected / 100, expected) << "calls returned by frame " << c.frames;
}

INSTANTIATE_TEST_SUITE_P(Services, BiosLoop, ::testing::ValuesIn(kBiosLoopCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::app
