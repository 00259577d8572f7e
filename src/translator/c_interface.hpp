#pragma once
// The contract between emitted C and the runtime that loads it.
//
// Contract: every C unit begins with `c_prelude()` and one newline. The
// prelude declares `RtApi` (from `core::kRtApiMembers`, so the C and C++
// layouts have one definition), the `ZcgBlock` row type, two arithmetic
// helpers and the memory, clock and gate forms.
// Every translated function has the type `ZcgFn`, "uint32_t (const RtApi* a, void* m,
// uint32_t entry)": a block function "b_{start:08x}_{a|t}" (it ignores `entry`) or a group
// function "g_{key:08x}" entered at its member number `entry`; both are hidden in the library
// (the table reaches them, not the loader);
// it works on the register view c = (uint32_t*)m (c[0..15] = r0-r15, c[16] =
// CPSR), through C locals it loads from and stores back to it, returns the guest address where
// execution continues (bit 0 set for Thumb) and leaves that address in c[15] with the matching T
// bit. The last unit exports `zcg_blocks` (rows sorted by key, each naming the function and the
// entry that runs the block), `zcg_block_count` and `zcg_interface` (`interface_stamp`); they are
// the only symbols the runtime resolves
// by name.
//
// The text helpers here append to a caller-owned buffer; pure functions, any
// thread.
#include <array>
#include <string>
#include <string_view>

#include "common/types.hpp"
#include "core/runtime.hpp"
#include "translator/discovery.hpp"
#include "translator/emit_block.hpp"

