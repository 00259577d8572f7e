// The interpreter step, its dispatch table, branches, exceptions and the
// per-step cycle cost.
#include "core/exec.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

#include "arm/condition.hpp"
#include "arm/decoder.hpp"
#include "core/bus.hpp"
#include "core/bytes.hpp"
#include "core/cpu.hpp"
#include "core/decode_cache.hpp"
#include "core/exec_ops.hpp"
#include "core/exec_wait.hpp"
#include "core/hle.hpp"

namespace zolvak::core {

namespace {

using arm::DecodedInsn;
using arm::InsnKind;
using exec::fixed_code;
using exec::routines_of;

constexpr u32 kBiosLatchMask = 0x7FFC;
// The word the BIOS's SWI dispatcher leaves in the prefetch latch.
constexpr u32 kLatchAfterSwi = 0xE3A02004;

// The BIOS reads the service number from the comment field: ARM keeps it in
// bits 16-23 of the 24-bit field, Thumb in its whole 8-bit field.
constexpr u32 kArmSwiNumberShift = 16;
constexpr u32 kSwiNumberMask = 0xFF;
// `Bus::unhandled_swi` has one bit per number modulo 64.
constexpr u32 kUnhandledSwiBitMask = 63;
// Address bits 24-27 select the code region whose cost a step pays.
constexpr u32 kRegionShift = 24;
constexpr u32 kRegionIndexMask = 0xF;

constexpr u32 kVectorUndefined = 0x04;
constexpr u32 kVectorSwi = 0x08;
// Exception entry clears the mode, T and I bits and keeps F.
constexpr u32 kEntryClearMask = 0xBF;

// Enters an exception mode: mode bits, IRQ masked, ARM state; the old CPSR
// goes to the new mode's SPSR and LR points past the instruction.
void enter_exception(Cpu& cpu, const DecodedInsn& insn, u32 mode, u32 vector) {
    const u32 old = cpu.cpsr;
    cpu.set_cpsr((old & ~kEntryClearMask) | kIrqDisable | mode);
    cpu.spsr[mode_info(mode).bank] = old;
    cpu.regs[kRegLr] = insn.addr + (insn.thumb ? 2 : 4);
    cpu.branch_to(vector);
}

void branch_exchange(Cpu& cpu, Bus&, const DecodedInsn& insn, bool) {
    const auto& bx = insn.as<arm::BranchExchange>();
    const u32 target = exec::reg_or_pc(cpu, bx.rm, exec::pc_ahead1(insn));
    // Same mode, so the T bit is written directly.
    cpu.cpsr = (cpu.cpsr & ~kThumbBit) | ((target & 1u) != 0 ? kThumbBit : 0u);
    cpu.branch_to(target);
}

// The quiet step of a BX: the chain goes straight on at the target, in the
// state the target's bit 0 selects. Only registers and CPSR.T change, so
// the machine stays as quiet as it was.
template <bool kThumb, bool kTestCond>
const DecodedInsn* quiet_branch_exchange(Cpu& cpu, Bus& bus, const DecodeEntry& entry,
                                         DecodeCache& cache, u64 left) {
    const DecodedInsn& insn = entry.insn;
    if (kTestCond && !arm::condition_passed(insn.cond, cpu.cpsr)) {
        return exec::charge_and_go_on_after<kThumb, true>(cpu, bus, cache, entry, left);
    }
    const auto& bx = exec::known_operands<arm::BranchExchange>(insn);
    const u32 target = exec::reg_or_pc(cpu, bx.rm, exec::pc_ahead1(insn));
    if ((target & 1u) != 0) {
        cpu.cpsr |= kThumbBit;
        return exec::charge_and_go_on_at<true, true>(cpu, bus, cache, entry, target & ~1u, left);
    }
    cpu.cpsr &= ~kThumbBit;
    return exec::charge_and_go_on_at<false, true>(cpu, bus, cache, entry, target & ~3u, left);
}

void branch(Cpu& cpu, Bus&, const DecodedInsn& insn, bool) {
    const auto& b = insn.as<arm::Branch>();
    if (b.link) cpu.regs[kRegLr] = insn.addr + 4;
    cpu.branch_to(b.target);
}

// At a taken backward branch: charges the branch, looks at the loop once,
// and when it only waits, fast-forwards it (see `skip_waiting_passes`);
// then goes on to the next step.
[[gnu::noinline]] const DecodedInsn* wait_out(Cpu& cpu, Bus& bus, const DecodeEntry& entry,
                                              DecodeCache& cache, u32 target, u64 left) {
    cpu.regs[kRegPc] = target;
    bus.advance(entry.cycles);
    if (entry.wait_cost == kWaitUnknown) {
        entry.wait_cost = pack_wait_loop(find_waiting_loop(bus, entry.insn));
    }
    // Most arrivals are the first after an event, which only note the
    // arrival: that much is done here, without the call.
    const WaitLoop loop = unpack_wait_loop(entry.wait_cost);
    DecodeCache::WaitWatch& watch = cache.wait_watch;
    if (watch.one_pass_before(entry.tag, bus.cycles, loop.cost, bus.next_event)) {
        skip_waiting_passes(cpu, bus, cache, loop, entry.tag, 0, &entry.insn);
    } else if (loop.cost != 0 && cache.skip_waiting) {
        watch = DecodeCache::WaitWatch{entry.tag, bus.cycles, bus.next_event};
    }
    return exec::go_on_from_memory(cpu, bus, cache, entry, left);
}

// The quiet step of a branch: the chain goes straight on at the target,
// without the round trip through the pending branch.
template <bool kLink, bool kThumb, bool kTestCond>
const DecodedInsn* quiet_branch(Cpu& cpu, Bus& bus, const DecodeEntry& entry, DecodeCache& cache,
                                u64 left) {
    const DecodedInsn& insn = entry.insn;
    if (!kTestCond || arm::condition_passed(insn.cond, cpu.cpsr)) {
        if (kLink) cpu.regs[kRegLr] = insn.addr + 4;
        const u32 target = exec::known_operands<arm::Branch>(insn).target & (kThumb ? ~1u : ~3u);
        // Only a backward branch has a wait cost other than 0 (see
        // `fill_entry`).
        if (!kLink && entry.wait_cost != 0) [[unlikely]] {
            return wait_out(cpu, bus, entry, cache, target, left);
        }
        return exec::charge_and_go_on_at<kThumb, true>(cpu, bus, cache, entry, target, left);
    }
    return exec::charge_and_go_on_after<kThumb, true>(cpu, bus, cache, entry, left);
}

template <bool kLink>
constexpr InsnRoutines kBranchRoutines{
    branch,
    {{&quiet_branch<kLink, false, false>, &quiet_branch<kLink, false, true>},
     {&quiet_branch<kLink, true, false>, &quiet_branch<kLink, true, true>}}};

void thumb_bl_high(Cpu& cpu, Bus&, const DecodedInsn& insn, bool) {
    cpu.regs[kRegLr] = insn.as<arm::ThumbBlHigh>().lr_value;
}

// The second half joins the first through LR; run alone it simply uses
// whatever LR holds.
void thumb_bl_low(Cpu& cpu, Bus&, const DecodedInsn& insn, bool) {
    const u32 target = cpu.regs[kRegLr] + 2u * insn.as<arm::ThumbBlLow>().offset;
    cpu.regs[kRegLr] = (insn.addr | 1u) + 2;
    cpu.branch_to(target);
}

// The quiet step of the second half: the chain goes straight on at the
// target, and the state stays Thumb. The half is never conditional.
const DecodedInsn* quiet_bl_low(Cpu& cpu, Bus& bus, const DecodeEntry& entry, DecodeCache& cache,
                                u64 left) {
    const DecodedInsn& insn = entry.insn;
    const u32 target = cpu.regs[kRegLr] + 2u * exec::known_operands<arm::ThumbBlLow>(insn).offset;
    cpu.regs[kRegLr] = (insn.addr | 1u) + 2;
    return exec::charge_and_go_on_at<true, true>(cpu, bus, cache, entry, target & ~1u, left);
}

void software_interrupt(Cpu& cpu, Bus& bus, const DecodedInsn& insn, bool hle) {
    if (!hle) {
        enter_exception(cpu, insn, kModeSupervisor, kVectorSwi);
        return;
    }
    const u32 comment = insn.as<arm::Swi>().comment;
    const u32 number = (insn.thumb ? comment : comment >> kArmSwiNumberShift) & kSwiNumberMask;
    if (!hle_swi(cpu, bus, number)) bus.unhandled_swi |= u64{1} << (number & kUnhandledSwiBitMask);
    bus.bios_latch = kLatchAfterSwi;
}

// Also with the BIOS emulated: the guest's own vector at 0x04 runs.
void undefined(Cpu& cpu, Bus&, const DecodedInsn& insn, bool) {
    enter_exception(cpu, insn, kModeUndefined, kVectorUndefined);
}

// The routines of each decoded kind, in kind order. A decode-cache entry
// keeps its instruction's routines, so a step is one call through the entry.
constexpr auto kHandlers = std::to_array<InsnRoutines>({
    routines_of<exec::data_proc>(),        // DataProc
    routines_of<exec::multiply>(),         // Multiply
    routines_of<exec::multiply_long>(),    // MultiplyLong
    routines_of<exec::swap>(),             // Swap
    routines_of<branch_exchange>(),        // BranchExchange
    routines_of<branch>(),                 // Branch
    routines_of<thumb_bl_high>(),          // ThumbBlHigh
    routines_of<thumb_bl_low>(),           // ThumbBlLow
    routines_of<exec::single_transfer>(),  // SingleTransfer
    routines_of<exec::block_transfer>(),   // BlockTransfer
    routines_of<exec::mrs>(),              // Mrs
    routines_of<exec::msr_register>(),     // MsrRegister
    routines_of<exec::msr_immediate>(),    // MsrImmediate
    routines_of<software_interrupt>(),     // Swi
    routines_of<undefined>(),              // Undefined
});
static_assert(kHandlers.size() == arm::kInsnKindCount);
static_assert(static_cast<int>(InsnKind::DataProc) == 0 &&
              static_cast<int>(InsnKind::SingleTransfer) == 8 &&
              static_cast<int>(InsnKind::Undefined) == arm::kInsnKindCount - 1);

constexpr InsnRoutines kBranchExchangeRoutines{
    branch_exchange,
    {{&quiet_branch_exchange<false, false>, &quiet_branch_exchange<false, true>},
     {&quiet_branch_exchange<true, false>, &quiet_branch_exchange<true, true>}}};
constexpr InsnRoutines kThumbBlLowRoutines{thumb_bl_low,
                                           {{nullptr, nullptr}, {&quiet_bl_low, &quiet_bl_low}}};

// The kind's routines, or the specialised ones for the common forms.
const InsnRoutines& routines_for(const DecodedInsn& insn) {
    if (const auto* dp = insn.get_if<arm::DataProc>()) return exec::data_proc_routines(*dp);
    if (const auto* t = insn.get_if<arm::SingleTransfer>()) {
        return exec::single_transfer_routines(*t);
    }
    if (const auto* b = insn.get_if<arm::BlockTransfer>()) return exec::block_transfer_routines(*b);
    if (insn.is<arm::BranchExchange>()) return kBranchExchangeRoutines;
    if (const auto* b = insn.get_if<arm::Branch>()) {
        return b->link ? kBranchRoutines<true> : kBranchRoutines<false>;
    }
    // The first half of a BL only sets LR from a value the decoder worked out.
    if (insn.is<arm::ThumbBlHigh>()) return routines_of<thumb_bl_high, false, true>();
    // The second half is Thumb, and never conditional.
    if (insn.is<arm::ThumbBlLow>()) return kThumbBlLowRoutines;
    return kHandlers[static_cast<std::size_t>(insn.kind())];
}

// Keeps the BIOS prefetch latch: the word the pipeline holds two fetches
// ahead of the instruction about to run (ARM pc + 8, Thumb (pc & ~3) + 4).
void update_bios_latch(const Cpu& cpu, Bus& bus) {
    const u32 pc = cpu.regs[kRegPc];
    bus.follow_pc(pc);
    if (!bus.in_bios()) return;
    const u32 x = pc | (cpu.thumb() ? 1u : 0u);
    const u32 a = ((x & 1u) == 0 ? x + 8 : x + 4) & kBiosLatchMask;
    if (a + 4 <= bus.bios.size()) {
        bus.bios_latch = load_le32(bus.bios, a);
    }
}

// Base cost by code region (address bits 24-27), Thumb then ARM.
struct RegionCost {
    u8 thumb;
    u8 arm;
};
constexpr std::array<RegionCost, 16> kRegionCost = {{
    {1, 1},  // 0x0 BIOS
    {1, 1},  // 0x1 unmapped
    {3, 6},  // 0x2 EWRAM
    {1, 1},  // 0x3 IWRAM
    {1, 1},  // 0x4 I/O
    {1, 2},  // 0x5 palette
    {1, 2},  // 0x6 VRAM
    {1, 1},  // 0x7 OAM
    {2, 4},  // 0x8-0xD cartridge
    {2, 4},
    {2, 4},
    {2, 4},
    {2, 4},
    {2, 4},
    {1, 1},  // 0xE-0xF backup memory
    {1, 1},
}};

// Code regions that a store can rewrite: work RAM, palette, VRAM and OAM.
constexpr bool writable_code(u32 pc) {
    const u32 region = pc >> kRegionShift;
    return region == 0x02 || region == 0x03 || (region >= 0x05 && region <= 0x07);
}

// Code in the cartridge image comes first: it is where the game runs.
template <class T>
[[gnu::always_inline]] inline T fetch(Bus& bus, u32 addr) {
    if (const u8* plain = fixed_code(bus, addr, sizeof(T))) return load_plain<T>(plain);
    return exec::read_aligned<T>(bus, addr);
}

// The opcode at `addr` as the pipeline holds it, and the pipeline as it
// stands while that instruction executes: the two following instructions
// fetched from memory as it is now, before any store of this one.
template <class T>
[[gnu::noinline]] u32 fetch_prefetched(Bus& bus, DecodeCache& cache, u32 addr, u32 state) {
    constexpr u32 size = sizeof(T);
    DecodeCache::Prefetch& p = cache.prefetch;
    const u32 key = addr | state;
    u32 op;
    u32 next;
    if (p.key == key) {
        op = p.op[0];
        next = p.op[1];
    } else {
        op = fetch<T>(bus, addr);
        next = fetch<T>(bus, addr + size);
    }
    p.key = (addr + size) | state;
    p.op[0] = next;
    p.op[1] = fetch<T>(bus, addr + 2 * size);
    return op;
}

}  // namespace

namespace {

// The opcode at r15 in the current state, through the prefetch when the code
// sits in writable memory; `pipelined` says which.
template <class T>
[[gnu::always_inline]] inline u32 fetch_at_pc(Bus& bus, DecodeCache* cache, u32 addr,
                                              bool pipelined) {
    constexpr u32 state = sizeof(T) == 2 ? 1 : 0;
    return pipelined ? fetch_prefetched<T>(bus, *cache, addr, state) : fetch<T>(bus, addr);
}

// Runs a fetched instruction whose handler is known and moves r15 on.
[[gnu::always_inline]] inline void execute(Cpu& cpu, Bus& bus, const DecodedInsn& insn,
                                           InsnHandler handler, bool hle, DecodeCache* pipeline) {
    if (insn.cond == arm::Cond::Al || arm::condition_passed(insn.cond, cpu.cpsr)) {
        // r15 reads as the instruction's own address while it executes, even
        // when the caller left the state bit in it.
        cpu.regs[kRegPc] = insn.addr;
        handler(cpu, bus, insn, hle);
    }

    if (cpu.pending_branch.present) {
        cpu.pending_branch.present = 0;
        cpu.regs[kRegPc] = cpu.pending_branch.target & (cpu.thumb() ? ~1u : ~3u);
        // A taken branch (or exception) refills the pipeline from its target.
        if (pipeline != nullptr) pipeline->drop_prefetch();
    } else {
        cpu.regs[kRegPc] = insn.addr + (insn.thumb ? 2 : 4);
        // A software interrupt served in software returns through the BIOS,
        // which refills the pipeline.
        if (pipeline != nullptr && insn.kind() == InsnKind::Swi) pipeline->drop_prefetch();
    }
}

// One step through the cache: the entry holds the handler, so the step is a
// fetch, a tag compare and one call.
[[gnu::always_inline]] inline const DecodeEntry& step_cached(Cpu& cpu, Bus& bus, bool hle,
                                                             DecodeCache& cache) {
    const u32 pc = cpu.regs[kRegPc];
    const bool pipelined = writable_code(pc);
    DecodeCache* pipeline = pipelined ? &cache : nullptr;
    const DecodeEntry* entry;
    if (cpu.thumb()) {
        const u32 addr = pc & ~1u;
        entry = &cache.lookup_thumb(
            addr, static_cast<u16>(fetch_at_pc<u16>(bus, &cache, addr, pipelined)),
            fixed_code(bus, addr, 2) != nullptr);
    } else {
        const u32 addr = pc & ~3u;
        entry = &cache.lookup_arm(addr, fetch_at_pc<u32>(bus, &cache, addr, pipelined),
                                  fixed_code(bus, addr, 4) != nullptr);
    }
    execute(cpu, bus, entry->insn, entry->handler, hle, pipeline);
    return *entry;
}

}  // namespace

namespace exec {

const arm::DecodedInsn* run_events_and_go_on(Cpu& cpu, Bus& bus, DecodeCache& cache,
                                             const DecodeEntry& ran, u32 pc, u64 left) {
    cpu.regs[kRegPc] = pc;
    bus.run_due_events();
    return go_on_from_memory(cpu, bus, cache, ran, left);
}

}  // namespace exec

DecodedInsn exec_step(Cpu& cpu, Bus& bus, bool hle, DecodeCache* cache) {
    if (cache != nullptr) return exec_step_cached(cpu, bus, hle, *cache).insn;
    update_bios_latch(cpu, bus);
    const u32 pc = cpu.regs[kRegPc];
    const DecodedInsn insn = cpu.thumb() ? arm::decode_thumb(fetch<u16>(bus, pc & ~1u), pc & ~1u)
                                         : arm::decode_arm(fetch<u32>(bus, pc & ~3u), pc & ~3u);
    execute(cpu, bus, insn, routines_for(insn).handler, hle, nullptr);
    return insn;
}

const DecodeEntry& exec_step_cached(Cpu& cpu, Bus& bus, bool hle, DecodeCache& cache) {
    update_bios_latch(cpu, bus);
    return step_cached(cpu, bus, hle, cache);
}

namespace {

// The quiet step for code that the cartridge image does not hold in place:
// writable memory (which keeps the prefetch) and the bus's special regions.
[[gnu::noinline]] const arm::DecodedInsn* step_through_bus(Cpu& cpu, Bus& bus, bool hle,
                                                           DecodeCache& cache, u64 left) {
    const DecodeEntry& entry = step_cached(cpu, bus, hle, cache);
    bus.advance(entry.cycles);
    return exec::go_on_from_memory(cpu, bus, cache, entry, left);
}

// The quiet step of cartridge code whose entry holds something else.
[[gnu::noinline]] const arm::DecodedInsn* refill_and_step(Cpu& cpu, Bus& bus, DecodeCache& cache,
                                                          u32 addr, u32 opcode, u64 left) {
    const DecodeEntry& entry = cpu.thumb()
                                   ? cache.lookup_thumb(addr, static_cast<u16>(opcode), true)
                                   : cache.lookup_arm(addr, opcode, true);
    return entry.quiet_step(cpu, bus, entry, cache, left);
}

// The quiet step of the instruction at r15, the first of a chain of at
// most `left`: through the cache's entry for cartridge code (every other
// path leaves through a call of its own, so this one keeps no registers),
// refilling the entry on a miss, or through the bus for code elsewhere.
template <bool kThumb>
[[gnu::always_inline]] inline const arm::DecodedInsn* quiet_step_in_state(Cpu& cpu, Bus& bus,
                                                                          DecodeCache& cache,
                                                                          u64 left) {
    if (const DecodeEntry* entry = exec::cartridge_entry<kThumb>(cpu, cache)) {
        return entry->quiet_step(cpu, bus, *entry, cache, left);
    }
    using Opcode = std::conditional_t<kThumb, u16, u32>;
    constexpr u32 size = sizeof(Opcode);
    const u32 pc = cpu.regs[kRegPc];
    const u32 addr = pc & ~(size - 1);
    const u8* code = fixed_code(bus, addr, size);
    if (code == nullptr) return step_through_bus(cpu, bus, !bus.real_bios, cache, left);
    return refill_and_step(cpu, bus, cache, addr, load_plain<Opcode>(code), left);
}

}  // namespace

const arm::DecodedInsn* exec_step_outside_bios(Cpu& cpu, Bus& bus, DecodeCache& cache) {
    return cpu.thumb() ? quiet_step_in_state<true>(cpu, bus, cache, 1)
                       : quiet_step_in_state<false>(cpu, bus, cache, 1);
}

const arm::DecodedInsn* exec_chain_outside_bios(Cpu& cpu, Bus& bus, DecodeCache& cache, u64 left) {
    return cpu.thumb() ? quiet_step_in_state<true>(cpu, bus, cache, left)
                       : quiet_step_in_state<false>(cpu, bus, cache, left);
}

namespace {

// The steps one quiet run takes at most before it comes back to its loop:
// few enough that even a build that makes every step a call of its own
// stays far from the end of the stack.
constexpr u64 kRunSteps = 256;

}  // namespace

u64 exec_run_outside_bios(Cpu& cpu, Bus& bus, DecodeCache& cache, u64 limit) {
    u64 done = 0;
    do {
        const u64 run = std::min(limit - done, kRunSteps);
        if (cpu.thumb()) {
            quiet_step_in_state<true>(cpu, bus, cache, run);
        } else {
            quiet_step_in_state<false>(cpu, bus, cache, run);
        }
        done += run - cache.chain_left;
    } while (done < limit && quiet_outside_bios(cpu, bus) && !bus.frame_ready());
    return done;
}

namespace {

// A branch back without link: what may close a waiting loop. The quiet
// step of a branch asks only the entry's wait cost, which is 0 for the rest.
bool closes_loop(const DecodedInsn& insn) {
    const auto* b = insn.get_if<arm::Branch>();
    return b != nullptr && !b->link && (b->target & (insn.thumb ? ~1u : ~3u)) < insn.addr;
}

void fill_entry(DecodeEntry& e, u32 tag, u32 opcode, const DecodedInsn& insn, bool fixed) {
    const InsnRoutines& run = routines_for(insn);
    e.tag = tag;
    e.opcode = opcode;
    e.handler = run.handler;
    e.quiet_step = run.quiet_step_for(insn);
    e.quiet_tag = fixed ? tag : DecodeCache::kEmptyTag;
    e.cycles = static_cast<u16>(step_cycles(insn.addr, insn));
    e.wait_cost = closes_loop(insn) ? kWaitUnknown : 0;
    e.insn = insn;
}

}  // namespace

void refill_arm(DecodeEntry& e, u32 pc, u32 word, bool fixed) {
    fill_entry(e, pc, word, arm::decode_arm(word, pc), fixed);
}

void refill_thumb(DecodeEntry& e, u32 pc, u16 half, bool fixed) {
    fill_entry(e, pc | 1u, half, arm::decode_thumb(half, pc), fixed);
}

u32 step_cycles(u32 pc_before, const DecodedInsn& insn) {
    const RegionCost& region = kRegionCost[(pc_before >> kRegionShift) & kRegionIndexMask];
    u32 cost = insn.thumb ? region.thumb : region.arm;
    switch (insn.kind()) {
        case InsnKind::Multiply:
        case InsnKind::MultiplyLong:
        case InsnKind::Swap:
        case InsnKind::BranchExchange:
        case InsnKind::Branch:
        case InsnKind::SingleTransfer:
            cost += 2;
            break;
        case InsnKind::BlockTransfer:
            cost += static_cast<u32>(std::popcount(insn.as<arm::BlockTransfer>().registers)) + 1;
            break;
        default:
            break;
    }
    return cost;
}

}  // namespace zolvak::core
