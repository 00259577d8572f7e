// The zolvak executable seen from outside: arguments in, streams and exit
// status out.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "run_binary.hpp"

namespace zolvak::testing {
namespace {

namespace fs = std::filesystem;

// The exact general usage text, which goes to standard error in every case that shows it. The exit
// status tells the cases apart: 1 with no arguments or an unknown command, 0 when help was asked
// for.
const std::string kGeneralUsage =
    "usage: zolvak <command> [args]\n"
    "\n"
    "  zolvak controllers [--poll]\n"
    "  zolvak build <rom> [--ram] [--bios file] [--labels file] [--gamedb file]\n"
    "  zolvak play <rom> [--interp] [--stats] [--status] [--record-labels] [--bios file] "
    "[--no-bios]\n"
    "  zolvak runc <rom> [--frames N] [--out img.ppm] [--input file] [--record-labels] [--bios "
    "file]\n"
    "  zolvak verify <rom> [--frames N] [--reuse] [--dump prefix] [--input file] [--bios "
    "file]\n"
    "  zolvak run <rom> [--max-steps N] [--trace] [--hist] [--bios file]\n"
    "  zolvak frames <rom> [--frames N] [--out img.ppm] [--keys MASK] [--demo] [--input file] "
    "[--sav file] [--bios file]\n"
    "  zolvak labels <show|import|export> <rom> [file]\n"
    "  zolvak dis <rom> [--addr HEX] [--count N] [--thumb]\n"
    "  zolvak entry-scan <dir>\n"
    "  zolvak mp2k-scan <rom|dir>\n"
    "  zolvak engine-scan <rom|dir>\n"
    "\n"
    "'zolvak help <command>' for details; BUILDING.md for the full reference\n";

// The dis command's help, expected byte for byte however it is asked for: "help dis", "dis --help"
// or "-h dis".
const std::string kDisHelp =
    "usage: zolvak dis <rom> [--addr HEX] [--count N] [--thumb]\n"
    "\n"
    "Disassemble ROM bytes at an address.\n"
    "\n"
    "  --addr HEX    start address (default ROM base)\n"
    "  --count N     instructions to print (default 16)\n"
    "  --thumb       decode as Thumb\n";

// A command without options: its help ends after the description, with no option block. The dash
// is UTF-8 text, compared as the program writes it.
const std::string kEntryScanHelp =
    "usage: zolvak entry-scan <dir>\n"
    "\n"
    "Decode the entry branch of every image in a directory \u2014 a corpus sanity check.\n";

// The listing cases below rely on this image's bytes: an ARM branch at the base to 0x080000c0, a
// stub there, Thumb code from 0x080000c8, and the image's end right after the halfword at
// 0x080000ce.
const std::string kDisRom = rom_path("dis_mix");

// One run of the program: the arguments, the exact standard output and standard error, and the
// exit status. `name` becomes the test's name.
struct CliCase {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

// Lets gtest name a failing parameter by its case name instead of printing the struct's raw bytes.
void PrintTo(const CliCase& c, std::ostream* os) {
    *os << c.name;
}

class Cli : public ::testing::TestWithParam<CliCase> {};

// Runs the program and checks both streams and the exit status.
void expect_run(const std::vector<std::string>& args, const std::string& out,
                const std::string& err, int status, const std::string& program = ZOLVAK_BINARY) {
    // Tags each failure with the first argument, so a test that calls this several times shows
    // which run failed; a run without arguments gets a label of its own.
    SCOPED_TRACE(args.empty() ? "<no arguments>" : args.front());
    const RunResult result = run_binary(program, args);
    // EXPECT rather than ASSERT, so a run that is wrong in several ways reports all of them.
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.status, status);
}

TEST_P(Cli, PrintsAndExits) {
    const CliCase& c = GetParam();
    expect_run(c.args, c.out, c.err, c.status);
}

// Points the cases rely on: after a command, "--version" is taken as that command's ROM path;
// "--cuont" is taken as the path, so x.gba becomes a second argument; 18446744073709551616 is
// 2^64, one past the largest 64-bit count; "0xg" loses its prefix and fails on "g"; "80000C8" is
// read as hex without the "0x" prefix, in capitals; the later of two --count options wins, and a
// count of 0 prints nothing.
const CliCase kCliCases[] = {
    {"Version", {"--version"}, "zolvak " ZOLVAK_VERSION "\n", "", 0},
    {"VersionAfterCommandGoesToCommand",
     {"runc", "--version"},
     "",
     "error: --version: No such file or directory (os error 2)\n",
     1},
    {"NoArgumentsWithoutManifest", {}, "", kGeneralUsage, 1},
    {"ShortHelp", {"-h"}, "", kGeneralUsage, 0},
    {"HelpWordsOnly", {"-h", "--help", "help"}, "", kGeneralUsage, 0},
    {"HelpCommand", {"help", "dis"}, "", kDisHelp, 0},
    {"HelpAfterCommand", {"dis", "--help"}, "", kDisHelp, 0},
    {"HelpBeforeCommand", {"-h", "dis"}, "", kDisHelp, 0},
    {"HelpWithoutOptions", {"help", "entry-scan"}, "", kEntryScanHelp, 0},
    {"HelpUnknown", {"help", "nosuch"}, "", "unknown command nosuch\n\n" + kGeneralUsage, 0},
    {"UnknownCommand", {"nosuch"}, "", kGeneralUsage, 1},
    {"CommandNamesAreCaseSensitive", {"DIS"}, "", kGeneralUsage, 1},
    // play's start-up errors, before any window
    {"PlayMissingRom", {"play", "--interp"}, "", "error: missing ROM path\n", 1},
    {"PlayTwoImages", {"play", "a.gba", "b.gba"}, "", "error: unexpected argument b.gba\n", 1},
    {"PlayBiosNeedsValue", {"play", "a.gba", "--bios"}, "", "error: --bios needs a value\n", 1},
    {"PlayEndlessDeviceFailsAtOnce",
     {"play", "/dev/zero"},
     "",
     "error: /dev/zero: not a regular file\n",
     1},
    {"PlayMissingImage",
     {"play", "/nonexistent/zolvak/game.gba"},
     "",
     "error: /nonexistent/zolvak/game.gba: No such file or directory (os error 2)\n",
     1},
    // dis options and errors
    {"DisMissingRom", {"dis"}, "", "error: missing ROM path\n", 1},
    {"DisMisspeltOptionIsThePath",
     {"dis", "--cuont", "x.gba"},
     "",
     "error: unexpected argument x.gba\n",
     1},
    {"DisCountNeedsValue", {"dis", kDisRom, "--count"}, "", "error: --count needs a value\n", 1},
    {"DisAddrNeedsValue", {"dis", kDisRom, "--addr"}, "", "error: --addr needs a value\n", 1},
    {"DisBadCount",
     {"dis", kDisRom, "--count", "-1"},
     "",
     "error: bad count: " + std::string(kNumberInvalidDigit) + "\n",
     1},
    {"DisCountTooLarge",
     {"dis", kDisRom, "--count", "18446744073709551616"},
     "",
     "error: bad count: " + std::string(kNumberTooLarge) + "\n",
     1},
    {"DisBadAddr",
     {"dis", "--addr", "0xg", kDisRom},
     "",
     "error: bad hex value g: " + std::string(kNumberInvalidDigit) + "\n",
     1},
    {"DisUnreadable",
     {"dis", "/nonexistent/x.gba"},
     "",
     "error: /nonexistent/x.gba: No such file or directory (os error 2)\n",
     1},
    // dis output
    {"DisArmAtBase", {"dis", kDisRom, "--count", "1"}, "08000000: ea00002e  b 0x080000c0\n", "", 0},
    {"DisArmStub",
     {"dis", kDisRom, "--addr", "0x080000c0", "--count", "2"},
     "080000c0: e28f0001  add r0, pc, #0x1\n"
     "080000c4: e12fff10  bx r0\n",
     "",
     0},
    {"DisThumbLongBranchPair",
     {"dis", kDisRom, "--thumb", "--addr", "80000C8", "--count", "4"},
     "080000c8:     f000  bl.hi lr=0x080000cc\n"
     "080000ca:     f801  bl.lo off=0x1\n"
     "080000cc:     2105  movs r1, #0x5\n"
     "080000ce:     e7fe  b 0x080000ce\n",
     "",
     0},
    {"DisStopsAtImageEnd",
     {"dis", kDisRom, "--thumb", "--addr", "0x080000ce", "--count", "3"},
     "080000ce:     e7fe  b 0x080000ce\n",
     "",
     0},
    {"DisLaterOptionWins", {"dis", kDisRom, "--count", "9", "--count", "0"}, "", "", 0},
    {"DisBelowCartridgeWraps", {"dis", kDisRom, "--addr", "0x07FFFFFC"}, "", "", 0},
};

// Each instance is named by its case's `name`, so the names must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(Zolvak, Cli, ::testing::ValuesIn(kCliCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A listing ends at the image's end; a file shorter than the cartridge
// header is not an image at all, as for every other command.
TEST(CliDis, ShortArmImageGivesOneLine) {
    TempDir dir;
    // Four bytes, stored little-endian, that decode as ARM "bx lr" (e12fff1e).
    const std::string code = std::string("\x1e\xff\x2f\xe1", 4);
    // 4 + 188 = 192 bytes: exactly the header's minimum, so the file is taken as an image.
    const std::string rom = dir.write("header.gba", code + std::string(188, '\0'));
    // 0xBC = 188 is the image's last word. It is zero, so it decodes as "andeq r0, r0, r0", and
    // the default count of 16 yields one line because the image ends there.
    expect_run({"dis", rom, "--addr", "0x080000BC"}, "080000bc: 00000000  andeq r0, r0, r0\n", "",
               0);
    expect_run({"dis", rom, "--count", "1"}, "08000000: e12fff1e  bx lr\n", "", 0);
    // Six bytes: refused with its size against the 192-byte minimum.
    const std::string six = dir.write("six.gba", code + std::string(2, '\0'));
    expect_run({"dis", six}, "",
               "error: " + six + ": too short for a cartridge image (6 bytes; at least 192)\n", 1);
}

TEST(CliEntryScan, ReportsEveryRegularFileInOrder) {
    TempDir dir;
    // Three bytes are too few for even the entry word. Unlike dis, entry-scan reports this as a
    // line of its own rather than as a header error.
    dir.write("b-short.gba", "abc");
    // 0xea00002e is B with a word offset of 0x2e: 0x08000000 + 8 + 0x2e * 4 = 0x080000c0.
    dir.write("a-branch.gba", std::string("\x2e\x00\x00\xea", 4) + "tail");
    // A conditional branch with offset 0 counts as a branch: 0x08000000 + 8 = 0x08000008.
    dir.write("c-conditional.gba", std::string("\x00\x00\x00\x0a", 4));
    // BL links, so it is reported as decoded but not counted as a branch.
    dir.write("d-link.gba", std::string("\x00\x00\x00\xeb", 4));
    // The extension does not matter: a .bin file is scanned like the .gba files.
    dir.write("e-mov.bin", std::string("\x00\x00\xa0\xe3", 4));
    // Neither the folder nor the dangling link appears in the report. The link to a regular file
    // is followed and scanned under its own name.
    fs::create_directory(dir.path() / "f-subdir");
    fs::create_symlink(dir.path() / "a-branch.gba", dir.path() / "g-link.gba");
    fs::create_symlink(dir.path() / "missing", dir.path() / "h-dangling.gba");

    // Lines come in name order, 3 of 6 files succeed, and any failure adds an error line on
    // standard error and exit status 1.
    expect_run({"entry-scan", dir.path().string()},
               "OK   a-branch.gba  ea00002e -> 080000c0\n"
               "FAIL b-short.gba  ROM shorter than 4 bytes\n"
               "OK   c-conditional.gba  0a000000 -> 08000008\n"
               "FAIL d-link.gba  eb000000 decoded as bl 0x08000008\n"
               "FAIL e-mov.bin  e3a00000 decoded as mov r0, #0x0\n"
               "OK   g-link.gba  ea00002e -> 080000c0\n"
               "\n"
               "3/6 ROM entry points decoded as a branch\n",
               "error: entry scan had failures\n", 1);
}

TEST(CliEntryScan, AllBranchesSucceed) {
    TempDir dir;
    fs::copy_file(kDisRom, dir.path() / "fixture.gba");
    // A second argument is ignored. When every file decodes, standard error stays empty and the
    // status is 0.
    expect_run(
        {"entry-scan", dir.path().string(), "ignored"},
        "OK   fixture.gba  ea00002e -> 080000c0\n\n1/1 ROM entry points decoded as a branch\n", "",
        0);
}

TEST(CliEntryScan, EmptyAndMissingDirectoriesFail) {
    TempDir dir;
    // An empty folder gives 0/0 and still counts as a failure.
    expect_run({"entry-scan", dir.path().string()}, "\n0/0 ROM entry points decoded as a branch\n",
               "error: entry scan had failures\n", 1);
    const std::string missing = (dir.path() / "missing").string();
    expect_run({"entry-scan", missing}, "",
               "error: " + missing + ": No such file or directory (os error 2)\n", 1);
    // Without a folder argument the command fails before it scans anything.
    expect_run({"entry-scan"}, "", "error: missing directory\n", 1);
}

// With a package manifest beside the executable, running without arguments
// starts the packaged game instead of printing the usage; play itself reads
// the manifest and reports what is wrong with it.
TEST(CliPackageMode, ManifestBesideExecutableStartsPlay) {
    TempDir dir;
    // The copy must sit beside the manifest, since it is the copied executable, not the built one,
    // that looks for it.
    const fs::path copy = dir.path() / "zolvak";
    fs::copy_file(ZOLVAK_BINARY, copy);
    // An empty manifest, so play reports the first field it lacks.
    dir.write("zolvak.pack.toml", "");
    // The expected message names the manifest by its canonical path, so any link in the temporary
    // folder's path is resolved here too.
    const fs::path manifest = fs::canonical(dir.path()) / "zolvak.pack.toml";
    expect_run({}, "", fmt::format("error: {}: missing image.rom-sha256\n", manifest.string()), 1,
               copy.string());
}

// Files a user names that are not what they claim to be: each is refused at
// once with one line naming it, before anything is read or run.
struct BadFileCase {
    const char* name;
    // Makes what the case needs in `dir`; returns the arguments.
    std::function<std::vector<std::string>(const fs::path& dir)> args;
    // Only the first "{D}" is replaced, and each case uses it at most once.
    std::string err;  // "{D}" stands for the case's folder
};

const std::string kSmokeRom = rom_path("smoke");

// A named pipe: a name that exists but is not a regular file. EXPECT records a failed mkfifo
// without ending the test.
std::string fifo_in(const fs::path& dir) {
    const fs::path fifo = dir / "fifo";
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    return fifo.string();
}

std::string file_of_size(const fs::path& dir, const char* name, std::uintmax_t size) {
    const fs::path file = dir / name;
    // The temporary stream is closed at the end of this statement, before the resize. resize_file
    // then pads the file with zero bytes up to `size`, or cuts it to nothing when `size` is 0.
    std::ofstream(file, std::ios::binary).put('\0');
    fs::resize_file(file, size);
    return file.string();
}

const BadFileCase kBadFiles[] = {
    {"ImageIsAnEndlessDevice",
     [](const fs::path&) -> std::vector<std::string> {
         // A device that never ends, refused by its file type alone.
         return {"frames", "/dev/zero"};
     },
     "error: /dev/zero: not a regular file\n"},
    {"ImageIsAFifo",
     [](const fs::path& d) -> std::vector<std::string> {
         return {"frames", fifo_in(d)};
     },
     "error: {D}/fifo: not a regular file\n"},
    {"ImageIsAFolder",
     [](const fs::path& d) -> std::vector<std::string> {
         // A folder passed where an image is expected.
         return {"run", d.string()};
     },
     "error: {D}: not a regular file\n"},
    {"ImageShorterThanItsHeader",
     [](const fs::path& d) -> std::vector<std::string> {
         // 100 bytes is short of the 192-byte header.
         return {"frames", file_of_size(d, "short.gba", 100)};
     },
     "error: {D}/short.gba: too short for a cartridge image (100 bytes; at least 192)\n"},
    {"DisImageShorterThanItsHeader",
     [](const fs::path& d) -> std::vector<std::string> {
         // dis applies the same header check as frames.
         return {"dis", file_of_size(d, "short.gba", 100)};
     },
     "error: {D}/short.gba: too short for a cartridge image (100 bytes; at least 192)\n"},
    {"DisEmptyImage",
     [](const fs::path& d) -> std::vector<std::string> {
         return {"dis", file_of_size(d, "empty.gba", 0)};
     },
     "error: {D}/empty.gba: too short for a cartridge image (0 bytes; at least 192)\n"},
    {"ImageLargerThanTheCartridgeWindow",
     [](const fs::path& d) -> std::vector<std::string> {
         // 32u << 20 = 33554432 bytes, the 32 MiB window; one byte more is refused.
         return {"frames", file_of_size(d, "huge.gba", (32u << 20) + 1)};
     },
     "error: {D}/huge.gba: file too large (33554433 bytes; at most 33554432)\n"},
    {"BiosIsADevice",
     [](const fs::path&) -> std::vector<std::string> {
         return {"frames", kSmokeRom, "--bios", "/dev/zero"};
     },
     "error: /dev/zero: not a regular file\n"},
    {"BiosLargerThanABios",
     [](const fs::path& d) -> std::vector<std::string> {
         // A BIOS must be exactly 16384 bytes; 20000 is refused by its size.
         return {"frames", kSmokeRom, "--bios", file_of_size(d, "bios.bin", 20000)};
     },
     "error: {D}/bios.bin: expected a 16384-byte BIOS image, got 20000 bytes\n"},
    {"SaveIsAFifo",
     [](const fs::path& d) -> std::vector<std::string> {
         return {"frames", kSmokeRom, "--frames", "1", "--sav", fifo_in(d)};
     },
     "error: {D}/fifo: not a regular file\n"},
    {"NamedLabelFileMissing",
     [](const fs::path& d) -> std::vector<std::string> {
         // A labels file that is named explicitly must exist.
         return {"build", kSmokeRom, "--labels", (d / "none.labels").string()};
     },
     "error: {D}/none.labels: No such file or directory (os error 2)\n"},
    {"NamedDatabaseIsAFifo",
     [](const fs::path& d) -> std::vector<std::string> {
         return {"build", kSmokeRom, "--gamedb", fifo_in(d)};
     },
     "error: {D}/fifo: not a regular file\n"},
};

class CliBadFile : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(CliBadFile, RefusedWithOneLineNamingIt) {
    const BadFileCase& c = GetParam();
    // A fresh folder per case, so the pipes and files of different cases never meet.
    TempDir dir;
    const RunResult result = run_binary(ZOLVAK_BINARY, c.args(dir.path()));
    std::string err = c.err;
    if (const auto at = err.find("{D}"); at != std::string::npos) {
        // Puts the case's real folder in place of the three-character "{D}".
        err.replace(at, 3, dir.path().string());
    }
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Zolvak, CliBadFile, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// A picture written through a link lands in the file the link names; the
// link stays.
TEST(CliOutput, PictureThroughALinkReplacesItsTarget) {
    TempDir dir;
    fs::create_directory(dir.path() / "pictures");
    const fs::path target = dir.path() / "pictures" / "last.ppm";
    dir.write("pictures/last.ppm", "old");
    // out.ppm is a link to a file that already holds other content.
    fs::create_symlink(target, dir.path() / "out.ppm");
    const RunResult result = run_binary(
        ZOLVAK_BINARY,
        {"frames", kSmokeRom, "--frames", "1", "--out", (dir.path() / "out.ppm").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    // The link itself survives the write; it is not replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(dir.path() / "out.ppm"));
    // The target now holds a PPM, which starts with "P6".
    EXPECT_TRUE(slurp(target).starts_with("P6"));
    // Exactly one entry is left in the target's folder, so the write leaves no other file behind.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(dir.path() / "pictures"), fs::directory_iterator()),
        1);
}

}  // namespace
}  // namespace zolvak::testing
