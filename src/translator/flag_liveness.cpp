#include "translator/flag_liveness.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "arm/decoder.hpp"
#include "arm/insn.hpp"
#include "core/bytes.hpp"
#include "core/machine.hpp"
#include "core/memory_map.hpp"
#include "translator/control_flow.hpp"
#include "translator/emit_block.hpp"
#include "translator/emit_insn.hpp"

namespace zolvak::translator {

namespace {

using arm::Cond;
using arm::DecodedInsn;

// A function whose body is larger than this is left unexamined: its returns
// keep every flag.
constexpr std::size_t kMostBodyBlocks = 4096;

bool in_rom(u32 address) {
    return core::chained_address(address);
}

// ---------------------------------------------------------------------------
// What a function's registers and stack words hold, as far as its code shows.

enum class Holds : u8 { Unknown, Link, Stack };

// `Link`: the link register the function was entered with. `Stack`: the
// stack pointer at entry plus `offset` bytes.
struct Value {
    Holds holds = Holds::Unknown;
    s64 offset = 0;
    friend bool operator==(const Value&, const Value&) = default;
};

constexpr Value kUnknown{};
constexpr Value kLink{Holds::Link, 0};

Value stack_at(s64 offset) {
    return {Holds::Stack, offset};
}

struct Frame {
    std::array<Value, 16> regs{};
    // Offsets of the stack words that hold the entry link register, ascending.
    std::vector<s64> saved;
    friend bool operator==(const Frame&, const Frame&) = default;
};

Frame join(const Frame& a, const Frame& b) {
    Frame out;
    for (std::size_t r = 0; r < out.regs.size(); ++r) {
        out.regs[r] = a.regs[r] == b.regs[r] ? a.regs[r] : kUnknown;
    }
    std::set_intersection(a.saved.begin(), a.saved.end(), b.saved.begin(), b.saved.end(),
                          std::back_inserter(out.saved));
    return out;
}

// Applies one function's instructions to its frame. `safe` falls once the
// code does anything after which its own return or its callers' saved words
// can no longer be traced: its stack address leaves it, it writes above its
// stack pointer at entry or through a stack address it cannot place, the
// stack pointer is lost, or the processor mode may change.
class FrameWalker {
public:
    explicit FrameWalker(Frame& frame) : f_(frame) {}

    bool safe() const { return safe_; }

    Value reg(arm::Reg r) const { return r == arm::kPc ? kUnknown : f_.regs[r]; }

    // The instruction's effect, whatever its condition: one that may not run
    // leaves what both outcomes agree on.
    void step(const DecodedInsn& insn) {
        if (insn.cond == Cond::Al) {
            apply(insn);
            return;
        }
        const Frame before = f_;
        apply(insn);
        f_ = join(before, f_);
    }

    // The value a transfer to r15 at the block's end loads, with its other
    // effects applied (the base's write-back and the other loads).
    Value jump_value(const DecodedInsn& insn) {
        if (const auto* bx = insn.get_if<arm::BranchExchange>()) return reg(bx->rm);
        if (const auto* dp = insn.get_if<arm::DataProc>()) {
            const auto* rm = std::get_if<arm::ShiftedReg>(&dp->operand2);
            if (dp->op == arm::DpOp::Mov && !dp->set_flags && rm != nullptr && plain(*rm)) {
                return reg(rm->rm);
            }
            return kUnknown;
        }
        if (const auto* t = insn.get_if<arm::SingleTransfer>()) return single_transfer(*t);
        if (const auto* b = insn.get_if<arm::BlockTransfer>()) {
            if (b->user_or_psr) {
                lose_all();
                return kUnknown;
            }
            return block_transfer(*b);
        }
        lose_all();
        return kUnknown;
    }

    // A call, or a service call into the BIOS: whatever the callee passes
    // back is unknown; the stack pointer and the words above it stay (the
    // callees are checked to keep them). A stack address handed over leaves
    // the function.
    void call(u32 clobbered) {
        for (arm::Reg r = 0; r < 16; ++r) {
            if (r != arm::kSp && f_.regs[r].holds == Holds::Stack) safe_ = false;
            if (((clobbered >> r) & 1u) != 0) f_.regs[r] = kUnknown;
        }
    }

private:
    static bool plain(const arm::ShiftedReg& reg) {
        return !reg.shift.by_register && reg.shift.amount == 0 &&
               reg.shift.type == arm::ShiftType::Lsl;
    }

