#pragma once
// Which condition flags the code after each cartridge block may read before
// writing them, over the whole program and across calls and returns: a
// block computes no flag that no later instruction reads.
//
// Contract:
// - A block's flags are those its successors read at their entries; a
//   call's successor is its callee. A return reads all four flags, unless
//   the return is known to go back to one of its function's call sites:
//   then it reads what the code at those calls' return addresses reads.
// - A return is known only where the code decides it, never by its shape
//   alone. The function (a block some direct call enters) must be entered
//   only by calls the translation sees: no word of the image or of the
//   profile run's work RAM points at it, no branch or call outside the
//   translated code reaches it, nothing runs into it, and no branch from
//   outside its own body comes to it. Its return must load r15 with the
//   link register it was entered with, traced through registers and the
//   stack slots it pushes; its stack address must never leave it (passed
//   on, stored, or computed with), nothing it or its callees do may write
//   above its stack pointer at entry or change the processor mode, and
//   every function it calls must come back the same way with its stack
//   balanced. Anything else (indirect calls and jumps, code in RAM or the
//   BIOS, interrupt handlers, hand-overs from the interpreter, code that
//   moves its stack) keeps all four flags at the return.
// - Pure computation over the discovered blocks and the image's bytes, any
//   thread.
#include <cstddef>
#include <span>
#include <unordered_map>

#include "common/types.hpp"
#include "translator/discovery.hpp"
#include "translator/emit_block.hpp"

namespace zolvak::translator {

// Flags (bits 28-31) by a cartridge block's entry key.
using EntryFlags = std::unordered_map<u32, u32>;

struct FlagLiveness {
    // The flags each cartridge block reads at its entry before writing
    // them. Blocks outside cartridge code are absent (their code may
    // change; all flags count as read there).
    EntryFlags entry;
    // For each block that ends in a return known to go back to its
    // function's call sites: the flags the code at their return addresses
    // reads. Every other return reads all four.
    EntryFlags returns;

    // The flags the code after `block` may read: what follows its branch,
    // fall-through or call, or its known return.
    u32 after(const CodeBlock& block) const;
};

FlagLiveness flag_liveness(const CodeMap& blocks, const CodeImage& image);
// The same, with every block's shape already worked out (`block_shapes`,
// in the map's order): the fixed point asks each block many times.
FlagLiveness flag_liveness(const CodeMap& blocks, const CodeImage& image,
                           std::span<const BlockShape> shapes);

// What the return analysis finds, by entry key: the functions (blocks some
// direct call enters) whose returns are known to go back to their call
// sites, and the blocks that end in such a return.
struct KnownReturns {
    std::vector<u32> functions;  // ascending
    // Return block key -> the function entries it returns from.
    std::unordered_map<u32, std::vector<u32>> returns;
    // Functions some direct call enters.
    std::size_t called = 0;
};

KnownReturns known_returns(const CodeMap& blocks, const CodeImage& image);

}  // namespace zolvak::translator
