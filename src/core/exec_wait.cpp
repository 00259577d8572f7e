// Recognising loops that only wait (see exec_wait.hpp).
#include "core/exec_wait.hpp"

#include <algorithm>
#include <array>
#include <variant>

#include "arm/condition.hpp"
#include "arm/decoder.hpp"
#include "core/bus.hpp"
#include "core/bytes.hpp"
#include "core/cpu.hpp"
#include "core/decode_cache.hpp"
#include "core/exec.hpp"
#include "core/exec_ops.hpp"
#include "core/io_regs.hpp"

namespace zolvak::core {
namespace {

static_assert(DecodeCache::WaitBody::kMaxLoads >= kMaxWaitLoopInsns,
              "a record holds every load of the longest body");

// Flag bits in the order of `arm::kConditionTable`'s index.
constexpr u32 kFlagN = 8;
constexpr u32 kFlagZ = 4;
constexpr u32 kFlagC = 2;
constexpr u32 kAllFlags = 15;

// The flags whose value decides the condition.
constexpr u32 flags_read(arm::Cond cond) {
    const u32 table = arm::kConditionTable[static_cast<u32>(cond) & 15u];
    u32 read = 0;
    for (u32 bit = 1; bit <= kFlagN; bit <<= 1) {
        for (u32 f = 0; f < 16; ++f) {
            if (((table >> f) & 1u) != ((table >> (f ^ bit)) & 1u)) read |= bit;
        }
    }
    return read;
}

constexpr bool writes_all_flags(arm::DpOp op) {
    using arm::DpOp;
    switch (op) {
        case DpOp::Sub:
        case DpOp::Rsb:
        case DpOp::Add:
        case DpOp::Adc:
        case DpOp::Sbc:
        case DpOp::Rsc:
        case DpOp::Cmp:
        case DpOp::Cmn:
            return true;
        default:
            return false;
    }
}

constexpr bool reads_carry(arm::DpOp op) {
    return op == arm::DpOp::Adc || op == arm::DpOp::Sbc || op == arm::DpOp::Rsc;
}

// RRX (ROR by immediate 0) shifts the carry in.
constexpr bool rotates_carry_in(const arm::Shift& s) {
    return !s.by_register && s.type == arm::ShiftType::Ror && s.amount == 0;
}

// Calls `visit` with each instruction of the loop body, from the branch
// target up to the branch, decoded from the cartridge image; false when the
// body is not a short run in the image (or `visit` says false).
template <class Visit>
bool for_each_in_body(const Bus& bus, const arm::DecodedInsn& branch, Visit&& visit) {
    const u32 target = branch.as<arm::Branch>().target & ~1u;
    const u32 size = branch.thumb ? 2 : 4;
    if (target >= branch.addr || branch.addr - target > kMaxWaitLoopInsns * size) return false;
    for (u32 addr = target; addr < branch.addr; addr += size) {
        const u8* code = bus.plain_rom(addr, size);
        if (code == nullptr) return false;
        const arm::DecodedInsn insn = branch.thumb ? arm::decode_thumb(load_plain<u16>(code), addr)
                                                   : arm::decode_arm(load_plain<u32>(code), addr);
        if (!visit(insn)) return false;
    }
    return true;
}

// Whether `body` is every instruction from the branch's target up to the
// branch, of its state, in order: a short run the loop closes.
bool contiguous_body(std::span<const arm::DecodedInsn> body, const arm::DecodedInsn& branch) {
    const u32 target = branch.as<arm::Branch>().target & ~1u;
    const u32 size = branch.thumb ? 2 : 4;
    if (target >= branch.addr || branch.addr - target > kMaxWaitLoopInsns * size) return false;
    if (body.size() != (branch.addr - target) / size) return false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i].addr != target + i * size || body[i].thumb != branch.thumb) return false;
    }
    return true;
}

// The registers and flags a pass has written so far, and which registers the
// whole body writes.
struct PassState {
    u32 written_anywhere = 0;
    u32 written_more_than_once = 0;
    u32 defined = 0;
    u32 flags_defined = 0;
    // The timeout counter (`WaitLoop`), and where the flags come from: the
    // loop's own reads, the count alone, or a mix of both.
    u32 counter = WaitLoop::kNoCounter;
    enum class Flags : u8 { Loop, Counter, Mixed } flags_from = Flags::Loop;
    bool counted_exit = false;

