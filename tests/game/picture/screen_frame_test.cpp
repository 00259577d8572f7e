// A whole frame through the line driver on a recognised screen: the game's
// window-0 panel is lifted into the second interface region and the rest of
// its BG3 layer into the overlay plane, with the game's blend weights.
#include <gtest/gtest.h>

#include "game/qorv_scene.hpp"
#include "screen_fixture.hpp"

namespace zolvak::game::testing {
namespace {

constexpr u32 kMap = 0xE000;  // BG3CNT 0x1C00
constexpr u16 kFrameColour = 0x1234;
constexpr u16 kFillColour = 0x0ACE;
constexpr u16 kBackdrop = 0x0421;
constexpr ppu::Rect kPanel{16, 32, 224, 96};

class PanelFrameTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        io(0x00, 0x2800);           // mode 0, BG3, WIN0
        io(0x0E, 0x1C00);           // BG3: priority 0, tiles at 0, map at 0xE000
        io(0x40, (16 << 8) | 224);  // WIN0H
        io(0x44, (32 << 8) | 96);   // WIN0V
        io(0x48, 0x001F);           // inside: BGs and objects, no effects
        io(0x4A, 0x0028);           // outside: BG3 and effects
        io(0x50, 0x2048);           // BG3 first target, alpha, backdrop second target
        io(0x52, 0x0A06);           // EVA 6, EVB 10
        pal(0, kBackdrop);
        pal(11 * 16 + 1, kFrameColour);
        pal(2, kFillColour);
        for (u32 tile = 0x0D; tile <= 0x10; ++tile) solid_tile4(0, tile, 1);
        solid_tile4(0, 1, 2);
        // The panel's frame corners and its filled inside.
        map_entry(kMap, 4, 2, 0xB00D);
        map_entry(kMap, 4, 27, 0xB00E);
        map_entry(kMap, 11, 2, 0xB00F);
        map_entry(kMap, 11, 27, 0xB010);
        for (u32 row = 5; row <= 10; ++row) {
            for (u32 col = 3; col <= 26; ++col) map_entry(kMap, row, col, 1);
        }
        // A strip of the same layer below the panel.
        for (u32 row = 14; row <= 15; ++row) {
            for (u32 col = 0; col < 30; ++col) map_entry(kMap, row, col, 1);
        }
    }

    static ppu::SidePixel texel(const ppu::Plane& plane, s32 x, s32 y) {
        return plane[static_cast<std::size_t>(y) * ppu::kPlaneWidth +
                     static_cast<std::size_t>(x + 120)];
    }
};

// The colour of BG3 at native (x, y) as the game drew it.
u16 bg3_at(s32 x, s32 y) {
    const s32 row = y / 8, col = x / 8;
    if ((row == 4 || row == 11) && (col == 2 || col == 27)) return kFrameColour;
    if (row >= 5 && row <= 10 && col >= 3 && col <= 26) return kFillColour;
    if (row == 14 || row == 15) return kFillColour;
    return ppu::kTransparent;
}

TEST_F(PanelFrameTest, InterfacePlanesHoldThePanelAndTheOverlay) {
    draw_frame();
    const game::ScreenClasses& s = screen();
    const ppu::LineState& ls = line();
    const ppu::UiRegion& region = ls.second_pass.region;
    ASSERT_TRUE(region.active());
    ASSERT_EQ(region.kind, ppu::kRegionWindow0Panel);
    EXPECT_EQ(region.rect, kPanel);
    ASSERT_TRUE(ls.sky);
    ASSERT_EQ(region.plane.size(), ppu::kPlaneTexels);
    ASSERT_EQ(s.overlay_plane.size(), ppu::kPlaneTexels);
    EXPECT_EQ(s.overlay_rect, (ppu::Rect{0, 112, 240, 128}));

    for (s32 y = 0; y < 160; ++y) {
        for (s32 x = -120; x < 360; ++x) {
            const bool native = x >= 0 && x < 240;
            const u16 c = native ? bg3_at(x, y) : ppu::kTransparent;
            const bool in_panel = kPanel.contains(x, y);
            // The panel plane: the panel's pixels as drawn (no effects
            // inside WIN0).
            const ppu::SidePixel want_panel = in_panel && c != ppu::kTransparent
                                                  ? ppu::SidePixel{c, 16, 0}
                                                  : ppu::kEmptySidePixel;
            // The overlay plane: the layer outside the panel, blended with
            // the world by the game's weights.
            const ppu::SidePixel want_overlay = !in_panel && c != ppu::kTransparent
                                                    ? ppu::SidePixel{c, 6, 10}
                                                    : ppu::kEmptySidePixel;
            ASSERT_EQ(texel(region.plane, x, y), want_panel) << x << "," << y;
            ASSERT_EQ(texel(s.overlay_plane, x, y), want_overlay) << x << "," << y;
        }
    }
    // The native picture itself is composed as the console does.
    EXPECT_EQ(native(100, 50), kFillColour);
    EXPECT_EQ(native(100, 120), ppu::blend_alpha(kFillColour, kBackdrop, 6, 10));

    Scene scene;
    detect_scene(scene, line(), s, PreviousRects{});
    ASSERT_TRUE(scene.nodes[1]);
    const Node& panel = *scene.nodes[1];
    EXPECT_EQ(panel.role, UiRole::Notice);
    EXPECT_EQ(panel.anchor.kind, AnchorKind::Modal);
    EXPECT_EQ(panel.bounds, (std::array<u32, 4>{16, 32, 224, 96}));
    EXPECT_FALSE(panel.length);
    ASSERT_TRUE(scene.nodes[0]);
    EXPECT_EQ(scene.nodes[0]->role, UiRole::Dialogue);
    EXPECT_EQ(scene.nodes[0]->bounds, (std::array<u32, 4>{0, 112, 240, 128}));
    EXPECT_EQ(scene.pick_node(), (std::pair<bool, u64>{true, 1}));
}

// Without the frame tiles at the window's corners the window is just a
// window: nothing is lifted into the second region.
TEST_F(PanelFrameTest, WindowWithoutFrameIsNoPanel) {
    map_entry(kMap, 11, 27, 0);
    draw_frame();
    EXPECT_FALSE(line().second_pass.region.active());
}

}  // namespace
}  // namespace zolvak::game::testing
