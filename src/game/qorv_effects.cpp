// Effect layers, the right-hand status panel and the curved panel screen.
#include "game/qorv_effects.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "core/memory_map.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_bus_view.hpp"
#include "game/qorv_gates.hpp"
#include "game/qorv_layout.hpp"
#include "game/qorv_state.hpp"
#include "game/window_record.hpp"
#include "ppu/numeric.hpp"

namespace zolvak::game {

namespace {

// BGCNT values (priority bits cleared) that the game also uses for its maps
// and windows; they count as effect layers only with the effect tiles.
constexpr std::array<u16, 6> kSharedLayerKeys{0x0A08, 0x0B08, 0x4A08, 0x4C00, 0x4E00, 0x5C08};

// Full-screen effect: BG3's map block (`kMapBlock`) and its tiles.
constexpr u32 kMapEntries = 1024;
// Map entries equal to this value are skipped and not counted, so a mostly blank map can still
// qualify as a full-screen effect.
constexpr u16 kEffectBlank = 0x03FF;
// Any other entry whose tile number is below this rejects the layer.
constexpr u16 kEffectFirstTile = 0x3A0;
// A non-blank entry using this tile number rejects the layer outright, so accepted tiles run from
// kEffectFirstTile to one below this value.
constexpr u16 kEffectStopTile = 0x3FF;
// Inclusive bounds on the count of non-blank entries; the 1024-entry map must hold between 16 and
// 128 of them.
constexpr u32 kEffectMinTiles = 16;
constexpr u32 kEffectMaxTiles = 128;

// Status screens with the right-hand panel.
constexpr u16 kStatusBg2Cnt = qorv_layout::kStatusPair.bg2;
constexpr u16 kStatusBg3Cnt = qorv_layout::kStatusPair.bg3;
// The panel's window record.
constexpr u32 kPanelBg2Map = 0x0600E000;
constexpr u32 kPanelBg3Map = core::kVramBase + kMapBlock;
constexpr u16 kPanelKey = 0x140;
constexpr u16 kPanelKind = 0x0C20;
constexpr u32 kPanelClass = 0x00010005;
// The scan over EWRAM stops once fewer than this many bytes remain from the candidate offset.
constexpr std::size_t kPanelRecordRoom = 44;
// The panel's frame tiles in BG2's map.
constexpr u16 kFrameTopLeft = 0xC005;
constexpr u16 kFrameTop = 0xC006;
constexpr u16 kFrameBottomLeft = 0xC009;
constexpr u16 kFrameBottom = 0xC00A;

// Each map row is 32 two-byte entries, hence 64 bytes per row; row 2, column 3 reads base + 134.
u16 map_entry(const core::Bus& bus, u32 base, u32 row, u32 col) {
    return ppu::vram16(bus, base + 64 * row + 2 * col);
}

// ---- The right-hand panel ---------------------------------------------------

struct PanelCandidate {
    ppu::Rect rect;
    // The fields are, in order: both c and e nonzero, c greater than a, and equal to the previous
    // frame's panel. The first difference decides, so a true first field beats any mix of the
    // other two.
    std::array<bool, 3> score;  // compared lexicographically
};

// Scans EWRAM on 4-byte steps for window records that match the panel's signature and both map
// addresses, and keeps the best-scoring rectangle.
std::optional<ppu::Rect> panel_from_records(const core::Bus& bus,
                                            const std::optional<ppu::Rect>& previous) {
    const WindowSignature signature{kPanelKey, kPanelKind, kPanelClass};
    std::optional<PanelCandidate> best;
    for (std::size_t j = 0; j + kPanelRecordRoom <= bus.ewram.size(); j += 4) {
        const auto rec = read_window_record(bus.ewram, j);
        if (!rec || rec->bg2_map != kPanelBg2Map || rec->bg3_map != kPanelBg3Map ||
            rec->signature != signature) {
            continue;
        }
        const u32 x = rec->x(), y = rec->y(), w = rec->w(), h = rec->h();
        // The panel must end at tile column 30, fit in 20 rows and be at least two rows tall;
        // x=18, w=12, y=2, h=6 gives Rect{144, 16, 240, 64}.
        if (w == 0 || h < 2 || x + w != 30 || y + h > 20) continue;
        // a and c are the width limits, b and e the height limits.
        const u16 a = rec->t, b = rec->r, c = rec->u, e = rec->v;
        // Rejected when both width limits are zero or any limit exceeds the record's size.
        if ((a | c) == 0 || a > w || b > h || c > w || e > h) continue;
        const ppu::Rect rect{static_cast<s32>(8 * x), static_cast<s32>(8 * y), 240,
                             static_cast<s32>(8 * (y + h))};
        const PanelCandidate cand{rect, {c != 0 && e != 0, c > a, previous && *previous == rect}};
        // The earliest candidate wins ties.
        if (!best || cand.score > best->score) best = cand;
    }
    if (!best) return std::nullopt;
    return best->rect;
}

// The panel framed in BG2's map; a second frame makes the answer "none".
struct FrameResult {
    std::optional<ppu::Rect> rect;
    bool ambiguous = false;
};

bool row_run(const core::Bus& bus, u32 base, u32 row, u32 first_col, u16 value) {
    for (u32 c = first_col; c <= 29; ++c) {
        if (map_entry(bus, base, row, c) != value) return false;
    }
    return true;
}

// Looks for a complete frame: a top-left corner followed by top tiles through column 29, and two
// or more rows lower a bottom-left corner followed by bottom tiles through column 29, in the same
// column.
FrameResult panel_from_frame(const core::Bus& bus, u32 base) {
    FrameResult out;
    for (u32 j = 0; j <= 17; ++j) {
        for (u32 m = 8; m <= 28; ++m) {
            if (map_entry(bus, base, j, m) != kFrameTopLeft ||
                !row_run(bus, base, j, m + 1, kFrameTop)) {
                continue;
            }
            for (u32 g = j + 2; g <= 19; ++g) {
                if (map_entry(bus, base, g, m) != kFrameBottomLeft ||
                    !row_run(bus, base, g, m + 1, kFrameBottom)) {
                    continue;
                }
                // A second complete frame clears the result and flags it ambiguous, which stops
                // find_map_table from falling back to loose tiles.
                if (out.rect) {
                    out.rect.reset();
                    out.ambiguous = true;
                    return out;
                }
                // Top row 3, column 20, bottom row 10 gives Rect{160, 24, 240, 88}.
                out.rect = ppu::Rect{static_cast<s32>(8 * m), static_cast<s32>(8 * j), 240,
                                     static_cast<s32>(8 * g + 8)};
                // Only the nearest matching bottom row is taken for each top-left corner.
                break;
            }
        }
    }
    return out;
}

// Fallback that gathers frame tiles anywhere on the 30 x 20 map. The left edge comes only from
// corner tiles; with none found there is no panel.
std::optional<ppu::Rect> panel_from_tiles(const core::Bus& bus, u32 base,
                                          const std::optional<ppu::Rect>& previous) {
    s32 left = 240, top = 160, bottom = 0;
    for (u32 row = 0; row < 20; ++row) {
        for (u32 col = 0; col < 30; ++col) {
            const u16 e = map_entry(bus, base, row, col);
            const s32 x = static_cast<s32>(8 * col), y = static_cast<s32>(8 * row);
            if (e == kFrameTopLeft || e == kFrameBottomLeft) left = std::min(left, x);
            if (e == kFrameTopLeft || e == kFrameTop) top = std::min(top, y);
            if (e == kFrameBottomLeft || e == kFrameBottom) bottom = std::max(bottom, y + 8);
        }
    }
    if (left >= 240) return std::nullopt;
    const bool same_panel = previous && previous->x0 == left;
    // When the top or bottom edge is missing, the previous panel's edge is reused if its left edge
    // matches, otherwise the screen's top or bottom. A missing top leaves top at 160, so the
    // bottom test fails too.
    const s32 y0 = top < 160 ? top : (same_panel ? previous->y0 : 0);
    const s32 y1 = bottom > top ? bottom : (same_panel ? previous->y1 : 160);
    return ppu::Rect{left, y0, 240, y1};
}

// ---- The curved screen --------------------------------------------------------

constexpr u16 kWhite = 0x7FFF;
constexpr u32 kPictureWidth = 240;
constexpr s64 kInnerBand = 4;     // columns inside each edge that are redrawn
constexpr s64 kMirrorLimit = 18;  // farthest column sampled inside an edge

// Extracts the 5-bit colour field at `shift`; rgb packs three fields back at shifts 0, 5 and 10.
u32 ch(u16 c, u32 shift) {
    return (c >> shift) & 31;
}

u16 rgb(u32 r, u32 g, u32 b) {
    return static_cast<u16>(r | (g << 5) | (b << 10));
}

// True when the field at shift 0 exceeds the field at shift 10 by more than 4. Such BG1 pixels are
// left as drawn at the curved edges.
bool red_tab(u16 c) {
    return ch(c, 10) + 4 < ch(c, 0);
}

// Smoothstep scaled to 0-256.
s32 smooth256(double t) {
    return ppu::round_i32((3.0 - 2.0 * t) * t * t * 256.0);
}

struct CurvedBlend {
    bool on = false;
    u32 eva = 0;
    u32 evb = 0;
};

CurvedBlend curved_blend(const core::Bus& bus) {
    const u16 alpha = bus.io_regs().bldalpha();
    // Blending is on only when BLDCNT masked by 0x1C2 equals 0x142. Both coefficients are capped
    // at 16.
    return CurvedBlend{(bus.io_regs().bldcnt() & 0x1C2) == 0x142, std::min<u32>(alpha & 31, 16),
                       std::min<u32>((alpha >> 8) & 31, 16)};
}

// Each field is (bg1 * eva + bg0 * evb) >> 4, capped at 31; with both coefficients 8, fields 20
// and 10 give 15.
u16 blend_pair(u16 bg1, u16 bg0, const CurvedBlend& blend) {
    if (!blend.on) return bg1;
    u16 out = 0;
    for (u32 s = 0; s < 15; s += 5) {
        out |= static_cast<u16>(
            std::min<u32>((ch(bg1, s) * blend.eva + ch(bg0, s) * blend.evb) >> 4, 31) << s);
    }
    return out;
}

// The sky seen through BG1's gaps; other BG1 colours are replaced by the
// average sky colour so that the blur does not smear the panel's frame.
bool sky_colour(u16 c) {
    // True when the fields at shifts 5 and 10 each exceed the field at shift 0 by more than 3.
    return ch(c, 5) > ch(c, 0) + 3 && ch(c, 10) > ch(c, 0) + 3;
}

// Binomial rows of 3, 5, 7 and 9 taps, summing to 4, 16, 64 and 256; the trailing zeros only pad
// the rows to nine entries.
constexpr std::array<std::array<u32, 9>, 4> kKernels{{
    {1, 2, 1},
    {1, 4, 6, 4, 1},
    {1, 6, 15, 20, 15, 6, 1},
    {1, 8, 28, 56, 70, 56, 28, 8, 1},
}};

// Blurs a square window around a point mirrored inside the picture edge, fades the blur towards
// white, then mixes it with the unblurred edge pixel. The kernel widens with distance; d = 0 and m
// = 12 give t = 0.2, kernel 0, 3 taps and s2 = 16.
u16 curved_colour(const core::Bus& bus, u32 l, s64 d, bool right, double m) {
    const double t = std::clamp((static_cast<double>(d) + 4.0) / (8.0 + m), 0.0, 1.0);
    const s32 e = std::min(ppu::floor_i32(3.0 * t), 3);
    const auto& kernel = kKernels[static_cast<std::size_t>(e)];
    const s64 taps = 2 * e + 3;
    u64 sum = 0;
    for (s64 i = 0; i < taps; ++i) sum += kernel[static_cast<std::size_t>(i)];
    const u64 s2 = sum * sum;

    // The window's centre lies |d| columns inside the edge, at most 18, and spans centre - e - 1
    // to centre + e + 1. Rows are clamped to the picture and columns to 0-239.
    const s64 inset = std::min<s64>(d < 0 ? -d : d, kMirrorLimit);
    const s64 centre = right ? 239 - inset : inset;
    const CurvedBlend blend = curved_blend(bus);
    const u16 sky = screen_classes(bus).curved_colours[1];
    std::array<u64, 3> acc{};
    for (s64 r = 0; r < taps; ++r) {
        const u32 y =
            static_cast<u32>(std::clamp<s64>(static_cast<s64>(l) - e - 1 + r, 0, kCurvedRows - 1));
        for (s64 i = 0; i < taps; ++i) {
            const u32 x = static_cast<u32>(std::clamp<s64>(centre - e - 1 + i, 0, 239));
            u16 bg1 = ppu::sample_bg_pixel(bus, 1, x, y);
            // Non-sky BG1 texels are replaced by the stored average sky colour before blending
            // with BG0.
            if (!sky_colour(bg1)) bg1 = sky;
            const u16 c = blend_pair(bg1, ppu::sample_bg_pixel(bus, 0, x, y), blend);
            const u64 wgt = static_cast<u64>(kernel[static_cast<std::size_t>(i)]) *
                            kernel[static_cast<std::size_t>(r)];
            for (u32 k = 0; k < 3; ++k) acc[k] += wgt * ch(c, 5 * k);
        }
    }
    const s64 fade = smooth256(t);  // towards white with the distance
    std::array<u32, 3> blur{};
    for (u32 k = 0; k < 3; ++k) {
        // acc holds weighted sums scaled by s2; this gives each field's average in 256ths,
        // rounded.
        const s64 avg = static_cast<s64>((acc[k] * 256 + s2 / 2) / s2);
        blur[k] =
            static_cast<u32>(std::min<s64>((fade * 7936 + avg * (256 - fade) + 0x8000) >> 16, 31));
    }
    const u32 cx = static_cast<u32>(centre);
    const u16 edge =
        blend_pair(ppu::sample_bg_pixel(bus, 1, cx, l), ppu::sample_bg_pixel(bus, 0, cx, l), blend);
    // At d = -4 the result is the unblurred edge pixel; from d = 2 outward it is the blur alone.
    const double h = std::clamp((static_cast<double>(d) + 4.0) / 6.0, 0.0, 1.0);
    const s64 o = smooth256(h);
    std::array<u32, 3> out{};
    for (u32 k = 0; k < 3; ++k) {
        out[k] = static_cast<u32>((ch(edge, 5 * k) * (256 - o) + blur[k] * o + 128) >> 8);
    }
    return rgb(out[0], out[1], out[2]);
}

// The rim radius of a picture row: 12 in the middle, falling to 0 at the
// top and bottom ends.
double rim_radius(u32 l) {
    const double lf = static_cast<double>(l);
    // Rows from 24 to 327 are at least 24 from an end and keep the full radius of 12; closer rows
    // shrink along a circle of radius 24.
    const double near_end = std::max(0.0, std::min(lf + 0.5, 351.5 - lf));
    const double q = std::max(0.0, 24.0 - near_end);
    return 12.0 * std::sqrt(std::max(0.0, 1.0 - q * q / 576.0));
}

}  // namespace

// Applies only when the first gate is open and BG2 and BG3 match the status screen pair. It tries
// window records, then a complete frame, then loose frame tiles. The previous panel breaks ties
// and fills missing edges.
std::optional<ppu::Rect> find_map_table(const core::Bus& bus) {
    if (!game_gates(bus).first || ppu::bgcnt(bus, 2) != kStatusBg2Cnt ||
        ppu::bgcnt(bus, 3) != kStatusBg3Cnt) {
        return std::nullopt;
    }
    const std::optional<ppu::Rect>& previous = screen_classes(bus).right_panel;
    if (auto rect = panel_from_records(bus, previous)) return rect;
    const u32 base = ppu::bg_screen_base(ppu::bgcnt(bus, 2));
    const FrameResult frame = panel_from_frame(bus, base);
    if (frame.rect) return frame.rect;
    if (frame.ambiguous) return std::nullopt;
    return panel_from_tiles(bus, base, previous);
}

namespace qorv_effects {

bool is_fullscreen_effect(const core::Bus& bus, u32 n) {
    // Only BG3 qualifies, with both gates open, the DISPCNT bits under 0xC07 equal to 0x800, BG0 a
    // stage layer and the window pair shown.
    if (n != 3 || !game_gates(bus).both()) return false;
    if ((ppu::dispcnt(bus) & 0xC07) != 0x800 || !is_stage_layer(bus, 0) ||
        !qorv_layout::kWindowPair.shown(bus)) {
        return false;
    }
    u32 count = 0;
    for (u32 i = 0; i < kMapEntries; ++i) {
        const u16 entry = ppu::vram16(bus, kMapBlock + 2 * i);
        if (entry == kEffectBlank) continue;
        const u16 tile = entry & 0x3FF;
        // Shifting binds tighter than &, so this tests the entry's top four bits for 6.
        if ((entry >> 8 & 0xF0) != 0x60 || tile < kEffectFirstTile) return false;
        if (tile == kEffectStopTile) return false;
        ++count;
    }
    return count >= kEffectMinTiles && count <= kEffectMaxTiles;
}

std::optional<EffectLayer> effect_layer(const core::Bus& bus, u32 n) {
    if (n > 3 || !game_gates(bus).both()) return std::nullopt;
    const u16 disp = ppu::dispcnt(bus);
    const u32 mode = ppu::display_mode(disp);
    // Forced blank, bitmap modes 3 and above, and disabled BGs have no effect layer.
    if ((disp & ppu::kDispForcedBlank) || mode >= 3 || !ppu::bg_enabled(disp, n))
        return std::nullopt;
    // Off the battle screen, a battle surface must exist whose scene is neither a battle scene nor
    // the map window scene.
    if (ppu::iwram32(bus, kScreenRoutineWord) != kBattleScreen) {
        const auto surface = battle_surface(bus);
        if (!surface || battle_scene(surface->scene) || surface->scene == kMapWindowScene) {
            return std::nullopt;
        }
    }
    const u16 cnt = ppu::bgcnt(bus, n);
    // Clearing the two priority bits makes, for example, 0x0A0B match the shared key 0x0A08.
    const u16 key = cnt & static_cast<u16>(~3u);
    const bool shared =
        std::find(kSharedLayerKeys.begin(), kSharedLayerKeys.end(), key) != kSharedLayerKeys.end();
    // A shared BGCNT counts only when the layer passes the full-screen effect tiles check.
    if (shared && !is_fullscreen_effect(bus, n)) return std::nullopt;
    if (is_stage_layer(bus, n)) return std::nullopt;
    EffectLayer layer;
    layer.bg = n;
    layer.screen_base = core::kVramBase + ppu::bg_screen_base(cnt);
    layer.char_base = core::kVramBase + ppu::bg_char_base(cnt);
    layer.bgcnt = cnt;
    // Mode 2 marks every layer affine, mode 1 only BG2.
    layer.affine = (mode == 2 || (mode == 1 && n == 2)) ? 1 : 0;
    return layer;
}

}  // namespace qorv_effects

bool is_overlay_layer(const core::Bus& bus, u32 n) {
    const ppu::LineState& ls = bus.line;
    // BG0 that fills the frame is never an overlay.
    if (n == 0 && ls.bg0_fills_frame) return false;
    const GameGates gates = game_gates(bus);
    // Without both gates, or when the line's UI layer is not 1, the answer falls back to whether
    // the layer is an effect layer.
    if (n > 3 || !gates.both() || ls.ui_layer != 1) {
        return qorv_effects::effect_layer(bus, n).has_value();
    }
    const u16 c0 = ppu::bgcnt(bus, 0), c1 = ppu::bgcnt(bus, 1), c2 = ppu::bgcnt(bus, 2),
              c3 = ppu::bgcnt(bus, 3);
    // The battle map's layers are stretched with the world.
    if (n <= 1 && c0 == kBattleMapLayerA && c1 == kBattleMapLayerB) return false;
    if (n >= 2 && c2 == kBattleMapLayerA && c3 == kBattleMapLayerB) return false;
    if (n <= 1 && c0 == kWorldMapLayerA && c1 == kWorldMapLayerB) return false;
    // Otherwise every layer is an overlay except the battle or world map pairs, movement layers
    // and captured layers.
    if (is_movement_layer(bus, n) || captured_layer(bus, n)) return false;
    return true;
}

// Redraws the outer four picture columns at each side of a BG0 or BG1 line on the curved screen.
// Nothing is drawn when start is 0 or edges wrap. l is the wrapped map row; output index u maps to
// picture column v = u + hofs - start.
void render_curved_bg(const core::Bus& bus, u32 n, s32 line, std::span<u16> out, u64 start,
                      u64 end) {
    const ScreenClasses& st = screen_classes(bus);
    if (start == 0 || n >= 2 || !st.curved_screen || qorv_state(bus).bg_edge == BgEdge::Wrap)
        return;
    end = std::min<u64>(end, out.size());
    const u32 l = static_cast<u32>(static_cast<s64>(ppu::bg_vofs(bus, n)) + line) & 0x1FF;
    const s64 o = static_cast<s64>(ppu::bg_hofs(bus, n) & 0x1FF) - static_cast<s64>(start);
    const bool in_picture = l < kCurvedRows;
    const double m = in_picture ? rim_radius(l) : 0.0;
    std::array<std::optional<ppu::EdgeBand>, 2> tabs{};
    if (in_picture) {
        tabs[0] = ppu::edge_band(bus, false, l);
        tabs[1] = ppu::edge_band(bus, true, l);
    }
    // The cache is filled by whichever thread draws a pixel first; every
    // writer stores the same value, so relaxed atomic stores suffice.
    u16* cache = st.curved_cache.size() >= kCurvedCacheEntries
                     ? const_cast<u16*>(st.curved_cache.data())
                     : nullptr;

    auto pixel = [&](u64 u) {
        const s64 v = static_cast<s64>(u) + o;
        // Only columns 0-3 and 236-239 (or beyond them) are redrawn; all others keep their
        // ordinary pixels.
        if (v >= kInnerBand && v < static_cast<s64>(kPictureWidth) - kInnerBand) return;
        if (!in_picture) {
            out[u] = kWhite;
            return;
        }
        if (v >= 0 && v < static_cast<s64>(kPictureWidth) &&
            red_tab(ppu::sample_bg_pixel(bus, 1, static_cast<u32>(v), l))) {
            return;
        }
        const bool right = v > 119;
        // d is the distance outward past the nearer edge: v = -3 gives 3, v = 2 gives -2, v = 241
        // gives 2.
        const s64 d = right ? v - 239 : -v;
        const double df = static_cast<double>(d);
        // Anything four or more columns beyond the rim radius is plain white.
        if (df >= m + 4.0) {
            out[u] = kWhite;
            return;
        }
        const auto& tab = tabs[right ? 1 : 0];
        // Inside a side's edge band, BG0 is mirrored up to 18 columns inside and faded towards
        // white as d passes the rim radius, reaching full white 64 columns past it.
        if (d >= 0 && tab && df <= tab->inset) {
            const s64 k = std::min(d, kMirrorLimit);
            const u16 c = ppu::sample_bg_pixel(bus, 0, static_cast<u32>(right ? 239 - k : k), l);
            const double g = std::min(std::max(df - m, 0.0) / 64.0, 1.0);
            const u32 p = static_cast<u32>(smooth256(g));
            u16 faded = 0;
            for (u32 s = 0; s < 15; s += 5) {
                const u32 cv = ch(c, s);
                // Each field moves p/256 of its distance to 31.
                faded |= static_cast<u16>((cv + (((31 - cv) * p) >> 8)) << s);
            }
            out[u] = faded;
            return;
        }
        const std::size_t at =
            static_cast<std::size_t>(l) * 64 + (right ? 32 : 0) + static_cast<std::size_t>(d + 8);
        if (cache) {
            const u16 hit = std::atomic_ref<u16>(cache[at]).load(std::memory_order_relaxed);
            // A stored 0xFFFF reads as not yet computed and falls through to curved_colour.
            if (hit != 0xFFFF) {
                out[u] = hit;
                return;
            }
        }
        const u16 c = curved_colour(bus, l, d, right, m);
        if (cache) std::atomic_ref<u16>(cache[at]).store(c, std::memory_order_relaxed);
        out[u] = c;
    };
    // Only the first four and the last positions from start + 236 are visited, both capped at end
    // and the output size.
    const u64 left_end = std::min<u64>(start + 4, end);
    for (u64 u = 0; u < left_end; ++u) pixel(u);
    for (u64 u = start + 236; u < end; ++u) pixel(u);
}

}  // namespace zolvak::game