namespace zolvak::translator {

extern "C" {
// One row of a loaded translation's `zcg_blocks`.
struct ZcgBlock {
    u32 key;    // guest address of the block, bit 0 set for Thumb
    u32 entry;  // the block's member number in its group function, 0 for a block function
    u32 (*fn)(const core::RtApi* a, void* m, u32 entry);
};
}
static_assert(sizeof(ZcgBlock) == 2 * sizeof(void*));
static_assert(offsetof(ZcgBlock, entry) == sizeof(u32));
static_assert(offsetof(ZcgBlock, fn) == sizeof(void*));

inline constexpr std::string_view kBlockTableSymbol = "zcg_blocks";
inline constexpr std::string_view kBlockCountSymbol = "zcg_block_count";
inline constexpr std::string_view kInterfaceSymbol = "zcg_interface";

// The generated code's version (and the cache folder's). Raised whenever the
// translator's output changes, so that a cached library is built again with
// the new code.
inline constexpr unsigned kCacheFormat = 31;

// What a library's `zcg_interface` holds when this build wrote it: the
// first 8 bytes of the SHA-256 of the prelude (the machine's field offsets
// and the runtime's callbacks) and of `kCacheFormat`. A library built by
// another build of zolvak reads the machine at other offsets or asks the
// runtime what it does not know, so the loaders refuse it by this value.
u64 interface_stamp();
// The loaders' refusal of such a library.
inline constexpr std::string_view kOtherBuildText =
    "translated by another build of zolvak; translate the image again (zolvak build)";

// The prelude's shared helpers that the runtime also provides, compiled
// with zolvak from the prelude's own text (`hosted_helpers_source`): code
// that TinyCC compiled calls them through the members of the callback table
// that follow `core::RtApi`'s, in this order; each takes `const RtApi* a,
// void* m` before `params`.
struct HostedHelper {
    std::string_view name;
    std::string_view result;
    std::string_view params;
};
inline constexpr std::array<HostedHelper, 15> kHostedHelpers{{
    {"zcg_r8", "uint32_t", "uint32_t, uint32_t"},
    {"zcg_r16", "uint32_t", "uint32_t, uint32_t"},
    {"zcg_r32", "uint32_t", "uint32_t, uint32_t"},
    {"zcg_w8", "void", "uint32_t, uint32_t, uint32_t"},
    {"zcg_w16", "void", "uint32_t, uint32_t, uint32_t"},
    {"zcg_w32", "void", "uint32_t, uint32_t, uint32_t"},
    {"zcg_ldm", "const uint32_t*", "uint32_t, uint32_t, uint32_t*, uint32_t"},
    {"zcg_stm", "void", "uint32_t, uint32_t, const uint32_t*, uint32_t"},
    {"zcg_leave", "uint32_t", "uint32_t, uint32_t"},
    {"zcg_bx", "uint32_t", "uint32_t, uint32_t"},
    {"zcg_ret", "uint32_t", "uint32_t, uint32_t, uint32_t, uint32_t"},
    {"zcg_st2", "void", "uint32_t, uint32_t, uint32_t, uint32_t"},
    {"zcg_enter", "int", "uint32_t, uint32_t"},
    {"zcg_pop_pc", "uint32_t", "uint32_t, uint32_t, uint32_t"},
    {"zcg_pop_bx", "uint32_t", "uint32_t, uint32_t, uint32_t"},
}};
// `zcg_ret`'s `how`: the jump is a BX, which may change state; else the
// target was loaded into r15, as a Thumb address with `kReturnThumbPc`.
inline constexpr u32 kReturnBx = 0x100u;
inline constexpr u32 kReturnThumbPc = 0x200u;
// The `how` of a Thumb POP {..., pc} through r13 alone, but for the bytes
// it loads (bits 16-23): `zcg_pop_pc` is `zcg_ret` for this form.
inline constexpr u32 kPopPcHow = 13u | (15u << 4) | kReturnThumbPc;
// The `how` of POP {...}; POP {rt}; BX rt through r13, but for rt (bits
// 4-7) and the bytes: `zcg_pop_bx` is `zcg_ret` for this form.
inline constexpr u32 kPopBxHow = 13u | kReturnBx;
// The C source of the runtime's copy: the prelude with the helpers given
// external (hidden) linkage. The build writes it to a file and compiles it.
std::string hosted_helpers_source();

// A jump between group members hands the shared gate test (`ZCG_JUMP`)
// one word: the member's number in its low `kJumpMemberBits` bits, the
// cycles it charges above them. A larger charge is tested in place; a
// group's members never reach the limit (see `kGroupInstructionCap`).
inline constexpr u32 kJumpMemberBits = 16;
inline constexpr u64 kMostPackedCycles = (u64{1} << (32 - kJumpMemberBits)) - 1;

// A native call's entry word (`ZCG_CALL`): the mark, the caller's budget
// above `kCallBudgetShift`, the cycles it owes above `kCallCyclesShift` (a
// larger charge is made before the call) and the member's number below.
inline constexpr u32 kCallMark = 0x80000000u;
inline constexpr u32 kCallBudgetShift = 24;
inline constexpr u32 kMostCallBudget = 0x7Fu;
inline constexpr u32 kCallCyclesShift = 10;
inline constexpr u32 kMostCallCycles = (1u << (kCallBudgetShift - kCallCyclesShift)) - 1u;

// The text every unit begins with (it ends with a line break; the unit adds
// one more newline after it).
const std::string& c_prelude();
// The include line the in-memory compiler replaces with its own typedefs.
inline constexpr std::string_view kPreludeIncludeLine = "#include <stdint.h>";

// "b_{:08x}_a" or "b_{:08x}_t".
void append_block_name(std::string& out, u32 start, bool thumb);
// "a" or "t" suffix of block names and labels.
constexpr char state_letter(bool thumb) noexcept {
    return thumb ? 't' : 'a';
}

// "uint32_t b_..._a(const RtApi* a, void* m, uint32_t entry) {" and the two
// prologue lines; a `callable` block (other translated code may call it)
// also opens a native call (`ZCG_CALLED`).
void open_block_function(std::string& out, u32 start, bool thumb, bool callable = false);

// Guard forms. The code check hands the entry to the interpreter when the
// guest bytes no longer hash to the translation-time value; the sprite hook
// hands it over when the hook asks for it; the game-log notify ignores the
// answer.
void emit_code_check(std::string& out, u32 start, u32 length, u64 hash);
void emit_sprite_hook(std::string& out, u32 start);
void emit_game_log_notify(std::string& out, u32 addr);

// Exported table section: with `declare`, one declaration per function the
// rows name; `zcg_blocks` rows in map order, each naming the function that
// holds the block under `known` (a group function at the block's member
// number, or the block's own function); and `zcg_block_count`.
void emit_block_table(std::string& out, const CodeMap& blocks, const KnownBlocks& known,
                      bool declare = true);

}  // namespace zolvak::translator
