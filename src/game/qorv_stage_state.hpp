#pragma once
// Battle map capture state, the frame's battle surface and the widened edge
// mode. These records live in the game's state (`core::GameState`: stage,
// map_planes, bg_edge); the game's `attach` builds them with
// `StageState::create`, `MapPlanes{}` and `bg_patch_mode`. Emulation thread
// only, except that the margin-row workers read them while the emulation
// thread waits.
#include <optional>
#include <span>
#include <string_view>

#include "common/types.hpp"
#include "core/identity.hpp"
#include "core/switches.hpp"
#include "game/qorv_switches.hpp"
#include "ppu/geometry.hpp"
#include "ppu/picture_hooks.hpp"

namespace zolvak::game {

// How the widened view draws the battle map beyond the edges of its 64 x 64
// map. Fixed for the life of a machine.
enum class BgEdge : u8 {
    Wrap = 0,         // the console's own wrap-around; also when the patch is off
    Transparent = 1,  // nothing beyond the map's edges
    Clamp = 2,        // coordinates beyond the edges repeat the edge
};

// The edge mode for an image: Wrap unless the image is a supported release
// with the BG patch on (`switches.patch_bg`); then the one `switches.bg_edge`
// names. Tests pass their own identity table.
BgEdge bg_patch_mode(std::span<const u8> image,
                     const core::IdentityTable& table = core::shipped_identity_table(),
                     const GameSwitches& switches = {});
// The same for an image already identified (no whole-image hash).
BgEdge bg_patch_mode(const core::ImageIdentity& identity, const GameSwitches& switches = {});

// The edge mode an edge switch's text names (absent = unset): "clamp",
// "wrap", anything else Transparent.
BgEdge bg_edge_from_text(const std::optional<std::string_view>& value);

struct StageState {
    std::optional<u32> source_a;  // EWRAM address of the full map feeding layer A
    std::optional<u32> source_b;
    std::optional<ppu::TileOrigin> origin_a;  // map tile where layer A's VRAM window starts
    std::optional<ppu::TileOrigin> origin_b;
    bool captured_a = false;  // layer A's window matched the map and is untouched since
    bool captured_b = false;
    bool enabled = false;  // stage capture is on for this image

    // At bus construction and on a state load: enabled for an image whose
    // stage code matches unless the switches turn the stage capture or the
    // BG patch off. Tests pass their own identity table.
    static StageState create(std::span<const u8> image,
                             const core::IdentityTable& table = core::shipped_identity_table(),
                             const GameSwitches& switches = {});
    // The same for an image already identified (no whole-image hash).
    static StageState create(const core::ImageIdentity& identity,
                             const GameSwitches& switches = {});
};

struct MapPlanes {
    std::optional<ppu::MapSurface> last_surface;
    u64 epoch = 0;  // counts surface changes; only grows
    u64 width = 0;  // widened frame size of the current frame
    u64 height = 0;

    // At line 0 with this frame's surface and widened size; `log` prints a
    // "QORV_STAGE" line at each surface change.
    void begin_frame(const std::optional<ppu::MapSurface>& surface, u64 frame_width,
                     u64 frame_height, u64 frame, bool log = false);
};

}  // namespace zolvak::game
