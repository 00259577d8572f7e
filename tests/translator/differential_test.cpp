// Translated blocks against the interpreter: every case is a short block of
// code placed in the cartridge image or in RAM, emitted, compiled into one
// shared object and run from the same machine state as the interpreter, with
// random registers, flags and memory. Registers, CPSR, memory and the cycle
// clock must agree afterwards.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "arm/decoder.hpp"
#include "arm/disasm.hpp"
#include "arm_encode.hpp"
#include "core/bus.hpp"
#include "core/exec.hpp"
#include "core/machine.hpp"
#include "core/runtime.hpp"
#include "native_harness.hpp"
#include "translator/build.hpp"
#include "translator/discovery.hpp"
#include "translator/emit_block.hpp"
#include "translator/native_exec.hpp"
#include "translator/native_library.hpp"

namespace zolvak::translator {
namespace {

namespace enc = testing::enc;
using core::Machine;

constexpr u32 kRomCaseBase = 0x08001000;
constexpr u32 kSlotBytes = 0x40;  // up to 16 ARM instructions per case
constexpr u32 kRomSize = 0x80000;
constexpr u32 kEwramCaseBase = 0x02000000;
constexpr u32 kIwramCaseBase = 0x03000000;
constexpr u32 kRamSlots = 0x100;  // RAM cases use the first 16 KiB of a region
constexpr int kRunsPerCase = 6;

enum class Place { Rom, Ewram, Iwram };

struct Case {
    std::string name{};
    bool thumb = false;
    std::vector<u32> code{};  // ARM words, or Thumb halfwords
    u16 pointer_regs = 0;     // hold a RAM data address at the start
    u16 small_regs = 0;       // hold a value below 0x100 at the start
    Place place = Place::Rom;
    u32 start = 0;                             // filled in when the image is laid out
    std::vector<std::pair<u32, u32>> fixed{};  // (register, value) at the start
};

class Rng {
public:
    explicit Rng(u32 seed) : gen_(seed) {}
    u32 next() { return static_cast<u32>(gen_()); }
    u32 below(u32 n) { return next() % n; }
    bool chance(u32 n) { return below(n) == 0; }
    u32 reg(u32 n = 15) { return below(n); }

private:
    std::mt19937 gen_;
};

// Data addresses stay clear of the RAM case code at the start of each region.
u32 data_pointer(Rng& rng) {
    return rng.chance(2) ? 0x02020000u + rng.below(0x1F000) : 0x03004000u + rng.below(0x3000);
}

// ---------------------------------------------------------------------------
// Case generators.

u32 cond_for(Rng& rng) {
    return rng.chance(4) ? rng.below(14) : enc::kAl;
}

void data_processing_cases(std::vector<Case>& out, Rng& rng) {
    for (u32 op = 0; op < 16; ++op) {
        for (bool s : {false, true}) {
            const auto add = [&](std::string form, u32 word) {
                out.push_back({fmt::format("dp op{} s{} {}", op, s, form), false, {word}});
            };
            add("imm",
                enc::dp_imm(op, s, rng.reg(), rng.reg(16), 0, rng.below(256), cond_for(rng)));
            add("imm rot", enc::dp_imm(op, s, rng.reg(), rng.reg(16), 1 + rng.below(15),
                                       rng.below(256), cond_for(rng)));
            for (u32 type = 0; type < 4; ++type) {
                for (u32 amount : {0u, 1u, 2 + rng.below(29), 31u}) {
                    add(fmt::format("shift{} #{}", type, amount),
                        enc::dp_reg(op, s, rng.reg(), rng.reg(16), rng.reg(16), type, amount,
                                    cond_for(rng)));
                }
            }
            add("shift by register",
                enc::dp_rsh(op, s, rng.reg(), rng.reg(), rng.reg(), rng.below(4), rng.reg()));
        }
    }
    // Writes of r15 go to the interpreter, which branches (MOVS restores the
    // SPSR as well).
    out.push_back({"mov pc", false, {enc::dp_reg(13, false, 15, 0, 3, 0, 0)}});
    out.push_back({"movs pc", false, {enc::dp_reg(13, true, 15, 0, 14, 0, 0)}});
    out.push_back({"add pc imm", false, {enc::dp_imm(4, false, 15, 15, 0, 8)}});
}

void multiply_cases(std::vector<Case>& out, Rng& rng) {
    for (bool acc : {false, true}) {
        for (bool s : {false, true}) {
            for (int i = 0; i < 3; ++i) {
                const u32 rd = rng.reg();
                const u32 rm = i == 0 ? rd : rng.reg();
                out.push_back({fmt::format("mul a{} s{} #{}", acc, s, i),
                               false,
                               {enc::mul(acc, s, rd, rng.reg(), rng.reg(), rm, cond_for(rng))}});
            }
            for (bool sign : {false, true}) {
                for (int i = 0; i < 3; ++i) {
                    const u32 hi = rng.reg();
                    const u32 lo = i == 0 ? hi : (hi + 1 + rng.below(14)) % 15;
                    out.push_back(
                        {fmt::format("mull u{} a{} s{} #{}", sign, acc, s, i),
                         false,
                         {enc::mull(sign, acc, s, hi, lo, rng.reg(), rng.reg(), cond_for(rng))}});
                }
            }
        }
    }
    // r15 as a multiply operand reads the instruction's own address, which
    // differs from the block start when it is not the first instruction.
    constexpr u32 kNop = 0xE1A00000;
    out.push_back({"mul by pc", false, {kNop, enc::mul(false, true, 1, 0, 15, 2)}});
    out.push_back({"mull by pc", false, {kNop, enc::mull(true, false, false, 1, 2, 3, 15)}});
}

void single_transfer_cases(std::vector<Case>& out, Rng& rng) {
    for (u32 bits = 0; bits < 32; ++bits) {
        const bool p = bits & 1, u = bits & 2, b = bits & 4, w = bits & 8, l = bits & 16;
        const u32 rn = rng.reg();
        const u32 rd = rng.chance(4) ? rn : rng.reg();
        const u16 base = static_cast<u16>(1u << rn);
        out.push_back({fmt::format("sdt imm p{} u{} b{} w{} l{}", p, u, b, w, l),
                       false,
                       {enc::sdt_imm(p, u, b, w, l, rn, rd, rng.below(0x1000), cond_for(rng))},
                       base});
        for (u32 type = 0; type < 4; ++type) {
            u32 rm = rng.reg();
            while (rm == rn) rm = rng.reg();
            const u32 amount = type == 0 ? rng.below(3) : rng.below(32);
            out.push_back({fmt::format("sdt reg p{} u{} b{} w{} l{} shift{} #{}", p, u, b, w, l,
                                       type, amount),
                           false,
                           {enc::sdt_reg(p, u, b, w, l, rn, rd, rm, type, amount)},
                           base,
                           static_cast<u16>(1u << rm)});
        }
    }
    for (u32 sh = 1; sh < 4; ++sh) {
        for (u32 bits = 0; bits < 16; ++bits) {
            const bool p = bits & 1, u = bits & 2, w = bits & 4, l = bits & 8;
            if (!l && sh != 1) continue;  // no signed stores
            const u32 rn = rng.reg();
            const u32 rd = rng.chance(4) ? rn : rng.reg();
            u32 rm = rng.reg();
            while (rm == rn) rm = rng.reg();
            const u16 base = static_cast<u16>(1u << rn);
            out.push_back({fmt::format("hdt imm sh{} p{} u{} w{} l{}", sh, p, u, w, l),
                           false,
                           {enc::hdt_imm(p, u, w, l, sh, rn, rd, rng.below(256), cond_for(rng))},
                           base});
            out.push_back({fmt::format("hdt reg sh{} p{} u{} w{} l{}", sh, p, u, w, l),
                           false,
                           {enc::hdt_reg(p, u, w, l, sh, rn, rd, rm)},
                           base,
                           static_cast<u16>(1u << rm)});
        }
    }
    // PC-relative: literal loads, a store of r15, a PC base with writeback
    // and an r15 offset register.
    out.push_back({"ldr literal", false, {enc::sdt_imm(true, true, false, false, true, 15, 0, 8)}});
    out.push_back(
        {"ldrb literal down", false, {enc::sdt_imm(true, false, true, false, true, 15, 1, 3)}});
    out.push_back({"ldrh literal", false, {enc::hdt_imm(true, true, false, true, 1, 15, 2, 6)}});
    out.push_back({"str pc", false, {enc::sdt_imm(true, true, false, false, false, 0, 15, 4)}, 1});
    out.push_back({"ldr pc base writeback",
                   false,
                   {enc::sdt_imm(false, true, false, false, true, 15, 0, 4)}});
    out.push_back({"ldr pc offset register",
                   false,
                   {0xE1A00000, enc::sdt_reg(true, true, false, false, true, 0, 1, 15, 0, 0)},
                   1});
    out.push_back(
        {"ldr into pc", false, {enc::sdt_imm(true, true, false, false, true, 0, 15, 0)}, 1});
}

u32 random_list(Rng& rng) {
    u32 list = rng.next() & 0x7FFF;
    if (list == 0) list = 1u << rng.reg();
    return list;
}

void block_transfer_cases(std::vector<Case>& out, Rng& rng) {
    for (u32 bits = 0; bits < 16; ++bits) {
        const bool p = bits & 1, u = bits & 2, w = bits & 4, l = bits & 8;
        for (int variant = 0; variant < 4; ++variant) {
            const u32 rn = rng.reg();
            u32 list = random_list(rng) & ~(1u << rn);
            if (list == 0) list = rn == 0 ? 2u : 1u;
            const u32 below_rn = (1u << rn) - 1u;
            if (variant == 1) list |= 1u << rn;                        // base listed
            if (variant == 2) list = (list & ~below_rn) | (1u << rn);  // base listed first
            if (variant == 3 && !l) list |= 1u << 15;                  // store r15
            out.push_back({fmt::format("bdt p{} u{} w{} l{} v{}", p, u, w, l, variant),
                           false,
                           {enc::bdt(p, u, false, w, l, rn, list, cond_for(rng))},
                           static_cast<u16>(1u << rn)});
        }
    }
    // Returns through the stack, other loads of r15, the user-bank form and
    // the empty list go to the interpreter or end the block.
    out.push_back(
        {"ldmia sp! pc", false, {enc::bdt(false, true, false, true, true, 13, 0x8030)}, 1u << 13});
    out.push_back(
        {"ldmia r0! r0 pc", false, {enc::bdt(false, true, false, true, true, 0, 0x8003)}, 1u});
    out.push_back(
        {"ldmdb pc", false, {enc::bdt(true, false, false, true, true, 13, 0x8010)}, 1u << 13});
    out.push_back({"ldmeq sp! pc",
                   false,
                   {enc::bdt(false, true, false, true, true, 13, 0x8030, 0)},
                   1u << 13});
    // A function's saved registers popped in one or two runs, then its
    // return by BX or through the last run's r15, in both states; and the
    // two-word push that saves them.
    constexpr u16 kSp = 1u << 13;
    out.push_back({"pop r4, pop lr, bx lr",
                   false,
                   {enc::bdt(false, true, false, true, true, 13, 0x0010),
                    enc::bdt(false, true, false, true, true, 13, 0x4000), enc::bx(14)},
                   kSp});
    out.push_back({"pop r4 r5, bx r5",
                   false,
                   {enc::bdt(false, true, false, true, true, 13, 0x0030), enc::bx(5)},
                   kSp});
    out.push_back({"pop r4, pop r5 pc",
                   false,
                   {enc::bdt(false, true, false, true, true, 13, 0x0010),
                    enc::bdt(false, true, false, true, true, 13, 0x8020)},
                   kSp});
    out.push_back({"ldmia r0! r1, bx r1",
                   false,
                   {enc::bdt(false, true, false, true, true, 0, 0x0002), enc::bx(1)},
                   1u});
    out.push_back({"pop r4, bx r0 unpopped",
                   false,
                   {enc::bdt(false, true, false, true, true, 13, 0x0010), enc::bx(0)},
                   kSp});
    out.push_back(
        {"push r4 lr", false, {enc::bdt(true, false, false, true, false, 13, 0x4010)}, kSp});
    out.push_back({"thumb pop r4, pop r1, bx r1", true, {0xBC10, 0xBC02, 0x4708}, kSp});
    out.push_back({"thumb pop r4 pc", true, {0xBD10}, kSp});
    out.push_back({"thumb pop r4, pop pc", true, {0xBC10, 0xBD00}, kSp});
    out.push_back({"thumb push r4 lr", true, {0xB510}, kSp});
    out.push_back(
        {"stm user bank", false, {enc::bdt(true, false, true, false, false, 0, 0x6000)}, 1u});
    out.push_back({"ldm empty", false, {enc::bdt(false, true, false, true, true, 0, 0)}, 1u});
}

void control_cases(std::vector<Case>& out, Rng& rng) {
    for (bool link : {false, true}) {
        out.push_back({fmt::format("b fwd l{}", link), false, {enc::b(link, 3)}});
        out.push_back({fmt::format("b back l{}", link), false, {enc::b(link, -5)}});
        out.push_back({fmt::format("b self l{}", link), false, {enc::b(link, -2)}});
        for (int i = 0; i < 4; ++i) {
            out.push_back({fmt::format("b cond l{} #{}", link, i),
                           false,
                           {enc::b(link, 1 + static_cast<s32>(rng.below(8)), rng.below(14))}});
        }
    }
    out.push_back({"bx arm", false, {enc::bx(3)}});
    out.push_back({"bx pc", false, {enc::bx(15)}});
    out.push_back({"bxne", false, {enc::bx(3, 1)}});
    out.push_back({"mrs cpsr", false, {enc::mrs(false, 4)}});
    out.push_back({"mrs spsr", false, {enc::mrs(true, 5)}});
    out.push_back({"msr cpsr_f reg", false, {enc::msr_reg(false, 8, 2)}});
    out.push_back({"msr cpsr_fc reg", false, {enc::msr_reg(false, 9, 2)}});
    out.push_back({"msr cpsr_f imm", false, {enc::msr_imm(false, 8, 4, 0x50)}});
    out.push_back({"msr spsr_fsxc", false, {enc::msr_reg(true, 15, 6)}});
    out.push_back({"swi div", false, {enc::swi(0x060000)}});
    out.push_back({"swi unhandled", false, {enc::swi(0x2A0000)}});
    out.push_back({"swp", false, {enc::swp(false, 1, 2, 3)}, 1u << 3});
    out.push_back({"swpb", false, {enc::swp(true, 1, 2, 3)}, 1u << 3});
    out.push_back({"undefined", false, {0xE7F000F0}});
    // Interpreter hand-overs in the middle of a block, then translated code
    // that depends on what they did.
    out.push_back(
        {"msr then adc", false, {enc::msr_reg(false, 8, 2), enc::dp_reg(5, true, 0, 0, 1, 0, 0)}});
    out.push_back({"mrs then str",
                   false,
                   {enc::mrs(false, 2), enc::sdt_imm(true, true, false, false, false, 1, 2, 0)},
                   1u << 1});
    out.push_back(
        {"swi then mov", false, {enc::swi(0x060000), enc::dp_reg(13, false, 5, 0, 0, 0, 0)}});
}

// A few instructions that do not end a block, then sometimes an exit.
u32 straight_line_arm(Rng& rng, u16& pointers, u16& smalls) {
    for (;;) {
        switch (rng.below(6)) {
            // Results go to r0-r6 only: r7 and r10-r12 keep their data
            // addresses, so stores never reach the code.
            case 0:
                return enc::dp_reg(rng.below(16), rng.chance(2), rng.reg(7), rng.reg(16),
                                   rng.reg(16), rng.below(4), rng.below(32), cond_for(rng));
            case 1:
                return enc::dp_imm(rng.below(16), rng.chance(2), rng.reg(7), rng.reg(),
                                   rng.below(16), rng.below(256), cond_for(rng));
            case 2:
                return enc::mull(rng.chance(2), rng.chance(2), rng.chance(2), 8, 9, rng.reg(8),
                                 rng.reg(8));
            case 3: {
                // Loads and stores through r10-r12, which nothing else writes.
                const u32 rn = 10 + rng.below(3);
                pointers |= static_cast<u16>(1u << rn);
                return enc::sdt_imm(true, rng.chance(2), rng.chance(2), false, rng.chance(2), rn,
                                    rng.reg(7), rng.below(64), cond_for(rng));
            }
            case 4: {
                const u32 rn = 10 + rng.below(3);
                pointers |= static_cast<u16>(1u << rn);
                return enc::bdt(rng.chance(2), rng.chance(2), false, false, rng.chance(2), rn,
                                random_list(rng) & 0x7F);
            }
            case 5:
                smalls |= 1u << 7;
                return enc::hdt_reg(true, true, false, rng.chance(2), 1, 10, rng.reg(7), 7);
        }
    }
}

void arm_sequence_cases(std::vector<Case>& out, Rng& rng, Place place, int count) {
    for (int i = 0; i < count; ++i) {
        Case c{fmt::format("arm sequence {} in {}", i, static_cast<int>(place)), false};
        c.place = place;
        c.pointer_regs = 1u << 10;
        const u32 n = 3 + rng.below(8);
        for (u32 k = 0; k < n; ++k)
            c.code.push_back(straight_line_arm(rng, c.pointer_regs, c.small_regs));
        switch (rng.below(4)) {
            case 0:
                c.code.push_back(enc::b(rng.chance(2), -1 - static_cast<s32>(rng.below(4))));
                break;
            case 1:
                c.code.push_back(enc::b(false, 2, rng.below(14)));
                break;
            case 2:
                c.code.push_back(enc::bx(14));
                break;
            default:
                break;
        }
        out.push_back(std::move(c));
    }
}

// Thumb: random halfwords cover every format; sequences and long branches
// exercise the block plumbing.
void thumb_cases(std::vector<Case>& out, Rng& rng) {
    for (int i = 0; i < 900; ++i) {
        const u32 half = rng.next() & 0xFFFF;
        out.push_back({fmt::format("thumb {:04x}", half), true, {half}, 0x00F0, 0});
    }
    for (int i = 0; i < 120; ++i) {
        Case c{fmt::format("thumb sequence {}", i), true};
        c.pointer_regs = 0x00F0;
        c.place = i % 3 == 0 ? Place::Ewram : (i % 3 == 1 ? Place::Rom : Place::Iwram);
        const u32 n = 3 + rng.below(10);
        while (c.code.size() < n) {
            const u32 half = rng.next() & 0xFFFF;
            const arm::DecodedInsn insn = arm::decode_thumb(static_cast<u16>(half), 0x08000000);
            if (insn_flow(insn).ends_block) continue;
            // Keep the loop's stores away from the code in RAM.
            if (c.place != Place::Rom && insn.is<arm::SingleTransfer>() &&
                !insn.as<arm::SingleTransfer>().load)
                continue;
            if (c.place != Place::Rom && insn.is<arm::BlockTransfer>() &&
                !insn.as<arm::BlockTransfer>().load)
                continue;
            c.code.push_back(half);
        }
        if (rng.chance(2)) c.code.push_back(rng.next() & 0xFFFF);  // any last instruction
        out.push_back(std::move(c));
    }
    for (int i = 0; i < 12; ++i) {
        const u32 hi = rng.below(0x800), lo = rng.below(0x800);
        out.push_back({fmt::format("thumb bl {:03x} {:03x}", hi, lo),
                       true,
                       {enc::t_bl_high(hi), enc::t_bl_low(lo)}});
    }
    out.push_back({"thumb bl high alone", true, {enc::t_bl_high(5)}});
    out.push_back({"thumb bl low alone", true, {enc::t_bl_low(5)}});
    out.push_back({"thumb pop pc", true, {enc::t_pop(true, 0x31)}, 1u << 13});
    out.push_back({"thumb pop pc only", true, {enc::t_pop(true, 0)}, 1u << 13});
    out.push_back({"thumb push lr", true, {enc::t_push(true, 0x0F)}, 1u << 13});
    out.push_back({"thumb bx lr", true, {enc::t_bx(14)}});
    out.push_back({"thumb bx pc", true, {enc::t_bx(15)}});
    out.push_back({"thumb ldr pc aligned", true, {0x46C0, enc::t_ldr_pc(0, 1)}});
    out.push_back({"thumb ldr pc unaligned", true, {enc::t_ldr_pc(1, 2)}});
    out.push_back({"thumb add r0 pc", true, {0x46C0, 0xA003}});
}

// Timer 0 counts every cycle (the test starts it in both machines), so a
// load of its counter shows whether the clock was brought up to date before
// the access.
constexpr u32 kTimer0Counter = 0x04000100;

void clock_cases(std::vector<Case>& out) {
    Case arm{"clock before a load", false};
    for (int i = 0; i < 12; ++i) arm.code.push_back(enc::dp_imm(4, false, 1, 1, 0, 1));
    arm.code.push_back(enc::hdt_imm(true, true, false, true, 1, 10, 0, 0));
    arm.code.push_back(enc::dp_imm(4, false, 1, 1, 0, 1));
    arm.code.push_back(enc::hdt_imm(true, true, false, true, 1, 10, 2, 0));
    arm.fixed = {{10, kTimer0Counter}};
    out.push_back(arm);

    Case thumb{"thumb clock before a load", true};
    for (int i = 0; i < 12; ++i) thumb.code.push_back(0x3101);  // adds r1, #1
    thumb.code.push_back(0x8820);                               // ldrh r0, [r4]
    thumb.code.push_back(0xBC0C);                               // pop {r2, r3}
    thumb.code.push_back(0x8821);                               // ldrh r1, [r4]
    thumb.fixed = {{4, kTimer0Counter}};
    thumb.pointer_regs = 1u << 13;
    out.push_back(thumb);

    Case ret{"clock before a return", true};
    for (int i = 0; i < 4; ++i) ret.code.push_back(0x3101);  // adds r1, #1
    ret.code.push_back(enc::t_pop(true, 0x01));              // pop {r0, pc}
    ret.fixed = {{13, kTimer0Counter}};
    out.push_back(ret);
}

// Shifts by a register at the amounts where the shifter changes rule: 0
// keeps C, 32 and over shift everything out, only the low byte counts, and
// ROR by a multiple of 32 leaves the value but takes bit 31 as C.
void register_shift_cases(std::vector<Case>& out) {
    constexpr u32 kAmounts[] = {0, 1, 31, 32, 33, 64, 0x105, 0x1FF};
    constexpr u32 kValue = 0xC0000005;
    for (u32 type = 0; type < 4; ++type) {
        for (const u32 amount : kAmounts) {
            // MOVS takes C from the shifter, ADDS from the sum; ADC then
            // reads the C left behind.
            for (const u32 op : {13u, 4u}) {
                Case c{fmt::format("shift{} by register {} op{}", type, amount, op), false};
                c.code = {enc::dp_rsh(op, true, 0, 3, 1, type, 2),
                          enc::dp_reg(5, false, 4, 4, 4, 0, 0)};
                c.fixed = {{1, kValue}, {2, amount}};
                out.push_back(std::move(c));
            }
        }
    }
}

// Flag-setting forms whose result register is also an operand: the flags
// must come from the operands as they were, the shifter's carry of a
// logical form included, though the result is written to that register.
// The next instruction reads one flag; a CMP after it overwrites them all,
// so the form computes only that one, or (without the CMP) all of them.
// Each op: MOVS, ANDS, ORRS, ADDS, SUBS.
void result_over_operand_cases(std::vector<Case>& out) {
    constexpr u32 kOps[] = {13u, 0u, 12u, 4u, 2u};
    constexpr u32 kValues[] = {0xC0000005u, 0x80000000u};
    struct Reader {
        std::string_view name;
        u32 word;
        bool closed;
    };
    const Reader kReaders[] = {
        {"adc", enc::dp_reg(5, false, 4, 4, 4, 0, 0), false},        // adc r4, r4, r4
        {"adc cmp", enc::dp_reg(5, false, 4, 4, 4, 0, 0), true},     // adc r4, r4, r4
        {"addeq cmp", enc::dp_imm(4, false, 4, 4, 0, 1, 0), true},   // addeq r4, r4, #1
        {"addmi cmp", enc::dp_imm(4, false, 4, 4, 0, 1, 4), true},   // addmi r4, r4, #1
        {"addvs cmp", enc::dp_imm(4, false, 4, 4, 0, 1, 6), true}};  // addvs r4, r4, #1
    for (u32 type = 0; type < 4; ++type) {
        for (const u32 op : kOps) {
            for (const u32 value : kValues) {
                for (const Reader& reader : kReaders) {
                    Case c{fmt::format("shift{} #1 into its own operand op{} {:08x} {}", type, op,
                                       value, reader.name),
                           false};
                    c.code = {enc::dp_reg(op, true, 1, 1, 1, type, 1), reader.word};
                    // cmp r0, r0
                    if (reader.closed) c.code.push_back(enc::dp_reg(10, true, 0, 0, 0, 0, 0));
                    c.fixed = {{1, value}};
                    out.push_back(std::move(c));
                }
            }
        }
    }
}

// Instructions the interpreter runs in the middle of translated code: the
// registers and flags the block changed before it must be in the machine,
// and what it changed must be what the block reads after it.
void hand_over_cases(std::vector<Case>& out) {
    Case c{"hand-over between translated statements", false};
    c.code = {
        enc::dp_imm(4, false, 3, 3, 0, 4),      // add r3, r3, #4
        enc::dp_reg(4, true, 5, 5, 6, 0, 0),    // adds r5, r5, r6
        enc::mrs(false, 2),                     // mrs r2, cpsr
        enc::dp_reg(4, false, 6, 2, 3, 0, 0),   // add r6, r2, r3
        enc::msr_reg(false, 8, 7),              // msr cpsr_f, r7
        enc::dp_imm(4, false, 8, 8, 0, 1, 0),   // addeq r8, r8, #1
        enc::dp_reg(4, false, 10, 3, 3, 0, 0),  // add r10, r3, r3
    };
    out.push_back(std::move(c));
}

std::vector<Case> all_cases() {
    Rng rng(0x5EED1234);
    std::vector<Case> cases;
    data_processing_cases(cases, rng);
    multiply_cases(cases, rng);
    single_transfer_cases(cases, rng);
    block_transfer_cases(cases, rng);
    control_cases(cases, rng);
    arm_sequence_cases(cases, rng, Place::Rom, 120);
    arm_sequence_cases(cases, rng, Place::Ewram, 20);
    arm_sequence_cases(cases, rng, Place::Iwram, 20);
    thumb_cases(cases, rng);
    clock_cases(cases);
    register_shift_cases(cases);
    result_over_operand_cases(cases);
    hand_over_cases(cases);
    // Plain ALU code in RAM, for the fetch costs of those regions.
    for (Place place : {Place::Ewram, Place::Iwram}) {
        for (int i = 0; i < 8; ++i) {
            Case c{fmt::format("ram alu {} {}", static_cast<int>(place), i), false};
            c.place = place;
            for (int k = 0; k < 4; ++k) {
                c.code.push_back(enc::dp_reg(rng.below(16), true, rng.reg(), rng.reg(), rng.reg(),
                                             rng.below(4), rng.below(32)));
            }
            cases.push_back(std::move(c));
        }
    }
    return cases;
}

// ---------------------------------------------------------------------------
// Layout, translation and the two engines.

struct Layout {
    std::vector<u8> rom;
    std::vector<u8> ewram;
    std::vector<u8> iwram;
};

void put_code(std::span<u8> region, u32 offset, const Case& c) {
    const u32 size = c.thumb ? 2 : 4;
    for (std::size_t i = 0; i < c.code.size(); ++i) {
        for (u32 b = 0; b < size; ++b) {
            region[offset + i * size + b] = static_cast<u8>(c.code[i] >> (8 * b));
        }
    }
}

Layout lay_out(std::vector<Case>& cases) {
    Layout l;
    l.rom.assign(kRomSize, 0);
    l.ewram.assign(core::kEwramSize, 0);
    l.iwram.assign(core::kIwramSize, 0);
    // Random data after every case, so that literal loads find something.
    Rng fill(99);
    for (u8& b : l.rom) b = static_cast<u8>(fill.next());
    u32 rom_slot = 0, ewram_slot = 0, iwram_slot = 0;
    for (Case& c : cases) {
        switch (c.place) {
            case Place::Rom:
                c.start = kRomCaseBase + kSlotBytes * rom_slot++;
                EXPECT_LE(c.start - 0x08000000, kRomSize - kSlotBytes);
                put_code(l.rom, c.start - 0x08000000, c);
                break;
            case Place::Ewram:
                c.start = kEwramCaseBase + kSlotBytes * ewram_slot++;
                put_code(l.ewram, c.start - kEwramCaseBase, c);
                break;
            case Place::Iwram:
                c.start = kIwramCaseBase + kSlotBytes * iwram_slot++;
                put_code(l.iwram, c.start - kIwramCaseBase, c);
                break;
        }
    }
    EXPECT_LT(ewram_slot, kRamSlots);
    EXPECT_LT(iwram_slot, kRamSlots);
    return l;
}

CodeBlock block_of(const Case& c) {
    CodeBlock block;
    block.start = c.start;
    block.thumb = c.thumb;
    const u32 size = c.thumb ? 2 : 4;
    for (std::size_t i = 0; i < c.code.size(); ++i) {
        const u32 addr = c.start + static_cast<u32>(i) * size;
        block.insns.push_back(c.thumb ? arm::decode_thumb(static_cast<u16>(c.code[i]), addr)
                                      : arm::decode_arm(c.code[i], addr));
    }
    return block;
}

// Runs the interpreter over the block's instructions in order, stopping where
// the translated block returns: at a jump away from the straight line, or at
// the end of the block.
void interpret(Machine& m, const CodeBlock& block) {
    for (;;) {
        const u32 pc = m.cpu.regs[core::kRegPc];
        const arm::DecodedInsn insn = core::exec_step(m.cpu, m.bus, !m.bus.real_bios, &m.cache);
        m.bus.advance(core::step_cycles(pc, insn));
        const u32 now = m.cpu.regs[core::kRegPc];
        if (now != insn.addr + block.insn_size() || now == block.end()) return;
    }
}

class Pair {
public:
    explicit Pair(const Layout& layout) : layout_(layout) { reset(); }

