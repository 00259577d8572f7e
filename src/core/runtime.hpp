#pragma once
// The runtime callback table of translated code.
//
// Contract: a translated block never touches the bus or the interpreter
// directly. It receives one `RtApi` (always `RT_API`) and the `Machine`
// pointer, and reaches guest memory, the cycle clock, the interpreter, the code
// guards and the chaining decision only through these ten callbacks. The C side
// of the table is written into every generated unit by the translator from
// `kRtApiMembers` below, so member order, signatures and offsets have one
// definition; the static_asserts pin the layout the generated code relies on.
//
// Every callback has C linkage, takes the machine pointer first, is `noexcept`
// and never reports an error to the caller: a broken internal invariant stops
// the process instead of unwinding into generated code. The callbacks keep no
// state of their own. Emulation thread only.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>

#include "common/types.hpp"

namespace zolvak::core {

extern "C" {

// Layout-identical to the `RtApi` typedef of the generated C prelude.
struct RtApi {
    u32 (*interp_one)(void* m) noexcept;
    u32 (*read8)(void* m, u32 addr) noexcept;
    u32 (*read16)(void* m, u32 addr) noexcept;
    u32 (*read32)(void* m, u32 addr) noexcept;
    void (*write8)(void* m, u32 addr, u32 value) noexcept;
    void (*write16)(void* m, u32 addr, u32 value) noexcept;
    void (*write32)(void* m, u32 addr, u32 value) noexcept;
    void (*tick)(void* m, u32 cycles) noexcept;
    u32 (*guard)(void* m, u32 addr, u32 length, u64 hash_or_tag) noexcept;
    u32 (*chain_gate)(void* m) noexcept;
};

// One interpreted instruction (with the game hooks an interpreted instruction
// gets, the cycle charge and the due events); returns r15 | T afterwards.
u32 rt_interp_one(void* m) noexcept;
// Thin forwards to the bus; the values are zero-extended. Translated code
// passes the address the instruction computed: the halfword and word forms
// put `cpu_access_address` of it on the bus, exactly as the interpreter does
// (aligned, except on the backup chips' 8-bit bus).
u32 rt_read8(void* m, u32 addr) noexcept;
u32 rt_read16(void* m, u32 addr) noexcept;
u32 rt_read32(void* m, u32 addr) noexcept;
// The game log (when present) sees every write of translated code first, at
// the address that goes on the bus.
void rt_write8(void* m, u32 addr, u32 value) noexcept;
void rt_write16(void* m, u32 addr, u32 value) noexcept;
void rt_write32(void* m, u32 addr, u32 value) noexcept;
// Advances the clock by `cycles` and runs every event that fell due.
void rt_tick(void* m, u32 cycles) noexcept;
// Length 0: a tag hook ("QORVLOG2" or "QORVSPR1"), or the back edge of a
// waiting loop (`wait_loop_tag`, with `addr` the branch's entry key; the
// registers are in the machine, and the loop's counter may have moved when
// it returns 1). Otherwise 1 when the `length` guest bytes at `addr` still
// hash to `hash_or_tag`, else 0.
u32 rt_guard(void* m, u32 addr, u32 length, u64 hash_or_tag) noexcept;
// 1 when chaining must stop: a frame is ready, the CPU is halted, or an
// enabled interrupt is pending and not masked by CPSR.I; else 0.
u32 chain_gate(void* m) noexcept;

}  // extern "C"

// The one table handed to every translated block.
extern const RtApi RT_API;

// How the prelude spells one member: "{result} (*{name})({params});".
struct RtApiMember {
    std::string_view name;
    std::string_view result;
    std::string_view params;
    std::size_t offset;
};

inline constexpr std::array<RtApiMember, 10> kRtApiMembers{{
    {"interp_one", "uint32_t", "void*", offsetof(RtApi, interp_one)},
    {"read8", "uint32_t", "void*, uint32_t", offsetof(RtApi, read8)},
    {"read16", "uint32_t", "void*, uint32_t", offsetof(RtApi, read16)},
    {"read32", "uint32_t", "void*, uint32_t", offsetof(RtApi, read32)},
    {"write8", "void", "void*, uint32_t, uint32_t", offsetof(RtApi, write8)},
    {"write16", "void", "void*, uint32_t, uint32_t", offsetof(RtApi, write16)},
    {"write32", "void", "void*, uint32_t, uint32_t", offsetof(RtApi, write32)},
    {"tick", "void", "void*, uint32_t", offsetof(RtApi, tick)},
    {"guard", "uint32_t", "void*, uint32_t, uint32_t, uint64_t", offsetof(RtApi, guard)},
    {"chain_gate", "uint32_t", "void*", offsetof(RtApi, chain_gate)},
}};

static_assert(std::is_standard_layout_v<RtApi>);
static_assert(sizeof(RtApi) == kRtApiMembers.size() * sizeof(void*));
static_assert(
    [] {
        for (std::size_t i = 0; i < kRtApiMembers.size(); ++i) {
            if (kRtApiMembers[i].offset != i * sizeof(void*)) return false;
        }
        return true;
    }(),
    "members are consecutive pointers in prelude order");

// Word index of the CPSR in the register view of generated code (the machine
// pointer cast to uint32_t*); the Cpu layout checks make it 16.
inline constexpr u32 kCpsrWord = 16;

// Code hash shared by translation time and rt_guard. The multiplier is
// 0x1000001B3, not the 64-bit FNV prime: translations in users' caches were
// made with it, so it must never change.
inline constexpr u64 kCodeHashSeed = 0xcbf29ce484222325ull;
inline constexpr u64 kCodeHashMultiplier = 0x1000001B3ull;

constexpr u64 code_hash_byte(u64 hash, u8 byte) noexcept {
    return (hash ^ byte) * kCodeHashMultiplier;
}

constexpr u64 code_hash(std::span<const u8> bytes) noexcept {
    u64 hash = kCodeHashSeed;
    for (const u8 b : bytes) hash = code_hash_byte(hash, b);
    return hash;
}

// A guard tag: its eight ASCII characters, the first in the top byte.
constexpr u64 guard_tag(std::string_view name) noexcept {
    u64 tag = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        tag = (tag << 8) | (i < name.size() ? static_cast<u8>(name[i]) : 0u);
    }
    return tag;
}

// The game's two tagged guards (`GameHooks::guard`): a notification whose
// block runs whatever the answer, and a guard whose answer decides.
inline constexpr u64 kTagGameNotify = guard_tag("QORVLOG2");
inline constexpr u64 kTagGameGuard = guard_tag("QORVSPR1");

// The back edge of a waiting loop: the top half names it, the bottom half
// describes the loop (`core::wait_loop_tag`, exec_wait.hpp).
inline constexpr u64 kTagWaitLoop = guard_tag("WAIT");
inline constexpr u64 kTagWaitLoopMask = 0xFFFFFFFF00000000ull;

}  // namespace zolvak::core
