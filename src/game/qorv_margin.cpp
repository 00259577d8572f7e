// The game's rules of the widened frame's rows: which frames get margin rows
// (the battle map is shown), how the interface pass draws BG2/BG3 (left to
// the planes, or stretched by the zoom camera), and the BG0 row the play
// session uses for the margins of the game's full-screen pictures.
#include <algorithm>

#include "common/assert.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_bus_view.hpp"
#include "game/qorv_layers.hpp"
#include "game/qorv_layout.hpp"
#include "game/qorv_state.hpp"
#include "ppu/numeric.hpp"
#include "ppu/ppu.hpp"
#include "ppu/render.hpp"
#include "ppu/switches.hpp"

namespace zolvak::game {

namespace qorv_margin {

bool stage_shown(const core::Bus& bus) {
    if (bus.margins().y == 0) return false;
    if (!movement_enabled(bus) && !qorv_state(bus).stage.enabled) return false;
    for (u32 n = 0; n < 4; ++n) {
        if (is_stage_layer(bus, n) || captured_layer(bus, n)) return true;
    }
    return false;
}

void render_bg23_line(const core::Bus& bus, u32 n, s32 line, std::span<u16> out) {
    const u64 margin = bus.margins().x;
    const u64 width = 240 + 2 * margin;
    ZOLVAK_ASSERT(width <= ppu::kLineMax && out.size() >= width, "line wider than its buffer");
    const ppu::LineState& ls = bus.line;
    auto transparent = [&] {
        std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(width), ppu::kTransparent);
    };
    if (n < 2 || !ls.ui_pass_active) {
        ppu::render_bg_line(bus, n, line, out, margin, width, std::nullopt);
        return;
    }
    // The full-screen effect pair over the stage is left to the planes.
    if (ls.ui_layer && movement_enabled(bus) && is_stage_layer(bus, 0) &&
        (qorv_layout::kWindowPair.shown(bus) || qorv_layout::kStatusPair.shown(bus))) {
        transparent();
        return;
    }
    if (!ls.sky) {
        ppu::render_bg_line(bus, n, line, out, margin, width, std::nullopt);
        return;
    }
    if (ls.ui_layer) {
        transparent();
        return;
    }
    // The zoom camera stretches the native layer over the widened frame.
    const ppu::SkyLayer& sky = *ls.sky;
    transparent();
    const float src =
        (static_cast<float>(sky.wide_y) + static_cast<float>(line) - sky.y_offset) / sky.scale;
    const s32 s = ppu::floor_i32(src);
    if (s < 0 || s > 159) return;
    ppu::BgLine native;
    native.fill(ppu::kTransparent);
    ppu::render_bg_line(bus, n, s, native, 0, 240, std::nullopt);
    for (u64 x = 0; x < width; ++x) {
        const s32 sx = ppu::floor_i32((static_cast<float>(x) - sky.x_offset) / sky.scale);
        s64 source = -1;
        if (n == 3 && sky.inset > 0 && sky.side) {
            const s64 v = static_cast<s64>(sx) + sky.inset;
            if (v >= 0 && v < static_cast<s64>(sky.inset) + 240) source = std::min<s64>(v, 200);
        } else if (n == 3 && sky.inset > 0) {
            const s64 v = static_cast<s64>(sx) - sky.inset;
            if (v >= -static_cast<s64>(sky.inset)) {
                const s64 c = std::max<s64>(v, 39);
                if (c <= 239) source = c;
            }
        } else if (sx >= 0 && sx < 240) {
            source = sx;
        }
        if (source >= 0) out[x] = native[static_cast<std::size_t>(source)];
    }
}

}  // namespace qorv_margin

void render_bg0_row(const core::Bus& bus, s32 line, std::span<u16> out, std::size_t count) {
    ZOLVAK_ASSERT(out.size() >= count, "row wider than its buffer");
    bool shown = bus.line.bg0_fills_frame != 0;
    if (movement_release(bus) == 1) {
        const u32 handler = ppu::iwram32(bus, kScreenRoutineWord);
        shown = shown || handler == kLoadScreen || handler == kSaveScreen;
    }
    if (!shown) {
        std::fill_n(out.begin(), count, 0);
        return;
    }
    const std::size_t n = std::min(count, ppu::kLineMax);
    ppu::BgLine row;
    row.fill(ppu::kTransparent);
    ppu::render_bg_line(bus, 0, line, row, bus.margins().x, n, std::nullopt);
    const u16 bd = ppu::palette_colour(bus, 0);
    for (std::size_t i = 0; i < n; ++i) out[i] = row[i] == ppu::kTransparent ? bd : row[i];
}

}  // namespace zolvak::game
