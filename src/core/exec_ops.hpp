#pragma once
// Internal to the interpreter: the per-kind instruction handlers and the
// helpers they share. exec.cpp owns the dispatch table over these; the
// families are defined in exec_alu.cpp, exec_transfer.cpp and exec.cpp.
#include <bit>
#include <type_traits>
#include <variant>

#include "arm/condition.hpp"
#include "arm/insn.hpp"
#include "common/assert.hpp"
#include "common/types.hpp"
#include "core/bus.hpp"
#include "core/bytes.hpp"
#include "core/cpu.hpp"
#include "core/decode_cache.hpp"
#include "core/exec.hpp"

namespace zolvak::core::exec {

// Guest memory as the CPU reaches it at an address already aligned for T:
// plain memory in place, everything else through the bus's region dispatch.
template <class T>
T read_aligned(Bus& bus, u32 address) {
    if (const u8* plain = bus.plain_read(address, sizeof(T))) return load_plain<T>(plain);
    if constexpr (sizeof(T) == 1) {
        return bus.read8(address);
    } else if constexpr (sizeof(T) == 2) {
        return bus.read16(address);
    } else {
        return bus.read32(address);
    }
}
// Stores that the game log watches go through the bus.
template <class T>
void write_aligned(Bus& bus, u32 address, T value) {
    if (!bus.writes_watched()) {
        if (u8* plain = bus.plain_write(address, sizeof(T))) return store_plain(plain, value);
    }
    if constexpr (sizeof(T) == 1) {
        bus.write8(address, value);
    } else if constexpr (sizeof(T) == 2) {
        bus.write16(address, value);
    } else {
        bus.write32(address, value);
    }
}

// Regions 0x08-0x0C: the cartridge image and its mirrors.
constexpr bool in_cartridge_image(u32 addr) {
    const u32 region = addr >> 24;
    return region >= 0x08 && region <= 0x0C;
}
// The bytes of the cartridge image at `addr`, read in place; null where the
// bus serves something else (the clock port, past the image's end).
inline const u8* fixed_code(const Bus& bus, u32 addr, u32 size) {
    return in_cartridge_image(addr) ? bus.plain_rom(addr, size) : nullptr;
}

// The cache's entry for the instruction at r15 when it holds code of the
// cartridge image read in place (`DecodeEntry::quiet_tag`); null for code
// elsewhere and for a miss. The tag names one address, and the bytes there
// never change, so neither the region nor the opcode is looked at again,
// and no store can rewrite the code, so there is no pipeline to keep.
template <bool kThumb>
[[gnu::always_inline]] inline const DecodeEntry* cartridge_entry(const Cpu& cpu,
                                                                 const DecodeCache& cache) {
    constexpr u32 size = kThumb ? 2 : 4;
    const u32 addr = cpu.regs[kRegPc] & ~(size - 1);
    const u32 index = kThumb ? DecodeCache::thumb_index(addr) : DecodeCache::arm_index(addr);
    const DecodeEntry& entry = cache.entry(index);
    if (entry.quiet_tag != (addr | (kThumb ? 1u : 0u))) return nullptr;
    return &entry;
}

// Whether the bus lets a chain go on: not halted, no enabled interrupt
// raised, no hook armed, BIOS latch idle, frame unfinished. The rest of
// `quiet_outside_bios`, r15 outside the BIOS, holds for any address with a
// quiet tag.
inline bool bus_quiet(const Bus& bus) {
    return !(bus.halted || (bus.irq_enable & bus.irq_flags) != 0 || bus.hooks_armed != 0 ||
             bus.in_bios() || bus.frame_ready());
}

// Ends a chain: r15 and the steps left go back to memory for the caller.
[[gnu::always_inline]] inline const arm::DecodedInsn* leave_chain(Cpu& cpu, DecodeCache& cache,
                                                                  const DecodeEntry& ran, u32 pc,
                                                                  u64 left) {
    cpu.regs[kRegPc] = pc;
    cache.chain_left = left;
    return &ran.insn;
}
// The same with r15 given by its entry key in the chain's state. Out of
// line: the steps share it, and none works out r15 on its way on.
template <bool kThumb>
[[gnu::noinline]] const arm::DecodedInsn* leave_chain_at(Cpu& cpu, DecodeCache& cache,
                                                         const DecodeEntry& ran, u32 key,
                                                         u64 left) {
    return leave_chain(cpu, cache, ran, kThumb ? key & ~1u : key, left);
}

// Goes on from the instruction at r15 as memory holds it, in the state CPSR
// gives, after a step that branched through `Cpu::pending_branch` or ran
// events: counts the step, and while steps are left and the machine stays
// quiet, takes the next instruction's quiet step when the cache holds it.
// Otherwise answers with `ran`, and the caller's loop carries on. That is a
// jump at the end of each routine, not a return to one shared call site, so
// the host predicts where each instruction goes next from the instruction
// before it.
template <bool kAskQuiet = true>
[[gnu::always_inline]] inline const arm::DecodedInsn* go_on_from_memory(Cpu& cpu, Bus& bus,
                                                                        DecodeCache& cache,
                                                                        const DecodeEntry& ran,
                                                                        u64 left) {
    const u32 pc = cpu.regs[kRegPc];
    if (--left == 0) return leave_chain(cpu, cache, ran, pc, 0);
    if (kAskQuiet && (!quiet_outside_bios(cpu, bus) || bus.frame_ready())) {
        return leave_chain(cpu, cache, ran, pc, left);
    }
    if (cache.landing_watch != nullptr && !cache.landing_watch->knows(pc | (cpu.thumb() ? 1u : 0u)))
        [[unlikely]] {
        return leave_chain(cpu, cache, ran, pc, left);
    }
    const DecodeEntry* next =
        cpu.thumb() ? cartridge_entry<true>(cpu, cache) : cartridge_entry<false>(cpu, cache);
    if (next == nullptr) return leave_chain(cpu, cache, ran, pc, left);
    return next->quiet_step(cpu, bus, *next, cache, left);
}

// The same from `next`, the entry that holds `key` (pc | T in the state the
// chain runs in) when anything does, with r15 not yet in memory.
// `kAskQuiet` false: the step that ran could not have made the machine
// anything but quiet (see `charge_and_go_on`), so it is not asked again.
template <bool kThumb, bool kAskQuiet>
[[gnu::always_inline]] inline const arm::DecodedInsn* go_on_to(Cpu& cpu, Bus& bus,
                                                               DecodeCache& cache,
                                                               const DecodeEntry& ran,
                                                               const DecodeEntry& next, u32 key,
                                                               u64 left) {
    if (--left == 0) [[unlikely]] {
        return leave_chain_at<kThumb>(cpu, cache, ran, key, 0);
    }
    if (kAskQuiet && !bus_quiet(bus)) return leave_chain_at<kThumb>(cpu, cache, ran, key, left);
    if (next.quiet_tag != key) [[unlikely]] {
        return leave_chain_at<kThumb>(cpu, cache, ran, key, left);
    }
    return next.quiet_step(cpu, bus, next, cache, left);
}

// The events a quiet step's charge made due, with r15 at `pc`, then the next
// step. Out of line, and reached only by a tail call, so that a step whose
// charge runs nothing makes no call that returns to it and keeps no
// registers.
[[gnu::noinline]] const arm::DecodedInsn* run_events_and_go_on(Cpu& cpu, Bus& bus,
                                                               DecodeCache& cache,
                                                               const DecodeEntry& ran, u32 pc,
                                                               u64 left);
// The same with r15 given by its entry key in the chain's state.
template <bool kThumb>
[[gnu::noinline]] const arm::DecodedInsn* run_events_at(Cpu& cpu, Bus& bus, DecodeCache& cache,
                                                        const DecodeEntry& ran, u32 key, u64 left) {
    return run_events_and_go_on(cpu, bus, cache, ran, kThumb ? key & ~1u : key, left);
}

// Charges a quiet step's cost and goes on to `next`, which holds `key` when
// anything does (see `go_on_to`). The step before it ran quiet and
// unfinished (a chain starts only so, and goes on only so); a step that
// touched only registers (`kBusUntouched`) leaves it so unless the charge
// ran events, so only then is the machine asked again. Every other step may
// have written an I/O register or caught up a timer.
template <bool kThumb, bool kBusUntouched>
[[gnu::always_inline]] inline const arm::DecodedInsn* charge_and_go_on(Cpu& cpu, Bus& bus,
                                                                       DecodeCache& cache,
                                                                       const DecodeEntry& ran,
                                                                       const DecodeEntry& next,
                                                                       u32 key, u64 left) {
    bus.cycles += ran.cycles;
    if (bus.cycles >= bus.next_due) [[unlikely]] {
        return run_events_at<kThumb>(cpu, bus, cache, ran, key, left);
    }
    return go_on_to<kThumb, !kBusUntouched>(cpu, bus, cache, ran, next, key, left);
}
// The same on to the instruction after `ran`.
template <bool kThumb, bool kBusUntouched>
[[gnu::always_inline]] inline const arm::DecodedInsn* charge_and_go_on_after(Cpu& cpu, Bus& bus,
                                                                             DecodeCache& cache,
                                                                             const DecodeEntry& ran,
                                                                             u64 left) {
    return charge_and_go_on<kThumb, kBusUntouched>(
        cpu, bus, cache, ran, DecodeCache::entry_after(ran), ran.tag + (kThumb ? 2 : 4), left);
}
// The entry of `target` (aligned for the state), which holds its key when
// anything does.
template <bool kThumb>
[[gnu::always_inline]] inline const DecodeEntry& entry_at(const DecodeCache& cache, u32 target) {
    return cache.entry(kThumb ? DecodeCache::thumb_index(target) : DecodeCache::arm_index(target));
}
// `charge_and_go_on_at` while a landing watch is set (the profile run): a
// target the watch does not know ends the chain there, charged. Out of
// line and reached by a tail call: the charge here may call the bus's event
// catch-up and come back, which, inlined, would make every taken branch of
// every run save and restore registers for a path only the profile run
// takes.
template <bool kThumb, bool kBusUntouched>
[[gnu::noinline]] const arm::DecodedInsn* charge_and_go_on_watched(Cpu& cpu, Bus& bus,
                                                                   DecodeCache& cache,
                                                                   const DecodeEntry& ran,
                                                                   u32 target, u64 left) {
    const u32 key = target | (kThumb ? 1u : 0u);
    if (!cache.landing_watch->knows(key)) {
        cpu.regs[kRegPc] = target;
        bus.advance(ran.cycles);
        return leave_chain(cpu, cache, ran, target, left - 1);
    }
    return charge_and_go_on<kThumb, kBusUntouched>(cpu, bus, cache, ran,
                                                   entry_at<kThumb>(cache, target), key, left);
}
// The same on to `target` (aligned for the state).
template <bool kThumb, bool kBusUntouched>
[[gnu::always_inline]] inline const arm::DecodedInsn* charge_and_go_on_at(Cpu& cpu, Bus& bus,
                                                                          DecodeCache& cache,
                                                                          const DecodeEntry& ran,
                                                                          u32 target, u64 left) {
    if (cache.landing_watch != nullptr) [[unlikely]] {
        return charge_and_go_on_watched<kThumb, kBusUntouched>(cpu, bus, cache, ran, target, left);
    }
    return charge_and_go_on<kThumb, kBusUntouched>(
        cpu, bus, cache, ran, entry_at<kThumb>(cache, target), target | (kThumb ? 1u : 0u), left);
}

// The alternative of `v` that the caller knows it holds because the
// routine running was chosen by that alternative when its cache entry was
// filled: the index is not tested again on every step.
template <class T, class... Ts>
[[gnu::always_inline]] inline const T& known_alternative(const std::variant<Ts...>& v) {
    if (!std::holds_alternative<T>(v)) __builtin_unreachable();
    return *std::get_if<T>(&v);
}
template <class T>
[[gnu::always_inline]] inline const T& known_operands(const arm::DecodedInsn& insn) {
    return known_alternative<T>(insn.operands);
}

// Each has the shape of `InsnHandler` (decode_cache.hpp).
void data_proc(Cpu&, Bus&, const arm::DecodedInsn&, bool);
void multiply(Cpu&, Bus&, const arm::DecodedInsn&, bool);
void multiply_long(Cpu&, Bus&, const arm::DecodedInsn&, bool);
void swap(Cpu&, Bus&, const arm::DecodedInsn&, bool);
void single_transfer(Cpu&, Bus&, const arm::DecodedInsn&, bool);
void block_transfer(Cpu&, Bus&, const arm::DecodedInsn&, bool);
void mrs(Cpu&, Bus&, const arm::DecodedInsn&, bool);
void msr_register(Cpu&, Bus&, const arm::DecodedInsn&, bool);
void msr_immediate(Cpu&, Bus&, const arm::DecodedInsn&, bool);

// The quiet step around `run` (see `QuietStep`) in one state, testing the
// condition only where it is not Al. A handler that neither reads nor
// writes r15 (`kMayBranch` false: the specialised ones) needs neither r15 at
// its own address nor a look at the pending branch; one that reaches nothing
// but the registers (`kBusUntouched`) lets the next step skip asking whether
// the machine is still quiet. Only a pending branch changes the state.
template <InsnHandler run, bool kMayBranch, bool kBusUntouched, bool kThumb, bool kTestCond>
const arm::DecodedInsn* quiet_step(Cpu& cpu, Bus& bus, const DecodeEntry& entry, DecodeCache& cache,
                                   u64 left) {
    const arm::DecodedInsn& insn = entry.insn;
    if (!kTestCond || arm::condition_passed(insn.cond, cpu.cpsr)) {
        if (kMayBranch) cpu.regs[kRegPc] = insn.addr;
        run(cpu, bus, insn, !bus.real_bios);
    }
    if (kMayBranch && cpu.pending_branch.present) {
        cpu.pending_branch.present = 0;
        cpu.regs[kRegPc] = cpu.pending_branch.target & (cpu.thumb() ? ~1u : ~3u);
        bus.advance(entry.cycles);
        return go_on_from_memory(cpu, bus, cache, entry, left);
    }
    return charge_and_go_on_after<kThumb, kBusUntouched>(cpu, bus, cache, entry, left);
}

template <InsnHandler run, bool kMayBranch, bool kBusUntouched>
inline constexpr InsnRoutines kRoutinesOf{
    run,
    {{&quiet_step<run, kMayBranch, kBusUntouched, false, false>,
      &quiet_step<run, kMayBranch, kBusUntouched, false, true>},
     {&quiet_step<run, kMayBranch, kBusUntouched, true, false>,
      &quiet_step<run, kMayBranch, kBusUntouched, true, true>}}};

// The routines around `run`, kept once: a step that decodes afresh reads the
// handler from there and copies nothing.
template <InsnHandler run, bool kMayBranch = true, bool kBusUntouched = false>
constexpr const InsnRoutines& routines_of() {
    return kRoutinesOf<run, kMayBranch, kBusUntouched>;
}

// The routines for one data-processing instruction: a form specialised for
// its operation and operands where there is one, `data_proc` otherwise.
const InsnRoutines& data_proc_routines(const arm::DataProc& dp);
// The same for a single transfer.
const InsnRoutines& single_transfer_routines(const arm::SingleTransfer& t);
// The same for a block transfer.
const InsnRoutines& block_transfer_routines(const arm::BlockTransfer& b);

// Pipeline views of r15 as an operand: the value an instruction at `addr`
// reads for the program counter, by how far the fetch had run ahead.
constexpr u32 pc_ahead1(const arm::DecodedInsn& insn) {
    return insn.addr + (insn.thumb ? 4 : 8);
}
constexpr u32 pc_ahead2(const arm::DecodedInsn& insn) {
    return insn.addr + (insn.thumb ? 8 : 12);
}
// What a block store writes for r15: the pipeline value plus one
// instruction, which is addr + 6 in Thumb state (only an empty Thumb list
// stores r15 there).
constexpr u32 block_stored_pc(const arm::DecodedInsn& insn) {
    return insn.addr + (insn.thumb ? 6 : 12);
}

// Register value with r15 replaced by the given pipeline view.
inline u32 reg_or_pc(const Cpu& cpu, u32 reg, u32 pc_value) {
    return reg == kRegPc ? pc_value : cpu.regs[reg];
}

struct Shifted {
    u32 value;
    u32 carry;  // 0 or 1
};

// Shift by an immediate amount 0-31. Amount 0 encodes LSL #0 (no shift),
// LSR #32, ASR #32 and RRX.
constexpr Shifted shift_by_imm(arm::ShiftType type, u32 v, u32 n, u32 c) {
    switch (type) {
        case arm::ShiftType::Lsl:
            if (n == 0) return {v, c};
            return {v << n, (v >> (32 - n)) & 1u};
        case arm::ShiftType::Lsr:
            if (n == 0) return {0, v >> 31};
            return {v >> n, (v >> (n - 1)) & 1u};
        case arm::ShiftType::Asr:
            if (n == 0) return {static_cast<u32>(static_cast<s32>(v) >> 31), v >> 31};
            return {static_cast<u32>(static_cast<s32>(v) >> n), (v >> (n - 1)) & 1u};
        case arm::ShiftType::Ror:
            if (n == 0) return {(c << 31) | (v >> 1), v & 1u};
            return {std::rotr(v, static_cast<int>(n)), (v >> (n - 1)) & 1u};
    }
    return {v, c};
}

// Shift by the low byte of a register. C++ shifts of 32 or more are
// undefined, so every amount from 32 up is spelled out.
constexpr Shifted shift_by_reg(arm::ShiftType type, u32 v, u32 amount, u32 c) {
    const u32 n = amount & 0xFF;
    if (n == 0) return {v, c};
    switch (type) {
        case arm::ShiftType::Lsl:
            if (n < 32) return {v << n, (v >> (32 - n)) & 1u};
            return {0, n == 32 ? (v & 1u) : 0u};
        case arm::ShiftType::Lsr:
            if (n < 32) return {v >> n, (v >> (n - 1)) & 1u};
            return {0, n == 32 ? (v >> 31) : 0u};
        case arm::ShiftType::Asr:
            if (n < 32) return {static_cast<u32>(static_cast<s32>(v) >> n), (v >> (n - 1)) & 1u};
            return {static_cast<u32>(static_cast<s32>(v) >> 31), v >> 31};
        case arm::ShiftType::Ror: {
            const u32 r = n & 31;
            if (r == 0) return {v, v >> 31};
            return {std::rotr(v, static_cast<int>(r)), (v >> (r - 1)) & 1u};
        }
    }
    return {v, c};
}

// Where a single transfer reaches, before any write-back: the base as the
// instruction reads it (the Thumb PC-relative load sees the word-aligned
// pipeline value) and the base moved by the offset.
struct TransferBases {
    u32 base;
    u32 moved;
};
inline TransferBases transfer_bases(const Cpu& cpu, const arm::DecodedInsn& insn,
                                    const arm::SingleTransfer& t) {
    const u32 base =
        t.rn == kRegPc ? (insn.thumb ? pc_ahead1(insn) & ~3u : pc_ahead1(insn)) : cpu.regs[t.rn];
    u32 offset;
    if (const auto* imm = std::get_if<arm::OffsetImm>(&t.offset)) {
        offset = imm->value;
    } else {
        const auto& reg = *std::get_if<arm::ShiftedReg>(&t.offset);
        // The decoder only produces immediate shift amounts here.
        ZOLVAK_ASSERT(!reg.shift.by_register, "a register-shifted transfer offset");
        offset =
            shift_by_imm(reg.shift.type, cpu.regs[reg.rm], reg.shift.amount, cpu.carry()).value;
    }
    return {base, t.up ? base + offset : base - offset};
}
// The address a single transfer accesses.
inline u32 transfer_address(const Cpu& cpu, const arm::DecodedInsn& insn,
                            const arm::SingleTransfer& t) {
    const TransferBases b = transfer_bases(cpu, insn, t);
    return t.pre_index ? b.moved : b.base;
}

}  // namespace zolvak::core::exec