    void lose_all() {
        f_.regs.fill(kUnknown);
        f_.saved.clear();
        safe_ = false;
    }

    // Reading a stack address into anything but the forms traced here
    // lets it leave the function.
    void read(arm::Reg r) {
        if (reg(r).holds == Holds::Stack) safe_ = false;
    }

    void set(arm::Reg r, Value v) {
        if (r == arm::kPc) return;
        if (r != arm::kSp) {
            f_.regs[r] = v;
            return;
        }
        if (v.holds != Holds::Stack || v.offset > 0) {
            // A stack pointer that moved elsewhere or above the entry's
            // leaves every later push unplaced.
            f_.regs[r] = kUnknown;
            f_.saved.clear();
            safe_ = false;
            return;
        }
        // Words below the stack pointer are free for interrupts to use.
        f_.saved.erase(f_.saved.begin(),
                       std::lower_bound(f_.saved.begin(), f_.saved.end(), v.offset));
        f_.regs[r] = v;
    }

    Value load(s64 address, u32 bytes) const {
        if (bytes == 4 && std::binary_search(f_.saved.begin(), f_.saved.end(), address)) {
            return kLink;
        }
        return kUnknown;
    }

    void store(s64 address, u32 bytes, Value v) {
        if (address + bytes > 0) safe_ = false;  // the caller's words
        std::erase_if(f_.saved, [&](s64 s) { return s < address + bytes && address < s + 4; });
        const Value sp = f_.regs[arm::kSp];
        if (v == kLink && bytes == 4 && address % 4 == 0 && sp.holds == Holds::Stack &&
            address >= sp.offset) {
            f_.saved.insert(std::lower_bound(f_.saved.begin(), f_.saved.end(), address), address);
        }
        if (v.holds == Holds::Stack) safe_ = false;
    }

    void apply(const DecodedInsn& insn) {
        switch (insn.kind()) {
            case arm::InsnKind::DataProc:
                data_proc(insn.as<arm::DataProc>());
                return;
            case arm::InsnKind::Multiply: {
                const auto& m = insn.as<arm::Multiply>();
                read(m.rm), read(m.rs);
                if (m.accumulate) read(m.rn);
                set(m.rd, kUnknown);
                return;
            }
            case arm::InsnKind::MultiplyLong: {
                const auto& m = insn.as<arm::MultiplyLong>();
                read(m.rm), read(m.rs), read(m.rd_hi), read(m.rd_lo);
                set(m.rd_hi, kUnknown);
                set(m.rd_lo, kUnknown);
                return;
            }
            case arm::InsnKind::Swap: {
                const auto& s = insn.as<arm::Swap>();
                read(s.rm), read(s.rn);
                set(s.rd, kUnknown);
                return;
            }
            case arm::InsnKind::SingleTransfer: {
                const auto& t = insn.as<arm::SingleTransfer>();
                if (t.load && t.rd == arm::kPc) break;
                single_transfer(t);
                return;
            }
            case arm::InsnKind::BlockTransfer: {
                const auto& b = insn.as<arm::BlockTransfer>();
                if (b.user_or_psr || (b.load && (b.registers & 0x8000u) != 0)) break;
                block_transfer(b);
                return;
            }
            case arm::InsnKind::Mrs:
                set(insn.as<arm::Mrs>().rd, kUnknown);
                return;
            case arm::InsnKind::MsrRegister: {
                const auto& m = insn.as<arm::MsrRegister>();
                read(m.rm);
                if (!m.spsr && (m.field_mask & 1u) != 0) break;  // the mode may change
                return;
            }
            case arm::InsnKind::MsrImmediate: {
                const auto& m = insn.as<arm::MsrImmediate>();
                if (!m.spsr && (m.field_mask & 1u) != 0) break;
                return;
            }
            case arm::InsnKind::ThumbBlHigh:
                set(arm::kLr, kUnknown);
                return;
            default:
                break;
        }
        lose_all();
    }

