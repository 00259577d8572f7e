#pragma once
// The interpreter: one guest instruction per call.
//
// Contract: `exec_step` fetches at r15 in the state given by CPSR.T, decodes
// (through the cache when one is given), tests the condition, executes, and
// leaves r15 at the next instruction. While an instruction executes r15 holds
// its own address; program-counter writes go through `Cpu::pending_branch`,
// which is consumed before the call returns. Guest memory is reached only
// through the Bus's read8..write32, with the CPU-side alignment applied here.
// Software interrupts go to `hle_swi` when `hle` is set (BIOS emulated in
// software), otherwise to the vector at 0x08 of the BIOS image. Nothing here
// allocates, charges cycles or fails: the caller adds `step_cycles` to the
// clock (only a software BIOS service that takes time per entry charges that
// time itself, see hle.hpp). This is the reference the C emitter's statements must agree with.
// Emulation thread only.
#include "arm/insn.hpp"
#include "common/types.hpp"
#include "core/bus.hpp"
#include "core/cpu.hpp"

namespace zolvak::core {

class DecodeCache;
struct DecodeEntry;

// Whether the next step is a plain instruction outside the BIOS: not
// halted, no enabled interrupt raised, no hook armed, BIOS latch idle.
inline bool quiet_outside_bios(const Cpu& cpu, const Bus& bus) {
    const bool waiting =
        bus.halted || (bus.irq_enable & bus.irq_flags) != 0 || bus.hooks_armed != 0;
    return !waiting && !bus.in_bios() && cpu.regs[kRegPc] >= kBiosSize;
}

// Runs one instruction and returns its decoded form, also when its condition
// failed. `cache` may be null (game routines run on a copy of the registers);
// then every step decodes afresh.
arm::DecodedInsn exec_step(Cpu& cpu, Bus& bus, bool hle, DecodeCache* cache);
// The same step with a cache, answering with the cache entry it ran (its
// `cycles` is the step's cost). The machine's step uses this form: copying the
// decoded instruction out of a fresh return slot cost it more than the rest
// of the step.
const DecodeEntry& exec_step_cached(Cpu& cpu, Bus& bus, bool hle, DecodeCache& cache);
// `exec_step_cached` (BIOS services in software unless a BIOS image runs)
// for a caller that knows r15 lies outside the BIOS and
// `Bus::in_bios` is clear (the BIOS prefetch latch has nothing to follow
// then), with the step's cost charged to the bus. Answers with the cache's
// copy of the instruction.
const arm::DecodedInsn* exec_step_outside_bios(Cpu& cpu, Bus& bus, DecodeCache& cache);
// The same with the chain of quiet steps that follows it, at most `left`
// steps in all (see `QuietStep`): `left` less `DecodeCache::chain_left` ran.
// Answers with the instruction that ran last.
const arm::DecodedInsn* exec_chain_outside_bios(Cpu& cpu, Bus& bus, DecodeCache& cache, u64 left);

// `exec_step_outside_bios` over and over, in one call: the first step, then
// more for as long as the machine stays quiet (`quiet_outside_bios`) and no
// frame is finished, at most `limit` in all. Answers with the number run.
u64 exec_run_outside_bios(Cpu& cpu, Bus& bus, DecodeCache& cache, u64 limit);

// Cycle cost of a step that started at `pc_before` and ran `insn`.
u32 step_cycles(u32 pc_before, const arm::DecodedInsn& insn);

}  // namespace zolvak::core