    void reset() {
        ref_ = fresh();
        nat_ = fresh();
    }
    Machine& ref() { return *ref_; }
    Machine& nat() { return *nat_; }

private:
    std::unique_ptr<Machine> fresh() {
        auto m = Machine::create(layout_.rom);
        Rng fill(7);
        for (u8& b : m->bus.ewram) b = static_cast<u8>(fill.next());
        for (u8& b : m->bus.iwram) b = static_cast<u8>(fill.next());
        m->bus.write16(kTimer0Counter + 2, 0x0080);  // timer 0 on, one tick per cycle
        return m;
    }

    const Layout& layout_;
    std::unique_ptr<Machine> ref_;
    std::unique_ptr<Machine> nat_;
};

void set_up_run(Machine& m, const Case& c, const Layout& layout, const core::Cpu& cpu) {
    m.cpu = cpu;
    // RAM cases get their code back: a previous case may have stored over it.
    const auto restore = [&](std::span<u8> live, const std::vector<u8>& image) {
        std::copy_n(image.begin(), kRamSlots * kSlotBytes, live.begin());
    };
    if (c.place == Place::Ewram) restore(m.bus.ewram, layout.ewram);
    if (c.place == Place::Iwram) restore(m.bus.iwram, layout.iwram);
}

core::Cpu random_cpu(Rng& rng, const Case& c) {
    core::Cpu cpu{};
    std::array<u32, sizeof(core::Cpu) / 4> words{};
    for (u32& w : words) w = rng.next();
    std::memcpy(&cpu, words.data(), sizeof(cpu));
    for (u32 r = 0; r < 15; ++r) {
        if ((c.pointer_regs >> r) & 1u) {
            cpu.regs[r] = data_pointer(rng);
        } else if ((c.small_regs >> r) & 1u) {
            cpu.regs[r] = rng.below(0x100);
        } else if (rng.chance(3)) {
            cpu.regs[r] = data_pointer(rng);
        }
    }
    static constexpr u32 kModes[] = {core::kModeSystem, core::kModeUser, core::kModeIrq,
                                     core::kModeSupervisor};
    cpu.cpsr = (rng.next() & 0xF0000000u) | (rng.next() & core::kIrqDisable) |
               kModes[rng.below(4)] | (c.thumb ? core::kThumbBit : 0u);
    for (const auto& [reg, value] : c.fixed) cpu.regs[reg] = value;
    cpu.pending_branch = {0, 0};
    cpu.regs[core::kRegPc] = c.start;
    return cpu;
}

// The first difference between the two machines, or empty.
std::string difference(Machine& ref, Machine& nat) {
    for (u32 r = 0; r < 16; ++r) {
        if (ref.cpu.regs[r] != nat.cpu.regs[r]) {
            return fmt::format("r{}: interpreter {:08x}, translated {:08x}", r, ref.cpu.regs[r],
                               nat.cpu.regs[r]);
        }
    }
    if (ref.cpu.cpsr != nat.cpu.cpsr) {
        return fmt::format("cpsr: interpreter {:08x}, translated {:08x}", ref.cpu.cpsr,
                           nat.cpu.cpsr);
    }
    // The interpreter leaves the last branch target behind in the consumed
    // pending branch; only its presence matters.
    const auto banks = [](const core::Cpu& cpu) {
        return std::tuple(cpu.pending_branch.present, std::to_array(cpu.banked_sp),
                          std::to_array(cpu.banked_lr), std::to_array(cpu.spsr),
                          std::to_array(cpu.usr_r8_r12), std::to_array(cpu.fiq_r8_r12));
    };
    if (banks(ref.cpu) != banks(nat.cpu)) return "banked registers";
    if (ref.bus.cycles != nat.bus.cycles) {
        return fmt::format("cycles: interpreter {}, translated {}", ref.bus.cycles, nat.bus.cycles);
    }
    if (ref.bus.next_event != nat.bus.next_event || ref.bus.irq_flags != nat.bus.irq_flags) {
        return "bus events";
    }
    const auto region = [](const char* name, std::span<const u8> a,
                           std::span<const u8> b) -> std::string {
        const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin());
        if (ia == a.end()) return {};
        return fmt::format("{} +{:x}: interpreter {:02x}, translated {:02x}", name, ia - a.begin(),
                           *ia, *ib);
    };
    for (std::string d :
         {region("ewram", ref.bus.ewram, nat.bus.ewram),
          region("iwram", ref.bus.iwram, nat.bus.iwram), region("io", ref.bus.io, nat.bus.io),
          region("palette", ref.bus.palette, nat.bus.palette),
          region("vram", ref.bus.vram, nat.bus.vram), region("oam", ref.bus.oam, nat.bus.oam)}) {
        if (!d.empty()) return d;
    }
    return {};
}

std::string listing(const CodeBlock& block) {
    std::string out;
    for (const arm::DecodedInsn& insn : block.insns) {
        out += fmt::format("  {:08x}  {}\n", insn.addr, arm::disassemble(insn));
    }
    return out;
}

TEST(Differential, TranslatedBlocksMatchTheInterpreter) {
    std::vector<Case> cases = all_cases();
    const Layout layout = lay_out(cases);
    const CodeImage image{.rom = layout.rom, .ewram = layout.ewram, .iwram = layout.iwram};
    CodeMap blocks;
    for (const Case& c : cases) blocks.push_back(block_of(c));
    std::sort(blocks.begin(), blocks.end(),
              [](const CodeBlock& a, const CodeBlock& b) { return a.entry_key() < b.entry_key(); });

    testing::TempDir dir;
    auto lib = testing::NativeLib::build(testing::emit_units(blocks, image, 16), dir.path(), "cc");
    ASSERT_TRUE(lib.ok()) << lib.error_text();
    ASSERT_EQ(lib->count(), blocks.size());

    Pair pair(layout);
    Rng rng(0xC0FFEE);
    int failures = 0;
    for (const Case& c : cases) {
        const CodeBlock block = block_of(c);
        const auto fn = lib->find(block.entry_key());
        ASSERT_TRUE(fn) << c.name;
        for (int run = 0; run < kRunsPerCase && failures < 10; ++run) {
            const core::Cpu cpu = random_cpu(rng, c);
            set_up_run(pair.ref(), c, layout, cpu);
            set_up_run(pair.nat(), c, layout, cpu);
            interpret(pair.ref(), block);
            const u32 next = fn(&translated_api(), &pair.nat());
            std::string diff = difference(pair.ref(), pair.nat());
            const core::Cpu& after = pair.nat().cpu;
            const u32 expected_next = after.regs[core::kRegPc] | (after.thumb() ? 1u : 0u);
            if (diff.empty() && next != expected_next) {
                diff = fmt::format("returned {:08x}, but r15 | T is {:08x}", next, expected_next);
            }
            if (!diff.empty()) {
                std::string text;
                emit_block(text, block, image);
                ADD_FAILURE() << c.name << " (run " << run << "): " << diff << "\n"
                              << listing(block) << "start cpsr " << fmt::format("{:08x}", cpu.cpsr)
                              << "\n"
                              << text;
                ++failures;
                pair.reset();
            }
        }
    }
}

// The backup chips sit on an 8-bit bus. A wide load there returns the byte at
// the exact address in every lane (then rotated as any misaligned load); a
// wide store writes only the value's lane that the address selects, at the
// exact address. Both engines must do so at every alignment, on SRAM and on
// a Flash chip (in program mode, where a cell becomes old AND new).
TEST(BackupBus, WideAccessesAtEveryAlignmentInBothEngines) {
    constexpr u32 kCells = 0x100;  // backup offset of the four cells
    constexpr std::array<u8, 4> kOld{0x81, 0x92, 0xA3, 0xB4};
    constexpr u32 kStored = 0xC4D5E6F7;
    constexpr std::array<u32, 4> kNone{};
    struct Row {
        const char* name;
        u32 insn;  // r0 = loaded value, r1 = address, r2 = value stored
        bool store;
        std::array<u32, 4> r0;      // by address & 3
        std::array<u32, 4> stored;  // the byte that reaches the cell, by address & 3
    };
    const std::array<Row, 8> rows{{
        {"ldr",
         enc::sdt_imm(true, true, false, false, true, 1, 0, 0),
         false,
         {0x81818181, 0x92929292, 0xA3A3A3A3, 0xB4B4B4B4},
         kNone},
        {"ldrh",
         enc::hdt_imm(true, true, false, true, 1, 1, 0, 0),
         false,
         {0x8181, 0x92000092, 0xA3A3, 0xB40000B4},
         kNone},
        {"ldrsh",
         enc::hdt_imm(true, true, false, true, 3, 1, 0, 0),
         false,
         {0xFFFF8181, 0xFFFFFF92, 0xFFFFA3A3, 0xFFFFFFB4},
         kNone},
        {"ldrb",
         enc::sdt_imm(true, true, true, false, true, 1, 0, 0),
         false,
         {0x81, 0x92, 0xA3, 0xB4},
         kNone},
        {"str",
         enc::sdt_imm(true, true, false, false, false, 1, 2, 0),
         true,
         kNone,
         {0xF7, 0xE6, 0xD5, 0xC4}},
        {"strh",
         enc::hdt_imm(true, true, false, false, 1, 1, 2, 0),
         true,
         kNone,
         {0xF7, 0xE6, 0xF7, 0xE6}},
        {"strb",
         enc::sdt_imm(true, true, true, false, false, 1, 2, 0),
         true,
         kNone,
         {0xF7, 0xF7, 0xF7, 0xF7}},
        // The swap is interpreted in both engines; its load and its store
        // both see the exact address.
        {"swp",
         enc::swp(false, 0, 2, 1),
         true,
         {0x81818181, 0x92929292, 0xA3A3A3A3, 0xB4B4B4B4},
         {0xF7, 0xE6, 0xD5, 0xC4}},
    }};

    std::vector<Case> cases;
    for (const Row& row : rows) cases.push_back({row.name, false, {row.insn}});
    Layout layout = lay_out(cases);
    const CodeImage image{.rom = layout.rom};
    CodeMap blocks;
    for (const Case& c : cases) blocks.push_back(block_of(c));
    testing::TempDir dir;
    auto lib = testing::NativeLib::build(testing::emit_units(blocks, image, 1), dir.path(), "cc");
    ASSERT_TRUE(lib.ok()) << lib.error_text();

    struct Chip {
        std::string_view id;
        u32 base;  // the cells, seen through one of the mirrors
    };
    for (const Chip chip :
         {Chip{"SRAM_V", 0x0E010000 + kCells}, Chip{"FLASH512_V", 0x0F000000 + kCells}}) {
        std::vector<u8> rom = layout.rom;
        std::copy(chip.id.begin(), chip.id.end(), rom.begin() + 0x200);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const Row& row = rows[r];
            for (u32 k = 0; k < 4; ++k) {
                for (const bool translated : {false, true}) {
                    SCOPED_TRACE(fmt::format("{} {} at +{} {}", chip.id, row.name, k,
                                             translated ? "translated" : "interpreted"));
                    auto m = Machine::create(rom);
                    std::span<u8> cells = m->bus.flash ? std::span<u8>(m->bus.flash->data)
                                                       : std::span<u8>(m->bus.sram);
                    std::copy(kOld.begin(), kOld.end(), cells.begin() + kCells);
                    if (m->bus.flash && row.store)
                        m->bus.flash->state = core::FlashState::ProgramByte;
                    m->cpu.regs[0] = 0;
                    m->cpu.regs[1] = chip.base + k;
                    m->cpu.regs[2] = kStored;
                    m->cpu.regs[core::kRegPc] = cases[r].start;
                    if (translated) {
                        const auto fn = lib->find(blocks[r].entry_key());
                        ASSERT_TRUE(fn);
                        fn(&translated_api(), m.get());
                    } else {
                        interpret(*m, blocks[r]);
                    }
                    EXPECT_EQ(m->cpu.regs[0], row.r0[k]);
                    std::array<u8, 4> want = kOld;
                    if (row.store) {
                        const u8 byte = static_cast<u8>(row.stored[k]);
                        want[k] = m->bus.flash ? static_cast<u8>(kOld[k] & byte) : byte;
                    }
                    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(cells[kCells + i], want[i]) << i;
                }
            }
        }
    }
}

