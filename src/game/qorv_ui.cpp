// Interface sprite classification and the two interface boxes of the
// battle layout.
#include "game/qorv_ui.hpp"

#include <algorithm>

#include "core/oam.hpp"
#include "game/qorv_bus_view.hpp"
#include "game/qorv_layout.hpp"
#include "ppu/obj_attrs.hpp"

namespace zolvak::game::qorv_ui {

namespace {

// BG2 and BG3 controls of the battle layout whose BG2 map holds the box.
constexpr u16 kBoxBg2Cnt = qorv_layout::kWindowPair.bg2;
// Both BG controls must hold exactly these pair values before find_box reads the map.
constexpr u16 kBoxBg3Cnt = qorv_layout::kWindowPair.bg3;
// Byte offset in VRAM of BG2's map. find_box reads entry (r, c) at kBoxMap + 64 r + 2 c, so each
// map row holds 32 two-byte entries.
constexpr u32 kBoxMap = 0x5800;
constexpr u32 kMapRowBytes = 64;
// Starts are limited so the far corners stay on the map: the bottom corners lie two rows lower and
// the right corners nine columns further, reaching at most row 19 and column 29.
constexpr u32 kBoxRows = 18;     // rows 0-17 searched
constexpr u32 kBoxColumns = 21;  // columns 0-20 searched
constexpr u32 kBoxRightColumn = 9;
constexpr u32 kBoxBottomRow = 2;
constexpr u16 kBoxTopLeft = 0xD052;
constexpr u16 kBoxTopRight = 0xD452;
constexpr u16 kBoxBottomLeft = 0xD05E;
constexpr u16 kBoxBottomRight = 0xD062;
// The corners span columns 0 to 9 and rows 0 to 2 of the box, so 10 tiles of 8 pixels give 80 and
// 3 tiles give 24.
constexpr s32 kBoxWidth = 80;
constexpr s32 kBoxHeight = 24;
// The BG index that find_box reports with the box.
constexpr u64 kBoxBg = 2;

// Status sprites of the lower right: shown, normal, 4 bpp, priority 0,
// tiles from 288.
constexpr u16 kStatusAttr0Mask = 0x2B00;
constexpr u32 kStatusFirstTile = 288;
constexpr s32 kStatusMinY = 96;
constexpr s32 kStatusMinX = 152;
constexpr u16 kCursorTileMask = 0x3F0;
constexpr u16 kCursorTiles = 0x120;  // tiles 0x120-0x12F
// The small cursor and icon tiles of palette 0 and priority 0. The palette
// is part of the test: the dialogue box's special sprite uses the same
// tiles with palette 2.
constexpr u16 kPlainCursorMask = 0xFFF0;

// 8 bpp window sprites at the screen's sides: attr0 normal and 8 bpp,
// attr2 bits 13-15 = 001.
constexpr u64 kWindowMask = 0xE0000002B00ull;
constexpr u64 kWindowValue = 0x20000002000ull;
constexpr s32 kWindowLeftEnd = 64;
constexpr s32 kWindowRightStart = 176;

// The dialogue box's special sprite.
constexpr u16 kSpecialAttr0First = 0x8000;
constexpr u16 kSpecialAttr0Last = 0x80FF;
constexpr u16 kSpecialAttr1End = 0x200;
constexpr u16 kSpecialAttr2 = 0x2122;

// stats_sprite clears a tile number's low three bits before the range test, so tile 575 (cleared
// to 568) passes while 576 and up fail.
constexpr u32 kStatusPaletteA = 11;
constexpr u32 kStatusPaletteB = 12;
constexpr u32 kStatusTileFirst = 456;
constexpr u32 kStatusTileLast = 575;

// Converts the enum to the byte stored in UiSprite::role.
u8 role(UiRole r) {
    return static_cast<u8>(r);
}

// A status sprite of the lower-right cluster, before its position test.
bool status_candidate(const ppu::ObjAttrs& e) {
    // kStatusFirstTile 288 is 0x120, so size-0 sprites on the cursor tiles 0x120-0x12F would also
    // pass; the last clause leaves them to classify_sprite's cursor test.
    return (e.a0 & kStatusAttr0Mask) == 0 && e.priority() == 0 && e.tile() >= kStatusFirstTile &&
           (e.size() != 0 || (e.a2 & kCursorTileMask) != kCursorTiles);
}

// Either rule is enough: a window-styled sprite beyond the side bands, or, in the status layout
// only, a shown sprite on a tile with bit 9 set (512 and up), priority 0 or 1 and y from -64 to
// 159.
bool window_sprite(const ScreenClasses& st, const ppu::ObjAttrs& e) {
    const s32 x = e.x();
    const s32 y = e.y();
    if ((x < kWindowLeftEnd || x >= kWindowRightStart) &&
        (e.packed() & kWindowMask) == kWindowValue)
        return true;
    return st.status_layout && y >= -64 && y <= 159 && (e.a0 & 0x2800) == 0x2000 && !e.disabled() &&
           e.priority() <= 1 && (e.tile() & 0x200) != 0;
}

bool stats_sprite(const ppu::LineState& ls, const ppu::ObjAttrs& e) {
    const ppu::UiRegion& region = ls.second_pass.region;
    // Only while the second pass reports a present status-box region; that region's rectangle then
    // bounds the sprite's position.
    if (region.kind != ppu::kRegionStatusBox || region.present == 0) return false;
    const u32 tile = e.tile() & 0x3F8;
    return (e.a0 & 0x2800) == 0 && e.priority() == 0 &&
           (e.palette() == kStatusPaletteA || e.palette() == kStatusPaletteB) &&
           tile >= kStatusTileFirst && tile <= kStatusTileLast &&
           region.rect.contains(e.x(), e.y());
}

// The comparisons are inclusive, so rectangles that only share an edge, such as x 0-8 and 8-16,
// count as touching and get joined.
bool touches(const ppu::Rect& a, const ppu::Rect& u) {
    return a.x0 <= u.x1 && a.x1 >= u.x0 && a.y0 <= u.y1 && a.y1 >= u.y0;
}

}  // namespace

// The tests run in a fixed order and the first match sets the role. A window sprite with neither
// an active first-pass region nor a node keeps kNotUi, and the stats and special tests are not
// tried for it.
UiSprite classify_sprite(const core::Bus& bus, const std::optional<Node>& node, u64 index,
                         std::span<const u8> attrs) {
    ZOLVAK_ASSERT(attrs.size() >= 6, "sprite attributes shorter than 6 bytes");
    const ppu::ObjAttrs e{ppu::le16(attrs, 0), ppu::le16(attrs, 2), ppu::le16(attrs, 4)};
    UiSprite out{index, e.x(), e.y(), e.a0, e.a1, e.a2, kNotUi};
    // A disabled entry still reports its index, position and attributes, only with kNotUi.
    if (e.disabled()) return out;
    const ScreenClasses& st = screen_classes(bus);
    const ppu::LineState& ls = bus.line;
    if (st.battle_layout && status_candidate(e) && e.y() >= kStatusMinY && e.x() >= kStatusMinX) {
        out.role = role(UiRole::Funds);
    } else if ((e.a0 & 0x2300) == 0 && e.size() == 0 && (e.a2 & kPlainCursorMask) == kCursorTiles) {
        out.role =
            role(ls.second_pass.region.active() ? UiRole::ActionMenu : UiRole::ServiceContent);
    } else if (window_sprite(st, e)) {
        if (st.first_pass.region.active()) {
            out.role = role(UiRole::Dialogue);
        } else if (node) {
            out.role = role(node->role);
        }
    } else if (stats_sprite(ls, e)) {
        out.role = role(UiRole::Stats);
    } else if (e.a0 >= kSpecialAttr0First && e.a0 <= kSpecialAttr0Last && e.a1 < kSpecialAttr1End &&
               e.a2 == kSpecialAttr2) {
        out.role = role(UiRole::Dialogue);
    }
    return out;
}

// Reads the first 6 bytes at each entry's stride, so only the three attribute halfwords are
// classified.
std::vector<UiSprite> collect_ui_sprites(const core::Bus& bus, const std::optional<Node>& node) {
    std::vector<UiSprite> out;
    const std::span<const u8> oam = bus.oam;
    for (u64 i = 0; i < core::kOamEntryCount; ++i) {
        const UiSprite s = classify_sprite(bus, node, i, oam.subspan(i * core::kOamEntryBytes, 6));
        if (s.role != kNotUi) out.push_back(s);
    }
    return out;
}

std::optional<ppu::Rect> panel_bounds(const core::Bus& bus) {
    if (!screen_classes(bus).battle_layout) return std::nullopt;
    std::vector<ppu::Rect> rects;
    for (u64 i = 0; i < core::kOamEntryCount; ++i) {
        const ppu::ObjAttrs e = ppu::ObjAttrs::at(bus, i);
        // Raw masked fields rather than e.x() and e.y(), so no sign or wrap is applied to the
        // rectangle's corner.
        const s32 x = e.a1 & core::kObjXMask;
        const s32 y = e.a0 & core::kObjYMask;
        if (!status_candidate(e) || y < kStatusMinY || x < kStatusMinX || !e.drawable()) {
            continue;
        }
        rects.push_back(ppu::Rect{x, y, x + e.width(), y + e.height()});
    }
    if (rects.empty()) return std::nullopt;
    // Seed: the lowest rectangle, then the rightmost; the later one on a tie.
    std::size_t seed = 0;
    for (std::size_t i = 1; i < rects.size(); ++i) {
        const ppu::Rect& r = rects[i];
        const ppu::Rect& s = rects[seed];
        // The >= on x1 lets a later rectangle replace the seed when both bottoms and right edges
        // tie.
        if (r.y1 > s.y1 || (r.y1 == s.y1 && r.x1 >= s.x1)) seed = i;
    }
    ppu::Rect u = rects[seed];
    rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(seed));
    // Passes repeat until one adds nothing, because a rectangle skipped early may touch the union
    // after it grew. With seed 200-216 x 140-156, A at 170-180 x 130-138 and B at 180-200 x
    // 138-150, the first pass skips A and joins B, and the second joins A. Rectangles never
    // connected to the seed stay out.
    bool grew = true;
    while (grew) {
        grew = false;
        for (auto it = rects.begin(); it != rects.end();) {
            if (!touches(*it, u)) {
                ++it;
                continue;
            }
            u = join(u, *it);
            it = rects.erase(it);
            grew = true;
        }
    }
    return u;
}

