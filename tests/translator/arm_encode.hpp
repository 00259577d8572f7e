/*
 * Packs operands into 32-bit ARM and 16-bit Thumb instruction words by shifting each field to its
 * bit position and OR-ing the fields together. The encoders check no ranges; only the branch
 * offsets and the Thumb BL halves mask their argument. ARM encoders take a condition that defaults
 * to kAl, except the status-register, swi and swp encoders, which always use kAl.
 */
#pragma once
// Instruction encoders for building test code in memory. Only the tests use
// them; the translator itself never looks at instruction bits.
#include "common/types.hpp"

namespace zolvak::translator::testing::enc {

// Condition value 14, the ARM "always" condition, placed in bits 28-31.
inline constexpr u32 kAl = 14;

constexpr u32 bit(bool b, u32 pos) {
    return (b ? 1u : 0u) << pos;
}

// Bit 25 set selects an immediate operand: imm8 rotated right by twice rot, so rot 0 with imm8 5
// encodes #5.
constexpr u32 dp_imm(u32 op, bool s, u32 rd, u32 rn, u32 rot, u32 imm8, u32 cond = kAl) {
    return cond << 28 | 1u << 25 | op << 21 | bit(s, 20) | rn << 16 | rd << 12 | rot << 8 | imm8;
}
// Bit 4 clear: rm is shifted by the 5-bit immediate amount, and type picks the kind of shift.
constexpr u32 dp_reg(u32 op, bool s, u32 rd, u32 rn, u32 rm, u32 type, u32 amount, u32 cond = kAl) {
    return cond << 28 | op << 21 | bit(s, 20) | rn << 16 | rd << 12 | amount << 7 | type << 5 | rm;
}
constexpr u32 dp_rsh(u32 op, bool s, u32 rd, u32 rn, u32 rm, u32 type, u32 rs, u32 cond = kAl) {
    return cond << 28 | op << 21 | bit(s, 20) | rn << 16 | rd << 12 | rs << 8 | type << 5 |
           1u << 4 | rm;
}
// 0x90 sets bits 4 and 7 to mark a multiply; rd sits in bits 16-19 and the accumulate register rn
// in bits 12-15, the reverse of data processing.
constexpr u32 mul(bool acc, bool s, u32 rd, u32 rn, u32 rs, u32 rm, u32 cond = kAl) {
    return cond << 28 | bit(acc, 21) | bit(s, 20) | rd << 16 | rn << 12 | rs << 8 | 0x90u | rm;
}
constexpr u32 mull(bool sign, bool acc, bool s, u32 hi, u32 lo, u32 rs, u32 rm, u32 cond = kAl) {
    return cond << 28 | 1u << 23 | bit(sign, 22) | bit(acc, 21) | bit(s, 20) | hi << 16 | lo << 12 |
           rs << 8 | 0x90u | rm;
}
constexpr u32 sdt_imm(bool p, bool u, bool b, bool w, bool l, u32 rn, u32 rd, u32 imm12,
                      u32 cond = kAl) {
    return cond << 28 | 1u << 26 | bit(p, 24) | bit(u, 23) | bit(b, 22) | bit(w, 21) | bit(l, 20) |
           rn << 16 | rd << 12 | imm12;
}
constexpr u32 sdt_reg(bool p, bool u, bool b, bool w, bool l, u32 rn, u32 rd, u32 rm, u32 type,
                      u32 amount, u32 cond = kAl) {
    return cond << 28 | 3u << 25 | bit(p, 24) | bit(u, 23) | bit(b, 22) | bit(w, 21) | bit(l, 20) |
           rn << 16 | rd << 12 | amount << 7 | type << 5 | rm;
}
// sh: 1 unsigned halfword, 2 signed byte, 3 signed halfword.
constexpr u32 hdt_imm(bool p, bool u, bool w, bool l, u32 sh, u32 rn, u32 rd, u32 imm8,
                      u32 cond = kAl) {
    // Bit 22 selects the immediate form, whose 8-bit offset is split: imm8 0x34 puts 3 in bits
    // 8-11 and 4 in bits 0-3.
    return cond << 28 | bit(p, 24) | bit(u, 23) | 1u << 22 | bit(w, 21) | bit(l, 20) | rn << 16 |
           rd << 12 | (imm8 >> 4) << 8 | 1u << 7 | sh << 5 | 1u << 4 | (imm8 & 15u);
}
constexpr u32 hdt_reg(bool p, bool u, bool w, bool l, u32 sh, u32 rn, u32 rd, u32 rm,
                      u32 cond = kAl) {
    return cond << 28 | bit(p, 24) | bit(u, 23) | bit(w, 21) | bit(l, 20) | rn << 16 | rd << 12 |
           1u << 7 | sh << 5 | 1u << 4 | rm;
}
constexpr u32 bdt(bool p, bool u, bool s, bool w, bool l, u32 rn, u32 list, u32 cond = kAl) {
    return cond << 28 | 4u << 25 | bit(p, 24) | bit(u, 23) | bit(s, 22) | bit(w, 21) | bit(l, 20) |
           rn << 16 | list;
}
// Branch by a word offset relative to the instruction address + 8.
constexpr u32 b(bool link, s32 words, u32 cond = kAl) {
    // The word count is masked to 24 bits two's complement: -2 gives 0xFFFFFE, which is -8 bytes
    // from address + 8, a branch to itself.
    return cond << 28 | 5u << 25 | bit(link, 24) | (static_cast<u32>(words) & 0xFFFFFFu);
}
constexpr u32 bx(u32 rm, u32 cond = kAl) {
    // bx(14) gives 0xE12FFF1E, the bx lr used by the tests.
    return cond << 28 | 0x012FFF10u | rm;
}
constexpr u32 mrs(bool spsr, u32 rd) {
    return kAl << 28 | 0x010F0000u | bit(spsr, 22) | rd << 12;
}
constexpr u32 msr_reg(bool spsr, u32 mask, u32 rm) {
    // Bit 22 picks the SPSR over the CPSR; the mask in bits 16-19 picks which bytes of the
    // register are written.
    return kAl << 28 | 0x0120F000u | bit(spsr, 22) | mask << 16 | rm;
}
constexpr u32 msr_imm(bool spsr, u32 mask, u32 rot, u32 imm8) {
    return kAl << 28 | 0x0320F000u | bit(spsr, 22) | mask << 16 | rot << 8 | imm8;
}
constexpr u32 swi(u32 comment) {
    return kAl << 28 | 0xFu << 24 | comment;
}
constexpr u32 swp(bool byte, u32 rd, u32 rm, u32 rn) {
    return kAl << 28 | 0x01000090u | bit(byte, 22) | rn << 16 | rd << 12 | rm;
}

// Thumb.
constexpr u16 t_bl_high(u32 off11) {
    // A Thumb BL takes two halfwords: this one (0xF000) carries the upper 11 offset bits and
    // t_bl_low (0xF800) the lower 11.
    return static_cast<u16>(0xF000u | (off11 & 0x7FFu));
}
constexpr u16 t_bl_low(u32 off11) {
    return static_cast<u16>(0xF800u | (off11 & 0x7FFu));
}
constexpr u16 t_pop(bool pc, u32 rlist) {
    return static_cast<u16>(0xBC00u | (pc ? 0x100u : 0u) | rlist);
}
constexpr u16 t_push(bool lr, u32 rlist) {
    return static_cast<u16>(0xB400u | (lr ? 0x100u : 0u) | rlist);
}
constexpr u16 t_bx(u32 rm) {
    // rm fills bits 3-6, so high registers encode directly: t_bx(14) gives 0x4770.
    return static_cast<u16>(0x4700u | rm << 3);
}
// Unconditional branch by a halfword offset relative to the instruction
// address + 4.
constexpr u16 t_b(s32 halfwords) {
    // -2 halfwords gives 0x7FE, which is -4 bytes from address + 4, a branch to itself.
    return static_cast<u16>(0xE000u | (static_cast<u32>(halfwords) & 0x7FFu));
}
constexpr u16 t_ldr_pc(u32 rd, u32 imm8) {
    return static_cast<u16>(0x4800u | rd << 8 | imm8);
}

}  // namespace zolvak::translator::testing::enc