// Block transfers whose words leave one copy of a work RAM, start outside
// it or hold their own base: the translated form must read and write the
// same words in the same order, through the callbacks where the bus has a
// say, with the clock as the interpreter has it.
struct TransferCase {
    std::string_view name;
    bool thumb;
    u32 insn;
    u32 base_reg;
    u32 base;
    bool plain_stores = true;
};

constexpr u32 kThumbLdmia = 0xC800;  // ldmia rb!, {list}: | rb << 8 | list
constexpr u32 kThumbStmia = 0xC000;

const TransferCase kTransferCases[] = {
    {"StmStraddlesEwramIntoIwram", false, enc::bdt(false, true, false, true, false, 0, 0x1E), 0,
     0x02FFFFF8},
    {"LdmStraddlesEwramIntoIwram", false, enc::bdt(false, true, false, false, true, 0, 0x1E), 0,
     0x02FFFFF8},
    {"StmdbStraddlesIwramDownIntoEwram", false, enc::bdt(true, false, false, true, false, 0, 0x1E),
     0, 0x03000008},
    {"StmStraddlesIwramIntoIo", false, enc::bdt(false, true, false, false, false, 0, 0x06), 0,
     0x03FFFFFC},
    {"LdmStraddlesIwramIntoIo", false, enc::bdt(false, true, false, true, true, 0, 0x0E), 0,
     0x03FFFFF8},
    {"StmWrapsAtTheEwramCopyEnd", false, enc::bdt(false, true, false, true, false, 0, 0x1E), 0,
     0x0203FFF8},
    {"LdmdaWrapsAtTheIwramCopyEnd", false, enc::bdt(false, false, false, false, true, 0, 0x1E), 0,
     0x03008004},
    {"LdmReadsTheTimers", false, enc::bdt(false, true, false, false, true, 0, 0x0E), 0, 0x04000100},
    {"StmWritesIoRegisters", false, enc::bdt(false, true, false, true, false, 0, 0x06), 0,
     0x04000010},
    {"LdmFromTheCartridge", false, enc::bdt(false, true, false, true, true, 0, 0x1E), 0,
     0x08000100},
    {"LdmUnalignedBase", false, enc::bdt(false, true, false, true, true, 0, 0x0E), 0, 0x03001002},
    {"StmibUnalignedBase", false, enc::bdt(true, true, false, true, false, 0, 0x0E), 0, 0x02001003},
    {"StmBaseFirstWithWriteback", false, enc::bdt(false, true, false, true, false, 0, 0x0F), 0,
     0x03002000},
    {"StmBaseLaterWithWriteback", false, enc::bdt(false, true, false, true, false, 2, 0x0F), 2,
     0x03002000},
    {"StmBaseListedWithoutWriteback", false, enc::bdt(false, true, false, false, false, 2, 0x0F), 2,
     0x02002000},
    {"LdmBaseListedWithWriteback", false, enc::bdt(false, true, false, true, true, 1, 0x0F), 1,
     0x02002000},
    {"LdmdbBaseListedWithWriteback", false, enc::bdt(true, false, false, true, true, 3, 0x0F), 3,
     0x03002010},
    {"StmdbEveryRegister", false, enc::bdt(true, false, false, true, false, 13, 0xFFFF), 13,
     0x03007F00},
    {"LdmEveryRegisterButPc", false, enc::bdt(false, true, false, false, true, 0, 0x7FFF), 0,
     0x02003000},
    {"StmOneWordAtTheEwramEnd", false, enc::bdt(false, true, false, true, false, 0, 0x20), 0,
     0x02FFFFFC},
    {"StmConditional", false, enc::bdt(true, false, false, true, false, 0, 0x06, 0), 0, 0x03002000},
    {"StmEmptyList", false, enc::bdt(false, true, false, true, false, 0, 0), 0, 0x03002000},
    {"StmWithoutPlainStores", false, enc::bdt(false, true, false, true, false, 0, 0x1E), 0,
     0x03002000, false},
    {"ThumbPushWithoutPlainStores", true, enc::t_push(true, 0xF0), 13, 0x03007F00, false},
    {"ThumbPushUnalignedStack", true, enc::t_push(true, 0xF0), 13, 0x03007F02},
    {"ThumbPushStraddlesIwramDownIntoEwram", true, enc::t_push(true, 0x0F), 13, 0x03000008},
    {"ThumbPopWrapsAtTheIwramCopyEnd", true, enc::t_pop(false, 0xF0), 13, 0x03007FF8},
    {"ThumbLdmiaBaseListed", true, kThumbLdmia | 2u << 8 | 0x07u, 2, 0x02002000},
    {"ThumbStmiaBaseLater", true, kThumbStmia | 2u << 8 | 0x07u, 2, 0x02002000},
    {"ThumbReturnStraddlesEwramIntoIwram", true, enc::t_pop(true, 0xF0), 13, 0x02FFFFF4},
    {"ThumbReturnWrapsAtTheIwramCopyEnd", true, enc::t_pop(true, 0x30), 13, 0x03007FF8},
    {"ThumbReturnFromTheTimers", true, enc::t_pop(true, 0x01), 13, 0x04000100},
    {"ThumbReturnUnalignedStack", true, enc::t_pop(true, 0x11), 13, 0x03007F01},
    {"ArmReturnThroughTheStack", false, enc::bdt(false, true, false, true, true, 13, 0x8030), 13,
     0x02FFFFF8},
};

