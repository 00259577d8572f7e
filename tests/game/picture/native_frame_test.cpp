// The native picture does not depend on the widening: sprites that the
// console shows across the left edge (an OAM x of 256 or more) stay there in
// the native frame however wide the margins grow, also once the margin is
// wide enough to keep them in the right margin instead.
#include "app/frame_hash.hpp"
#include "ppu/ppu_fixture.hpp"
#include "ppu/render.hpp"

namespace zolvak::game::testing {
using ppu::testing::bg_colour;
using ppu::testing::obj_colour;
using ppu::testing::PpuTest;
namespace {

constexpr u16 kBackdrop = 0x0421;

// Every byte and nibble non-zero and different from its neighbours.
u8 pattern(u32 offset) {
    return static_cast<u8>(((offset * 5) % 15 + 1) | (((offset * 11 + 3) % 15 + 1) << 4));
}

struct WideningCase {
    const char* name;
    u64 wide_x;
    bool right_copy;  // the margin rule keeps the 16-pixel sprite in the right margin
};

class NativeFrameTest : public PpuTest, public ::testing::WithParamInterface<WideningCase> {
protected:
    // A text BG behind four sprites across the left edge: a plain 16x16 one
    // (native x -12), a mirrored 64x64 one (native x -52), a double-size
    // affine 64x64 one whose 128-pixel box starts at native x -92, and an
    // 8-bit 32x32 one at native x -20 behind the others. A margin keeps them
    // in the right margin from 181 (the affine one), 221 (the mirrored one)
    // and 261 (the plain one) extra columns on.
    void left_edge_scene() {
        pal(0, kBackdrop);
        for (u32 i = 1; i < 256; ++i) {
            pal(i, bg_colour(i));
            pal(256 + i, obj_colour(i));
        }
        for (u32 o = 0; o < 0x400; ++o) bus().vram[0x4000 + o] = pattern(o);
        for (u32 i = 0; i < 1024; ++i) vram16(0xF000 + i * 2, static_cast<u16>(i % 32));
        for (u32 o = 0x10000; o < 0x18000; ++o) bus().vram[o] = pattern(o);
        hide_all_sprites();
        oam(0, 40, 0x4000 | 500, 0x1000 | 4);                    // 16x16
        oam(1, 60, 0xC000 | 0x1000 | 460, 0x2000 | 64);          // 64x64, mirrored
        oam(2, 0x0300 | 90, 0xC000 | 1 << 9 | 420, 0x3000 | 8);  // affine, double size
        oam(3, 0x2000 | 20, 0x8000 | 492, 1 << 10 | 128);        // 8-bit, priority 1
        const u16 params[4] = {0x0100, 0x0010, static_cast<u16>(-0x0010), 0x00F0};
        for (u32 i = 0; i < 4; ++i) {
            bus().oam[(4 + i) * 8 + 6] = static_cast<u8>(params[i]);
            bus().oam[(4 + i) * 8 + 7] = static_cast<u8>(params[i] >> 8);
        }
        io(0x08, 0x1E << 8 | 1 << 2 | 2);  // BG0: map 0xF000, tiles 0x4000, priority 2
        io(0x10, 3);
        io(0x00, 0x1140);  // mode 0, BG0, objects, 1D tiles
    }
};

TEST_P(NativeFrameTest, NativePictureAndHashDoNotChange) {
    left_edge_scene();
    set_wide_x(0);
    draw_frame();
    const std::vector<u16> reference = native_frame();
    const u64 reference_hash = app::frame_hash(reference);

    const WideningCase c = GetParam();
    set_wide_x(c.wide_x);
    draw_frame();
    EXPECT_EQ(native_frame(), reference);
    EXPECT_EQ(app::frame_hash(native_frame()), reference_hash);
    for (u32 y = 0; y < 160; ++y) {
        for (u32 x = 0; x < 240; ++x) {
            ASSERT_EQ(wide(c.wide_x + x, y), reference[y * 240 + x]) << x << "," << y;
        }
    }
    // The margin keeps its own rule: from 272 extra columns on, the plain
    // sprite at OAM x 500 is drawn in the right margin at native x 500.
    // Its texel (4, 4) is the low nibble at 0x10000 + tile 4 * 32 + row 4 * 4 + 2.
    const u16 texel = obj_colour(16 + (pattern(0x10000 + 4 * 32 + 4 * 4 + 2) & 0xF));
    EXPECT_EQ(wide(c.wide_x + 500 + 4, 40 + 4) == texel, c.right_copy);
    set_wide_x(0);
}

INSTANTIATE_TEST_SUITE_P(
    Widenings, NativeFrameTest,
    ::testing::Values(WideningCase{"forty_columns", 40, false},
                      WideningCase{"affine_sprite_kept_on_the_right", 190, false},
                      WideningCase{"large_sprite_kept_on_the_right", 230, false},
                      WideningCase{"every_sprite_kept_on_the_right", 272, true},
                      WideningCase{"widest", ppu::kMaxWideX, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::game::testing