    // A read is of a loop invariant or of what this pass wrote already; the
    // counter is read only by its own count.
    bool readable(u32 reg) const {
        const u32 bit = 1u << reg;
        if (reg == counter) return false;
        return reg == kRegPc || (defined & bit) != 0 || (written_anywhere & bit) == 0;
    }
    // An address register must also keep, until the pass ends, the value the
    // load used: the check of the addresses uses the registers then.
    bool address_register(u32 reg) const {
        return readable(reg) && (written_more_than_once & (1u << reg)) == 0;
    }
};

// A conditional branch without link out of the loop that `back` closes.
bool exit_branch(const arm::DecodedInsn& insn, const arm::DecodedInsn& back) {
    const auto* b = insn.get_if<arm::Branch>();
    if (b == nullptr || b->link || insn.cond == arm::Cond::Al || insn.cond == arm::Cond::Nv) {
        return false;
    }
    const u32 target = b->target & ~1u;
    return target > back.addr || target < (back.as<arm::Branch>().target & ~1u);
}

// The register an instruction writes, 16 for none, -1 for one the loop
// cannot hold (anything but plain loads, data processing and exits).
int written_register(const arm::DecodedInsn& insn, const arm::DecodedInsn& back) {
    if (const auto* dp = insn.get_if<arm::DataProc>()) {
        if (insn.cond != arm::Cond::Al) return -1;
        return arm::is_test_op(dp->op) ? 16 : dp->rd;
    }
    if (const auto* t = insn.get_if<arm::SingleTransfer>()) {
        if (!t->load || t->writeback || !t->pre_index || insn.cond != arm::Cond::Al) return -1;
        return t->rd;
    }
    return exit_branch(insn, back) ? 16 : -1;
}

// `subs rc, rc, #k` with k from 1 to 255: the count of a timeout.
bool counts_down(const arm::DataProc& dp) {
    const auto* imm = std::get_if<arm::RotatedImm>(&dp.operand2);
    return dp.op == arm::DpOp::Sub && dp.set_flags && dp.rd == dp.rn && dp.rd != kRegPc &&
           imm != nullptr && imm->value >= 1 && imm->value <= 0xFF;
}

bool data_proc_fits(PassState& s, const arm::DataProc& dp) {
    // No write of r15, nor the mode-changing test forms.
    if (dp.rd == kRegPc) return false;
    u32 flags_needed = reads_carry(dp.op) ? kFlagC : 0u;
    if (dp.op != arm::DpOp::Mov && dp.op != arm::DpOp::Mvn && !s.readable(dp.rn)) return false;
    bool carry_passes = false;  // a logical op leaves C as it was
    bool carry_set = false;     // a logical op sets C from the shifter
    if (const auto* reg = std::get_if<arm::ShiftedReg>(&dp.operand2)) {
        if (!s.readable(reg->rm)) return false;
        if (reg->shift.by_register && !s.readable(reg->shift.amount)) return false;
        if (rotates_carry_in(reg->shift)) flags_needed |= kFlagC;
        // A register amount of 0 leaves C; LSL #0 does always.
        carry_passes = reg->shift.by_register ||
                       (reg->shift.type == arm::ShiftType::Lsl && reg->shift.amount == 0);
        carry_set = !reg->shift.by_register && !carry_passes;
    } else {
        carry_set = std::get_if<arm::RotatedImm>(&dp.operand2)->rotate != 0;
    }
    if ((flags_needed & ~s.flags_defined) != 0) return false;
    if (dp.set_flags) {
        if (writes_all_flags(dp.op)) {
            s.flags_defined = kAllFlags;
            s.flags_from = PassState::Flags::Loop;
        } else {
            s.flags_defined |= kFlagN | kFlagZ | (carry_set ? kFlagC : 0u);
            if (s.flags_from == PassState::Flags::Counter) s.flags_from = PassState::Flags::Mixed;
        }
    }
    if (!arm::is_test_op(dp.op)) s.defined |= 1u << dp.rd;
    return true;
}

// The count itself: it sets every flag from the counter alone.
void count_fits(PassState& s) {
    s.flags_defined = kAllFlags;
    s.flags_from = PassState::Flags::Counter;
}

// An exit reads flags this pass set. Flags from the loop's reads are the same
// on every pass until the next event, so the pass that just ended shows that
// it is not taken; flags from the count only allow the exit on zero, which
// the skip stops short of.
bool exit_fits(PassState& s, arm::Cond cond) {
    if ((flags_read(cond) & ~s.flags_defined) != 0) return false;
    switch (s.flags_from) {
        case PassState::Flags::Loop:
            return true;
        case PassState::Flags::Counter:
            s.counted_exit = s.counted_exit || cond == arm::Cond::Eq;
            return cond == arm::Cond::Eq;
        case PassState::Flags::Mixed:
            return false;
    }
    return false;
}

