#pragma once
// The one table through which the console consults the game it runs.
//
// Contract:
// - The console never names a game rule. A game module fills one
//   `GameHooks` with its entry points and hands it to `Machine::create`
//   (or to the Bus constructor); `attach` then builds the game's
//   per-machine state on the new bus and answers whether the image passes
//   the game's identity gates. The bus keeps the table only then: every
//   other machine runs with the empty table, whose entries do nothing.
// - A per-instruction entry is consulted only while its bit of
//   `Bus::hooks_armed` is set (the game's bits come from `armed`), so an
//   idle machine pays one compare for all of them; the empty table's
//   `armed` answers 0. DMA and state-load entries run once per transfer
//   or load.
// - Entries are plain function pointers (no virtual calls on the hot
//   paths). They run on the emulation thread, inside the step, a runtime
//   callback of translated code or a bus event, and must not throw.
// - `picture` is the picture unit's part: the renderer tests it once where
//   it would ask the game (see ppu/picture_hooks.hpp).
// - `code` is what the translator honours in every image it translates:
//   the blocks whose entry asks the game's guard, and the routines whose
//   instructions the game log wants to hear about.
#include <memory>
#include <span>
#include <string_view>

#include "common/types.hpp"
#include "core/guest_range.hpp"

namespace zolvak::ppu {
struct PictureHooks;
}

namespace zolvak::core {

struct Bus;
struct Machine;

// The game's per-machine data (its log, its patches, its mouse control).
// The game defines it, its `attach` creates it on the bus, and the console
// only ever destroys it, through the function the game stored beside it.
struct GameState;
struct GameStateRelease {
    void (*release)(GameState* state) noexcept = nullptr;
    void operator()(GameState* state) const noexcept {
        if (release != nullptr) release(state);
    }
};
using GameStatePtr = std::unique_ptr<GameState, GameStateRelease>;

// One finished (or starting) DMA transfer, as the game sees it.
struct DmaTransfer {
    u32 channel = 0;
    u32 src = 0;      // first source address, unit-aligned
    u32 dst = 0;      // first destination address, unit-aligned
    u32 dst_raw = 0;  // the destination address as latched
    u32 units = 0;
    u32 unit_size = 0;  // 2 or 4
    u16 control = 0;    // DMAxCNT_H
};

// The address ranges translated code asks the game about.
struct GameCodeTables {
    // Thumb blocks starting here call the game's guard (kTagGameGuard) at entry.
    std::span<const GuestRange> guarded_code{};
    // While the game hears of stores (kHookGameWrites), every instruction
    // here notifies it (kTagGameNotify).
    std::span<const GuestRange> sprite_list_routines{};
};

namespace no_game {
inline bool attach(Bus&) {
    return false;
}
inline u32 armed(const Bus&) noexcept {
    return 0;
}
inline void on_machine(Machine&) noexcept {}
inline bool at_address(Machine&, u32) noexcept {
    return false;
}
inline u32 guard(Machine&, u32, u64) noexcept {
    return 0;
}
inline void native_write(Machine&, u32) noexcept {}
inline void dma_enabled(Bus&, u32) noexcept {}
inline void dma_transfer(Bus&, const DmaTransfer&) noexcept {}
inline void bus_event(Bus&) {}
inline void bus_access(Bus&, u32, u32, u32) noexcept {}
inline void frame_sample(Bus&) noexcept {}
inline bool accepts_image(std::span<const u8>, std::string_view) {
    return false;
}
}  // namespace no_game

struct GameHooks {
    // A new bus, its image loaded (its digest in `Bus::image_digest`):
    // identifies the image, builds the game's state and answers whether
    // this game runs on the image.
    bool (*attach)(Bus& bus) = no_game::attach;
    // The game's bits of `Bus::hooks_armed` (kHooksGame), from its state.
    u32 (*armed)(const Bus& bus) noexcept = no_game::armed;

    // --- per instruction, while a kHooksGame bit is armed -------------------
    // Before an interpreted instruction (the game's entry trace among its
    // work); may move r15.
    void (*instruction)(Machine& machine) noexcept = no_game::on_machine;
    // Translated code hands the instruction at r15 to the interpreter.
    void (*handover)(Machine& machine) noexcept = no_game::on_machine;
    // The dispatcher is about to enter translated code at `pc`: whether the
    // game must see it on the interpreter instead.
    bool (*wants_interpreter)(Machine& machine, u32 pc) noexcept = no_game::at_address;
    // The dispatcher enters at `pc`: the game hears of the entry (its entry
    // trace), then answers as `wants_interpreter`.
    bool (*entered)(Machine& machine, u32 pc) noexcept = no_game::at_address;

    // --- translated code ---------------------------------------------------
    // A block's tagged guard (kTagGameNotify, kTagGameGuard) at `addr`. The
    // answer is the kTagGameGuard guard's result; after a kTagGameNotify
    // notification the block runs on whatever the answer.
    u32 (*guard)(Machine& machine, u32 addr, u64 tag) noexcept = no_game::guard;
    // Translated code writes through the bus at `addr` (game log only).
    void (*native_write)(Machine& machine, u32 addr) noexcept = no_game::native_write;

    // --- bus events ----------------------------------------------------------
    // While the game log exists: every bus write of `size` bytes, and the
    // periodic sample at a frame's end (every kDiagnosticFrames frames).
    void (*bus_access)(Bus& bus, u32 address, u32 size, u32 value) noexcept = no_game::bus_access;
    void (*frame_sample)(Bus& bus) noexcept = no_game::frame_sample;
    // A DMA channel was just enabled.
    void (*dma_enabled)(Bus& bus, u32 channel) noexcept = no_game::dma_enabled;
    // Before a transfer's first unit, and after its last one.
    void (*dma_begin)(Bus& bus, const DmaTransfer& transfer) noexcept = no_game::dma_transfer;
    void (*dma_done)(Bus& bus, const DmaTransfer& transfer) noexcept = no_game::dma_transfer;
    // A saved state was adopted: the game rebuilds its per-machine data.
    void (*state_loaded)(Bus& bus) = no_game::bus_event;

    // --- the translator --------------------------------------------------------
    // Whether the image (its SHA-256 when the loader took it, else empty)
    // passes every identity gate of the game: only then are the guarded
    // blocks compiled with their guard, and the cache key says so.
    bool (*accepts_image)(std::span<const u8> image,
                          std::string_view image_sha256) = no_game::accepts_image;

    // --- the picture ---------------------------------------------------------
    // The game's picture rules (ppu/picture_hooks.hpp); null in the empty
    // table, and the renderer then draws by the console's rules alone.
    const ppu::PictureHooks* picture = nullptr;

    GameCodeTables code{};
};

}  // namespace zolvak::core
