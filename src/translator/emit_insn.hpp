#pragma once
// C bodies of the instructions a block translates as statements: data
// processing, multiplies, single transfers and block transfers.
//
// Contract: `classify` says whether an instruction becomes a statement and
// of which form, without writing anything; `put_statement` then appends its
// body: lines indented by four spaces that compute exactly what the
// interpreter computes for the instruction, using only the block's register
// locals (`local_register`), the `RtApi` members through `a` and `m`, and
// the prelude helpers. An instruction without a statement is handed to the
// interpreter by the block emitter. Bodies do not test the condition or
// charge cycles other than their access's; the block emitter wraps them.
// Pure text, any thread.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "arm/insn.hpp"
#include "common/types.hpp"
#include "translator/discovery.hpp"

namespace zolvak::translator {

// Inside a block r0-r14 and the CPSR are C locals, "r0".."r14" and "r16"
// (the CPSR keeps its word index of the register view); the block emitter
// loads them from and stores them to the machine (see `register_use`).
inline constexpr u32 kCpsrLocal = 16;
inline constexpr u32 kCpsrBit = 1u << kCpsrLocal;
std::string local_register(u32 reg);

// The locals an instruction's body reads and writes: bit n for rn, bit 16
// for the CPSR, never r15 (its values are constants in the text). A superset
// is harmless; a missing bit is not.
struct RegisterUse {
    u32 read = 0;
    u32 written = 0;
};
RegisterUse register_use(const arm::DecodedInsn& insn);

// The value r15 reads as a plain operand: the instruction address + 8 (ARM)
// or + 4 (Thumb), as "0x{:08x}u".
std::string pc_operand_text(const arm::DecodedInsn& insn);
// The register's local, or the PC operand value for r15.
std::string register_text(arm::Reg reg, const arm::DecodedInsn& insn);

struct OperandText {
    std::string value;                 // uint32_t expression
    std::optional<std::string> carry;  // 0 or 1 expression; none leaves C alone
};

// Barrel shifter by an immediate amount (0 means 32 for LSR/ASR, RRX for ROR).
OperandText emit_operand(std::string_view reg_text, arm::ShiftType type, u32 amount);

// CPSR condition flags, as bits of the CPSR word.
inline constexpr u32 kFlagN = 0x80000000u;
inline constexpr u32 kFlagZ = 0x40000000u;
inline constexpr u32 kFlagC = 0x20000000u;
inline constexpr u32 kFlagV = 0x10000000u;
inline constexpr u32 kAllFlags = kFlagN | kFlagZ | kFlagC | kFlagV;

// The flags a flag-setting data-processing or multiply instruction writes
// (none for other kinds or without S), and the flags any instruction reads
// when it runs as a statement (those its condition tests, a carry-in, RRX).
u32 flags_written(const arm::DecodedInsn& insn);
u32 flags_read(const arm::DecodedInsn& insn);

// The scratch locals the bodies assign (a result before its flags, an
// address, a loaded value, an adder's operands and wide sum), declared once
// at the top of the function that holds the bodies: TinyCC gives every
// declaration a stack slot of its own, never reused by a later scope, so
// per-statement declarations grew a group function's frame past the reach
// of one-byte offsets and lengthened every access to a local.
inline constexpr std::string_view kScratchLocals =
    "ZCG_UNUSED uint32_t r, addr, v, n, x, y; ZCG_UNUSED uint64_t w;";

// What an instruction becomes as a statement of a block, decided from the
// instruction alone without writing its text: none (the interpreter runs
// it), or a body of one of these forms. A memory access first charges the
// cycles still owed before it, so that the callbacks see the interpreter's
// clock; a body that declares locals of its own is written in braces.
enum class StatementForm : u8 {
    DataProc,
    Multiply,
    MultiplyLong,
    SingleTransfer,
    BlockTransfer,
    // A word loaded through the PC from the cartridge image: the image is
    // the one the translation was made from and the guest cannot write it,
    // so the word is `constant` and needs neither the callback nor an
    // up-to-date clock.
    Constant,
};
struct Statement {
    StatementForm form = StatementForm::DataProc;
    bool memory = false;
    bool declares_locals = false;
    u32 constant = 0;
};
std::optional<Statement> classify(const arm::DecodedInsn& insn, const CodeImage& image);

// What a body's text depends on where it is written: the cycles owed before
// its access (`due`, the access forms' first argument), whether its single
// accesses take the inline form of a loop's sections (`loop`), and the flags
// some later instruction may read (`live`): the body writes only those of
// the instruction's flags (the rest are overwritten unseen).
struct Marks {
    u64 due = 0;
    bool loop = false;
    u32 live = kAllFlags;
};

// Appends the statement's body, lines indented by four spaces, to `out`.
void put_statement(std::string& out, const arm::DecodedInsn& insn, const Statement& statement,
                   const Marks& marks);

// The word accesses of a block transfer from the word address `address` (a
// C expression, evaluated once) upwards, charging `marks.due` cycles first:
// `words` are the places loaded into, or the values stored, in order. When
// every word lies in one copy of a work RAM (and, for stores, plain stores
// are on) they are read or written there directly, else each goes through
// the callbacks in order, as the single access forms would. Each line starts
// with `indent`.
void put_word_run(std::string& out, bool load, std::span<const std::string> words,
                  std::string_view address, std::string_view indent, const Marks& marks);

}  // namespace zolvak::translator
