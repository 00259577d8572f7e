#pragma once
// The console BIOS's services in software: the entry the interpreter's SWI
// handler calls when no BIOS image runs. The services themselves are in
// hle_services.hpp.
#include "common/types.hpp"

namespace zolvak::core {

struct Cpu;
struct Bus;

// Runs the console BIOS service `number` (the SWI's comment field reduced to
// its low 8 bits) in software, in one interpreter step: it reads r0-r3 of the
// current mode, changes only the registers the service returns, and reaches
// guest memory only through the Bus's read/write functions, so every I/O side
// effect happens. r15 must hold the SWI's own address: the interrupt waits
// set a pending branch back to it to run again after the CPU wakes. The
// services that move or compute memory (the RAM reset, the copies and
// fills, the bit unpack, the affine set-ups and the decompressions) do
// their work at once and then take the console's time for it, per unit
// they handled, through `Bus::spend_in_bios`: the CPU sleeps until it is up
// while lines, timers and sound go on, so a frame ends inside a long call.
// The others charge nothing beyond the step's own. Returns false, changing
// nothing, for the numbers not served here (soft reset, stop, the
// difference unfilters, sound bias, the sound-driver services, 0x20 and
// above); the caller records those.
// Emulation thread only.
bool hle_swi(Cpu& cpu, Bus& bus, u32 number);

}  // namespace zolvak::core
