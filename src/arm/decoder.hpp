#pragma once
// The only decoder of ARM and Thumb encodings.
//
// Both functions are pure (no memory reads, no state), total and
// deterministic: an encoding that is not accepted becomes `Undefined` carrying
// the raw bits. The address matters only for resolved branch targets, the
// first half of a Thumb long branch and Thumb ADD Rd, PC, #imm. Thumb
// halfwords decode into their ARM equivalents with condition AL, except the
// conditional branch. Safe from any thread.
#include "arm/insn.hpp"
#include "common/types.hpp"

namespace zolvak::arm {

DecodedInsn decode_arm(u32 word, u32 addr) noexcept;
DecodedInsn decode_thumb(u16 half, u32 addr) noexcept;

}  // namespace zolvak::arm
