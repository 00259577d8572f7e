#pragma once
// A machine without a BIOS image, with hand-placed code in IWRAM, stepped
// one instruction at a time through the interpreter; plus a few ARM
// encoders so that case tables can name instructions by their fields.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "arm/insn.hpp"
#include "core/cpu.hpp"
#include "core/exec.hpp"
#include "core/machine.hpp"
#include "support/fixtures.hpp"

namespace zolvak::core::test {

inline constexpr u32 kCode = 0x03000000;  // IWRAM
inline constexpr u32 kData = 0x02000100;  // EWRAM

class ExecFixture {
public:
    ExecFixture() : m_(zolvak::testing::blank_machine(0x200)) { m_->cpu.regs[kRegPc] = kCode; }

    Machine& machine() { return *m_; }
    Cpu& cpu() { return m_->cpu; }
    Bus& bus() { return m_->bus; }
    u32& r(u32 n) { return m_->cpu.regs[n]; }

    // Places ARM words (or Thumb halfwords) from `at` and points the
    // program counter there in that state.
    void arm(std::initializer_list<u32> words, u32 at = kCode) {
        u32 a = at;
        for (u32 w : words) m_->bus.write32(a, w), a += 4;
        m_->cpu.regs[kRegPc] = at;
        m_->cpu.cpsr &= ~kThumbBit;
    }
    void thumb(std::initializer_list<u16> halves, u32 at = kCode) {
        u32 a = at;
        for (u16 h : halves) m_->bus.write16(a, h), a += 2;
        m_->cpu.regs[kRegPc] = at;
        m_->cpu.cpsr |= kThumbBit;
    }

    // One instruction in either state: a word, or a halfword when `in_thumb`.
    void place(bool in_thumb, u32 code) {
        if (in_thumb) {
            thumb({static_cast<u16>(code)});
        } else {
            arm({code});
        }
    }

    arm::DecodedInsn step(bool hle = true) {
        return exec_step(m_->cpu, m_->bus, hle, cache_ ? &m_->cache : nullptr);
    }
    void steps(int n) {
        for (int i = 0; i < n; ++i) step();
    }
    void use_cache(bool on) { cache_ = on; }

    u32 flags() const { return m_->cpu.cpsr & kFlagsMask; }
    void set_flags(u32 f) { m_->cpu.cpsr = (m_->cpu.cpsr & ~kFlagsMask) | f; }

private:
    std::unique_ptr<Machine> m_;
    bool cache_ = true;
};

// ARM encoders (condition AL). Fields as in the instruction set manual.
namespace enc {
constexpr u32 kAl = 0xE0000000;
constexpr u32 dp_imm(u32 op, bool s, u32 rd, u32 rn, u32 imm8, u32 rot = 0) {
    return kAl | 1u << 25 | op << 21 | u32{s} << 20 | rn << 16 | rd << 12 | rot << 8 | imm8;
}
constexpr u32 dp_reg(u32 op, bool s, u32 rd, u32 rn, u32 rm, u32 type = 0, u32 amount = 0) {
    return kAl | op << 21 | u32{s} << 20 | rn << 16 | rd << 12 | amount << 7 | type << 5 | rm;
}
constexpr u32 dp_rsh(u32 op, bool s, u32 rd, u32 rn, u32 rm, u32 type, u32 rs) {
    return kAl | op << 21 | u32{s} << 20 | rn << 16 | rd << 12 | rs << 8 | type << 5 | 1u << 4 | rm;
}
// LDM/STM: p, u, s (^), w, l.
constexpr u32 block(bool p, bool u, bool s, bool w, bool l, u32 rn, u32 list) {
    return kAl | 4u << 25 | u32{p} << 24 | u32{u} << 23 | u32{s} << 22 | u32{w} << 21 |
           u32{l} << 20 | rn << 16 | list;
}
constexpr u32 kMovR0R0 = 0xE1A00000;  // nop
}  // namespace enc

}  // namespace zolvak::core::test
