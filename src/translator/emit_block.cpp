#include "translator/emit_block.hpp"

#include <algorithm>
#include <bit>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "arm/decoder.hpp"
#include "arm/insn.hpp"
#include "core/bytes.hpp"
#include "core/exec.hpp"
#include "core/exec_wait.hpp"
#include "core/machine.hpp"
#include "core/memory_map.hpp"
#include "core/runtime.hpp"
#include "core/trace.hpp"
#include "translator/c_interface.hpp"
#include "translator/emit_insn.hpp"
#include "translator/emit_text.hpp"

namespace zolvak::translator {

namespace {

using arm::Cond;
using arm::DecodedInsn;
using arm::InsnKind;

constexpr std::string_view kIndent4 = "    ";
// The register locals' numbers as text, r0 to the CPSR's 16.
constexpr std::string_view kRegisterNumbers[kCpsrLocal + 1] = {
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16"};
constexpr std::string_view kIndent8 = "        ";

// Conditions as tests of the CPSR local's flag bits (N 31, Z 30, C 29,
// V 28). N == V is bit 28 of r16 ^ (r16 >> 3) clear.
constexpr std::string_view kConditionText[16] = {
    "(r16 & 0x40000000u)",
    "(!(r16 & 0x40000000u))",
    "(r16 & 0x20000000u)",
    "(!(r16 & 0x20000000u))",
    "(r16 & 0x80000000u)",
    "(!(r16 & 0x80000000u))",
    "(r16 & 0x10000000u)",
    "(!(r16 & 0x10000000u))",
    "((r16 & 0x60000000u) == 0x20000000u)",
    "((r16 & 0x60000000u) != 0x20000000u)",
    "(!((r16 ^ (r16 >> 3)) & 0x10000000u))",
    "((r16 ^ (r16 >> 3)) & 0x10000000u)",
    "(!(r16 & 0x40000000u) && !((r16 ^ (r16 >> 3)) & 0x10000000u))",
    "((r16 & 0x40000000u) || ((r16 ^ (r16 >> 3)) & 0x10000000u))",
    "(1)",
    "(0)",
};

std::string_view condition_text(Cond cond) {
    return kConditionText[static_cast<u32>(cond) & 15u];
}

// The guest bytes of a RAM block as the translation saw them, when present.
std::optional<std::span<const u8>> ram_code_bytes(const CodeImage& image, u32 start, u32 length) {
    const std::span<const u8> from_start = image.bytes_at(start);
    if (from_start.size() < length) return std::nullopt;
    return from_start.first(length);
}

bool is_store(const DecodedInsn& insn) {
    if (const auto* t = insn.get_if<arm::SingleTransfer>()) return !t->load;
    if (const auto* t = insn.get_if<arm::BlockTransfer>()) return !t->load;
    return false;
}

bool needs_game_log(const CodeImage& image, const DecodedInsn& insn) {
    return core::in_any(image.game.sprite_list_routines, insn.addr) || is_store(insn) ||
           insn.is<arm::Swi>();
}

// LDMIA Rn!, {..., pc}: the usual function return, translated as an exit.
bool is_return_form(const DecodedInsn& insn, bool bios_block) {
    const auto* b = insn.get_if<arm::BlockTransfer>();
    return b != nullptr && !bios_block && b->load && !b->pre_index && b->up && b->writeback &&
           !b->user_or_psr && insn.cond == Cond::Al && (b->registers & 0x8000u) != 0 &&
           b->rn != arm::kPc;
}

// A function's return as the last instructions of a block: one or two
// pops through one base (increasing, with write-back, the base not among
// the registers), the last of which may load r15, or else a BX after them.
// One call to the prelude's `zcg_ret` does all of it (see there for
// `lists` and `how`).
struct ReturnRun {
    u32 lists = 0;
    u32 how = 0;
    std::size_t pops = 0;
};

// The largest cycle count `zcg_ret` takes in one half of its `costs`.
constexpr u32 kReturnCostLimit = 0xFFFFu;

bool is_pop(const DecodedInsn& insn) {
    const auto* b = insn.get_if<arm::BlockTransfer>();
    return b != nullptr && b->load && !b->pre_index && b->up && b->writeback && !b->user_or_psr &&
           insn.cond == Cond::Al && b->rn != arm::kPc && b->registers != 0 &&
           ((b->registers >> b->rn) & 1u) == 0;
}

// The bytes both runs load, in `how`'s place for them.
u32 run_bytes(const ReturnRun& run) {
    return (4u * static_cast<u32>(std::popcount(run.lists))) << 16;
}

// The interworking return `zcg_pop_bx` is for: two pops through r13, the
// second of one register, and a BX to that register.
bool pops_to_bx(const ReturnRun& run) {
    const u32 second = run.lists >> 16;
    return run.pops == 2 && (run.how & 0xFF0Fu) == kPopBxHow && std::popcount(second) == 1 &&
           static_cast<u32>(std::countr_zero(second)) == ((run.how >> 4) & 15u);
}

// `rest` is the block's instructions from the candidate's first one on.
std::optional<ReturnRun> return_run(std::span<const DecodedInsn> rest, bool thumb) {
    constexpr std::size_t kMostPops = 2;
    ReturnRun run;
    arm::Reg base = 0;
    for (; run.pops < rest.size() && run.pops < kMostPops; ++run.pops) {
        const DecodedInsn& insn = rest[run.pops];
        if (!is_pop(insn)) break;
        const auto& b = insn.as<arm::BlockTransfer>();
        if (run.pops == 0) base = b.rn;
        if (b.rn != base) break;
        run.lists |= b.registers << (16u * run.pops);
        if ((b.registers & 0x8000u) != 0) {
            if (run.pops + 1 != rest.size()) return std::nullopt;
            ++run.pops;
            run.how = base | (u32{arm::kPc} << 4) | (thumb ? kReturnThumbPc : 0u) | run_bytes(run);
            return run;
        }
    }
    if (run.pops == 0 || run.pops + 1 != rest.size()) return std::nullopt;
    const DecodedInsn& last = rest[run.pops];
    const auto* bx = last.get_if<arm::BranchExchange>();
    if (bx == nullptr || last.cond != Cond::Al || bx->rm == arm::kPc) return std::nullopt;
    run.how = base | (u32{bx->rm} << 4) | kReturnBx | run_bytes(run);
    return run;
}

// The cycles `zcg_ret` charges between the runs (low half) and at the
// leave (high half) for the return run from `start`, when both fit.
std::optional<u32> return_run_costs(const CodeBlock& block, std::size_t start,
                                    const ReturnRun& run) {
    const auto& insns = block.insns;
    const auto cost = [&](std::size_t i) { return core::step_cycles(insns[i].addr, insns[i]); };
    const u64 between = run.pops == 2 ? cost(start) : 0u;
    u64 tail = 0;
    for (std::size_t i = start + run.pops - 1; i < insns.size(); ++i) tail += cost(i);
    if (between > kReturnCostLimit || tail > kReturnCostLimit) return std::nullopt;
    return static_cast<u32>(between | (tail << 16));
}

// Where the block's return run starts (see `ReturnRun`), or its size when
// it ends otherwise. The game log's hooks see each instruction, and a BIOS
// block's returns go to the interpreter.
std::size_t find_return_start(const CodeBlock& block) {
    const auto& insns = block.insns;
    if (core::trace::oam_log() || core::region_of(block.start) == core::Region::Bios) {
        return insns.size();
    }
    constexpr std::size_t kLongestRun = 3;
    for (std::size_t length = std::min(kLongestRun, insns.size()); length > 0; --length) {
        const std::size_t start = insns.size() - length;
        const auto run = return_run(std::span(insns).subspan(start), block.thumb);
        if (run && return_run_costs(block, start, *run)) return start;
    }
    return insns.size();
}

// What a block's text will be, worked out without writing any from its
// shape (see `BlockShape`): the flags each instruction must still write and
// the registers its statements use, as a section of `members` (if any) and
// with `live_out` read after it.
class BlockAnalysis {
public:
    BlockAnalysis(const CodeBlock& block, const CodeImage& image, const BlockShape& shape,
                  const EntrySet* members, u32 live_out = kAllFlags)
        : block_(block),
          image_(image),
          group_(members),
          live_out_(live_out),
          statements_(shape.statements),
          return_start_(shape.return_start) {}

    // The flags the block reads before writing them, given those the code
    // after it reads.
    // A hook at the block's entry looks at the machine, flags included.
    u32 live_flags_in() {
        if (core::trace::oam_log()) return kAllFlags;
        if (sprite_hooked()) return kAllFlags;
        return find_live_flags();
    }

    // The registers the block's statements use and those it writes.
    GroupRegisters registers() const {
        GroupRegisters regs;
        for (std::size_t i = 0; i < block_.insns.size(); ++i) {
            const DecodedInsn& insn = block_.insns[i];
            if (plain_statement(i)) {
                const RegisterUse use = register_use(insn);
                regs.locals |= use.read | use.written;
                regs.written |= use.written;
            } else if (insn.is<arm::Branch>() && insn.cond != Cond::Al) {
                regs.locals |= kCpsrBit;
            }
        }
        return regs;
    }

    // Whether the block, as a section of its group function, can keep the
    // clock in the function's countdown: it calls nothing (no memory access,
    // hook, code check or hand-over to the interpreter) and leaves only by
    // jumps to members of its group. Elsewhere the countdown would be
    // written back and read again around every call, which costs more than
    // the machine's clock does.
    bool countdown_fits() const {
        if (!quiet_section([this](std::size_t i) { return register_statement(i); })) {
            return false;
        }
        const std::size_t end = block_.insns.size() - 1;
        const DecodedInsn& last = block_.insns[end];
        if (register_statement(end)) return in_group(continuation(last));
        const auto* b = last.get_if<arm::Branch>();
        if (b == nullptr || b->link || !in_group(b->target | thumb_bit())) return false;
        if (last.cond != Cond::Al && !in_group(continuation(last))) return false;
        return waiting_loop(last).cost == 0;
    }

    // Whether the block, as a section of a group function that makes calls,
    // can share register locals with the other members of a loop: it calls
    // nothing (no call, hook, code check or hand-over to the interpreter)
    // and the runtime sees its registers only where it leaves. Its memory
    // accesses stay: the memory callbacks never look at the registers.
    bool loop_fits() const {
        if (!quiet_section([this](std::size_t i) { return plain_statement(i); })) return false;
        const std::size_t end = block_.insns.size() - 1;
        if (plain_statement(end)) return true;
        const auto* b = block_.insns[end].get_if<arm::Branch>();
        return b != nullptr && !b->link && waiting_loop(block_.insns[end]).cost == 0;
    }

protected:
    // Whether the block is a section of a group function with no hook, code
    // check or game log, whose instructions before the last are all ones
    // `statement` accepts (by their place in the block).
    template <class Accepts>
    bool quiet_section(const Accepts& statement) const {
        if (group_ == nullptr || core::trace::oam_log() || sprite_hooked()) return false;
        if (is_ram_code(block_.start)) return false;
        for (std::size_t i = 0; i + 1 < block_.insns.size(); ++i) {
            if (!statement(i)) return false;
        }
        return true;
    }

    // Whether the instruction at `i` becomes a statement that neither leaves
    // the block nor calls the interpreter, memory accesses included.
    bool plain_statement(std::size_t i) const {
        if (!statements_[i]) return false;
        const DecodedInsn& insn = block_.insns[i];
        return !insn.is<arm::BlockTransfer>() ||
               (!is_return_form(insn, core::region_of(block_.start) == core::Region::Bios) &&
                i < return_start_);
    }

    // A statement that works on registers alone.
    bool register_statement(std::size_t i) const {
        return plain_statement(i) && !statements_[i]->memory;
    }

    // Whether the sprite patch's guard runs at the block's entry. The
    // runtime counts on it there: the patch leaves the chaining gate open.
    bool sprite_hooked() const {
        return block_.thumb && core::in_any(image_.game.guarded_code, block_.start);
    }

    // Whether `target` is a member of the block's group function.
    bool in_group(u32 target) const { return group_ != nullptr && group_->contains(target); }

    u32 thumb_bit() const { return block_.thumb ? 1u : 0u; }

    u32 continuation(const DecodedInsn& insn) const {
        return (insn.addr + block_.insn_size()) | thumb_bit();
    }

    // The registers a statement uses (`register_use`), where a flag-setting
    // instruction whose flags nothing reads (`live_after`) and that reads
    // none leaves the CPSR alone: its text does not name it.
    static RegisterUse statement_use(const DecodedInsn& insn, u32 live_after) {
        RegisterUse use = register_use(insn);
        if ((insn.is<arm::DataProc>() || insn.is<arm::Multiply>()) && flags_read(insn) == 0 &&
            (flags_written(insn) & live_after) == 0) {
            use.read &= ~kCpsrBit;
            use.written &= ~kCpsrBit;
        }
        return use;
    }

    // Flags each instruction must still write: those some later instruction
    // of the block, or the code after it, may read before another one
    // overwrites them. The block's branch, call or return hands on the
    // flags the code after it reads (`live_out_`, all of them unless the
    // program's analysis knows better) and those its condition tests; every
    // other exit and hand-over to the interpreter reads all of them. Returns
    // the flags the block reads before writing them.
    u32 find_live_flags() {
        const auto& insns = block_.insns;
        live_after_.assign(insns.size(), kAllFlags);
        u32 live = live_out_;
        for (std::size_t i = insns.size(); i-- > 0;) {
            const DecodedInsn& insn = insns[i];
            live_after_[i] = live;
            if (!plain_statement(i)) {
                if (insn.is<arm::Branch>()) {
                    live = live_out_ | flags_read(insn);
                } else if (insn.is<arm::ThumbBlLow>() || native_return(i)) {
                    live = live_out_;
                } else if (!(insn.is<arm::ThumbBlHigh>() && i + 1 < insns.size() &&
                             insns[i + 1].is<arm::ThumbBlLow>())) {
                    // The first half of a BL pair only sets LR.
                    live = kAllFlags;
                }
                continue;
            }
            if (insn.cond == Cond::Al) live &= ~flags_written(insn);
            live |= flags_read(insn);
        }
        return live;
    }

    // Whether the instruction at `i` is part of a return the block's text
    // makes without the interpreter (see `translate`): the code after it is
    // the code at the return address, which reads `live_out_`.
    bool native_return(std::size_t i) const {
        const DecodedInsn& insn = block_.insns[i];
        const bool bios_block = core::region_of(block_.start) == core::Region::Bios;
        if (i >= return_start_) return true;
        if (insn.is<arm::BranchExchange>()) return !bios_block && insn.cond == Cond::Al;
        return is_return_form(insn, bios_block);
    }

    // The waiting loop that `branch` closes, read from the image; a cost of 0
    // when it closes none.
    core::WaitLoop waiting_loop(const DecodedInsn& branch) const {
        const auto& b = branch.as<arm::Branch>();
        const u32 size = block_.insn_size();
        const u32 target = b.target & ~1u;
        if (b.link || core::region_of(branch.addr) != core::Region::Cart || target >= branch.addr ||
            branch.addr - target > core::kMaxWaitLoopInsns * size) {
            return {};
        }
        std::vector<DecodedInsn> body;
        for (u32 addr = target; addr < branch.addr; addr += size) {
            const std::span<const u8> bytes = image_.bytes_at(addr);
            if (bytes.size() < size) return {};
            body.push_back(block_.thumb ? arm::decode_thumb(core::load_le16(bytes, 0), addr)
                                        : arm::decode_arm(core::load_le32(bytes, 0), addr));
        }
        return core::find_waiting_loop(body, branch);
    }

    std::optional<u32> return_costs(std::size_t start, const ReturnRun& run) const {
        return return_run_costs(block_, start, run);
    }

    const CodeBlock& block_;
    const CodeImage& image_;
    const EntrySet* group_;
    u32 live_out_;
    const std::vector<std::optional<Statement>>& statements_;
    const std::size_t return_start_;
    std::vector<u32> live_after_;
};

class BlockEmitter : public BlockAnalysis {
public:
    BlockEmitter(std::string& out, const CodeBlock& block, const CodeImage& image,
                 const BlockShape& shape, const BlockContext& context)
        : BlockAnalysis(block, image, shape, context.group ? &context.group->members : nullptr,
                        context.live_flags_out),
          out_(out),
          known_(context.known),
          held_(context.group ? context.group->held() : nullptr),
          counted_(context.group ? &context.group->counted : nullptr),
          loop_(context.group ? context.group->loop_of(block.entry_key()) : nullptr),
          local_clock_(counts_down(block.entry_key())),
          in_loop_(context.group && context.group->looped.contains(block.entry_key())) {
        if (loop_ != nullptr) held_ = &loop_->held;
        if (held_ != nullptr) {
            locals_ = held_->locals;
            dirty_ = held_->written;
        }
    }

    bool took_pass_path() const { return pass_path_; }

    void run() {
        open();
        if (!code_check()) return;
        if (sprite_hooked()) {
            // The hook looks at the registers in the machine.
            store_locals();
            sync_clock();
            emit_sprite_hook(out_, block_.start);
            reload_clock();
            if (held_ != nullptr && locals_ != 0) {
                out_ += "   ";
                reload_locals();
                dirty_ = held_->written;
            }
        }
        const bool game_log = core::trace::oam_log();
        const auto& insns = block_.insns;
        // The game log's hooks see the CPSR at every store and notify, so
        // with the log on every flag is written.
        if (!game_log) find_live_flags();
        load_locals();
        if (loops_to_itself(game_log)) {
            put(out_, "S_{:08x}_{}:;\n", block_.start, state_letter(block_.thumb));
            self_loop_ = true;
        }
        for (std::size_t i = 0; i < insns.size(); ++i) {
            const DecodedInsn& insn = insns[i];
            if (game_log && needs_game_log(image_, insn)) {
                // The log's hooks read the registers from the machine.
                store_locals();
                dirty_ = 0;
                sync_clock();
                emit_game_log_notify(out_, insn.addr);
                reload_clock();
            }
            live_ = live_after_.empty() ? kAllFlags : live_after_[i];
            if (translate(i)) return;
        }
        const u32 next = continuation(block_.insns.back());
        if (!stays_in_group(next)) store_locals();
        if (!in_group(next)) put(out_, "    c[15] = 0x{:08x}u;\n", block_.end());
        exit_to(next, kIndent4);
        close();
    }

private:
    // A block of a group function that keeps its own register locals and
    // ends in a plain branch back to its start (a counted loop) loops over
    // its statements with the locals in place: its back edge jumps to the
    // "S_" label after their loads and stores them only on the way to the
    // gate. Not with a hook at the block's entry or the game log, which look
    // at the machine's registers.
    bool loops_to_itself(bool game_log) const {
        if (held_ != nullptr || group_ == nullptr || game_log) return false;
        if (sprite_hooked()) return false;
        const auto* b = block_.insns.back().get_if<arm::Branch>();
        return b != nullptr && !b->link && (b->target | thumb_bit()) == block_.entry_key();
    }

    // The back edge of a block that loops to itself (see `loops_to_itself`).
    void self_loop_exit(std::string_view indent) {
        put(out_, "{}{}_TO({}u, S_{:08x}_{});\n", indent, pass_form(), pending_, block_.start,
            state_letter(block_.thumb));
        store_locals();
        put(out_, "{}", indent);
        put_gate_path(out_, *group_, block_.entry_key());
        out_ += '\n';
    }

    // Whether a jump to `target` stays in the group function with the
    // registers in its locals: in a group without calls any member, whose
    // gate path stores them; in one with calls a member of the same loop
    // (see `carries_to`).
    bool stays_in_group(u32 target) const {
        return held_ != nullptr && in_group(target) &&
               (loop_ == nullptr || loop_->members.contains(target));
    }

    // Whether the block and `target` are members of one loop of a group
    // function that makes calls (see `MemberLoop`).
    bool carries_to(u32 target) const {
        return loop_ != nullptr && loop_->members.contains(target);
    }

    // Where a call writes its return address: the machine (the callee reads
    // it there), and in a group function the local too, which later sections
    // of the group read and store.
    std::string_view link_target() const {
        return held_ != nullptr && (locals_ & (1u << arm::kLr)) != 0 ? "c[14] = r14" : "c[14]";
    }

    // Register locals. The block works on C locals for the registers its
    // translated statements use (`register_use`), loaded from the machine at
    // its start. The machine's copy is brought up to date with `store_locals`
    // (the registers written since the last store) wherever something else
    // can see it: before every exit, native call and hand-over to the
    // interpreter (after which the locals are loaded again), and before the
    // game log's hooks. The memory and clock callbacks never look at the
    // registers, so the locals stay in place across them.
    // Only the locals whose value is read before the block sets it are
    // loaded: those read (or written under a condition) before an
    // unconditional write. A hand-over to the interpreter reloads them all.
    // Inside a group function the locals live at function scope (see
    // `GroupRegisters`): nothing to load here.
    void load_locals() {
        if (held_ != nullptr) return;
        u32 set = 0;
        u32 loaded = 0;
        for (std::size_t i = 0; i < block_.insns.size(); ++i) {
            const DecodedInsn& insn = block_.insns[i];
            if (plain_statement(i)) {
                const RegisterUse use =
                    statement_use(insn, live_after_.empty() ? kAllFlags : live_after_[i]);
                locals_ |= use.read | use.written;
                loaded |= use.read & ~set;
                if (insn.cond == Cond::Al) {
                    set |= use.written;
                } else {
                    loaded |= use.written & ~set;
                }
            } else if (insn.is<arm::Branch>()) {
                if (insn.cond != Cond::Al) locals_ |= kCpsrBit, loaded |= kCpsrBit & ~set;
            } else {
                set = ~0u;
            }
        }
        if (locals_ == 0) return;
        out_ += "    { ";
        // A section of a group function that makes calls: see `ZCG_HELD`.
        if (group_ != nullptr) {
            put_register_declarations(out_, locals_, loaded, "ZCG_HELD ");
            out_ += '\n';
            return;
        }
        // A few forms name a register their text then does not read (an
        // LSR #32 operand is 0 whatever it holds): every local is marked used.
        put_register_declarations(out_, locals_, loaded);
        out_ += ' ';
        out_ += kScratchLocals;
        out_ += '\n';
    }

    // Loads the locals again after the interpreter ran an instruction.
    void reload_locals() {
        put_register_loads(out_, locals_);
        out_ += '\n';
        dirty_ = 0;
    }

    void store_locals() {
        if ((dirty_ & locals_) == 0) return;
        out_ += "   ";
        put_register_stores(out_, dirty_ & locals_);
        out_ += '\n';
    }

    // Returns true when emission of the block has ended (exit or final
    // hand-over, close written).
    bool translate(std::size_t i) {
        const auto& insns = block_.insns;
        const DecodedInsn& insn = insns[i];
        const bool last = i + 1 == insns.size();
        const u32 cost = core::step_cycles(insn.addr, insn);
        const bool bios_block = core::region_of(block_.start) == core::Region::Bios;
        if (i == return_start_) return fused_return(i);
        switch (insn.kind()) {
            case InsnKind::Branch:
                return branch(insn, cost, last);
            case InsnKind::BranchExchange:
                if (bios_block || insn.cond != Cond::Al) break;
                return branch_exchange(insn, cost);
            case InsnKind::ThumbBlHigh: {
                if (last || !insns[i + 1].is<arm::ThumbBlLow>()) break;
                const DecodedInsn& low = insns[i + 1];
                return bl_pair(insn, low, cost + core::step_cycles(low.addr, low));
            }
            case InsnKind::BlockTransfer:
                if (is_return_form(insn, bios_block)) return return_form(insn, cost);
                break;
            default:
                break;
        }
        if (statements_[i]) return statement(insn, *statements_[i], cost);
        return fallback(insn, last);
    }

    void open() {
        if (group_ == nullptr) {
            open_block_function(out_, block_.start, block_.thumb,
                                core::chained_address(block_.start));
        } else {
            put(out_, "D_{:08x}_{}:;\n", block_.start, state_letter(block_.thumb));
        }
        if (carries_to(block_.entry_key()) && locals_ != 0) {
            out_ += "   ";
            put_register_loads(out_, locals_);
            put(out_, "\nL_{:08x}_{}:;\n", block_.start, state_letter(block_.thumb));
        }
    }

    void close() {
        if (locals_ != 0 && held_ == nullptr) out_ += "    }\n";
        out_ += group_ == nullptr ? "}\n\n" : "\n";
    }

    // RAM code runs natively only while it still holds the bytes it was
    // translated from; without those bytes the entry always interprets.
    bool code_check() {
        if (!is_ram_code(block_.start)) return true;
        const u32 length = block_.byte_length();
        sync_clock();
        if (const auto bytes = ram_code_bytes(image_, block_.start, length)) {
            emit_code_check(out_, block_.start, length, core::code_hash(*bytes));
            reload_clock();
            return true;
        }
        put(out_, "    c[15] = 0x{:08x}u; return zcg_leave(a, m, 0u, a->interp_one(m));\n",
            block_.start);
        close();
        return false;
    }

    // The clock's forms: in the machine, or in the group function's
    // countdown `zl` (see `put_group` in units.cpp), which is written back to the
    // machine before anything else can read or charge it and read again
    // after.
    bool counts_down(u32 key) const { return counted_ != nullptr && counted_->contains(key); }
    std::string_view pass_form() const { return local_clock_ ? "ZCG_LPASS" : "ZCG_PASS"; }
    std::string_view sync_prefix() const { return local_clock_ ? "ZCG_SYNC; " : ""; }
    void sync_clock() {
        if (local_clock_) out_ += "    ZCG_SYNC;\n";
    }
    void reload_clock() {
        if (local_clock_) out_ += "    zl = ZCG_LEFT;\n";
    }
    void flush() {
        if (pending_ == 0) return;
        put(out_, "    {}({}u);\n", local_clock_ ? "ZCG_LTICK" : "ZCG_TICK", pending_);
        pending_ = 0;
    }

    // A branch's cycles go with its exits (see `exit_to`); a conditional
    // one leaves them pending for the block's fall-through exit.
    bool branch(const DecodedInsn& insn, u32 cost, bool last) {
        const auto& b = insn.as<arm::Branch>();
        pending_ += cost;
        waiting_loop_edge(insn);
        const u32 target = b.target | thumb_bit();
        if (self_loop_ && target == block_.entry_key()) {
            if (insn.cond == Cond::Al) {
                self_loop_exit(kIndent4);
                close();
                return true;
            }
            put(out_, "    if {} {{\n", condition_text(insn.cond));
            self_loop_exit(kIndent8);
            out_ += "    }\n";
            return false;
        }
        if (insn.cond == Cond::Al && !b.link && stays_in_group(target)) {
            exit_to(target, kIndent4);
            close();
            return true;
        }
        if (insn.cond == Cond::Al) {
            store_locals();
            if (b.link) put(out_, "    {} = 0x{:08x}u;\n", link_target(), insn.addr + 4u);
            if (b.link || !in_group(target)) put(out_, "    c[15] = 0x{:08x}u;\n", b.target);
            if (b.link && native_call(target, (insn.addr + 4u) | thumb_bit())) return true;
            exit_to(target, kIndent4);
            close();
            return true;
        }
        // The block's last branch stores the locals once for both of its
        // exits when neither keeps them in place.
        if (last && !stays_in_group(target) && !stays_in_group(continuation(insn))) {
            store_locals();
            dirty_ = 0;
        }
        put(out_, "    if {} {{\n", condition_text(insn.cond));
        if (!b.link && stays_in_group(target)) {
            exit_to(target, kIndent8);
            out_ += "    }\n";
            return false;
        }
        store_locals();
        if (b.link) put(out_, "      {} = 0x{:08x}u;\n", link_target(), insn.addr + 4u);
        if (b.link || !in_group(target)) put(out_, "      c[15] = 0x{:08x}u;\n", b.target);
        exit_to(target, kIndent8);
        out_ += "    }\n";
        return false;
    }

    // The back branch of a waiting loop (exec_wait.hpp) tells the runtime
    // each time it is taken, with the registers
    // in the machine, and the runtime moves the clock on by the passes that
    // would only repeat the last one (and the loop's counter with it). The
    // loop is cartridge code, which no store changes: it is looked at once,
    // here. The pass's last cycles are still pending; the tag says how many.
    void waiting_loop_edge(const DecodedInsn& branch) {
        const u32 tag = core::wait_loop_tag(waiting_loop(branch), static_cast<u32>(pending_));
        if (tag == 0) return;
        const bool conditional = branch.cond != Cond::Al;
        if (conditional) put(out_, "    if {} {{\n", condition_text(branch.cond));
        store_locals();
        const u32 key = branch.addr | thumb_bit();
        sync_clock();
        put(out_, "    (void)a->guard(m, 0x{:08x}u, 0u, 0x{:016x}ull);\n", key,
            core::kTagWaitLoop | tag);
        reload_clock();
        const u32 counter = core::wait_loop_of_tag(tag).counter;
        if (counter != core::WaitLoop::kNoCounter && (locals_ & (1u << counter)) != 0) {
            put(out_, "    r{0} = c[{0}];\n", counter);
        }
        if (conditional) out_ += "    }\n";
    }

    // The block's exit to `target` with the cycles still pending. A jump to
    // a member of the group charges them and asks the gate in one test
    // (`ZCG_PASS`, or `ZCG_OPEN` with nothing pending) and goes on at the
    // member; a closed gate takes the function's gate path with the member's
    // entry (see `put_group` in units.cpp). Any other exit charges them and leaves with
    // the function's answer (the target while the gate is open, see
    // `zcg_leave`). The pending count is left for a conditional branch's
    // other exit.
    void exit_to(u32 target, std::string_view indent) {
        const char letter = state_letter((target & 1u) != 0);
        if (!in_group(target)) {
            put(out_, "{}{}return zcg_leave(a, m, {}u, 0x{:08x}u);\n", indent, sync_prefix(),
                pending_, target);
            return;
        }
        // A member keeps the clock where the member it jumps to wants it.
        const bool there = counts_down(target);
        const std::string_view handover = local_clock_ == there ? ""
                                          : there               ? "zl = ZCG_LEFT; "
                                                                : "ZCG_SYNC; ";
        // Within a loop the gate path first stores what the loop writes (see
        // `put_group` in units.cpp): a function that makes calls stores nothing on its
        // own gate path.
        const bool carried = carries_to(target) && locals_ != 0;
        // The usual jump, with the clock in the machine, is one statement
        // (`ZCG_JUMP`), which under TinyCC hands the charge and the member's
        // number to the function's one copy of the test (`ZCG_PASS_PATH`).
        if (!local_clock_ && !there && !carried && pending_ <= kMostPackedCycles) {
            put(out_, "{}ZCG_JUMP({}u, {}u, D_{:08x}_{});\n", indent, pending_,
                member_index(*group_, target), target & ~1u, letter);
            pass_path_ = true;
            return;
        }
        if (pending_ != 0 && handover.empty()) {
            put(out_, "{}{}_TO({}u, {}_{:08x}_{}); ", indent, pass_form(), pending_,
                carried ? 'L' : 'D', target & ~1u, letter);
        } else {
            if (pending_ == 0) {
                put(out_, "{}if ({}) ", indent, local_clock_ ? "ZCG_LOPEN" : "ZCG_OPEN");
            } else {
                put(out_, "{}if ({}({}u)) ", indent, pass_form(), pending_);
            }
            put(out_, "{}{}goto {}_{:08x}_{};{} ", handover.empty() ? "" : "{ ", handover,
                carried ? 'L' : 'D', target & ~1u, letter, handover.empty() ? "" : " }");
        }
        if (carried) {
            put(out_, "entry = {}u; goto Z_loop{};", member_index(*group_, target), loop_->number);
        } else {
            put_gate_path(out_, *group_, target);
        }
        out_ += '\n';
    }

    // A call whose callee and return address are both translated cartridge
    // code runs the callee as a C call, which the callee opens (see
    // `ZCG_CALLED`) while the gate is open and the host stack has room. A
    // callee that comes back to the return address (its BX LR or POP {PC})
    // with the gate open continues here as the dispatcher would have;
    // anything else it answers (an exit, a stop at the gate, a return
    // elsewhere, the plain exit of a call not taken, 0 for a closed gate)
    // goes up unchanged, so the dispatcher resumes from r15 exactly as
    // before. Answers whether it wrote the call, which is then the exit.
    bool native_call(u32 target, u32 ret) {
        if (known_ == nullptr || !core::chained_address(block_.start) ||
            !core::chained_address(target) || !known_->contains(target) || !known_->contains(ret)) {
            return false;
        }
        sync_clock();
        // The callee charges the pending cycles; a charge too large for the
        // entry word is made here, as the callee's test would have.
        if (pending_ > kMostCallCycles) {
            put(out_, "    ZCG_TICK({}u);\n", pending_);
            pending_ = 0;
        }
        const CallEntry& callee = known_->at(target);
        ZOLVAK_ASSERT(callee.member < (1u << kCallCyclesShift), "call into too large a group");
        out_ += "    { ZCG_CALLEE ZcgFn ";
        if (callee.group) {
            put(out_, "g_{0:08x};\n      uint32_t r_ = g_{0:08x}", *callee.group);
        } else {
            append_block_name(out_, target & ~1u, (target & 1u) != 0);
            out_ += ";\n      uint32_t r_ = ";
            append_block_name(out_, target & ~1u, (target & 1u) != 0);
        }
        put(out_, "(a, m, ZCG_CALL({}u, {}u));\n", pending_, callee.member);
        pending_ = 0;
        put(out_, "      if (ZCG_UNLIKELY(r_ != 0x{:08x}u)) return r_;\n", ret);
        // The callee worked on the machine's registers. Its answer says the
        // gate was open when it came back: no need to ask again.
        if (stays_in_group(ret)) {
            out_ += "     ";
            reload_locals();
        }
        if (in_group(ret)) {
            if (counts_down(ret)) out_ += "        zl = ZCG_LEFT;\n";
            put(out_, "        goto D_{:08x}_{};\n", ret & ~1u, state_letter((ret & 1u) != 0));
        } else {
            put(out_, "        return 0x{:08x}u;\n", ret);
        }
        out_ += "    }\n";
        close();
        return true;
    }

    bool branch_exchange(const DecodedInsn& insn, u32 cost) {
        pending_ += cost;
        store_locals();
        // The registers are in the machine again: the target is read there.
        // `zcg_bx` charges the cycles, then changes state and leaves.
        // A BX PC (Thumb's way into ARM code) reads no register.
        const arm::Reg rm = insn.as<arm::BranchExchange>().rm;
        put(out_, "    {}{}return zcg_bx(a, m, {}u, {});\n", rm == arm::kPc ? "(void)c; " : "",
            sync_prefix(), pending_,
            rm == arm::kPc ? pc_operand_text(insn) : fmt::format("c[{}]", rm));
        pending_ = 0;
        close();
        return true;
    }

    bool bl_pair(const DecodedInsn& high, const DecodedInsn& low, u32 cost) {
        pending_ += cost;
        const u32 target =
            arm::bl_pair_target(high.as<arm::ThumbBlHigh>(), low.as<arm::ThumbBlLow>());
        store_locals();
        put(out_, "    {} = 0x{:08x}u;\n", link_target(), (low.addr + 2u) | 1u);
        put(out_, "    c[15] = 0x{:08x}u;\n", target);
        if (native_call(target | 1u, (low.addr + 2u) | 1u)) return true;
        exit_to(target | 1u, kIndent4);
        close();
        return true;
    }

    bool return_form(const DecodedInsn& insn, u32 cost) {
        const auto& b = insn.as<arm::BlockTransfer>();
        // The loads see the clock as the interpreter's would: they charge
        // the cycles owed before this instruction's own cost, which is
        // charged just before the return.
        store_locals();
        sync_clock();
        put(out_, "    {{ uint32_t addr = c[{}] & ~3u;\n", b.rn);
        std::vector<std::string> words;
        for (u32 r = 0; r < 16; ++r) {
            if ((b.registers >> r) & 1u) words.push_back(fmt::format("c[{}]", r));
        }
        // A listed base keeps the loaded value, as in the interpreter. The
        // reads cannot see the registers, so the base is written back first.
        if (((b.registers >> b.rn) & 1u) == 0) {
            put(out_, "      c[{}] = c[{}] + {}u;\n", b.rn, b.rn, 4u * words.size());
        }
        put_word_run(out_, true, words, "addr", "      ", Marks{pending_});
        pending_ = 0;
        put(out_, "      c[15] &= {}; return zcg_leave(a, m, {}u, c[15] | {}u); }}\n",
            block_.thumb ? "~1u" : "~3u", cost, block_.thumb ? "1" : "0");
        close();
        return true;
    }

    // The return run from `start` to the block's end, as one call. The
    // loads charge the cycles owed before the first pop. A block that is
    // nothing but the return reads no register itself.
    bool fused_return(std::size_t start) {
        const ReturnRun run = *return_run(std::span(block_.insns).subspan(start), block_.thumb);
        store_locals();
        sync_clock();
        const u32 costs = *return_costs(start, run);
        if (run.pops == 1 && (run.how & 0xFFFFu) == kPopPcHow) {
            put(out_, "    (void)c; return zcg_pop_pc(a, m, {}u, {}u, 0x{:08x}u);\n", pending_,
                costs >> 16, run.lists);
        } else if (pops_to_bx(run)) {
            put(out_, "    (void)c; return zcg_pop_bx(a, m, {}u, 0x{:08x}u, 0x{:08x}u);\n",
                pending_, costs, run.lists);
        } else {
            put(out_, "    (void)c; return zcg_ret(a, m, {}u, 0x{:08x}u, 0x{:08x}u, 0x{:06x}u);\n",
                pending_, costs, run.lists, run.how);
        }
        pending_ = 0;
        close();
        return true;
    }

    // A memory access charges the cycles owed before it itself, so that the
    // callbacks see an up-to-date clock (see `Marks`); one whose condition
    // may fail has them charged before the test. Braces go only around a
    // body with locals of its own: a large program has hundreds of thousands
    // of plain one-line bodies.
    bool statement(const DecodedInsn& insn, const Statement& statement, u32 cost) {
        if (statement.memory && insn.cond != Cond::Al) flush();
        const Marks marks{statement.memory ? pending_ : 0u, in_loop_, live_};
        if (statement.memory) pending_ = 0;
        const bool conditional = insn.cond != Cond::Al;
        if (conditional) {
            put(out_, "    if {} {{\n", condition_text(insn.cond));
        } else if (statement.declares_locals) {
            out_ += "    {\n";
        }
        // The access charges the machine's clock and may move the gate.
        const bool hand_clock = statement.memory && local_clock_;
        if (hand_clock) out_ += "    ZCG_SYNC;\n";
        put_statement(out_, insn, statement, marks);
        if (hand_clock) out_ += "    zl = ZCG_LEFT;\n";
        if (conditional || statement.declares_locals) out_ += "    }\n";
        pending_ += cost;
        dirty_ |= statement_use(insn, live_).written;
        return false;
    }

    // The interpreter runs this one instruction and charges its cost itself.
    bool fallback(const DecodedInsn& insn, bool last) {
        flush();
        store_locals();
        sync_clock();
        put(out_, "    c[15] = 0x{:08x}u;\n", insn.addr);
        if (last) {
            out_ += "    return zcg_leave(a, m, 0u, a->interp_one(m));\n";
            close();
            return true;
        }
        put(out_,
            "    pc = a->interp_one(m); if (pc != 0x{:08x}u) return zcg_leave(a, m, 0u, pc);\n",
            continuation(insn));
        reload_clock();
        if (locals_ != 0) {
            out_ += "   ";
            reload_locals();
        }
        return false;
    }

    std::string& out_;
    const KnownBlocks* known_;
    const GroupRegisters* held_;
    const EntrySet* counted_;
    const MemberLoop* loop_;
    bool local_clock_;
    // Single loads and stores take the inline forms (see `emit_block`).
    bool in_loop_;
    bool self_loop_ = false;
    // Whether the text took the group function's shared jump test.
    bool pass_path_ = false;
    u64 pending_ = 0;
    u32 live_ = kAllFlags;
    u32 locals_ = 0;  // registers held in locals (bit 16: the CPSR)
    u32 dirty_ = 0;   // locals written since the machine's copy was stored
};

}  // namespace

// These run at every exit of every block: plain appends, not formatting.
void put_register_stores(std::string& out, u32 registers) {
    for (u32 r = 0; r <= kCpsrLocal; ++r) {
        if (((registers >> r) & 1u) == 0) continue;
        const std::string_view n = kRegisterNumbers[r];
        out += " c[";
        out += n;
        out += "] = r";
        out += n;
        out += ';';
    }
}

void put_register_loads(std::string& out, u32 registers) {
    for (u32 r = 0; r <= kCpsrLocal; ++r) {
        if (((registers >> r) & 1u) == 0) continue;
        const std::string_view n = kRegisterNumbers[r];
        out += " r";
        out += n;
        out += " = c[";
        out += n;
        out += "];";
    }
}

void put_register_declarations(std::string& out, u32 registers, u32 loaded, std::string_view lead) {
    std::string_view separator = lead;
    for (u32 r = 0; r <= kCpsrLocal; ++r) {
        if (((registers >> r) & 1u) == 0) continue;
        if (((loaded >> r) & 1u) != 0) {
            put(out, "{}r{} = c[{}]", separator, r, r);
        } else {
            put(out, "{}r{}", separator, r);
        }
        separator = ", ";
    }
    out += ";";
}

const MemberLoop* GroupContext::loop_of(u32 key) const {
    for (const MemberLoop& loop : loops) {
        if (loop.members.contains(key)) return &loop;
    }
    return nullptr;
}

BlockShape block_shape(const CodeBlock& block, const CodeImage& image) {
    BlockShape shape;
    shape.statements.reserve(block.insns.size());
    for (const DecodedInsn& insn : block.insns) shape.statements.push_back(classify(insn, image));
    shape.return_start = find_return_start(block);
    return shape;
}

std::vector<BlockShape> block_shapes(const CodeMap& blocks, const CodeImage& image) {
    std::vector<BlockShape> shapes;
    shapes.reserve(blocks.size());
    for (const CodeBlock& block : blocks) shapes.push_back(block_shape(block, image));
    return shapes;
}

bool emit_block(std::string& out, const CodeBlock& block, const CodeImage& image,
                const BlockContext& context) {
    const BlockShape own = context.shape ? BlockShape{} : block_shape(block, image);
    BlockEmitter emitter(out, block, image, context.shape ? *context.shape : own, context);
    emitter.run();
    return emitter.took_pass_path();
}

u32 block_live_flags(const CodeBlock& block, const CodeImage& image, const BlockShape& shape,
                     u32 live_flags_out) {
    return BlockAnalysis(block, image, shape, nullptr, live_flags_out).live_flags_in();
}

bool countdown_fits(const CodeBlock& block, const CodeImage& image, const BlockShape& shape,
                    const EntrySet& group) {
    return BlockAnalysis(block, image, shape, &group).countdown_fits();
}

bool loop_fits(const CodeBlock& block, const CodeImage& image, const BlockShape& shape,
               const EntrySet& group) {
    return BlockAnalysis(block, image, shape, &group).loop_fits();
}

GroupRegisters block_registers(const CodeBlock& block, const CodeImage& image,
                               const BlockShape& shape) {
    return BlockAnalysis(block, image, shape, nullptr).registers();
}

u32 member_index(const EntrySet& group, u32 key) {
    const auto found = group.find(key);
    ZOLVAK_ASSERT(found != group.end(), "entry outside its group");
    return static_cast<u32>(std::distance(group.begin(), found));
}

void put_gate_path(std::string& out, const EntrySet& group, u32 target) {
    put(out, "entry = {}u; goto Z_gate;", member_index(group, target));
}

}  // namespace zolvak::translator