    void data_proc(const arm::DataProc& dp) {
        const auto* rm = std::get_if<arm::ShiftedReg>(&dp.operand2);
        const auto* imm = std::get_if<arm::RotatedImm>(&dp.operand2);
        const Value rn = reg(dp.rn);
        Value result = kUnknown;
        if (dp.op == arm::DpOp::Mov && rm != nullptr && plain(*rm)) {
            result = reg(rm->rm);
        } else if ((dp.op == arm::DpOp::Add || dp.op == arm::DpOp::Sub) && imm != nullptr &&
                   rn.holds == Holds::Stack) {
            const s64 delta = imm->value;
            result = stack_at(rn.offset + (dp.op == arm::DpOp::Add ? delta : -delta));
        } else {
            if (dp.op != arm::DpOp::Mov && dp.op != arm::DpOp::Mvn) read(dp.rn);
            if (rm != nullptr) {
                read(rm->rm);
                if (rm->shift.by_register) read(rm->shift.amount);
            }
        }
        if (!arm::is_test_op(dp.op)) set(dp.rd, result);
    }

    // Returns the value loaded into rd (for r15, the jump's). The base moves
    // before a store lands, so that a push keeps the word it saves.
    Value single_transfer(const arm::SingleTransfer& t) {
        const Value base = reg(t.rn);
        std::optional<s64> offset;
        if (const auto* imm = std::get_if<arm::OffsetImm>(&t.offset)) {
            offset = t.up ? s64{imm->value} : -s64{imm->value};
        } else {
            read(std::get<arm::ShiftedReg>(t.offset).rm);
        }
        const u32 bytes = t.size == arm::TransferSize::Word   ? 4u
                          : t.size == arm::TransferSize::Half ? 2u
                                                              : 1u;
        const bool placed = base.holds == Holds::Stack && offset.has_value();
        const s64 address = placed ? base.offset + (t.pre_index ? *offset : 0) : 0;
        const Value stored = t.load ? kUnknown : reg(t.rd);
        const Value loaded = t.load && placed ? load(address, bytes) : kUnknown;
        if (t.writeback || !t.pre_index) {
            set(t.rn, placed ? stack_at(base.offset + *offset) : kUnknown);
        }
        if (t.load) {
            set(t.rd, loaded);
        } else if (placed) {
            store(address, bytes, stored);
        } else {
            // A store through a stack address the code cannot place could
            // hit any saved word.
            if (base.holds == Holds::Stack || stored.holds == Holds::Stack) safe_ = false;
        }
        return loaded;
    }

    // Returns the value loaded into r15, if the list holds it. As above,
    // the base moves before the stores land.
    Value block_transfer(const arm::BlockTransfer& b) {
        const Value base = reg(b.rn);
        const s64 count = std::popcount(b.registers);
        if (count == 0) {
            lose_all();
            return kUnknown;
        }
        const bool placed = base.holds == Holds::Stack;
        const s64 first = b.up ? base.offset + (b.pre_index ? 4 : 0)
                               : base.offset - 4 * count + (b.pre_index ? 0 : 4);
        std::array<Value, 16> values{};
        s64 address = first;
        for (arm::Reg r = 0; r < 16; ++r) {
            if (((b.registers >> r) & 1u) == 0) continue;
            if (b.load) {
                if (placed) values[r] = load(address, 4);
            } else {
                values[r] = reg(r);
                if (!placed) read(r);
            }
            address += 4;
        }
        if (b.writeback) {
            set(b.rn, placed ? stack_at(base.offset + (b.up ? 4 * count : -4 * count)) : kUnknown);
        }
        address = first;
        for (arm::Reg r = 0; r < 16; ++r) {
            if (((b.registers >> r) & 1u) == 0) continue;
            if (b.load) {
                set(r, values[r]);
            } else if (placed) {
                store(address, 4, values[r]);
            }
            address += 4;
        }
        return b.load ? values[arm::kPc] : kUnknown;
    }

    Frame& f_;
    bool safe_ = true;
};

// The registers a call may change: all but the stack pointer. A BIOS
// service changes r0-r3 and r12 and keeps the banked others.
constexpr u32 kCallClobbers = 0xFFFFu & ~(1u << arm::kSp);
constexpr u32 kServiceClobbers = 0x100Fu;

// ---------------------------------------------------------------------------
// The program as the analysis sees it.

struct Program {
    const CodeMap& blocks;
    const CodeImage& image;
    std::unordered_map<u32, std::size_t> index_of;  // cartridge blocks by key