bool load_fits(PassState& s, const arm::SingleTransfer& t) {
    if (t.rd == kRegPc || !s.address_register(t.rn)) return false;
    if (const auto* reg = std::get_if<arm::ShiftedReg>(&t.offset)) {
        // RRX would make the address hang on the carry, which the check of
        // the addresses at the end of the pass may no longer see.
        if (!s.address_register(reg->rm) || rotates_carry_in(reg->shift)) return false;
    }
    s.defined |= 1u << t.rd;
    return true;
}

// The I/O registers whose reads have no side effect and whose values change
// only at events or by stores: the line counter and DISPSTAT (live, but
// constant between line events), the interrupt registers and the plain
// registers. Timers, the sound status and the keypad are left out: they move
// with the clock or with the host.
bool idle_io(u32 offset) {
    if (offset >= kIoSize) return false;
    switch (kIoCells[offset].kind) {
        case IoKind::Plain:
        case IoKind::DispStat:
        case IoKind::VCount:
        case IoKind::Ie:
        case IoKind::If:
        case IoKind::Ime:
            return true;
        default:
            return false;
    }
}

// Memory that reads without a side effect and that only a store, a transfer
// or an interrupt handler changes (each after an event, in a waiting loop).
bool idle_address(const Bus& bus, u32 address, u32 size) {
    switch (address >> 24) {
        case 0x02:
        case 0x03:
        case 0x05:
        case 0x06:
        case 0x07:
            return true;
        case 0x04: {
            const u32 offset = address & 0xFFFFFF;
            return idle_io(offset) && idle_io(offset + size - 1);
        }
        default:
            return bus.plain_read(address, size) != nullptr;
    }
}

constexpr u32 transfer_bytes(arm::TransferSize size) {
    return size == arm::TransferSize::Word ? 4u : size == arm::TransferSize::Half ? 2u : 1u;
}

bool load_reads_idle(const Cpu& cpu, const Bus& bus, const arm::DecodedInsn& insn) {
    const auto& t = insn.as<arm::SingleTransfer>();
    return idle_address(bus, exec::transfer_address(cpu, insn, t), transfer_bytes(t.size));
}

// Fills `record` for the loop closed by the branch at `key` (`branch` when
// the caller holds it decoded, else decoded from the image).
void learn_body(DecodeCache::WaitBody& record, const Bus& bus, u32 key,
                const arm::DecodedInsn* branch) {
    record = DecodeCache::WaitBody{};
    record.key = key;
    arm::DecodedInsn decoded{};
    if (branch == nullptr) {
        const u32 addr = key & ~1u;
        const bool thumb = (key & 1u) != 0;
        const u8* code = bus.plain_rom(addr, thumb ? 2 : 4);
        if (code == nullptr) return;
        decoded = thumb ? arm::decode_thumb(load_plain<u16>(code), addr)
                        : arm::decode_arm(load_plain<u32>(code), addr);
        if (!decoded.is<arm::Branch>()) return;
        branch = &decoded;
    }
    record.in_image = for_each_in_body(bus, *branch, [&record](const arm::DecodedInsn& insn) {
        if (insn.is<arm::SingleTransfer>()) record.load[record.loads++] = insn;
        return true;
    });
}

// `waiting_loop_reads_idle` for the branch at `key`, from what was learned
// of its body the first time, learnt now when it was not.
bool reads_idle(const Cpu& cpu, const Bus& bus, DecodeCache& cache, u32 key,
                const arm::DecodedInsn* branch) {
    DecodeCache::WaitBody& record = cache.wait_body_slot(key);
    if (record.key != key) learn_body(record, bus, key, branch);
    if (!record.in_image) return false;
    for (u32 i = 0; i < record.loads; ++i) {
        const arm::DecodedInsn& insn = record.load[i];
        const auto& t = insn.as<arm::SingleTransfer>();
        const u32 address = exec::transfer_address(cpu, insn, t);
        if ((record.idle_known >> i & 1u) != 0 && record.idle_at[i] == address) continue;
        if (!idle_address(bus, address, transfer_bytes(t.size))) return false;
        record.idle_at[i] = address;
        record.idle_known |= 1u << i;
    }
    return true;
}

}  // namespace

WaitLoop find_waiting_loop(const Bus& bus, const arm::DecodedInsn& branch) {
    std::array<arm::DecodedInsn, kMaxWaitLoopInsns> body{};
    std::size_t count = 0;
    const bool read = for_each_in_body(bus, branch, [&](const arm::DecodedInsn& insn) {
        body[count++] = insn;
        return true;
    });
    if (!read) return {};
    return find_waiting_loop(std::span<const arm::DecodedInsn>(body.data(), count), branch);
}