enum class Backend { Cc, Tcc };

void PrintTo(const TransferCase& t, std::ostream* os) {
    *os << t.name;
}
void PrintTo(Backend backend, std::ostream* os) {
    *os << (backend == Backend::Cc ? "cc" : "TinyCC");
}

// All transfer cases laid out in one image and translated once per back end.
class TransferEdges : public ::testing::TestWithParam<std::tuple<TransferCase, Backend>> {
protected:
    struct Built {
        std::vector<Case> cases;
        Layout layout;
        CodeMap blocks;
        testing::TempDir dir;
        std::optional<testing::NativeLib> cc;
        std::optional<NativeLibrary> tcc;
    };

    static void SetUpTestSuite() {
        built_ = std::make_unique<Built>();
        for (const TransferCase& t : kTransferCases) {
            Case c{std::string(t.name), t.thumb, {t.insn}};
            c.fixed = {{t.base_reg, t.base}};
            built_->cases.push_back(std::move(c));
        }
        built_->layout = lay_out(built_->cases);
        for (const Case& c : built_->cases) built_->blocks.push_back(block_of(c));
    }
    static void TearDownTestSuite() { built_.reset(); }

    static Built& built() { return *built_; }
    static inline std::unique_ptr<Built> built_;

    static CodeImage image(const Built& b) { return CodeImage{.rom = b.layout.rom}; }

