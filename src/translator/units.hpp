#pragma once
// How the translated blocks are laid out as C: which cartridge blocks share
// one group function (so that branches between them become gotos instead of
// returns through the dispatcher), and how the program's C text is cut into
// units that are compiled separately.
//
// Contract:
// - A block of a group is entered through its group function at its member
//   number, a block in no group through its own `b_` function: the block
//   table's row names the function and the number. Every unit starts with
//   the prelude; the block table sits in the last unit only.
// - Inside a group, a transfer to another member asks the gate (the clock
//   against the gate limit, and the runtime's `chain_gate` once it is
//   reached) before it jumps to the member: chaining stops there whenever
//   the dispatcher has to look at that entry (frame end, halt, interrupt, a
//   hook that must see the address). Entries from the dispatcher jump to
//   the member at once, the dispatcher having just asked.
// - Pure text generation plus, for file units, writes of new files in a
//   folder of the build's own (a name that is there already, a link
//   included, is an error, never written through). Runs on the build's
//   thread.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "translator/compiler.hpp"
#include "translator/discovery.hpp"
#include "translator/emit_block.hpp"
#include "translator/flag_liveness.hpp"

namespace zolvak::translator {

// Indexes into the `CodeMap`, ascending by entry key. One block: a stand-alone
// function; two or more: a group function.
using Run = std::vector<std::size_t>;
// Runs covering every block exactly once.
using Plan = std::vector<Run>;

inline constexpr std::size_t kFileUnitThreshold = 0x100000;    // 1 MiB
inline constexpr std::size_t kUnitInitialCapacity = 0x400000;  // 4 MiB
// Room the one static unit reserves per instruction of the program: a
// little more than the C text a cartridge's code takes.
inline constexpr std::size_t kOneUnitBytesPerInstruction = 64;
// The threshold that makes the whole program one unit whose functions are
// all static (see `write_units`).
inline constexpr std::size_t kOneStaticUnit = static_cast<std::size_t>(-1);
// The system compiler's time grows faster than the size of one function;
// with calls between functions running natively, larger groups gain little.
// A run ends at the first block past the limit where it can be cut between
// two functions (see `plan_units`), and at the cap wherever it is.
inline constexpr std::size_t kGroupInstructionLimit = 256;
inline constexpr std::size_t kGroupInstructionCap = 2 * kGroupInstructionLimit;

// The cartridge blocks with every landing inside one of them made an entry
// into the one copy: a block that runs into the start of another cartridge
// block of the same state ends before it and goes on there, so that the
// instructions from the landing on are translated once (in the block that
// starts there), not once per block that runs through them. Blocks keep
// their order and keys; a landing whose block the game's hooks watch at its
// entry, or that splits a Thumb BL pair, is left inside the block.
CodeMap cut_at_landings(const CodeMap& blocks, const CodeImage& image);

// How many instructions the translation of `blocks` holds, their landings
// cut (see `cut_at_landings`), against the distinct instruction addresses
// (with their state) its blocks cover.
struct TranslatedSize {
    std::size_t instructions = 0;
    std::size_t distinct = 0;
};
TranslatedSize translated_size(const CodeMap& blocks, const CodeImage& image);

// Cartridge blocks joined by their successors, split into runs of about
// kGroupInstructionLimit instructions and no more than kGroupInstructionCap,
// unless one block alone is longer.
Plan plan_units(const CodeMap& blocks);

// How calls enter each block under `plan`: a run of two or more blocks is
// one group function, named after its first block's entry key, whose
// members are numbered in run order.
KnownBlocks known_blocks(const CodeMap& blocks, const Plan& plan);

// Receives each finished unit (prelude included) and the number of blocks
// handed over so far, the last unit's included; an error ends the emission.
using UnitSink = std::function<Status(std::string& text, std::size_t blocks_done)>;

// Emits the whole program as units of about `threshold` bytes (a unit is cut
// only after a whole run, so it may exceed the threshold by one run) and
// returns the number of units, at least 1. With `kOneStaticUnit` it is one
// unit in which every block and group function is static, declared before
// the first of them: a compiler that exports every global function of a
// shared object and binds calls to them through the loader (TinyCC does)
// then leaves the loader the two table symbols and no symbol to bind. Once
// `stop` asks (it is asked between the steps and the runs), the error is
// `kBuildStoppedText`.
Result<std::size_t> write_units(const CodeMap& blocks, const CodeImage& image,
                                std::size_t threshold, const UnitSink& sink, StopFn stop = nullptr);

// File units: unit n goes to "{stem}.{n}.c" with the object "{stem}.{n}.o".
struct UnitFileSink {
    std::filesystem::path stem;
    std::vector<UnitPaths> units;  // filled in unit order
    ProgressFn progress;
    u8 percent = 0;
    StopFn stop = nullptr;  // see `write_units`
};

// Writes the units as new files and reports "translating to C — {} units
// emitted…" after each. Error: the file system's text for a failed write
// (a file of the unit's name that is there already included);
// `kBuildStoppedText` once the sink's stop asks (the units written so far
// stay listed, for the caller to remove).
Result<std::size_t> write_c_units(const CodeMap& blocks, const CodeImage& image,
                                  std::size_t threshold, UnitFileSink& sink);

}  // namespace zolvak::translator
