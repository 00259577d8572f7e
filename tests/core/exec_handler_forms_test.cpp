// The handlers specialised for one operation and operand form, run against
// the general data-processing and single-transfer handlers over whole
// encoding ranges, from the same registers, flags and memory.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "arm/decoder.hpp"
#include "core/exec_ops.hpp"
#include "core/machine.hpp"
#include "support/fixtures.hpp"

namespace zolvak::core::test {
namespace {

struct Range {
    const char* name;
    bool thumb;
    u32 first;
    u32 last;
    u32 stride;
    // Transfers: register n holds reg_base + n * 0x44, so that every address
    // lands in work RAM. Zero for data processing, which runs on the value
    // patterns below.
    u32 reg_base;
};

void PrintTo(const Range& range, std::ostream* os) {
    *os << range.name;
}

constexpr u32 kEwram = 0x02000000;
// Half of it: a base plus a register offset stays in work RAM.
constexpr u32 kHalfEwram = 0x01000000;

constexpr std::array kRanges = {
    Range{"ThumbShiftByImmediate", true, 0x0000, 0x17FF, 1, 0},
    Range{"ThumbAddSubtract", true, 0x1800, 0x1FFF, 1, 0},
    Range{"ThumbImmediateAlu", true, 0x2000, 0x3FFF, 1, 0},
    Range{"ThumbRegisterAlu", true, 0x4000, 0x43FF, 1, 0},
    Range{"ThumbHighRegisters", true, 0x4400, 0x46FF, 1, 0},
    Range{"ThumbPcRelativeLoad", true, 0x4800, 0x4FFF, 1, 0},
    Range{"ThumbRegisterOffset", true, 0x5000, 0x5FFF, 1, kHalfEwram},
    Range{"ThumbImmediateOffset", true, 0x6000, 0x8FFF, 1, kEwram},
    Range{"ThumbStackRelative", true, 0x9000, 0x9FFF, 1, kEwram},
    Range{"ThumbPush", true, 0xB400, 0xB5FF, 1, kEwram},
    Range{"ThumbPop", true, 0xBC00, 0xBCFF, 1, kEwram},
    Range{"ArmDataProcessing", false, 0xE0000000, 0xE3FFFFFF, 0x1F3, 0},
    Range{"ArmImmediateOffset", false, 0xE4000000, 0xE5FFFFFF, 0x2F5, kEwram},
    Range{"ArmRegisterOffset", false, 0xE6000000, 0xE7FFFFFF, 0x2F5, kHalfEwram},
    Range{"ArmHalfwordTransfer", false, 0xE0000090, 0xE1FFFFFF, 0x1F3, kHalfEwram},
    Range{"ArmBlockTransfer", false, 0xE8000000, 0xE9FF7FFF, 0x7F3, kEwram},
};

// Values around every carry, overflow and shift edge.
constexpr std::array<u32, 15> kValues = {
    0,          1,          0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 31,         32,         33,
    0x12345678, 0x80000001, 2,          0xFFFFFFFE, 0x100,      0x55555555, 0xAAAAAAAA,
};
constexpr std::array<u32, 4> kFlagStates = {0, kFlagsMask, kFlagC, kFlagV};
constexpr u32 kRegisterSets = 3;

void load_registers(Cpu& cpu, const Range& range, u32 set, u32 flags) {
    for (u32 n = 0; n < 15; ++n) {
        cpu.regs[n] = range.reg_base != 0 ? range.reg_base + n * 0x44 + set * 4
                                          : kValues[(n * (set + 1) + set * 5) % kValues.size()];
    }
    cpu.cpsr = (cpu.cpsr & ~kFlagsMask) | flags;
}

// The specialised handler for `insn`, or null when the general one runs it.
InsnHandler specialised(const arm::DecodedInsn& insn, InsnHandler& general) {
    if (const auto* dp = insn.get_if<arm::DataProc>()) {
        general = exec::data_proc;
        const InsnHandler h = exec::data_proc_routines(*dp).handler;
        return h != exec::data_proc ? h : nullptr;
    }
    if (const auto* t = insn.get_if<arm::SingleTransfer>()) {
        general = exec::single_transfer;
        const InsnHandler h = exec::single_transfer_routines(*t).handler;
        return h != exec::single_transfer ? h : nullptr;
    }
    if (const auto* b = insn.get_if<arm::BlockTransfer>()) {
        // A pop into r15 branches, which the comparison leaves out.
        if (b->load && (b->registers >> kRegPc) != 0) return nullptr;
        general = exec::block_transfer;
        const InsnHandler h = exec::block_transfer_routines(*b).handler;
        return h != exec::block_transfer ? h : nullptr;
    }
    return nullptr;
}

class SpecialisedHandlers : public ::testing::TestWithParam<Range> {};

TEST_P(SpecialisedHandlers, AgreeWithTheGeneralHandler) {
    const Range& range = GetParam();
    auto general_machine = zolvak::testing::blank_machine();
    auto special_machine = zolvak::testing::blank_machine();
    const u32 addr = range.thumb ? 0x08000200 : 0x08000400;
    // Loads then see a different word at every address.
    auto& ewram = general_machine->bus.ewram;
    for (std::size_t i = 0; i < ewram.size(); ++i) ewram[i] = static_cast<u8>(i * 7 + (i >> 8));
    special_machine->bus.ewram = ewram;
    u32 compared = 0;
    for (u64 code = range.first; code <= range.last; code += range.stride) {
        const auto op = static_cast<u32>(code);
        const arm::DecodedInsn insn =
            range.thumb ? arm::decode_thumb(static_cast<u16>(op), addr) : arm::decode_arm(op, addr);
        InsnHandler general = nullptr;
        const InsnHandler special = specialised(insn, general);
        if (special == nullptr) continue;
        ++compared;
        for (u32 set = 0; set < kRegisterSets; ++set) {
            for (u32 flags : kFlagStates) {
                Cpu& a = general_machine->cpu;
                Cpu& b = special_machine->cpu;
                load_registers(a, range, set, flags);
                a.regs[kRegPc] = addr;
                b = a;
                general(a, general_machine->bus, insn, true);
                special(b, special_machine->bus, insn, true);
                ASSERT_EQ(std::memcmp(a.regs, b.regs, sizeof a.regs), 0)
                    << std::hex << "opcode " << op << " set " << set << " flags " << flags;
                ASSERT_EQ(a.cpsr, b.cpsr) << std::hex << "opcode " << op << " flags " << flags;
                ASSERT_EQ(b.pending_branch.present, 0u) << std::hex << "opcode " << op;
            }
        }
    }
    EXPECT_GT(compared, 0u) << "no instruction in the range has a specialised handler";
    EXPECT_EQ(general_machine->bus.ewram, special_machine->bus.ewram);
}

INSTANTIATE_TEST_SUITE_P(Encodings, SpecialisedHandlers, ::testing::ValuesIn(kRanges),
                         [](const ::testing::TestParamInfo<Range>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zolvak::core::test
