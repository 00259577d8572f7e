#pragma once
// A picture-unit bus set up as the game sets it while its battle map is
// shown: the full 64 x 64 map in EWRAM, the map descriptor, and the two
// VRAM windows that the game refills from the map by DMA.
#include <functional>
#include <vector>

#include "game/qorv_stage.hpp"
#include "game/qorv_state.hpp"
#include "identity_fixture.hpp"
#include "ppu/ppu_fixture.hpp"

namespace zolvak::game::testing {
using ppu::testing::PpuTest;

class StageTest : public PpuTest {
protected:
    static constexpr u32 kMapBase = 0x02010000;  // the full map in EWRAM

    u16 vr16(u32 offset) const {
        return static_cast<u16>(bus_->vram[offset] | bus_->vram[offset + 1] << 8);
    }

    // The game's map descriptor and map origin (in tiles).
    void descriptor(u32 ox, u32 oy) {
        ew16(0x02007F48, 512);
        ew16(0x02007F4A, 256);
        ew32(0x02007F54, 0x06007000);
        ew32(0x02007F58, 0x06006000);
        ew16(0x02007F68, static_cast<u16>(ox * 8 + 3));  // the low bits are pixels within a tile
        ew16(0x02007F6A, static_cast<u16>(oy * 8 + 5));
        ox_ = ox;
        oy_ = oy;
    }

    // Fills the full map at `base` with entry(row, col).
    void full_map(u32 base, const std::function<u16(u32, u32)>& entry) {
        for (u32 row = 0; row < 64; ++row) {
            for (u32 col = 0; col < 64; ++col) ew16(base + (row * 64 + col) * 2, entry(row, col));
        }
    }

    // The VRAM offset of window entry (i, j) of a map area.
    static u32 window_offset(u32 area, u32 i, u32 j) {
        return area - 0x06000000 + (j >= 32 ? 0x800 : 0) + 64 * i + 2 * (j % 32);
    }

    // Copies the map window at the current origin into a VRAM area, as the
    // game does; entries beyond the map's edges are 0.
    void window_from_map(u32 area, u32 base) {
        for (u32 i = 0; i < 32; ++i) {
            for (u32 j = 0; j < 64; ++j) {
                const u32 row = oy_ + i;
                const u32 col = ox_ + j;
                u16 entry = 0;
                if (row < 64 && col < 64) {
                    const u32 at = base - 0x02000000 + (row * 64 + col) * 2;
                    entry = static_cast<u16>(bus().ewram[at] | bus().ewram[at + 1] << 8);
                }
                vram16(window_offset(area, i, j), entry);
            }
        }
    }

    // The source address the game's transfer into `dst` reads from.
    u32 source_for(u32 base, u32 dst) const {
        const u32 r = (dst >> 6) & 0x1F;
        const u32 c = ((dst >> 1) & 0x1F) + 32 * ((dst >> 11) & 1);
        return base + 2 * ((r + oy_) * 64 + (c + ox_));
    }

    void dma(u32 src, u32 dst, u32 units, u32 unit_size = 2, u16 control = 0x8000) {
        capture_from_dma(game::qorv_state(bus()).stage, src, dst, units, unit_size, control,
                         bus().ewram, bus().vram);
    }

    // A complete battle map for layer A at `base`, captured by one row copy.
    void captured_map_a(u32 base, u32 ox, u32 oy, const std::function<u16(u32, u32)>& entry) {
        game::qorv_state(bus()).stage.enabled = true;
        descriptor(ox, oy);
        full_map(base, entry);
        window_from_map(0x06006000, base);
        dma(source_for(base, 0x06006040), 0x06006040, 32);
    }

    u32 ox_ = 0;
    u32 oy_ = 0;
};

}  // namespace zolvak::game::testing