    // The translated block for the case, or null with a failure recorded.
    static BlockEntry block_fn(Backend backend, std::size_t index) {
        Built& b = built();
        const u32 key = b.blocks[index].entry_key();
        if (backend == Backend::Cc) {
            if (!b.cc) {
                auto lib = testing::NativeLib::build(testing::emit_units(b.blocks, image(b), 1),
                                                     b.dir.path(), "cc");
                if (!lib.ok()) {
                    ADD_FAILURE() << lib.error_text();
                    return {};
                }
                b.cc.emplace(std::move(*lib));
            }
            return b.cc->find(key);
        }
#ifdef ZOLVAK_TCC_ADAPTER
        if (!b.tcc) {
            // Through the build's own path: the blocks as they are, in the
            // child process, into the shared object a launch loads.
            const auto output = b.dir.path() / "transfers.so";
            const CodeMap& blocks = b.blocks;
            const Result<BuildResult> built = build_in_memory(
                image(b), [&blocks](BuildResult&) { return blocks; }, ZOLVAK_TCC_ADAPTER, output,
                [](u8, std::string_view) {}, 0);
            if (!built.ok()) {
                ADD_FAILURE() << built.error_text();
                return {};
            }
            Result<NativeLibrary> library = NativeLibrary::load(output);
            if (!library.ok()) {
                ADD_FAILURE() << library.error_text();
                return {};
            }
            b.tcc.emplace(std::move(*library));
        }
        return b.tcc->table().lookup(key);
#endif
        return {};
    }
};

