#pragma once
// Internal to the interpreter: recognising loops that only wait.
//
// A waiting loop is a short straight run of loads and data processing in
// the cartridge image closed by a branch back to its start, where every
// register and flag a pass reads is either one the loop never writes or one
// the same pass wrote before, and which stores nothing. A pass then leaves
// the same registers and flags as the pass before it whenever it reads the
// same memory, and when that memory is what only an event can change (the
// line counter, DISPSTAT, IF, work RAM that an interrupt handler writes),
// every pass until the next event is the same as the last one: the clock
// can move on by whole passes at once, and the machine is where stepping
// would have left it. Emulation thread only.
#include "arm/insn.hpp"
#include "common/types.hpp"

namespace zolvak::core {

struct Bus;
struct Cpu;

// What one pass of the loop closed by the taken backward `branch` costs, its
// own cost included (`step_cycles` of each instruction, as their cache
// entries charge it), or 0 when the loop is not a waiting loop.
u32 waiting_loop_cost(const Bus& bus, const arm::DecodedInsn& branch);

// Whether every load of that loop (already found to be one), with the
// registers as the pass that just ended left them, reads memory that
// nothing but an event changes and that a read leaves as it is.
bool waiting_loop_reads_idle(const Cpu& cpu, const Bus& bus, const arm::DecodedInsn& branch);

}  // namespace zolvak::core
