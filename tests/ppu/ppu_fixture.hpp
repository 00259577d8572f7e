#pragma once
// A bus whose I/O registers, palette, VRAM and OAM a test sets directly, and
// helpers to draw whole frames through the scanline entry points.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "core/bus.hpp"
#include "core/memory_map.hpp"
#include "ppu/ppu.hpp"
#include "ppu/render.hpp"
#include "support/fixtures.hpp"

namespace zolvak::ppu::testing {

// Distinct 15-bit colours for palette indices.
inline u16 bg_colour(u32 i) {
    return static_cast<u16>(0x0400 | (i * 37 % 0x3FF));
}
inline u16 obj_colour(u32 i) {
    return static_cast<u16>(0x4000 | i);
}

// The game's 40-byte record of a window it draws into its BG maps, as the
// tests lay it out in EWRAM.
struct GameWindowRecord {
    u32 bg2_map = 0;  // guest addresses of the two tile maps
    u32 bg3_map = 0;
    u32 geometry = 0;  // x, y, width, height in tiles, one byte each from the low end
    u16 key = 0;       // the window type's signature: key, tag, class
    u16 tag = 0;
    u32 klass = 0;
    std::array<u16, 4> cursor{};  // t, r, u, v
};

inline u32 tile_rect(u32 x, u32 y, u32 w, u32 h) {
    return x | y << 8 | w << 16 | h << 24;
}

class PpuTest : public ::testing::Test {
protected:
    // The bus draws with the picture rules of the executable's tests (the
    // game's, or none in the console's own).
    void SetUp() override {
        bus_ = std::make_unique<core::Bus>(std::vector<u8>{});
        bus_->game_hooks.picture = zolvak::testing::picture_hooks();
    }

    core::Bus& bus() { return *bus_; }

    // The machine's margin columns, margin rows and margin-row workers.
    void set_wide_x(u64 x) { bus_->set_margins({x, bus_->margins().y}); }
    void set_wide_y(u64 y) { bus_->set_margins({bus_->margins().x, y}); }
    void set_parallel(bool on) {
        ppu::PictureSwitches picture = bus_->picture_switches();
        picture.parallel_margins = on;
        bus_->set_picture_switches(picture);
    }

    void io(u32 offset, u16 value) {
        bus_->io[offset] = static_cast<u8>(value);
        bus_->io[offset + 1] = static_cast<u8>(value >> 8);
    }
    void io32(u32 offset, u32 value) {
        io(offset, static_cast<u16>(value));
        io(offset + 2, static_cast<u16>(value >> 16));
    }
    void pal(u32 index, u16 colour) {
        bus_->palette[index * 2] = static_cast<u8>(colour);
        bus_->palette[index * 2 + 1] = static_cast<u8>(colour >> 8);
    }
    void vram16(u32 offset, u16 value) {
        bus_->vram[offset] = static_cast<u8>(value);
        bus_->vram[offset + 1] = static_cast<u8>(value >> 8);
    }
    // EWRAM at a guest address or an offset: the region's mirror mask applies.
    void ew16(u32 address, u16 value) {
        const u32 at = address & core::kEwramMask;
        bus_->ewram[at] = static_cast<u8>(value);
        bus_->ewram[at + 1] = static_cast<u8>(value >> 8);
    }
    void ew32(u32 address, u32 value) {
        ew16(address, static_cast<u16>(value));
        ew16(address + 2, static_cast<u16>(value >> 16));
    }
    void window_record(u32 address, const GameWindowRecord& r) {
        ew32(address, r.bg2_map);
        ew32(address + 4, r.bg3_map);
        ew32(address + 16, r.geometry);
        ew16(address + 20, r.key);
        ew16(address + 22, r.tag);
        ew32(address + 24, r.klass);
        for (u32 i = 0; i < 4; ++i) ew16(address + 32 + 2 * i, r.cursor[i]);
    }
    void oam(u32 index, u16 a0, u16 a1, u16 a2) {
        for (u32 i = 0; i < 3; ++i) {
            const u16 v = i == 0 ? a0 : (i == 1 ? a1 : a2);
            bus_->oam[index * 8 + i * 2] = static_cast<u8>(v);
            bus_->oam[index * 8 + i * 2 + 1] = static_cast<u8>(v >> 8);
        }
    }
    // Every OAM entry disabled.
    void hide_all_sprites() {
        for (u32 i = 0; i < 128; ++i) oam(i, 0x0200, 0, 0);
    }
    // A 4-bit tile whose every texel has `index`.
    void solid_tile4(u32 char_base, u32 tile, u8 index) {
        for (u32 i = 0; i < 32; ++i) bus_->vram[char_base + tile * 32 + i] = index * 0x11;
    }
    void solid_tile8(u32 char_base, u32 tile, u8 index) {
        for (u32 i = 0; i < 64; ++i) bus_->vram[char_base + tile * 64 + i] = index;
    }

    // Lines 0-159 at their HBlank points, then the start of line 160.
    void draw_frame() {
        for (u32 y = 0; y < 160; ++y) render_line(*bus_, y);
        render_margin_rows(*bus_);
    }

    u16 native(u32 x, u32 y) const { return bus_->frame[y * 240 + x]; }
    u64 wide_width() const { return bus_->margins().width(); }
    u16 wide(u64 x, u64 y) const { return bus_->wide_frame[y * wide_width() + x]; }
    std::vector<u16> native_frame() const { return {bus_->frame.begin(), bus_->frame.end()}; }
    std::vector<u16> wide_frame_rows(u64 rows) const {
        return {bus_->wide_frame.begin(),
                bus_->wide_frame.begin() + static_cast<std::ptrdiff_t>(rows * wide_width())};
    }

    std::unique_ptr<core::Bus> bus_;
};

}  // namespace zolvak::ppu::testing
