#pragma once

#include "common/types.hpp"

namespace zolvak::core {

struct Cpu;
struct Bus;

// Runs the console BIOS service `number` (the comment field of the SWI
// instruction, already reduced to the service number) in software, acting on
// the registers and guest memory directly. Returns true when the service was
// handled; false for a number this build does not provide, so the caller can
// fall back to the exception path.
bool hle_swi(Cpu& cpu, Bus& bus, u32 number);

} // namespace zolvak::core