WaitLoop find_waiting_loop(std::span<const arm::DecodedInsn> body, const arm::DecodedInsn& branch) {
    if (branch.as<arm::Branch>().link || !contiguous_body(body, branch)) return {};
    PassState s;
    // The first count in the body: its register and what it takes off.
    u32 count_reg = WaitLoop::kNoCounter;
    u32 count_step = 0;
    const bool whole = std::all_of(body.begin(), body.end(), [&](const arm::DecodedInsn& insn) {
        const int reg = written_register(insn, branch);
        if (reg < 0) return false;
        if (reg < 16) {
            const u32 bit = 1u << reg;
            if ((s.written_anywhere & bit) != 0) s.written_more_than_once |= bit;
            s.written_anywhere |= bit;
        }
        const auto* dp = insn.get_if<arm::DataProc>();
        if (dp != nullptr && count_reg == WaitLoop::kNoCounter && counts_down(*dp)) {
            count_reg = dp->rd;
            count_step = std::get<arm::RotatedImm>(dp->operand2).value;
        }
        return true;
    });
    if (!whole) return {};
    // A counter is written by its count alone; without an exit on zero it
    // would merely count the passes, which is not a wait.
    if (count_reg != WaitLoop::kNoCounter && (s.written_more_than_once & (1u << count_reg)) == 0) {
        s.counter = count_reg;
    }
    u32 cost = step_cycles(branch.addr, branch);
    const bool fits = std::all_of(body.begin(), body.end(), [&](const arm::DecodedInsn& insn) {
        cost += step_cycles(insn.addr, insn);
        if (const auto* dp = insn.get_if<arm::DataProc>()) {
            if (!arm::is_test_op(dp->op) && dp->rd == s.counter) {
                if (!counts_down(*dp)) return false;
                count_fits(s);
                return true;
            }
            return data_proc_fits(s, *dp);
        }
        if (insn.kind() == arm::InsnKind::Branch) return exit_fits(s, insn.cond);
        return load_fits(s, insn.as<arm::SingleTransfer>());
    });
    if (!fits || (flags_read(branch.cond) & ~s.flags_defined) != 0) return {};
    // The flags a pass ends with must be the same on every pass.
    if (s.flags_from != PassState::Flags::Loop) return {};
    if (s.counter != WaitLoop::kNoCounter) {
        if (!s.counted_exit) return {};
        return WaitLoop{cost, s.counter, count_step};
    }
    return WaitLoop{cost, WaitLoop::kNoCounter, 0};
}

u64 passes_before_timeout(const WaitLoop& loop, u32 counter_value) {
    if (loop.counter == WaitLoop::kNoCounter) return ~u64{0};
    if (loop.step == 0 || counter_value == 0 || counter_value % loop.step != 0) return 0;
    // The pass that leaves zero in the counter exits; the ones before it wait.
    return counter_value / loop.step - 1;
}

bool waiting_loop_reads_idle(const Cpu& cpu, const Bus& bus, const arm::DecodedInsn& branch) {
    return for_each_in_body(bus, branch, [&cpu, &bus](const arm::DecodedInsn& insn) {
        return !insn.is<arm::SingleTransfer>() || load_reads_idle(cpu, bus, insn);
    });
}

void skip_waiting_passes(Cpu& cpu, Bus& bus, DecodeCache& cache, const WaitLoop& loop, u32 key,
                         u64 owed, const arm::DecodedInsn* branch) {
    if (loop.cost == 0 || !cache.skip_waiting) return;
    DecodeCache::WaitWatch& watch = cache.wait_watch;
    const u64 end = bus.cycles + owed;
    if (watch.one_pass_before(key, end, loop.cost, bus.next_event) && end < bus.next_event &&
        reads_idle(cpu, bus, cache, key, branch)) {
        u64 passes = (bus.next_event - 1 - end) / loop.cost;
        if (loop.counter != WaitLoop::kNoCounter) {
            passes = std::min(passes, passes_before_timeout(loop, cpu.regs[loop.counter]));
            cpu.regs[loop.counter] -= static_cast<u32>(passes) * loop.step;
        }
        if (passes != 0) bus.advance(passes * loop.cost);
        cache.passes_skipped += passes;
    }
    watch = DecodeCache::WaitWatch{key, bus.cycles + owed, bus.next_event};
}

}  // namespace zolvak::core
