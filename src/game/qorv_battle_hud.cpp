// The battle HUD planes: the HUD sprites of OAM and of the sprite patch,
// grouped, anchored and drawn unzoomed into their own interface planes.
#include "game/qorv_battle_hud.hpp"

#include <algorithm>
#include <vector>

#include "core/oam.hpp"
#include "game/qorv_bus_view.hpp"
#include "game/qorv_layers.hpp"
#include "game/qorv_state.hpp"
#include "ppu/obj_attrs.hpp"

namespace zolvak::game::qorv_battle_hud {

namespace {

// Group numbers 0-6 index kGroupPlane and the per-group extent and offset arrays alike.
constexpr std::size_t kGroups = 7;
// The plane each group is drawn into.
constexpr std::array<std::size_t, kGroups> kGroupPlane{0, 0, 2, 1, 1, 0, 3};

// Groups by exact attribute 2 (palette 0, priority 0 unless noted).
struct ExactTile {
    u16 attr2;
    u8 group;
};
// is_hud_sprite checks this table before any other rule, so an exact match decides the group even
// where a later rule would also match.
constexpr std::array<ExactTile, 9> kExactTiles{{
    {0x2F0, 1},
    {0x2F8, 0},
    {0x300, 6},
    {0x308, 6},
    {0x30C, 6},
    {0x31C, 2},
    {0x320, 2},
    {0x324, 2},
    {0x12E0, 5},
}};
// Matched only when attr0 marks the sprite semi-transparent; the same attr2 on a sprite that is
// not semi-transparent is rejected.
constexpr std::array<u16, 2> kBlendedTiles{0xB5F0, 0xB600};  // group 4, semi-transparent
// Put in the portrait group, so these gauge sprites share its plane and move with the portraits.
constexpr std::array<u16, 2> kGaugeTiles{0xC2E4, 0xC2EC};    // group 3
// Masking keeps bits 5-9 of attr2, so the range test accepts exactly 0x80, 0xA0, 0xC0, 0xE0 and
// 0x100; bits 10-11 of attr2 must also be clear.
constexpr u16 kPortraitTileMask = 0x3E0;
constexpr u16 kPortraitFirst = 0x80;  // tiles 128-287
constexpr u16 kPortraitLast = 0x11F;

constexpr u8 kGroupTurn = 2;
constexpr u8 kGroupPortrait = 3;
constexpr u8 kGroupBlended = 4;
constexpr u8 kGroupTerrain = 6;

// Anchor points of the moved groups, in native coordinates.
constexpr s32 kBlendedAnchorX = 172;
constexpr s32 kBlendedAnchorY = 104;
constexpr s32 kTerrainAnchorX = 179;
constexpr s32 kTerrainAnchorY = 128;
constexpr s32 kTurnCentreX = 120;
constexpr s32 kTurnTopY = 16;

// A texel index n reads palette entry 256 + n.
constexpr u32 kObjPaletteBase = 256;

// A HUD sprite at its position (an OAM entry's or a host sprite's own).
struct HudSprite {
    s32 x = 0;
    s32 y = 0;
    ppu::ObjAttrs attrs;
    u8 group = kNotHud;
};

// The HUD is drawn only on a stage screen whose size is set, with layer 0 a stage layer and no
// world menu. It is also withheld when UI layer 1 and status layout 1 coincide with a present
// window-0 panel in the second pass.
bool hud_shown(const core::Bus& bus) {
    const ScreenClasses& st = screen_classes(bus);
    const ppu::LineState& ls = bus.line;
    if (st.world_menu || !st.stage_size_set || !is_stage_layer(bus, 0)) return false;
    const ppu::UiRegion& second = ls.second_pass.region;
    return !(ls.ui_layer == 1 && st.status_layout == 1 && second.kind == ppu::kRegionWindow0Panel &&
             second.present != 0);
}

// OAM order with the published host sprites merged in: the host sprites of
// an index come before its entry and hide it when one replaces it.
std::vector<HudSprite> collect(const core::Bus& bus) {
    // take keeps only sprites that is_hud_sprite assigns to a group, so out never holds a kNotHud
    // entry.
    std::vector<HudSprite> out;
    auto take = [&out](s32 x, s32 y, const ppu::ObjAttrs& attrs) {
        const u8 group = is_hud_sprite(attrs.packed());
        if (group != kNotHud) out.push_back(HudSprite{x, y, attrs, group});
    };
    auto host_attrs = [](const ppu::HostSprite& s) {
        return ppu::ObjAttrs{s.attrs[0], s.attrs[1], s.attrs[2]};
    };
    const auto& hosts = qorv_state(bus).sprite_patch.host_list;
    std::size_t h = 0;
    for (u64 index = 0; index < core::kOamEntryCount; ++index) {
        bool replaced = false;
        // The host list is walked once through h, which relies on hosts being in ascending slot
        // order. A host whose slot equals index is taken before the OAM entry and can mark that
        // entry as replaced.
        while (hosts && h < hosts->size() && (*hosts)[h].slot <= index) {
            const ppu::HostSprite& s = (*hosts)[h++];
            if (s.slot != index) continue;
            replaced = replaced || s.replaces;
            take(s.x, s.y, host_attrs(s));
        }
        if (replaced) continue;
        const ppu::ObjAttrs entry = ppu::ObjAttrs::at(bus, index);
        take(entry.x(), entry.y(), entry);
    }
    // Hosts whose slot lies past the last OAM index are taken after all entries, so they come last
    // in drawing order.
    for (; hosts && h < hosts->size(); ++h) {
        const ppu::HostSprite& s = (*hosts)[h];
        take(s.x, s.y, host_attrs(s));
    }
    return out;
}

// Host sprites may lie anywhere in the 32-bit range, so positions are
// summed in 64 bits from here on.
struct Extent {
    // any stays false until the first add, which seeds the minima and max_right instead of
    // comparing them with the zero defaults.
    bool any = false;
    s64 min_x = 0;
    s64 min_y = 0;
    s64 max_right = 0;