    std::optional<std::size_t> find(u32 key) const {
        const auto found = index_of.find(key);
        if (found == index_of.end()) return std::nullopt;
        return found->second;
    }
};

// One function walked from its entry: the blocks its code reaches, those
// that return to the link register it was entered with, and the functions
// it calls.
struct FunctionFacts {
    u32 entry = 0;
    std::vector<std::size_t> body;
    std::vector<std::size_t> returns;
    std::vector<u32> callees;
    // Nothing the walk saw breaks the trace (see `FrameWalker`), every way
    // out of the body is such a return, with the stack pointer back where
    // it was at entry, and the body was walked whole.
    bool safe = true;
};

// The walk of one function from its entry: each block's frame at its entry,
// joined over every way the body reaches it, until nothing changes.
class FunctionWalk {
public:
    FunctionWalk(const Program& program, std::size_t entry)
        : program_(program), returns_(program.blocks.size(), false) {
        facts_.entry = program.blocks[entry].entry_key();
        Frame start;
        start.regs[arm::kSp] = stack_at(0);
        start.regs[arm::kLr] = kLink;
        frames_.emplace(entry, start);
        work_.push_back(entry);
    }

    FunctionFacts run() && {
        while (!work_.empty() && facts_.safe) {
            const std::size_t i = work_.back();
            work_.pop_back();
            walk_block(i);
        }
        if (!work_.empty()) facts_.safe = false;
        for (const auto& [i, frame] : frames_) {
            facts_.body.push_back(i);
            if (returns_[i]) facts_.returns.push_back(i);
        }
        std::sort(facts_.body.begin(), facts_.body.end());
        std::sort(facts_.returns.begin(), facts_.returns.end());
        std::sort(facts_.callees.begin(), facts_.callees.end());
        facts_.callees.erase(std::unique(facts_.callees.begin(), facts_.callees.end()),
                             facts_.callees.end());
        return std::move(facts_);
    }

private:
    // The block `key` starts is part of the body, entered with `frame`.
    void reach(u32 key, const Frame& frame) {
        const std::optional<std::size_t> to = program_.find(key);
        if (!to) {
            facts_.safe = false;
            return;
        }
        const auto [at, added] = frames_.try_emplace(*to, frame);
        if (!added) {
            Frame joined = join(at->second, frame);
            if (joined == at->second) return;
            at->second = std::move(joined);
        }
        if (frames_.size() > kMostBodyBlocks) {
            facts_.safe = false;
            return;
        }
        work_.push_back(*to);
    }

    void walk_block(std::size_t i) {
        const CodeBlock& block = program_.blocks[i];
        Frame frame = frames_.at(i);
        FrameWalker walker(frame);
        for (std::size_t k = 0; k + 1 < block.insns.size(); ++k) walker.step(block.insns[k]);
        const DecodedInsn& last = block.insns.back();
        const BlockExit exit = block_exit(block);
        switch (exit.kind) {
            case BlockExit::Kind::Call: {
                facts_.callees.push_back(exit.target);
                Frame returned = frame;
                FrameWalker after(returned);
                after.call(kCallClobbers);
                if (!after.safe()) facts_.safe = false;
                reach(exit.next, exit.conditional ? join(frame, returned) : returned);
                break;
            }
            case BlockExit::Kind::Service:
                walker.call(kServiceClobbers);
                reach(exit.next, frame);
                break;
            case BlockExit::Kind::Jump:
                reach(exit.target, frame);
                if (exit.conditional) reach(exit.next, frame);
                break;
            case BlockExit::Kind::Next:
                walker.step(last);
                reach(exit.next, frame);
                break;
            case BlockExit::Kind::Leave:
            case BlockExit::Kind::HalfCall:
            case BlockExit::Kind::Undefined:
                leave(i, exit, walker, frame);
                break;
        }
        if (!walker.safe()) facts_.safe = false;
    }

    // A way out of the body: only a return to the entry's link register
    // with the stack pointer back where it was keeps the function traced.
    void leave(std::size_t i, const BlockExit& exit, FrameWalker& walker, const Frame& frame) {
        const Frame before = frame;
        const Value target = walker.jump_value(program_.blocks[i].insns.back());
        const bool to_link = target == kLink && exit.kind == BlockExit::Kind::Leave;
        const bool balanced = frame.regs[arm::kSp] == stack_at(0);
        if (to_link) returns_[i] = true;
        if (!to_link || !balanced) facts_.safe = false;
        if (exit.conditional) reach(exit.next, before);
    }

