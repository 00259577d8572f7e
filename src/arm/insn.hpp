#pragma once
// The decoded form of one ARM or Thumb instruction.
//
// Contract: `DecodedInsn` is a small trivially copyable value produced only by
// decode_arm / decode_thumb (decoder.hpp). Thumb halfwords decode into their ARM
// equivalents, so every consumer (interpreter, code discovery, C emission,
// disassembly) handles one instruction model and never looks at raw bits again.
// The record is the payload of every decode-cache entry, so it stays compact.
//
// Access: switch on `insn.kind()` (an index, no branching cost), then read the
// operands with `insn.as<DataProc>()` etc. The alternatives of `Operands` are in
// `InsnKind` order, so `kind()` is the variant index. All types are pure data;
// any thread may use them.
#include <cstddef>
#include <type_traits>
#include <variant>

#include "common/assert.hpp"
#include "common/types.hpp"

namespace zolvak::arm {

// Register number 0-15.
using Reg = u8;
inline constexpr Reg kSp = 13;
inline constexpr Reg kLr = 14;
inline constexpr Reg kPc = 15;

// Condition field, in encoding order.
enum class Cond : u8 {
    Eq = 0,
    Ne = 1,
    Cs = 2,
    Cc = 3,
    Mi = 4,
    Pl = 5,
    Vs = 6,
    Vc = 7,
    Hi = 8,
    Ls = 9,
    Ge = 10,
    Lt = 11,
    Gt = 12,
    Le = 13,
    Al = 14,
    Nv = 15,
};

// Data-processing opcode (bits 21-24 of an ARM word).
enum class DpOp : u8 {
    And = 0,
    Eor = 1,
    Sub = 2,
    Rsb = 3,
    Add = 4,
    Adc = 5,
    Sbc = 6,
    Rsc = 7,
    Tst = 8,
    Teq = 9,
    Cmp = 10,
    Cmn = 11,
    Orr = 12,
    Mov = 13,
    Bic = 14,
    Mvn = 15,
};

// TST, TEQ, CMP and CMN set flags only and write no destination.
constexpr bool is_test_op(DpOp op) noexcept {
    return op == DpOp::Tst || op == DpOp::Teq || op == DpOp::Cmp || op == DpOp::Cmn;
}

// Barrel-shifter type (bits 5-6 of the word, unchanged).
enum class ShiftType : u8 { Lsl = 0, Lsr = 1, Asr = 2, Ror = 3 };

struct Shift {
    bool by_register = false;  // false: by an immediate amount; true: by register Rs
    u8 amount = 0;             // immediate amount 0-31, or the register number Rs
    ShiftType type = ShiftType::Lsl;
    friend constexpr bool operator==(const Shift&, const Shift&) = default;
};

// A register operand, optionally shifted.
struct ShiftedReg {
    Reg rm = 0;
    Shift shift{};
    friend constexpr bool operator==(const ShiftedReg&, const ShiftedReg&) = default;
};

// An immediate second operand, already rotated. `rotate` (0-30) is kept because
// a non-zero rotation makes bit 31 of the value the shifter carry; Thumb
// immediates always have rotate 0.
struct RotatedImm {
    u8 rotate = 0;
    u32 value = 0;
    friend constexpr bool operator==(const RotatedImm&, const RotatedImm&) = default;
};

// Second operand of data processing: index 0 immediate, index 1 register.
using Operand2 = std::variant<RotatedImm, ShiftedReg>;

// Immediate offset of a single transfer: the unsigned 12-bit ARM offset, the
// 8-bit halfword offset or the scaled Thumb offset.
struct OffsetImm {
    u16 value = 0;
    friend constexpr bool operator==(const OffsetImm&, const OffsetImm&) = default;
};

// Offset of a single transfer: index 0 immediate, index 1 register (always
// shifted by an immediate amount).
using TransferOffset = std::variant<OffsetImm, ShiftedReg>;

enum class TransferSize : u8 { Byte = 0, Half = 1, Word = 2 };

// The kind of an instruction; the number is the index of its operand record.
enum class InsnKind : u8 {
    DataProc = 0,
    Multiply = 1,
    MultiplyLong = 2,
    Swap = 3,
    BranchExchange = 4,
    Branch = 5,
    ThumbBlHigh = 6,
    ThumbBlLow = 7,
    SingleTransfer = 8,
    BlockTransfer = 9,
    Mrs = 10,
    MsrRegister = 11,
    MsrImmediate = 12,
    Swi = 13,
    Undefined = 14,
};
inline constexpr int kInsnKindCount = 15;

// Operand records, one per kind, in kind order.

struct DataProc {
    Reg rd = 0;
    Reg rn = 0;
    DpOp op = DpOp::And;
    bool set_flags = false;  // the S bit
    Operand2 operand2{};
    friend constexpr bool operator==(const DataProc&, const DataProc&) = default;
};

struct Multiply {
    Reg rd = 0;
    Reg rn = 0;  // the accumulate register
    Reg rs = 0;
    Reg rm = 0;
    bool accumulate = false;
    bool set_flags = false;
    friend constexpr bool operator==(const Multiply&, const Multiply&) = default;
};

struct MultiplyLong {
    Reg rd_hi = 0;
    Reg rd_lo = 0;
    Reg rs = 0;
    Reg rm = 0;
    bool is_signed = false;  // bit 22
    bool accumulate = false;
    bool set_flags = false;
    friend constexpr bool operator==(const MultiplyLong&, const MultiplyLong&) = default;
};

struct Swap {
    Reg rd = 0;
    Reg rm = 0;  // the value stored
    Reg rn = 0;  // the address
    bool byte = false;
    friend constexpr bool operator==(const Swap&, const Swap&) = default;
};

struct BranchExchange {
    Reg rm = 0;
    friend constexpr bool operator==(const BranchExchange&, const BranchExchange&) = default;
};

struct Branch {
    bool link = false;
    u32 target = 0;  // absolute address, already resolved
    friend constexpr bool operator==(const Branch&, const Branch&) = default;
};

// First half of a Thumb long branch: sets LR, never branches.
struct ThumbBlHigh {
    u32 lr_value = 0;
    friend constexpr bool operator==(const ThumbBlHigh&, const ThumbBlHigh&) = default;
};

// Second half of a Thumb long branch: branches to LR + offset * 2.
struct ThumbBlLow {
    u16 offset = 0;  // the 11-bit field
    friend constexpr bool operator==(const ThumbBlLow&, const ThumbBlLow&) = default;
};

// Where a Thumb BL pair goes: the link value its high half leaves plus twice
// the low half's offset, a halfword address (without the Thumb bit). The one
// form every reader of a pair's target uses.
constexpr u32 bl_pair_target(u32 lr_value, u32 low_offset) noexcept {
    return lr_value + 2u * low_offset;
}
constexpr u32 bl_pair_target(const ThumbBlHigh& high, const ThumbBlLow& low) noexcept {
    return bl_pair_target(high.lr_value, low.offset);
}

struct SingleTransfer {
    Reg rd = 0;
    Reg rn = 0;
    TransferSize size = TransferSize::Word;
    bool load = false;
    bool is_signed = false;
    bool pre_index = false;  // P
    bool up = false;         // U
    bool writeback = false;  // W
    TransferOffset offset{};
    friend constexpr bool operator==(const SingleTransfer&, const SingleTransfer&) = default;
};

struct BlockTransfer {
    Reg rn = 0;
    bool load = false;
    bool pre_index = false;    // P
    bool up = false;           // U
    bool user_or_psr = false;  // the S bit
    bool writeback = false;    // W
    u16 registers = 0;         // bit n = register n
    friend constexpr bool operator==(const BlockTransfer&, const BlockTransfer&) = default;
};

struct Mrs {
    Reg rd = 0;
    bool spsr = false;
    friend constexpr bool operator==(const Mrs&, const Mrs&) = default;
};

// Field mask bits: 0 c (0x000000FF), 1 x, 2 s, 3 f (0xFF000000).
struct MsrRegister {
    u8 field_mask = 0;
    Reg rm = 0;
    bool spsr = false;
    friend constexpr bool operator==(const MsrRegister&, const MsrRegister&) = default;
};

struct MsrImmediate {
    u8 field_mask = 0;
    bool spsr = false;
    u32 value = 0;  // the rotated immediate
    friend constexpr bool operator==(const MsrImmediate&, const MsrImmediate&) = default;
};

struct Swi {
    u32 comment = 0;  // ARM: the 24-bit field; Thumb: the 8-bit field
    friend constexpr bool operator==(const Swi&, const Swi&) = default;
};

struct Undefined {
    u32 raw = 0;  // the whole word; a Thumb halfword zero-extended
    friend constexpr bool operator==(const Undefined&, const Undefined&) = default;
};

using Operands = std::variant<DataProc, Multiply, MultiplyLong, Swap, BranchExchange, Branch,
                              ThumbBlHigh, ThumbBlLow, SingleTransfer, BlockTransfer, Mrs,
                              MsrRegister, MsrImmediate, Swi, Undefined>;

struct DecodedInsn {
    Operands operands{};
    u32 addr = 0;          // address the decoder was given
    Cond cond = Cond::Al;  // Thumb: Al except the conditional branch
    bool thumb = false;    // decoded from a Thumb halfword

    constexpr InsnKind kind() const noexcept { return static_cast<InsnKind>(operands.index()); }

    template <class T>
    constexpr bool is() const noexcept {
        return std::holds_alternative<T>(operands);
    }
    // Operands of the given kind; the caller has checked kind() first.
    template <class T>
    constexpr const T& as() const noexcept {
        const T* p = std::get_if<T>(&operands);
        ZOLVAK_ASSERT(p != nullptr, "operands of another instruction kind");
        return *p;
    }
    template <class T>
    constexpr const T* get_if() const noexcept {
        return std::get_if<T>(&operands);
    }

    friend constexpr bool operator==(const DecodedInsn&, const DecodedInsn&) = default;
};

static_assert(std::is_trivially_copyable_v<DecodedInsn>);
static_assert(sizeof(DecodedInsn) <= 28, "DecodedInsn is the payload of every decode-cache entry");
static_assert(std::is_same_v<
              std::variant_alternative_t<static_cast<std::size_t>(InsnKind::Undefined), Operands>,
              Undefined>);
static_assert(std::variant_size_v<Operands> == kInsnKindCount);

}  // namespace zolvak::arm