    void add(const HudSprite& s) {
        // max_right is one past the rightmost column: x 40 with width 16 gives 56.
        const s64 right = s64{s.x} + s.attrs.width();
        min_x = any ? std::min<s64>(min_x, s.x) : s.x;
        min_y = any ? std::min<s64>(min_y, s.y) : s.y;
        max_right = any ? std::max(max_right, right) : right;
        any = true;
    }
};

struct Offset {
    s64 dx = 0;
    s64 dy = 0;
};

// Portraits take the blended group's offset only when blended sprites exist; otherwise they keep a
// zero offset, as groups 0, 1 and 5 always do. The turn group is centred on x 120: min_x 50 and
// max_right 90 give a centre of 70 and dx 50. A blended group with min_x 30 and min_y 90 gets dx
// 142 and dy 14.
std::array<Offset, kGroups> group_offsets(const std::array<Extent, kGroups>& ext) {
    std::array<Offset, kGroups> off{};
    const Extent& blended = ext[kGroupBlended];
    if (blended.any) {
        const Offset o{kBlendedAnchorX - blended.min_x, kBlendedAnchorY - blended.min_y};
        off[kGroupPortrait] = o;
        off[kGroupBlended] = o;
    }
    const Extent& terrain = ext[kGroupTerrain];
    if (terrain.any)
        off[kGroupTerrain] = {kTerrainAnchorX - terrain.min_x, kTerrainAnchorY - terrain.min_y};
    const Extent& turn = ext[kGroupTurn];
    if (turn.any) {
        off[kGroupTurn] = {kTurnCentreX - (turn.max_right + turn.min_x) / 2,
                           kTurnTopY - turn.min_y};
    }
    return off;
}

// The OBJ palette index of texel (tx, ty) of a sprite; 0 is transparent.
u32 texel_index(const core::Bus& bus, const ppu::ObjAttrs& s, bool one_d, u32 tx, u32 ty) {
    const bool eight_bit = (s.a0 & 0x2000) != 0;
    const u32 step = eight_bit ? 2 : 1;
    const u32 stride = one_d ? static_cast<u32>(s.width()) / 8 * step : 32;
    const u32 tile = s.tile() + (ty / 8) * stride + (tx / 8) * step;
    const u32 base = ppu::kObjVramBase + tile * 32;
    if (eight_bit) {
        const u32 at = base + (ty & 7) * 8 + (tx & 7);
        return at < ppu::kObjVramEnd ? ppu::vram8(bus, at) : 0;
    }
    const u32 at = base + (ty & 7) * 4 + (tx & 7) / 2;
    if (at >= ppu::kObjVramEnd) return 0;
    const u8 byte = ppu::vram8(bus, at);
    const u32 nibble = (tx & 1) ? (byte >> 4) : (byte & 0xF);
    return nibble == 0 ? 0 : s.palette() * 16 + nibble;
}

// Rows and columns that fall outside the plane are skipped, and columns are shifted right by
// kPlaneMargin. Flips mirror the texel that is read, not the destination. A texel that already has
// a weight is kept.
void draw(const core::Bus& bus, const HudSprite& s, Offset off, ppu::SidePixel look,
          ppu::Plane& plane) {
    const bool one_d = (ppu::dispcnt(bus) & ppu::kDispObj1D) != 0;
    const bool flip_h = (s.attrs.a1 & 0x1000) != 0;
    const bool flip_v = (s.attrs.a1 & 0x2000) != 0;
    const s32 w = s.attrs.width();
    const s32 h = s.attrs.height();
    for (s32 k = 0; k < h; ++k) {
        const s64 row = s.y + off.dy + k;
        if (row < 0 || row >= static_cast<s64>(ppu::kPlaneHeight)) continue;
        const u32 ty = static_cast<u32>(flip_v ? h - 1 - k : k);
        for (s32 l = 0; l < w; ++l) {
            const s64 col = s.x + off.dx + l + static_cast<s64>(ppu::kPlaneMargin);
            if (col < 0 || col >= static_cast<s64>(ppu::kPlaneWidth)) continue;
            ppu::SidePixel& texel = plane[static_cast<std::size_t>(row) * ppu::kPlaneWidth +
                                          static_cast<std::size_t>(col)];
            if (texel.weight != 0) continue;  // the first sprite in order wins
            const u32 tx = static_cast<u32>(flip_h ? w - 1 - l : l);
            const u32 index = texel_index(bus, s.attrs, one_d, tx, ty);
            if (index == 0) continue;
            texel = ppu::SidePixel{ppu::palette_colour(bus, kObjPaletteBase + index), look.weight,
                                   look.below};
        }
    }
}

}  // namespace

// attr0 sits in the low 16 bits and attr2 at bit 32; attr1 is ignored. Any set bit among 0x300 of
// attr0, or attr0 at 0xC000 or above, rules a sprite out. After that the exact table, the portrait
// range, the semi-transparent blended tiles and the gauge tiles are tried in that order.
u8 is_hud_sprite(u64 attrs) {
    const u16 a0 = static_cast<u16>(attrs);
    const u16 a2 = static_cast<u16>(attrs >> 32);
    if ((a0 & 0x300) != 0 || a0 >= 0xC000) return kNotHud;
    for (const ExactTile& t : kExactTiles) {
        if (t.attr2 == a2) return t.group;
    }
    const u16 tiles = a2 & kPortraitTileMask;
    if ((a2 & 0xC00) == 0 && tiles >= kPortraitFirst && tiles <= kPortraitLast)
        return kGroupPortrait;
    const bool semi = (a0 & 0xC00) == 0x400;
    if (semi && std::find(kBlendedTiles.begin(), kBlendedTiles.end(), a2) != kBlendedTiles.end())
        return kGroupBlended;
    if (std::find(kGaugeTiles.begin(), kGaugeTiles.end(), a2) != kGaugeTiles.end())
        return kGroupPortrait;
    return kNotHud;
}

// With the HUD hidden every plane is cleared and no sprites are collected.
void place_hud(const core::Bus& bus, HudPlacement& placement) {
    if (!hud_shown(bus)) {
        for (ppu::Plane& p : placement.planes) p.clear();
        return;
    }
    std::vector<HudSprite> sprites = collect(bus);
    std::array<Extent, kGroups> ext{};
    for (const HudSprite& s : sprites) ext[s.group].add(s);
    // A plane is used when any group mapped to it has a sprite this frame; unused planes are
    // cleared and used ones are reset through empty_plane before drawing.
    std::array<bool, kHudPlanes> used{};
    for (std::size_t g = 0; g < kGroups; ++g)
        used[kGroupPlane[g]] = used[kGroupPlane[g]] || ext[g].any;
    for (std::size_t p = 0; p < kHudPlanes; ++p) {
        if (used[p]) {
            empty_plane(placement.planes[p]);
        } else {
            placement.planes[p].clear();
        }
    }
    // stable_sort keeps collect's order among equal priorities, so with draw's first-wins rule a
    // lower priority value, and then an earlier sprite, ends up on top.
    std::stable_sort(sprites.begin(), sprites.end(), [](const HudSprite& a, const HudSprite& b) {
        return a.attrs.priority() < b.attrs.priority();
    });
    // Offsets come from extents measured at the sprites' own positions, before any offset is
    // applied.
    const std::array<Offset, kGroups> off = group_offsets(ext);
    const u16 alpha = bus.io_regs().bldalpha();
    // Blended sprites carry the coefficients taken from BLDALPHA's low and high bytes; every other
    // sprite gets weight 16 and 0 below.
    const ppu::SidePixel blended{0, static_cast<u8>(ppu::coefficient(alpha)),
                                 static_cast<u8>(ppu::coefficient(alpha >> 8))};
    const ppu::SidePixel opaque{0, 16, 0};
    for (const HudSprite& s : sprites) {
        draw(bus, s, off[s.group], s.group == kGroupBlended ? blended : opaque,
             placement.planes[kGroupPlane[s.group]]);
    }
}

}  // namespace zolvak::game::qorv_battle_hud
