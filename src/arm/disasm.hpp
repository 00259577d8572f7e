#pragma once
// One-line disassembly of a decoded instruction for the headless tools.
//
// Lower-case, classic pre-unified ARM syntax; no address, encoding or newline
// (the caller adds those). A Thumb instruction prints as its ARM equivalent,
// except the two halves of a Thumb long branch. Never fails.
#include <string>
#include <string_view>

#include "arm/insn.hpp"

namespace zolvak::arm {

std::string disassemble(const DecodedInsn& insn);

// Name vocabularies, shared with other text producers.
std::string_view cond_suffix(Cond cond) noexcept;      // "" for AL
std::string_view reg_name(Reg reg) noexcept;           // "r0".."r12", "sp", "lr", "pc"
std::string_view dp_mnemonic(DpOp op) noexcept;        // "and".."mvn"
std::string_view shift_name(ShiftType type) noexcept;  // "lsl", "lsr", "asr", "ror"

}  // namespace zolvak::arm