std::optional<std::pair<u64, ppu::Rect>> find_box(const core::Bus& bus) {
    // battle_layout must equal 1 exactly, and then both BG controls must match.
    if (screen_classes(bus).battle_layout != 1 || ppu::bgcnt(bus, 2) != kBoxBg2Cnt ||
        ppu::bgcnt(bus, 3) != kBoxBg3Cnt) {
        return std::nullopt;
    }
    auto at = [&bus](u32 r, u32 c) { return ppu::vram16(bus, kBoxMap + kMapRowBytes * r + 2 * c); };
    // Row-major search; the first position whose four corners all match wins.
    for (u32 r = 0; r < kBoxRows; ++r) {
        for (u32 c = 0; c < kBoxColumns; ++c) {
            if (at(r, c) == kBoxTopLeft && at(r, c + kBoxRightColumn) == kBoxTopRight &&
                at(r + kBoxBottomRow, c) == kBoxBottomLeft &&
                at(r + kBoxBottomRow, c + kBoxRightColumn) == kBoxBottomRight) {
                // Map cells are 8 pixels, so a match at column 3, row 5 gives the box 24-104 x
                // 40-64.
                const s32 x = static_cast<s32>(8 * c);
                const s32 y = static_cast<s32>(8 * r);
                return std::pair{kBoxBg, ppu::Rect{x, y, x + kBoxWidth, y + kBoxHeight}};
            }
        }
    }
    return std::nullopt;
}

}  // namespace zolvak::game::qorv_ui
