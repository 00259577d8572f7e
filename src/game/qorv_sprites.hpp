#pragma once
// The sprite patch: shows in the widened margins the sprite parts that the
// game's own sprite routines cull for its 240 x 160 screen, without changing
// the game's code or memory.
//
// At each call of one of three hooked sprite routines the producers compute,
// from the routine's arguments and the game's frame data, every OAM entry
// the routine would write if nothing were culled (`HostSprite`). When the
// game then copies its OAM buffer into OAM by DMA, the host sprites made for
// that buffer are checked against the copied bytes and published in
// `SpritePatch::host_list`, which the object renderer merges into OAM order.
// The visibility part makes the game's "is this sprite on screen" routine
// answer for the widened view instead.
//
// Both parts act only where the game's IWRAM copies of its routines are
// byte-for-byte the code of the cartridge image (checked at each entry), and
// only for an image whose `PatchLayout` was found at bus construction.
//
// Callers (all on the emulation thread):
//   - `Machine::step`: `on_wide_hook`, then `on_step`, before each
//     interpreted instruction; `rt_interp_one` calls `on_step`.
//   - the "QORVSPR1" guard of translated code: `on_guard_hook`, then
//     `native_guard`, whose true answer hands the entry to the interpreter.
//   - every finished DMA transfer: `track_oam_dma`.
//   - line 0 of a widened frame: `refresh_host_sprites`.
// Every guest read goes through `guest_slice` / `guest_word`; a read that
// fails makes the hook leave that call of the game unpatched.
#include <optional>
#include <span>
#include <vector>

#include "common/types.hpp"
#include "core/guest_range.hpp"
#include "core/identity.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_identity.hpp"
#include "game/qorv_sprite_patch.hpp"

namespace zolvak::core {
struct Bus;
struct Machine;
}  // namespace zolvak::core

namespace zolvak::game::qorv_sprites {

// r0-r15 of the call being looked at; r15 is the hooked routine's entry.
using Registers = std::span<const u32, 16>;

// What a producer made for one routine call: the OAM buffer the game writes
// and the sprites, with slots relative to that buffer.
struct Production {
    u32 buffer = 0;
    std::vector<ppu::HostSprite> sprites;
};

// The game's code that runs on the interpreter while the sprite part is on:
// its sprite-list routines in the cartridge and the IWRAM copies of two
// routines. Translated Thumb blocks that start here ask `native_guard` at
// their entry, wherever they are entered from.
// The addresses are release A's; release B's copies sit at the same IWRAM
// addresses.
inline constexpr const PatchLayout& kGuardedLayout =
    kPatchLayouts[static_cast<std::size_t>(core::ImageRelease::A)];
inline constexpr core::GuestRange kGuardedCode[] = {
    {kGuardedLayout.routine_a, kSpriteRoutinesEnd},
    {kGuardedLayout.code_b_iwram, kGuardedLayout.code_b_iwram_end},
    {kGuardedLayout.code_a_iwram, kGuardedLayout.code_a_iwram_end},
};

// The guard of translated code: true when the entry at `address` must run on
// the interpreter (a hooked routine, or the checked copy of one).
bool native_guard(core::Machine& machine, u32 address);
// With the sprite part off but the OAM log on, records which host sprites
// the game's call at `address` would have made.
void on_guard_hook(core::Machine& machine, u32 address);
// Before every interpreted instruction: the producers at the three routine
// entries.
void on_step(core::Machine& machine);
// Before every instruction of `Machine::step`: the visibility part.
void on_wide_hook(core::Machine& machine);

// After every DMA transfer (`bytes` = units x unit size, `widened` = margin
// columns or rows): owner tags, and publication of the host sprites made
// for a buffer copied into OAM.
void track_oam_dma(core::Bus& bus, u32 src, u32 dst, u64 bytes, bool widened);
// Line 0: drops the host sprites of transfers whose OAM entries changed since.
void refresh_host_sprites(core::Bus& bus);
// Rebuilds `host_list` from `host_map` (absent when the map is empty).
void publish_host_sprites(core::Bus& bus);

// The producers of the two cartridge routines (A and A2, told apart by r15)
// and of the IWRAM routine. Nothing when an argument or the frame data
// cannot be read or lies outside its bounds.
std::optional<Production> produce_list(const core::Bus& bus, Registers regs);
std::optional<Production> produce_iwram(const core::Bus& bus, Registers regs);

// The visibility routine's answer for a view widened by `margin_x` columns
// and `margin_y` rows on each side; nothing when its data cannot be read.
std::optional<bool> sprite_visible_wide(const core::Bus& bus, Registers regs, u64 margin_x,
                                        u64 margin_y);

// Bytes of EWRAM, IWRAM or the cartridge (regions 0x02, 0x03, 0x08, 0x09)
// when the whole range lies inside the array; no mirrors.
std::optional<std::span<const u8>> guest_slice(const core::Bus& bus, u32 address, u64 length);
std::optional<u32> guest_word(const core::Bus& bus, u32 address);

}  // namespace zolvak::game::qorv_sprites