    const Program& program_;
    FunctionFacts facts_;
    std::unordered_map<std::size_t, Frame> frames_;
    std::vector<std::size_t> work_;
    std::vector<bool> returns_;
};

FunctionFacts walk_function(const Program& program, std::size_t entry) {
    return FunctionWalk(program, entry).run();
}

// ---------------------------------------------------------------------------
// Ways into cartridge blocks that the translated code does not show.

// A bit per halfword of the cartridge window, held as far as the image
// reaches and past it only where a bit is set: zeroing the whole window for
// each set cost a small program's build more than the rest of its
// translation.
class RomBits {
public:
    explicit RomBits(std::size_t image_bytes)
        : bits_(std::min<std::size_t>(image_bytes, core::kCartWindow) / 2, false) {}

    void set(u32 address) {
        if (!in_rom(address)) return;
        const std::size_t at = (address - core::kCartBase) / 2;
        if (at >= bits_.size()) bits_.resize(at + 1, false);
        bits_[at] = true;
    }
    bool test(u32 address) const {
        if (!in_rom(address)) return false;
        const std::size_t at = (address - core::kCartBase) / 2;
        return at < bits_.size() && bits_[at];
    }

private:
    std::vector<bool> bits_;
};

// The blocks that something outside the translated code's own branches,
// calls and fall-throughs may enter: by entry index, true where so.
class OutsideEntries {
public:
    explicit OutsideEntries(const Program& program)
        : program_(program),
          marked_(program.blocks.size(), false),
          thumb_code_(program.image.rom.size()),
          arm_code_(program.image.rom.size()),
          literals_(program.image.rom.size()),
          starts_(program.image.rom.size()) {
        for (const CodeBlock& block : program.blocks) note_code(block);
        for (const auto& [key, i] : program.index_of) starts_.set(key & ~1u);
        scan_pointers(program.image.rom);
        scan_pointers(program.image.ewram);
        scan_pointers(program.image.iwram);
        scan_branches();
        for (const auto& [key, i] : program.index_of) {
            if (runs_in(program.blocks[i])) marked_[i] = true;
        }
        if (const std::optional<std::size_t> reset = program.find(kCartridgeEntry)) {
            marked_[*reset] = true;
        }
    }

    bool marked(std::size_t i) const { return marked_[i]; }

private:
    // The instructions the translation covers and the literals its
    // PC-relative loads read.
    void note_code(const CodeBlock& block) {
        RomBits& code = block.thumb ? thumb_code_ : arm_code_;
        for (const DecodedInsn& insn : block.insns) {
            code.set(insn.addr);
            if (!block.thumb) code.set(insn.addr + 2);
            const auto* t = insn.get_if<arm::SingleTransfer>();
            const auto* imm = t != nullptr ? std::get_if<arm::OffsetImm>(&t->offset) : nullptr;
            if (imm == nullptr || !t->load || t->rn != arm::kPc || !t->pre_index) continue;
            const u32 base = block.thumb ? (insn.addr & ~3u) + 4u : insn.addr + 8u;
            const u32 literal = t->up ? base + imm->value : base - imm->value;
            literals_.set(literal);
            literals_.set(literal + 2);
        }
    }

    void mark_key(u32 key) {
        if (!starts_.test(key & ~1u)) return;
        if (const std::optional<std::size_t> i = program_.find(key)) marked_[*i] = true;
    }

    // Every 32-bit value at a halfword boundary that points into the
    // cartridge: a code pointer in a literal pool, a table or work RAM.
    void scan_pointers(std::span<const u8> bytes) {
        for (std::size_t at = 0; at + 4 <= bytes.size(); at += 2) {
            const u32 value = load_le32(bytes, at);
            // A pointer into a mirror reaches the same code.
            if (core::region_of(value) != core::Region::Cart) continue;
            const u32 address = core::kCartBase | (value & core::kCartMask);
            mark_key((address & ~1u) | 1u);
            mark_key(address & ~3u);
        }
    }

    // What a Thumb halfword does to control, by its value: a value is
    // decoded at address 0, since a branch's target and the first half of a
    // call's link value move with the address.
    struct ThumbJump {
        arm::InsnKind kind = arm::InsnKind::Undefined;
        u32 value = 0;  // the target, the link value or the low half's offset
    };

    static ThumbJump thumb_jump(u16 half) {
        const DecodedInsn insn = arm::decode_thumb(half, 0);
        if (const auto* b = insn.get_if<arm::Branch>()) return {arm::InsnKind::Branch, b->target};
        if (const auto* high = insn.get_if<arm::ThumbBlHigh>()) {
            return {arm::InsnKind::ThumbBlHigh, high->lr_value};
        }
        if (const auto* low = insn.get_if<arm::ThumbBlLow>()) {
            return {arm::InsnKind::ThumbBlLow, low->offset};
        }
        return {};
    }

