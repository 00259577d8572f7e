// Screen scanners over BG3's map, the game's window records in EWRAM and
// sprite attributes.
#include "game/qorv_scanners.hpp"

#include <algorithm>
#include <array>

#include "game/qorv_addresses.hpp"
#include "game/qorv_bus_view.hpp"
#include "game/qorv_layers.hpp"
#include "game/qorv_layout.hpp"
#include "game/window_record.hpp"

namespace zolvak::game {

namespace {

// Window frame tiles of the band (palette 11, tiles 0x032/0x033 with flips).
constexpr u16 kTopLeft = 0xB032;
// Bits 10 and 11 of a map entry flip the tile, so one corner tile serves all four corners.
constexpr u16 kTopRight = 0xB432;
constexpr u16 kBottomLeft = 0xB832;
constexpr u16 kBottomRight = 0xBC32;
constexpr u16 kTopEdge = 0xB033;
constexpr u16 kBottomEdge = 0xB833;

// Columns wrap modulo 32, so a band may run past the map's right edge.
constexpr u32 kMapCols = 32;
constexpr u32 kBandMinWidth = 4;   // tiles
constexpr u32 kBandMaxWidth = 30;  // tiles
// Row r + 1 is also read, so row 19 is the last one checked.
constexpr u32 kBandLastRow = 18;   // the band's top row; its bottom row follows
constexpr u32 kNativeCols = 30;    // tiles across the native picture

// WININ bits 0-5 of window 0: all four BGs and objects, no effects.
constexpr u16 kWin0BgsAndObjects = 0x1F;

// Game window records: the tag every record carries, and the two-row list
// window.
constexpr u16 kRecTagValue = 0x0B20;
constexpr u32 kListClass = 0x30032;
constexpr u16 kListKey = 0x0404;
constexpr u32 kMaxWindowBottom = 20;  // tile rows

// Sprite attribute bits of the game's window sprites.
constexpr u16 kAttr0Colour256 = 1u << 13;
// Only window sprites with both bits 8-9 and this bit in the states tested below count.
constexpr u16 kAttr0ModeHigh = 1u << 11;  // object mode 2 or 3 (window, prohibited)
constexpr u32 kAttr0HiddenMode = 2;       // attribute 0 bits 8-9: disabled
constexpr u16 kAttr1Bit9 = 1u << 9;
constexpr u16 kAttr1Bit11 = 1u << 11;

// BG2/BG3 controls of the two screens that show window sprites over the map.
constexpr u16 kStatusBg2 = qorv_layout::kStatusPair.bg2;
constexpr u16 kStatusBg3 = qorv_layout::kStatusPair.bg3;
constexpr u16 kEffectBg2 = qorv_layout::kWindowPair.bg2;
constexpr u16 kEffectBg3 = qorv_layout::kWindowPair.bg3;

// The second release's window code and the pointer it keeps.
constexpr std::size_t kWindowCodeOffset = kDialogueRoutine.first - core::kCartBase;
constexpr std::array<u8, 8> kWindowCode{0x30, 0xB5, 0x03, 0x48, 0x03, 0x68, 0x05, 0x1C};

// BG n's map base, as a byte offset into VRAM.
u32 screen_base(const core::Bus& bus, u32 n) {
    return ppu::bg_screen_base(ppu::bgcnt(bus, n));
}

// A map row is 32 two-byte entries, so 64 bytes. For example, row 2, column 5 is at base + 138.
u16 bg3_entry(const core::Bus& bus, u32 base, u32 row, u32 col) {
    return ppu::vram16(bus, base + 64 * row + 2 * col);
}

// Used only when WIN0 is on, WIN1 is off, and WININ's low 6 bits are exactly 0x1F. The window must
// also be 8-aligned, exactly two rows tall, at least 160 pixels wide and inside 240 by 160.
std::optional<ppu::Rect> band_from_window(const core::Bus& bus, u32 base) {
    const u16 disp = ppu::dispcnt(bus);
    if ((disp & (ppu::kDispWin0On | ppu::kDispWin1On)) != ppu::kDispWin0On ||
        (bus.io_regs().winin() & 0x3F) != kWin0BgsAndObjects)
        return std::nullopt;
    const u16 h = bus.io_regs().win0h();
    const u16 v = bus.io_regs().win0v();
    const u32 x1 = h >> 8, x2 = h & 0xFF, y1 = v >> 8, y2 = v & 0xFF;
    if (x2 > 240 || y2 > 160 || x1 >= x2 || (x1 | x2 | y1 | y2) % 8 != 0 || y2 < y1 ||
        y2 - y1 != 16 || x2 - x1 < 160) {
        return std::nullopt;
    }
    // Tile rows and columns of the corners. For example, WIN0V 64..80 gives top 8 and bottom 9,
    // and WIN0H 16..224 gives left 2 and right 27.
    const u32 top = y1 / 8, bottom = (y2 - 8) / 8, left = x1 / 8, right = (x2 - 8) / 8;
    if (bg3_entry(bus, base, top, left) != kTopLeft ||
        bg3_entry(bus, base, top, right) != kTopRight ||
        bg3_entry(bus, base, bottom, left) != kBottomLeft ||
        bg3_entry(bus, base, bottom, right) != kBottomRight) {
        return std::nullopt;
    }
    // Covers each column strictly between the corners. For x1 16 and x2 224 that is columns 3 to
    // 26.
    for (u32 c = x1 + 8; c + 16 <= x2; c += 8) {
        if (bg3_entry(bus, base, top, c / 8) != kTopEdge ||
            bg3_entry(bus, base, bottom, c / 8) != kBottomEdge) {
            return std::nullopt;
        }
    }
    // Pixel rectangle with exclusive right and bottom edges.
    return ppu::Rect{static_cast<s32>(x1), static_cast<s32>(y1), static_cast<s32>(x2),
                     static_cast<s32>(y2)};
}

// Whether a complete band of width t has its left corners at (r, l).
bool band_at(const core::Bus& bus, u32 base, u32 r, u32 l, u32 t) {
    // The right corner wraps: left 28 and width 6 give column (28 + 5) % 32 = 1.
    const u32 right = (l + t - 1) % kMapCols;
    if (bg3_entry(bus, base, r, right) != kTopRight ||
        bg3_entry(bus, base, r + 1, right) != kBottomRight) {
        return false;
    }
    for (u32 k = 1; k + 1 < t; ++k) {
        const u32 c = (l + k) % kMapCols;
        if (bg3_entry(bus, base, r, c) != kTopEdge || bg3_entry(bus, base, r + 1, c) != kBottomEdge)
            return false;
    }
    return true;
}

}  // namespace

// The WIN0 band wins first, with no shift. Otherwise every left corner pair in rows 0 to 18 is
// tried with widths 4 to 30, and a second complete band anywhere returns an empty result.
BandResult find_band(const core::Bus& bus) {
    const u32 base = screen_base(bus, 3);
    if (const auto rect = band_from_window(bus, base)) return BandResult{rect, 0};

    u32 found = 0;
    BandResult result;
    for (u32 r = 0; r <= kBandLastRow; ++r) {
        for (u32 l = 0; l < kMapCols; ++l) {
            if (bg3_entry(bus, base, r, l) != kTopLeft ||
                bg3_entry(bus, base, r + 1, l) != kBottomLeft)
                continue;
            for (u32 t = kBandMinWidth; t <= kBandMaxWidth; ++t) {
                if (!band_at(bus, base, r, l, t)) continue;
                if (++found > 1) return BandResult{};
                const s32 y0 = static_cast<s32>(8 * r);
                // A band ending within the 30 visible columns keeps its own position.
                if (l + t <= kNativeCols) {
                    result.rect = ppu::Rect{static_cast<s32>(8 * l), y0,
                                            static_cast<s32>(8 * (l + t)), y0 + 16};
                    result.shift = 0;
                } else {
                    // The band runs past the map's right edge: it is drawn from
                    // column 0 with the map row rotated.
                    result.rect = ppu::Rect{0, y0, static_cast<s32>(8 * t), y0 + 16};
                    // For example, left 26 and width 8 give 34 > 30, so the rectangle is 0..64
                    // with shift 208.
                    result.shift = 8 * l;
                }
            }
        }
    }
    return result;
}

// EWRAM is scanned in 4-byte steps for a word equal to BG2's map address, and each hit is read as
// a window record. Size, position, signature and field limits filter the hits. A second qualifying
// record makes the result empty.
WindowRecordResult find_window_record(const core::Bus& bus, u32 min_height, u32 max_height, u16 key,
                                      u32 class_key) {
    const u32 bg2_map = core::kVramBase + screen_base(bus, 2);
    const u32 bg3_map = core::kVramBase + screen_base(bus, 3);
    const WindowSignature signature{key, kRecTagValue, class_key};
    WindowRecordResult result;
    for (u32 at = 0; at + kWindowRecordSize <= bus.ewram.size(); at += 4) {
        if (ppu::le32(bus.ewram, at) != bg2_map) continue;
        const auto rec = read_window_record(bus.ewram, at);
        if (!rec || rec->bg3_map != bg3_map || rec->signature != signature) continue;
        const u32 x = rec->x(), y = rec->y(), w = rec->w(), h = rec->h();
        if (w < 4 || w > 30 || x >= kMapCols || h < min_height || h > max_height ||
            y + h > kMaxWindowBottom || w < rec->t || w < rec->u || h < rec->r || h < rec->v) {
            continue;
        }
        // A record with both t and u zero counts only for the list class.
        if (rec->t == 0 && class_key != kListClass && rec->u == 0) continue;
        if (result.found) return WindowRecordResult{};
        result.found = true;
        const s32 top = static_cast<s32>(8 * y);
        const s32 bottom = static_cast<s32>(8 * (y + h));
        if (w + x <= kNativeCols) {
            result.rect =
                ppu::Rect{static_cast<s32>(8 * x), top, static_cast<s32>(8 * (x + w)), bottom};
            result.shift = 0;
        } else {
            result.rect = ppu::Rect{0, top, static_cast<s32>(8 * w), bottom};
            // The shift stays within 0..255. For example, x 28 gives 224.
            result.shift = (8 * x) & 0xFF;
        }
    }
    return result;
}

// True for any two-row list window record with u and v zero; unlike `find_window_record`, several
// matches are fine.
bool has_window_record(const core::Bus& bus) {
    const u32 bg2_map = core::kVramBase + screen_base(bus, 2);
    const u32 bg3_map = core::kVramBase + screen_base(bus, 3);
    const WindowSignature signature{kListKey, kRecTagValue, kListClass};
    for (u32 at = 0; at + kWindowRecordSize <= bus.ewram.size(); at += 4) {
        if (ppu::le32(bus.ewram, at) != bg2_map) continue;
        const auto rec = read_window_record(bus.ewram, at);
        if (rec && rec->bg3_map == bg3_map && rec->signature == signature && rec->h() == 2 &&
            rec->u == 0 && rec->v == 0) {
            return true;
        }
    }
    return false;
}

// Position, then the attribute bits, then the screen decide. Stage layer 2 accepts any sprite that
// passed. Stage layer 0 accepts it with the status BG pair, or with the effect pair when attribute
// 1 bits 10-11 equal 1.
bool is_window_sprite(const core::Bus& bus, u64 attrs, s32 x, s32 y) {
    const u16 attr0 = static_cast<u16>(attrs);
    const u16 attr1 = static_cast<u16>(attrs >> 32);
    if (y < -64 || y > 159 || x < -256 || x > 255) return false;
    if (!(attr0 & kAttr0Colour256) || (attr0 & kAttr0ModeHigh) ||
        ((attr0 >> 8) & 3) == kAttr0HiddenMode) {
        return false;
    }
    if ((attr1 & kAttr1Bit11) || !(attr1 & kAttr1Bit9)) return false;
    if (is_stage_layer(bus, 2)) return true;
    if (!is_stage_layer(bus, 0)) return false;
    const u16 cnt2 = ppu::bgcnt(bus, 2);
    const u16 cnt3 = ppu::bgcnt(bus, 3);
    if (cnt2 == kStatusBg2 && cnt3 == kStatusBg3) return true;
    return ((attr1 >> 10) & 3) == 1 && cnt2 == kEffectBg2 && cnt3 == kEffectBg3;
}

// Checked only for release 1 with the expected window code in ROM; in every other case the pointer
// is taken as valid. Otherwise the active-window pointer must be word-aligned and lie between the
// EWRAM base and `kActiveWindowLimit`.
bool window_pointer_valid(const core::Bus& bus) {
    if (movement_release(bus) != 1) return true;
    if (bus.rom.size() < kWindowCodeOffset + kWindowCode.size()) return true;
    if (!std::equal(kWindowCode.begin(), kWindowCode.end(),
                    bus.rom.begin() + static_cast<std::ptrdiff_t>(kWindowCodeOffset))) {
        return true;
    }
    const u32 pointer = ppu::le32(bus.ewram, kActiveWindowPointer - core::kEwramBase);
    return pointer % 4 == 0 && pointer >= core::kEwramBase && pointer <= kActiveWindowLimit;
}

}  // namespace zolvak::game