TEST_P(TransferEdges, MatchTheInterpreter) {
    const auto& [transfer, backend] = GetParam();
#ifndef ZOLVAK_TCC_ADAPTER
    if (backend == Backend::Tcc) GTEST_SKIP() << "no TinyCC adapter in this build";
#endif
    std::size_t index = 0;
    while (kTransferCases[index].name != transfer.name) ++index;
    const auto fn = block_fn(backend, index);
    ASSERT_TRUE(fn) << transfer.name;
    const Built& b = built();
    const Case& c = b.cases[index];
    const CodeBlock& block = b.blocks[index];
    Pair pair(b.layout);
    Rng rng(0x7A5F + static_cast<u32>(index));
    for (int run = 0; run < kRunsPerCase; ++run) {
        const core::Cpu cpu = random_cpu(rng, c);
        set_up_run(pair.ref(), c, b.layout, cpu);
        set_up_run(pair.nat(), c, b.layout, cpu);
        pair.nat().gate.plain_stores = transfer.plain_stores ? 1u : 0u;
        interpret(pair.ref(), block);
        const u32 next = fn(&translated_api(), &pair.nat());
        std::string diff = difference(pair.ref(), pair.nat());
        const core::Cpu& after = pair.nat().cpu;
        const u32 expected_next = after.regs[core::kRegPc] | (after.thumb() ? 1u : 0u);
        if (diff.empty() && next != expected_next) {
            diff = fmt::format("returned {:08x}, but r15 | T is {:08x}", next, expected_next);
        }
        if (!diff.empty()) {
            std::string text;
            emit_block(text, block, image(b));
            FAIL() << "run " << run << ": " << diff << "\n" << listing(block) << text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, TransferEdges,
                         ::testing::Combine(::testing::ValuesIn(kTransferCases),
                                            ::testing::Values(Backend::Cc, Backend::Tcc)),
                         [](const ::testing::TestParamInfo<TransferEdges::ParamType>& info) {
                             return fmt::format(
                                 "{}_{}", std::get<0>(info.param).name,
                                 std::get<1>(info.param) == Backend::Cc ? "Cc" : "Tcc");
                         });

}  // namespace
}  // namespace zolvak::translator
