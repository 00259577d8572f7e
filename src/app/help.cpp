// The help table. The texts are the program's own documentation and are
// printed byte for byte, including their runs of spaces.
#include <cstdio>

#include <fmt/format.h>

#include "app/commands.hpp"

namespace zolvak::app {
namespace {

// Each row is an option name, padding and text. print_help indents a row by two spaces and prints
// it as written, so the padding inside the literal is the only alignment.
constexpr std::string_view kControllersOptions[] = {
    "--poll    sample each DirectInput controller",
};

// Adjacent string literals join into a single row, so each option stays one printed line however
// long its text.
constexpr std::string_view kBuildOptions[] = {
    "--ram    profile a short interpreter run first, translating the RAM-resident code and "
    "computed-branch targets it discovers (recommended; play's cache builds use it)",
    "--bios FILE    experimental: also translate a real 16 KB BIOS image (region 0); all BIOS "
    "HLE is disabled and the output goes to out/<stem>-bios.<dylib|so|dll>",
    "--labels FILE    union an explicit label map (instead of relying on the beside-the-image "
    "file); used by packaging so a symlinked or renamed image still finds its map",
    "--gamedb FILE    seed from the shipped gamedb.sqlite (function boundaries for the image's "
    "sha256) instead of label files; mutually exclusive with --labels",
};

// These rows cover the windowed command; --bios and --no-bios sit side by side, so both BIOS
// choices appear together.
constexpr std::string_view kPlayOptions[] = {
    "--interp           force the interpreter (skip/ignore native translation)",
    "--stats            print performance readouts (frame time, native vs fallback)",
    "--status           emit machine-readable lifecycle lines on stdout (used by the launcher)",
    "--record-labels    record interpreter-fallback entry points; the next translation covers "
    "them (accumulates across sessions)",
    "--bios FILE        boot that real BIOS image as translated code (no BIOS HLE)",
    "--no-bios      force BIOS HLE even when an image is installed",
};

// The defaults named here, such as 600 frames, are text only. Nothing parses these tables, so
// changing a default in a handler does not change the help, and the reverse.
constexpr std::string_view kRuncOptions[] = {
    "--frames N         frames to run (default 600)",
    "--out PATH         write the final frame as a PPM",
    "--input FILE       replay a recorded input script (see play's ZOLVAK_RECORD_INPUT)",
    "--sav FILE         preload a save copy; runc never writes it",
    "--record-labels    record fallback entry points as labels (headless soak runs)",
    "--bios FILE     run a real-BIOS build (loads out/<stem>-bios.<dylib|so|dll>; no BIOS HLE)",
};

// The verify command runs an interpreter side and a translated side, so each row states which
// side, or both, an option touches.
constexpr std::string_view kVerifyOptions[] = {
    "--frames N       frames to compare (default 600)",
    "--reuse          skip the rebuild if the out/<stem> library exists",
    "--dump PREFIX    write both final frames as PREFIX.interp.ppm / PREFIX.zolvak.ppm",
    "--input FILE     replay a recorded input script on both sides (instead of demo taps)",
    "--bios FILE      run both sides with that real BIOS image (translated on the native side; "
    "no BIOS HLE)",
};

// These rows belong to the interpreter-only driver; no row names a translated library.
constexpr std::string_view kRunOptions[] = {
    "--max-steps N    stop after N interpreter steps",
    "--trace          disassemble every executed instruction to stderr",
    "--hist           print a hot-PC histogram at exit",
    "--bios FILE      execute a real 16 KB BIOS image (boot from the reset vector; no HLE)",
};

// --keys holds one hex KEYINPUT mask for the whole run, while --demo and --input vary input over
// time.
constexpr std::string_view kFramesOptions[] = {
    "--frames N      frames to run (default 600)",
    "--out PATH      write the final frame as a PPM",
    "--keys MASK     hold a KEYINPUT mask for the whole run (hex)",
    "--demo          deterministic demo input: periodic Start, then A taps",
    "--input FILE    replay a recorded input script (see play's ZOLVAK_RECORD_INPUT)",
    "--sav FILE      preload a save file",
    "--bios FILE     execute a real 16 KB BIOS image (boot from the reset vector; no HLE)",
};

// The labels command takes subcommands rather than flags; these rows describe them in the same
// two-column layout.
constexpr std::string_view kLabelsOptions[] = {
    "show              sources, entry counts, snapshot status, cache key",
    "import FILE       union a shared label file into this image's accumulator (v1 lines or v2 "
    "TOML, auto-detected)",
    "export [FILE]     write a shareable label file (default <rom>.labels.toml; a non-.toml FILE "
    "writes v1 lines)",
};

// The address is given in hex and the count in decimal, as the rows state.
constexpr std::string_view kDisOptions[] = {
    "--addr HEX    start address (default ROM base)",
    "--count N     instructions to print (default 16)",
    "--thumb       decode as Thumb",
};

}  // namespace

const std::array<CommandHelp, kCommandCount> COMMANDS = {{
    {"controllers", "zolvak controllers [--poll]", kControllersOptions,
     "List the controllers detected by the gamepad layer (evdev/udev) and by Windows "
     "DirectInput, without loading a ROM."},
    {"build", "zolvak build <rom> [--ram] [--bios file] [--labels file] [--gamedb file]",
     kBuildOptions,
     "Translate a ROM image to a native shared library at out/<stem>.<dylib|so|dll> (host "
     "platform). Emits C11 in bounded chunks and compiles them with the chosen C compiler "
     "(BUILDING.md, Compiler). Label files (<rom>.labels or the recorder's accumulator) contribute "
     "extra entry-point seeds automatically."},
    {"play",
     "zolvak play <rom> [--interp] [--stats] [--status] [--record-labels] [--bios file] "
     "[--no-bios]",
     kPlayOptions,
     "Windowed play. Boots the real BIOS when one is installed ($GBA_ZOLVAK_BIOS, gba_bios.bin "
     "next to the executable, or the user config dir \u2014 the launcher's first-launch setup "
     "installs it); BIOS HLE otherwise. First launch translates the image into the per-user "
     "cache (one-time, progress printed); later launches load it instantly. Reads "
     "input.cfg/av.cfg from the shared config directory."},
    {"runc",
     "zolvak runc <rom> [--frames N] [--out img.ppm] [--input file] [--record-labels] [--bios "
     "file]",
     kRuncOptions,
     "Run the translated output from out/<stem>.<dylib|so|dll> headless (build first) and "
     "print the frame hash with the native and fallback counts."},
    {"verify",
     "zolvak verify <rom> [--frames N] [--reuse] [--dump prefix] [--input file] [--bios file]",
     kVerifyOptions,
     "Differential check: run the interpreter and the translated output, compare their frame "
     "hashes and print MATCH or MISMATCH; the exit code follows the result."},
    {"run", "zolvak run <rom> [--max-steps N] [--trace] [--hist] [--bios file]", kRunOptions,
     "Headless interpreter run; the conformance-suite driver (a pass parks with r12=0)."},
    {"frames",
     "zolvak frames <rom> [--frames N] [--out img.ppm] [--keys MASK] [--demo] [--input file] "
     "[--sav file] [--bios file]",
     kFramesOptions,
     "Headless boot to frame N on the interpreter; prints the frame hash plus boot diagnostics "
     "(DISPCNT/PC/SWI and live disassembly at PC)."},
    {"labels", "zolvak labels <show|import|export> <rom> [file]", kLabelsOptions,
     "Inspect and exchange label files \u2014 entry points discovered at runtime or by "
     "disassembly tooling that feed translation coverage (see BUILDING.md and "
     "docs/labels.md)."},
    {"dis", "zolvak dis <rom> [--addr HEX] [--count N] [--thumb]", kDisOptions,
     "Disassemble ROM bytes at an address."},
    {"entry-scan",
     "zolvak entry-scan <dir>",
     {},
     "Decode the entry branch of every image in a directory \u2014 a corpus sanity check."},
    {"mp2k-scan",
     "zolvak mp2k-scan <rom|dir>",
     {},
     "Report MP2K/M4A audio-driver detection (signatures, hook addresses) for one image or a "
     "directory."},
    {"engine-scan",
     "zolvak engine-scan <rom|dir>",
     {},
     "Classify the audio engine (MP2K, GAX lineage, others) for one image or a directory."},
}};

// Finds a name by exact match in COMMANDS. A match prints the synopsis, the description and any
// options, then returns before the general usage.
void print_help(std::optional<std::string_view> name) {
    if (name) {
        for (const CommandHelp& row : COMMANDS) {
            // A linear search over the rows; with duplicate names only the first would ever print.
            if (row.name != *name) continue;
            fmt::print(stderr, "usage: {}\n\n{}\n", row.synopsis, row.description);
            // The blank separator line appears only when there are options to follow it.
            if (!row.options.empty()) {
                fmt::print(stderr, "\n");
                for (const std::string_view option : row.options) {
                    fmt::print(stderr, "  {}\n", option);
                }
            }
            return;
        }
        // Reached only when no row matched. It falls through to the general usage, so "bogus"
        // prints "unknown command bogus", a blank line, and the list of valid commands.
        fmt::print(stderr, "unknown command {}\n\n", *name);
    }
    fmt::print(stderr, "usage: zolvak <command> [args]\n\n");
    // Only synopses are listed, in COMMANDS order; the descriptions appear just for a named
    // command.
    for (const CommandHelp& row : COMMANDS) fmt::print(stderr, "  {}\n", row.synopsis);
    fmt::print(stderr,
               "\n'zolvak help <command>' for details; BUILDING.md for the full reference\n");
}

}  // namespace zolvak::app
