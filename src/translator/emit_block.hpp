#pragma once
// Block translation: one discovered block as C.
//
// Contract: `emit_block` appends either a stand-alone block function (group
// absent) or a labelled section of a group function. The text mirrors the
// interpreter instruction by instruction: the same register, flag and memory
// effects, the same cycle charges (computed at translation time and passed to
// `tick` before memory accesses, exits and hand-overs), and the interpreter
// (`interp_one`) for every instruction it does not translate. RAM blocks start
// with a code check against the bytes seen at translation time. Pure text,
// any thread; the game-log switch is read once per process.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/types.hpp"
#include "translator/discovery.hpp"
#include "translator/emit_insn.hpp"

namespace zolvak::translator {

// Entry keys of the blocks that share one group function.
using EntrySet = std::set<u32>;

// How a call from translated code enters a block: the group function
// holding it (named after the group's first entry key) at its member
// number, or the block's own function when it is in no group.
struct CallEntry {
    std::optional<u32> group;
    u32 member = 0;
};
// Every block of the translation by entry key.
using KnownBlocks = std::unordered_map<u32, CallEntry>;

// Registers a group function keeps in C locals for its whole body (bit n:
// rn, bit 16: the CPSR): declared and loaded once at the function's top,
// stored (the `written` ones) only where control leaves the function, and
// loaded again after a native call or a hand-over to the interpreter.
struct GroupRegisters {
    u32 locals = 0;
    u32 written = 0;
};

// A loop of members of a group function that makes calls (each of which
// calls nothing, see `loop_fits`) that share register locals: the union of
// theirs, in the function's locals under either compiler. Each member loads
// them at its "D_" label, where the entry table, the gate path and every
// other member come in; a jump from one member to another goes past the
// loads to its "L_" label with nothing stored, and its gate path goes by
// "Z_loop<number>", which stores those the loop writes. Every other way out
// stores them too.
struct MemberLoop {
    EntrySet members;
    GroupRegisters held;
    u32 number = 0;
};

// What no group or flag question changes about a block's text, worked out
// once per block: which of its instructions become statements (`classify`)
// and where its return run starts. The questions below and the emitter read
// it instead of classifying the block again.
struct BlockShape {
    std::vector<std::optional<Statement>> statements;  // one per instruction
    std::size_t return_start = 0;                      // the block's size: none
};
BlockShape block_shape(const CodeBlock& block, const CodeImage& image);
// The shapes of every block of `blocks`, in its order.
std::vector<BlockShape> block_shapes(const CodeMap& blocks, const CodeImage& image);

// The registers one block's translated statements use and write.
GroupRegisters block_registers(const CodeBlock& block, const CodeImage& image,
                               const BlockShape& shape);

// The C text that moves locals between the machine and the function, one
// statement per register whose bit is set in `registers`: stores
// " c[n] = rn;", loads " rn = c[n];", and the declaration
// "ZCG_UNUSED uint32_t rn = c[n], rm;" that loads the `loaded` ones (`lead`
// in place of its type).
void put_register_stores(std::string& out, u32 registers);
void put_register_loads(std::string& out, u32 registers);
void put_register_declarations(std::string& out, u32 registers, u32 loaded,
                               std::string_view lead = "ZCG_UNUSED uint32_t ");

// The group function a block is a section of, as its sections see it.
struct GroupContext {
    EntrySet members;
    // Whether a section calls out of the function.
    bool calls = false;
    // The registers the sections use and write, all of them.
    GroupRegisters registers;
    // The sections that keep the clock in the function's countdown local
    // `zl` (declared and loaded by the function) rather than in the
    // machine; a jump between the two kinds hands the clock over.
    EntrySet counted;
    // The sections on a loop of the group function, which reach work RAM
    // with inline forms rather than the shared call.
    EntrySet looped;
    // In a group function that makes calls, the loops whose sections share
    // register locals (see `MemberLoop`).
    std::vector<MemberLoop> loops;

    // The loop `key` is a member of, if any.
    const MemberLoop* loop_of(u32 key) const;
    // The registers the function keeps in its locals for all its sections:
    // those of a group that makes no calls (see `GroupRegisters`). Without,
    // each section loads and stores its own, or its loop's.
    const GroupRegisters* held() const { return calls ? nullptr : &registers; }
};

// Where a block's text goes and what it knows of the rest of the program.
struct BlockContext {
    // The group function it is a section of; none: its own function.
    const GroupContext* group = nullptr;
    // With `known`, a call from cartridge code to a known cartridge function
    // runs the callee's function directly and, when the callee returns to
    // the call's return address, goes on with the caller's code there
    // without the dispatcher.
    const KnownBlocks* known = nullptr;
    // The condition flags (bits 28-31) the code after the block's plain
    // branch, fall-through or return may read before writing them; the
    // block computes no other flag its own code does not read.
    u32 live_flags_out = 0xF0000000u;
    // The block's shape, if the caller worked it out; none: worked out here.
    const BlockShape* shape = nullptr;
};

// Appends the block's text: a stand-alone block function, or a labelled
// section of its group function. Answers whether the text jumps to another
// member through the group function's shared test (`ZCG_JUMP`), which the
// function then provides.
bool emit_block(std::string& out, const CodeBlock& block, const CodeImage& image,
                const BlockContext& context = {});

// Whether the block, as a member of `group`, keeps the clock in the group
// function's countdown: it calls nothing and leaves only by jumps to other
// members.
bool countdown_fits(const CodeBlock& block, const CodeImage& image, const BlockShape& shape,
                    const EntrySet& group);

// Whether the block, as a member of `group`, can hold its registers in
// locals shared with the members it loops with: it calls nothing and hands
// nothing to the interpreter (its memory accesses stay).
bool loop_fits(const CodeBlock& block, const CodeImage& image, const BlockShape& shape,
               const EntrySet& group);

// The condition flags the block reads before writing them, when the code
// after it reads `live_flags_out`.
u32 block_live_flags(const CodeBlock& block, const CodeImage& image, const BlockShape& shape,
                     u32 live_flags_out);

// The number of the member `key` in its group function's entry table: its
// place in key order.
u32 member_index(const EntrySet& group, u32 key);

// The statements that take the group function's one gate path (see
// `put_group` in units.cpp) on the way to the member `target`: its number, by which the
// gate path finds its address for the dispatcher and the entry table its
// label.
void put_gate_path(std::string& out, const EntrySet& group, u32 target);

}  // namespace zolvak::translator
