#pragma once
// The sprite patch: host sprites that the game's own sprite routines would
// have written if nothing were culled, published under the OAM slots they
// belong to so that the object renderer can draw them in the widened margins.
// Lives in the game's state (`core::GameState::sprite_patch`), built by
// `SpritePatch::create`; the renderer reads the published sprites through
// the picture hooks.
// Emulation thread only; the margin-row workers read `host_list` and
// `owner_tags` while the emulation thread waits.
#include <array>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "common/types.hpp"
#include "core/identity.hpp"
#include "core/switches.hpp"
#include "game/qorv_identity.hpp"
#include "game/qorv_switches.hpp"
#include "ppu/picture_hooks.hpp"

namespace zolvak::game {

// The first disagreement of the last failed publication.
struct PatchMismatch {
    u64 slot = 0;
    u32 expected_attr0 = 0;
    u32 expected_attr1 = 0;
    u16 expected_attr2 = 0;
    std::array<u16, 3> found{};
};

// A pending answer of the visibility patch.
struct VisReturn {
    u32 result = 0;
    u32 list = 0;
    u32 x = 0;
    u32 y = 0;
    u32 return_address = 0;
};

struct ProducerEntry {
    u64 frame = 0;
    std::vector<ppu::HostSprite> sprites;
};

struct HostMapEntry {
    u64 span = 0;  // byte length of the OAM transfer
    std::vector<ppu::HostSprite> sprites;
};

// OBJ VRAM tiles used by one owner's host sprites (diagnostics).
struct OwnerTiles {
    std::set<u32> tiles;
};

struct SpritePatch {
    // The release's fixed game addresses; absent for an unsupported image.
    std::optional<PatchLayout> layout;
    std::optional<PatchMismatch> last_mismatch;
    std::array<u32, ppu::kOamEntries> owner_tags{};
    // Published host sprites, ascending absolute slots; absent when none.
    std::optional<std::vector<ppu::HostSprite>> host_list;
    std::optional<u32> failed_arg;
    std::map<u32, std::vector<ppu::HostSprite>> owner_records;
    std::map<u32, u32> owner_pixels;                       // per-owner composed pixels of the frame
    std::map<std::pair<u32, u32>, VisReturn> vis_returns;  // by (SP, CPU mode)
    u64 entries = 0;
    std::map<u32, ProducerEntry> producer_cache;  // by OAM buffer address
    std::map<u64, HostMapEntry> host_map;         // by OAM byte offset
    u64 publications = 0;
    u64 productions = 0;
    u64 cache_misses = 0;
    u64 mismatches = 0;
    std::set<u32> owners_seen;
    std::map<u32, OwnerTiles> owner_tiles;
    bool spr_on = false;
    bool layout_found = false;
    bool vis_on = false;
    bool code_b_ok = false;
    bool code_a_ok = false;

    // At bus construction and on a state load. An image that is not a
    // supported release gets no layout and both parts off; otherwise each
    // part is on as the switches say (`patch_spr`, `patch_vis`).
    static SpritePatch create(const core::ImageIdentity& identity,
                              const GameSwitches& switches = {});
    // The same for an image not identified yet (hashed whole here); tests
    // pass their own identity table.
    static SpritePatch create(std::span<const u8> image,
                              const core::IdentityTable& table = core::shipped_identity_table(),
                              const GameSwitches& switches = {});
};

}  // namespace zolvak::game
