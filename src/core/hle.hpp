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
// set a pending branch back to it to run again after the CPU wakes. Charges
// no cycles beyond the step's own, except the affine set-ups and the Huffman
// decompression, which charge their time (per entry, per tree step) to the
// bus after their work, running the events it brings due. Returns false, changing nothing, for the
// numbers not served here (soft reset, stop, the difference unfilters, sound bias, the sound-driver
// services, 0x20 and above); the caller records those.
// Emulation thread only.
bool hle_swi(Cpu& cpu, Bus& bus, u32 number);

}  // namespace zolvak::core
