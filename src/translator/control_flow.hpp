#pragma once
// Where control goes from the end of a discovered block: the one reading of a
// block's last instruction (and of a Thumb BL pair's first half before it)
// that the plan of group functions, the program's analyses and the emitter
// share, so that they agree on every edge.
//
// Contract: pure functions of the block, any thread. Keys are entry keys
// (bit 0 set for Thumb code).
#include <optional>
#include <vector>

#include "common/types.hpp"
#include "translator/discovery.hpp"

namespace zolvak::translator {

struct BlockExit {
    enum class Kind : u8 {
        Next,       // runs on into the instruction after the block
        Jump,       // a direct branch to `target`
        Call,       // a direct call of `target` (ARM BL or a Thumb BL pair)
        HalfCall,   // a BL pair's second half without its first: target unknown
        Service,    // a BIOS service call (SWI), which comes back to `next`
        Leave,      // a register jump, a return or a load of r15
        Undefined,  // an undefined instruction
    };
    Kind kind = Kind::Next;
    // The last instruction's condition may fail (never for a Thumb BL pair).
    bool conditional = false;
    u32 target = 0;  // Jump and Call
    u32 next = 0;    // the continuation: the address after the block
};

BlockExit block_exit(const CodeBlock& block);

// The callee of a block that ends in a direct call, conditional or not.
std::optional<u32> call_target(const CodeBlock& block);

// The return address of a block that ends in a call that is always made
// (a Thumb BL pair or an unconditional ARM BL).
std::optional<u32> call_return(const CodeBlock& block);

// Keys control can pass to from the end of `block` as a jump between
// translated blocks: a call goes to its callee (its return address is not
// one), and a register jump, a return or a service call to none the code
// shows. What groups blocks into functions and what the flags flow along.
std::vector<u32> block_successors(const CodeBlock& block);

// Where the block's code goes on inside its group function: as
// `block_successors`, except that a call that is always made goes on at its
// return address (the callee runs natively and comes back there).
std::vector<u32> section_successors(const CodeBlock& block);

// Where control goes from the end of `block` inside its function: a call or
// a service call comes back to the return address, a branch goes to its
// target, and anything that may not leave goes on to the next instruction.
// A return, an indirect jump or an undefined instruction goes nowhere the
// code shows. What the return analysis walks.
std::vector<u32> flow_successors(const CodeBlock& block);

}  // namespace zolvak::translator