    // The jumps of all 65,536 values, decoded once each, for an image with
    // more halfwords than that; a smaller image decodes its halfwords where
    // they stand, which costs it fewer decodes than the table and none of
    // the table's half a megabyte.
    class ThumbJumps {
    public:
        explicit ThumbJumps(std::size_t halfwords) {
            if (halfwords <= kValues) return;
            table_.resize(kValues);
            for (u32 half = 0; half < kValues; ++half) {
                table_[half] = thumb_jump(static_cast<u16>(half));
            }
        }
        ThumbJump operator[](u16 half) const {
            return table_.empty() ? thumb_jump(half) : table_[half];
        }

    private:
        static constexpr u32 kValues = 0x10000;
        std::vector<ThumbJump> table_;
    };

    // Branches and calls outside the translated code: instructions the
    // interpreter may run (or data that looks like them) that reach a block.
    void scan_branches() {
        const std::span<const u8> rom = program_.image.rom;
        const ThumbJumps jumps(rom.size() / 2);
        for (std::size_t at = 0; at + 2 <= rom.size(); at += 2) {
            const u32 address = core::kCartBase + static_cast<u32>(at);
            if (!in_rom(address)) break;
            if (!thumb_code_.test(address)) {
                const ThumbJump jump = jumps[load_le16(rom, at)];
                if (jump.kind == arm::InsnKind::Branch) {
                    mark_key((address + jump.value) | 1u);
                } else if (jump.kind == arm::InsnKind::ThumbBlHigh && at + 4 <= rom.size()) {
                    const ThumbJump low = jumps[load_le16(rom, at + 2)];
                    if (low.kind == arm::InsnKind::ThumbBlLow) {
                        mark_key(arm::bl_pair_target(address + jump.value, low.value) | 1u);
                    }
                }
            }
            if (at % 4 == 0 && at + 4 <= rom.size() && !arm_code_.test(address)) {
                const DecodedInsn insn = arm::decode_arm(load_le32(rom, at), address);
                if (const auto* b = insn.get_if<arm::Branch>()) mark_key(b->target);
            }
        }
    }

    // Whether code the translation does not cover may run into the block:
    // the instruction before it is neither translated, nor a literal, nor
    // one that never goes on to the next. Bytes the image does not hold
    // could be anything.
    bool runs_in(const CodeBlock& block) const {
        const u32 before = block.start - block.insn_size();
        if (!in_rom(before)) return false;
        if ((block.thumb ? thumb_code_ : arm_code_).test(before)) return false;
        if (literals_.test(before)) return false;
        const std::span<const u8> bytes = program_.image.bytes_at(before);
        if (bytes.size() < block.insn_size()) return true;
        const DecodedInsn insn = block.thumb ? arm::decode_thumb(load_le16(bytes, 0), before)
                                             : arm::decode_arm(load_le32(bytes, 0), before);
        return insn_flow(insn).falls_through;
    }

