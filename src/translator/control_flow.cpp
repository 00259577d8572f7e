/*
 * Reads a block's ending once in block_exit and derives three edge sets from that one BlockExit.
 * block_successors gives the jump edges between translated blocks, section_successors replaces an
 * always-made call's callee with its return address, and flow_successors treats calls and service
 * calls as returning to next. Each function calls block_exit again and keeps no state.
 */
#include "translator/control_flow.hpp"

#include "arm/insn.hpp"

namespace zolvak::translator {

// Requires a non-empty block, since back() is read. Kinds not matched below stay Next.
BlockExit block_exit(const CodeBlock& block) {
    const arm::DecodedInsn& last = block.insns.back();
    const u32 thumb_bit = block.thumb ? 1u : 0u;
    BlockExit exit;
    exit.conditional = last.cond != arm::Cond::Al;
    exit.next = block.end() | thumb_bit;
    using Kind = BlockExit::Kind;
    switch (last.kind()) {
        case arm::InsnKind::ThumbBlLow: {
            const auto* high = block.insns.size() >= 2
                                   ? block.insns[block.insns.size() - 2].get_if<arm::ThumbBlHigh>()
                                   : nullptr;
            // A low half whose high half is not the instruction before it in this block has no
            // known target.
            if (high == nullptr) {
                exit.kind = Kind::HalfCall;
                return exit;
            }
            exit.kind = Kind::Call;
            // The pair is a call whatever the low half's condition field says.
            exit.conditional = false;
            exit.target = arm::bl_pair_target(*high, last.as<arm::ThumbBlLow>()) | 1u;
            return exit;
        }
        case arm::InsnKind::Branch: {
            const auto& b = last.as<arm::Branch>();
            exit.kind = b.link ? Kind::Call : Kind::Jump;
            // A direct branch keeps the block's state, so the target takes the block's Thumb bit.
            exit.target = b.target | thumb_bit;
            return exit;
        }
        case arm::InsnKind::Swi:
            exit.kind = Kind::Service;
            return exit;
        case arm::InsnKind::Undefined:
            exit.kind = Kind::Undefined;
            return exit;
        case arm::InsnKind::BranchExchange:
            exit.kind = Kind::Leave;
            return exit;
        case arm::InsnKind::DataProc:
            // An instruction here that does not write r15 stays Next, and control runs on past the
            // block.
            if (last.as<arm::DataProc>().rd == arm::kPc) exit.kind = Kind::Leave;
            return exit;
        case arm::InsnKind::SingleTransfer: {
            const auto& t = last.as<arm::SingleTransfer>();
            if (t.load && t.rd == arm::kPc) exit.kind = Kind::Leave;
            return exit;
        }
        case arm::InsnKind::BlockTransfer: {
            const auto& t = last.as<arm::BlockTransfer>();
            if (t.load && (t.registers & 0x8000u) != 0) exit.kind = Kind::Leave;
            return exit;
        }
        default:
            return exit;
    }
}

std::optional<u32> call_target(const CodeBlock& block) {
    const BlockExit exit = block_exit(block);
    if (exit.kind != BlockExit::Kind::Call) return std::nullopt;
    return exit.target;
}

std::optional<u32> call_return(const CodeBlock& block) {
    const BlockExit exit = block_exit(block);
    // A conditional ARM BL may not be taken, so it promises no return.
    if (exit.kind != BlockExit::Kind::Call || exit.conditional) return std::nullopt;
    return exit.next;
}

std::vector<u32> block_successors(const CodeBlock& block) {
    const BlockExit exit = block_exit(block);
    switch (exit.kind) {
        case BlockExit::Kind::Next:
            return {exit.next};
        case BlockExit::Kind::Jump:
        case BlockExit::Kind::Call:
            // The taken target comes first, then next for when the condition fails.
            if (exit.conditional) return {exit.target, exit.next};
            return {exit.target};
        default:
            return {};
    }
}

std::vector<u32> section_successors(const CodeBlock& block) {
    // Example: a block ending in an unconditional ARM BL at 0x08000100 gives {0x08000104}.
    if (const std::optional<u32> ret = call_return(block)) return {*ret};
    return block_successors(block);
}

std::vector<u32> flow_successors(const CodeBlock& block) {
    const BlockExit exit = block_exit(block);
    switch (exit.kind) {
        case BlockExit::Kind::Next:
        case BlockExit::Kind::Service:
        case BlockExit::Kind::Call:
            return {exit.next};
        case BlockExit::Kind::Jump:
            if (exit.conditional) return {exit.target, exit.next};
            return {exit.target};
        case BlockExit::Kind::Leave:
            // A conditional return can fall through when its condition fails; HalfCall and
            // Undefined give no edge.
            if (exit.conditional) return {exit.next};
            return {};
        default:
            return {};
    }
}

}  // namespace zolvak::translator
