#pragma once
// Condition evaluation shared by the interpreter and the C emitter.
//
// kConditionTable[cond] has bit f set when the condition passes for the flag
// state f = CPSR bits 28-31 (N in bit 3, Z in bit 2, C in bit 1, V in bit 0).
// Built at compile time; pure data, usable from any thread.
#include <array>

#include "arm/insn.hpp"
#include "common/types.hpp"

namespace zolvak::arm {

namespace detail {

constexpr bool condition_holds(unsigned cond, unsigned flags) noexcept {
    const bool n = (flags & 8u) != 0;
    const bool z = (flags & 4u) != 0;
    const bool c = (flags & 2u) != 0;
    const bool v = (flags & 1u) != 0;
    switch (cond) {
        case 0:
            return z;
        case 1:
            return !z;
        case 2:
            return c;
        case 3:
            return !c;
        case 4:
            return n;
        case 5:
            return !n;
        case 6:
            return v;
        case 7:
            return !v;
        case 8:
            return c && !z;
        case 9:
            return !c || z;
        case 10:
            return n == v;
        case 11:
            return n != v;
        case 12:
            return !z && n == v;
        case 13:
            return z || n != v;
        case 14:
            return true;
        default:
            return false;  // 15 never executes
    }
}

constexpr std::array<u16, 16> build_condition_table() noexcept {
    std::array<u16, 16> table{};
    for (unsigned cond = 0; cond < 16; ++cond) {
        for (unsigned flags = 0; flags < 16; ++flags) {
            if (condition_holds(cond, flags)) table[cond] |= static_cast<u16>(1u << flags);
        }
    }
    return table;
}

}  // namespace detail

inline constexpr std::array<u16, 16> kConditionTable = detail::build_condition_table();

// Whether an instruction with this condition executes under the given CPSR.
constexpr bool condition_passed(Cond cond, u32 cpsr) noexcept {
    return ((kConditionTable[static_cast<unsigned>(cond) & 15u] >> (cpsr >> 28)) & 1u) != 0;
}

}  // namespace zolvak::arm
