// The edges of a block's end that grouping, the return analysis and the
// emitter all read: one table of last instructions and where each goes.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arm/decoder.hpp"
#include "arm_encode.hpp"
#include "translator/control_flow.hpp"

namespace zolvak::translator {
namespace {

namespace enc = testing::enc;

constexpr u32 kAt = 0x08000100;
constexpr u32 kNext = kAt + 4;        // after an ARM block of one instruction
constexpr u32 kTarget = kAt + 8 + 8;  // a branch two words ahead
constexpr u32 kEq = 0;
constexpr u32 kThumbAt = 0x08000200;  // a Thumb BL pair's first half
constexpr u32 kThumbNext = (kThumbAt + 4) | 1u;
constexpr u32 kThumbCallee = (kThumbAt + 4 + 4) | 1u;

struct EdgeCase {
    const char* name;
    CodeBlock block;
    std::vector<u32> block_successors;  // as a jump between translated blocks
    std::vector<u32> flow_successors;   // inside the block's function
    std::optional<u32> callee = {};
    std::optional<u32> call_return = {};
};

void PrintTo(const EdgeCase& c, std::ostream* os) {
    *os << c.name;
}

CodeBlock arm_block(u32 word) {
    return {{arm::decode_arm(word, kAt)}, kAt, false};
}

CodeBlock thumb_block(std::vector<u16> halves) {
    CodeBlock block{{}, kThumbAt, true};
    u32 addr = kThumbAt;
    for (const u16 half : halves) {
        block.insns.push_back(arm::decode_thumb(half, addr));
        addr += 2;
    }
    return block;
}

const EdgeCase kEdgeCases[] = {
    {"plain", arm_block(enc::dp_imm(13, false, 0, 0, 0, 1)), {kNext}, {kNext}},
    {"jump", arm_block(enc::b(false, 2)), {kTarget}, {kTarget}},
    {"conditional_jump", arm_block(enc::b(false, 2, kEq)), {kTarget, kNext}, {kTarget, kNext}},
    {"call", arm_block(enc::b(true, 2)), {kTarget}, {kNext}, kTarget, kNext},
    // A call that may not be made has no return address the caller's group
    // can count on.
    {"conditional_call", arm_block(enc::b(true, 2, kEq)), {kTarget, kNext}, {kNext}, kTarget},
    {"thumb_call",
     thumb_block({enc::t_bl_high(0), enc::t_bl_low(2)}),
     {kThumbCallee},
     {kThumbNext},
     kThumbCallee,
     kThumbNext},
    {"call_without_its_first_half", thumb_block({enc::t_bl_low(2)}), {}, {}},
    {"return", arm_block(enc::bx(14)), {}, {}},
    {"conditional_return", arm_block(enc::bx(14, kEq)), {}, {kNext}},
    {"pop_to_pc", arm_block(enc::bdt(false, true, false, true, true, 13, 0x8010)), {}, {}},
    {"move_to_pc", arm_block(enc::dp_reg(13, false, 15, 0, 14, 0, 0)), {}, {}},
    {"service", arm_block(enc::swi(0x0B0000)), {}, {kNext}},
};

class BlockEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(BlockEdges, EveryReaderSeesTheSameEdges) {
    const EdgeCase& c = GetParam();
    EXPECT_EQ(block_successors(c.block), c.block_successors);
    EXPECT_EQ(flow_successors(c.block), c.flow_successors);
    EXPECT_EQ(call_target(c.block), c.callee);
    EXPECT_EQ(call_return(c.block), c.call_return);
}

INSTANTIATE_TEST_SUITE_P(ControlFlow, BlockEdges, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zolvak::translator