    const Program& program_;
    std::vector<bool> marked_;
    RomBits thumb_code_;
    RomBits arm_code_;
    RomBits literals_;
    RomBits starts_;  // of cartridge blocks, either state
};

// ---------------------------------------------------------------------------

struct ReturnAnalysis {
    KnownReturns known;
    // Return block key -> the return addresses of every call of the
    // functions it returns from, ascending.
    std::unordered_map<u32, std::vector<u32>> sites;
};

// The direct calls and the flow between the program's blocks inside
// functions, with the walk of every function some call enters.
struct CallGraph {
    std::unordered_map<u32, std::vector<u32>> call_sites;  // callee -> return addresses
    std::vector<std::vector<std::size_t>> next;            // by block index
    std::vector<std::vector<std::size_t>> before;
    std::unordered_map<u32, FunctionFacts> functions;  // by entry key
};

CallGraph call_graph(const Program& program) {
    CallGraph graph;
    graph.next.resize(program.blocks.size());
    graph.before.resize(program.blocks.size());
    for (const auto& [key, i] : program.index_of) {
        const CodeBlock& block = program.blocks[i];
        if (const std::optional<u32> callee = call_target(block)) {
            graph.call_sites[*callee].push_back(block_exit(block).next);
        }
        for (const u32 successor : flow_successors(block)) {
            if (const std::optional<std::size_t> to = program.find(successor)) {
                graph.next[i].push_back(*to);
                graph.before[*to].push_back(i);
            }
        }
    }
    for (const auto& [callee, sites] : graph.call_sites) {
        const std::optional<std::size_t> entry = program.find(callee);
        if (entry) graph.functions.emplace(callee, walk_function(program, *entry));
    }
    return graph;
}

// A function comes back as its walk says only while every function it calls
// does too; a recursive one may count on itself (each return follows one of
// a shorter run). By entry key.
std::unordered_map<u32, bool> sound_functions(const CallGraph& graph) {
    std::unordered_map<u32, std::vector<u32>> callers;
    for (const auto& [key, facts] : graph.functions) {
        for (const u32 callee : facts.callees) callers[callee].push_back(key);
    }
    std::vector<u32> broken;
    std::unordered_map<u32, bool> sound;
    for (const auto& [key, facts] : graph.functions) {
        bool ok = facts.safe;
        for (const u32 callee : facts.callees) ok = ok && graph.functions.contains(callee);
        sound[key] = ok;
        if (!ok) broken.push_back(key);
    }
    while (!broken.empty()) {
        const u32 key = broken.back();
        broken.pop_back();
        for (const u32 caller : callers[key]) {
            if (!sound[caller]) continue;
            sound[caller] = false;
            broken.push_back(caller);
        }
    }
    return sound;
}

// Which blocks a known function's body holds (`in_known`), and which blocks
// any other way in reaches (`unknown`), by block index.
struct Reach {
    std::vector<bool> in_known;
    std::vector<bool> unknown;
};

// A function is known when it comes back as traced and only the calls seen
// enter it: nothing outside enters its first block, and no block outside
// its body goes on to it. Everything any other way in reaches keeps every
// flag at its returns.
Reach reach_of(const Program& program, const CallGraph& graph) {
    const OutsideEntries outside(program);
    const std::unordered_map<u32, bool> sound = sound_functions(graph);
    Reach reach{std::vector<bool>(program.blocks.size(), false),
                std::vector<bool>(program.blocks.size(), false)};
    std::vector<std::size_t> roots;
    for (const auto& [key, facts] : graph.functions) {
        const std::size_t entry = *program.find(key);
        bool known = sound.at(key) && !outside.marked(entry);
        for (const std::size_t from : graph.before[entry]) {
            known = known && std::binary_search(facts.body.begin(), facts.body.end(), from);
        }
        if (!known) {
            roots.push_back(entry);
            continue;
        }
        for (const std::size_t i : facts.body) reach.in_known[i] = true;
    }
    for (const auto& [key, i] : program.index_of) {
        if (outside.marked(i) || (graph.before[i].empty() && !graph.functions.contains(key)))
            roots.push_back(i);
    }
    for (const std::size_t root : roots) reach.unknown[root] = true;
    while (!roots.empty()) {
        const std::size_t i = roots.back();
        roots.pop_back();
        for (const std::size_t to : graph.next[i]) {
            if (reach.unknown[to]) continue;
            reach.unknown[to] = true;
            roots.push_back(to);
        }
    }
    return reach;
}

ReturnAnalysis analyse_returns(const CodeMap& blocks, const CodeImage& image) {
    Program program{blocks, image, {}};
    program.index_of.reserve(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (in_rom(blocks[i].start)) program.index_of.emplace(blocks[i].entry_key(), i);
    }
    const CallGraph graph = call_graph(program);
    const Reach reach = reach_of(program, graph);

    ReturnAnalysis result;
    result.known.called = graph.functions.size();
    std::unordered_map<u32, bool> cut;
    for (const auto& [key, facts] : graph.functions) {
        const std::size_t entry = *program.find(key);
        if (reach.unknown[entry] || !reach.in_known[entry]) continue;
        result.known.functions.push_back(key);
        for (const std::size_t i : facts.body) {
            const u32 block_key = blocks[i].entry_key();
            const bool returns = std::binary_search(facts.returns.begin(), facts.returns.end(), i);
            auto [at, added] = cut.try_emplace(block_key, returns && !reach.unknown[i]);
            if (!added) at->second = at->second && returns && !reach.unknown[i];
            if (returns) result.known.returns[block_key].push_back(key);
        }
    }
    for (auto it = result.known.returns.begin(); it != result.known.returns.end();) {
        if (!cut[it->first]) {
            it = result.known.returns.erase(it);
            continue;
        }
        std::vector<u32>& from = it->second;
        std::sort(from.begin(), from.end());
        std::vector<u32>& sites = result.sites[it->first];
        for (const u32 function : from) {
            const std::vector<u32>& rets = graph.call_sites.at(function);
            sites.insert(sites.end(), rets.begin(), rets.end());
        }
        std::sort(sites.begin(), sites.end());
        sites.erase(std::unique(sites.begin(), sites.end()), sites.end());
        ++it;
    }
    std::sort(result.known.functions.begin(), result.known.functions.end());
    return result;
}

// The flags `block` hands on: what its successors read at their entries,
// or for a known return what its sites read; anything else reads all.
// A call's successor is its callee: flags the callee leaves alone reach
// its returns.
template <class ReturnFlags>
u32 flags_after(const CodeBlock& block, const EntryFlags& entry, const ReturnFlags& returns) {
    const std::vector<u32> successors = block_successors(block);
    if (successors.empty()) return returns(block.entry_key());
    u32 out = 0;
    for (const u32 successor : successors) {
        const auto found = entry.find(successor);
        out |= found == entry.end() ? kAllFlags : found->second;
    }
    return out;
}

}  // namespace

u32 FlagLiveness::after(const CodeBlock& block) const {
    return flags_after(block, entry, [this](u32 key) {
        const auto found = returns.find(key);
        return found == returns.end() ? kAllFlags : found->second;
    });
}

KnownReturns known_returns(const CodeMap& blocks, const CodeImage& image) {
    return analyse_returns(blocks, image).known;
}

FlagLiveness flag_liveness(const CodeMap& blocks, const CodeImage& image) {
    return flag_liveness(blocks, image, block_shapes(blocks, image));
}

FlagLiveness flag_liveness(const CodeMap& blocks, const CodeImage& image,
                           std::span<const BlockShape> shapes) {
    const ReturnAnalysis analysis = analyse_returns(blocks, image);
    FlagLiveness liveness;
    EntryFlags& flags = liveness.entry;
    const auto return_flags = [&](u32 key) {
        const auto found = analysis.sites.find(key);
        if (found == analysis.sites.end()) return kAllFlags;
        u32 out = 0;
        for (const u32 site : found->second) {
            const auto at = flags.find(site);
            out |= at == flags.end() ? kAllFlags : at->second;
        }
        return out;
    };
    // The least fixed point over the whole program (loops and calls feed
    // themselves), found with a work list: a block whose entry set grows
    // puts its predecessors back on it, a call's return address the
    // returns that come back to it. Every set starts empty and only grows.
    std::unordered_map<u32, std::size_t> index_of;
    index_of.reserve(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (in_rom(blocks[i].start)) index_of.emplace(blocks[i].entry_key(), i);
    }
    std::vector<std::vector<std::size_t>> predecessors(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        for (const u32 successor : block_successors(blocks[i])) {
            const auto found = index_of.find(successor);
            if (found != index_of.end()) predecessors[found->second].push_back(i);
        }
    }
    for (const auto& [key, sites] : analysis.sites) {
        const std::size_t from = index_of.at(key);
        for (const u32 site : sites) {
            const auto found = index_of.find(site);
            if (found != index_of.end()) predecessors[found->second].push_back(from);
        }
    }
    flags.reserve(index_of.size());
    for (const auto& [key, i] : index_of) flags.emplace(key, 0u);
    std::vector<std::size_t> work;
    std::vector<bool> queued(blocks.size(), false);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!in_rom(blocks[i].start)) continue;
        work.push_back(i);
        queued[i] = true;
    }
    while (!work.empty()) {
        const std::size_t i = work.back();
        work.pop_back();
        queued[i] = false;
        const CodeBlock& block = blocks[i];
        const u32 in =
            block_live_flags(block, image, shapes[i], flags_after(block, flags, return_flags));
        u32& known = flags[block.entry_key()];
        if (in == known) continue;
        known = in;
        for (const std::size_t p : predecessors[i]) {
            if (queued[p] || !in_rom(blocks[p].start)) continue;
            work.push_back(p);
            queued[p] = true;
        }
    }
    for (const auto& [key, sites] : analysis.sites)
        liveness.returns.emplace(key, return_flags(key));
    return liveness;
}

}  // namespace zolvak::translator
