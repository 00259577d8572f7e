// The battle HUD planes: which sprites are HUD sprites, when the planes
// exist, where each group lands and which sprite wins a texel.
#include <algorithm>
#include <functional>
#include <limits>

#include "game/qorv_battle_hud.hpp"
#include "game/qorv_state.hpp"
#include "ppu/ppu_fixture.hpp"

namespace zolvak::game::testing {
using ppu::testing::obj_colour;
using ppu::testing::PpuTest;
namespace {

namespace hud = qorv_battle_hud;

struct GroupCase {
    u16 a0, a1, a2;
    u8 group;
};

TEST(BattleHud, Groups) {
    const GroupCase cases[] = {
        {0x0000, 0, 0x02F8, 0},   {0x8000, 0, 0x02F8, 0},   {0x0000, 0, 0x02F0, 1},
        {0x0000, 0, 0x0300, 6},   {0x0000, 0, 0x0308, 6},   {0x0000, 0, 0x030C, 6},
        {0x0000, 0, 0x031C, 2},   {0x0000, 0, 0x0320, 2},   {0x0000, 0, 0x0324, 2},
        {0x0000, 0, 0x12E0, 5},   {0x0000, 0, 0x0080, 3},   {0x0000, 0, 0x511F, 3},
        {0x0000, 0, 0xC2E4, 3},   {0x0000, 0, 0xC2EC, 3},   {0x0400, 0, 0xB5F0, 4},
        {0x0400, 0, 0xB600, 4},   {0x0000, 0, 0xB5F0, 255}, {0x0000, 0, 0x0120, 255},
        {0x0000, 0, 0x0480, 255}, {0x0000, 0, 0x007F, 255}, {0x0000, 0, 0x12F8, 255},
        {0x0100, 0, 0x02F8, 255}, {0x0200, 0, 0x02F8, 255}, {0xC000, 0, 0x02F8, 255},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.a2);
        const u64 attrs = c.a0 | (u64{c.a1} << 16) | (u64{c.a2} << 32);
        EXPECT_EQ(hud::is_hud_sprite(attrs), c.group);
    }
}

class BattleHudTest : public PpuTest {
protected:
    void SetUp() override {
        PpuTest::SetUp();
        hide_all_sprites();
        // The battle map on BG0/BG1, 1D sprite mapping.
        io(0x00, 0x1340);
        io(0x08, 0x4C03);
        io(0x0A, 0x4E02);
        game::screen_classes(bus()).stage_size_set = 1;
        for (u32 i = 0; i < 256; ++i) pal(256 + i, obj_colour(i));
    }
    // A 4-bit OBJ tile whose every texel has `index`.
    void obj_tile(u32 tile, u8 index) { solid_tile4(0x10000, tile, index); }
    // The texel of plane `p` at native (x, y).
    ppu::SidePixel at(const hud::HudPlacement& h, std::size_t p, s32 x, s32 y) const {
        return h.planes[p][static_cast<std::size_t>(y) * ppu::kPlaneWidth +
                           static_cast<std::size_t>(x + 120)];
    }
    std::array<std::size_t, 4> sizes(const hud::HudPlacement& h) const {
        return {h.planes[0].size(), h.planes[1].size(), h.planes[2].size(), h.planes[3].size()};
    }

    static constexpr ppu::SidePixel kEmpty = ppu::kEmptySidePixel;
    static ppu::SidePixel solid(u32 index) { return ppu::SidePixel{obj_colour(index), 16, 0}; }
};

TEST_F(BattleHudTest, NoPlanesOutsideTheBattleMap) {
    oam(0, 0x0010, 0x0010, 0x02F8);
    hud::HudPlacement shown;
    hud::place_hud(bus(), shown);
    EXPECT_EQ(sizes(shown), (std::array<std::size_t, 4>{ppu::kPlaneTexels, 0, 0, 0}));
    const std::function<void()> hide[] = {
        [this] { game::screen_classes(bus()).world_menu = 1; },
        [this] { game::screen_classes(bus()).stage_size_set = 0; },
        [this] { io(0x08, 0x4C02); },  // BG0 is not the battle map
        [this] {
            game::ScreenClasses& s = game::screen_classes(bus());
            ppu::LineState& ls = bus().line;
            ls.ui_layer = 1;
            s.status_layout = 1;
            ls.second_pass.region.kind = ppu::kRegionWindow0Panel;
            ls.second_pass.region.present = 1;
        },
    };
    for (const auto& apply : hide) {
        SetUp();
        oam(0, 0x0010, 0x0010, 0x02F8);
        apply();
        hud::HudPlacement h;
        for (ppu::Plane& p : h.planes) empty_plane(p);
        hud::place_hud(bus(), h);
        EXPECT_EQ(sizes(h), (std::array<std::size_t, 4>{0, 0, 0, 0}));
    }
}

TEST_F(BattleHudTest, SpritePartlyAboveTheScreenDrawsItsLowerRows) {
    obj_tile(760, 1);
    obj_tile(761, 2);
    oam(0, 0x80F8, 0x000A, 0x02F8);  // 8 x 16 at (10, -8), group 0
    hud::HudPlacement h;
    hud::place_hud(bus(), h);
    EXPECT_EQ(sizes(h), (std::array<std::size_t, 4>{ppu::kPlaneTexels, 0, 0, 0}));
    EXPECT_EQ(at(h, 0, 10, 0), solid(2));
    EXPECT_EQ(at(h, 0, 17, 7), solid(2));
    EXPECT_EQ(at(h, 0, 10, 8), kEmpty);
    EXPECT_EQ(at(h, 0, 9, 0), kEmpty);
}

TEST_F(BattleHudTest, OverlapsGoToTheLowerPriorityThenTheEarlierEntry) {
    io(0x52, 0x0A06);                // EVA 6, EVB 10
    obj_tile(0x1F0, 1);              // group 4 (palette 11)
    obj_tile(0x080, 3);              // group 3
    obj_tile(0x2F0, 4);              // group 1
    obj_tile(0x2F8, 5);              // group 0
    oam(0, 0x0400, 0x0000, 0xB5F0);  // group 4 at (0, 0), priority 1
    oam(1, 0x0000, 0x0004, 0x0080);  // group 3 at (4, 0), priority 0
    oam(2, 0x0014, 0x0032, 0x02F0);  // group 1 at (50, 20)
    oam(3, 0x0014, 0x0036, 0x02F8);  // group 0 at (54, 20)
    hud::HudPlacement h;
    hud::place_hud(bus(), h);
    EXPECT_EQ(sizes(h), (std::array<std::size_t, 4>{ppu::kPlaneTexels, ppu::kPlaneTexels, 0, 0}));
    // Groups 3 and 4 move with group 4's anchor (172, 104), group 4 blended.
    EXPECT_EQ(at(h, 1, 172, 104), (ppu::SidePixel{obj_colour(11 * 16 + 1), 6, 10}));
    EXPECT_EQ(at(h, 1, 176, 104), solid(3));
    EXPECT_EQ(at(h, 1, 183, 111), solid(3));
    EXPECT_EQ(at(h, 1, 0, 0), kEmpty);
    // Equal priority: the earlier entry keeps the shared texels.
    EXPECT_EQ(at(h, 0, 54, 20), solid(4));
    EXPECT_EQ(at(h, 0, 61, 27), solid(5));
}

TEST_F(BattleHudTest, AnchoredGroups) {
    obj_tile(0x300, 6);
    obj_tile(0x31C, 7);
    obj_tile(0x320, 8);
    oam(0, 0x000A, 0x000A, 0x0300);  // group 6 at (10, 10)
    oam(1, 0x001E, 0x0028, 0x031C);  // group 2 at (40, 30)
    oam(2, 0x0028, 0x0050, 0x0320);  // group 2 at (80, 40)
    hud::HudPlacement h;
    hud::place_hud(bus(), h);
    EXPECT_EQ(sizes(h), (std::array<std::size_t, 4>{0, 0, ppu::kPlaneTexels, ppu::kPlaneTexels}));
    EXPECT_EQ(at(h, 3, 179, 128), solid(6));
    EXPECT_EQ(at(h, 3, 10, 10), kEmpty);
    // Group 2 is centred on x 120 ((40 + 88) / 2 = 64 moves to 120) with its
    // top at row 16.
    EXPECT_EQ(at(h, 2, 96, 16), solid(7));
    EXPECT_EQ(at(h, 2, 136, 26), solid(8));
    EXPECT_EQ(at(h, 2, 95, 16), kEmpty);
}

TEST_F(BattleHudTest, ReplacingHostSpriteHidesItsEntry) {
    obj_tile(0x2F8, 5);
    obj_tile(0x2F0, 4);
    oam(0, 0x0014, 0x0064, 0x02F0);  // group 1 at (100, 20)
    ppu::HostSprite s;
    s.x = -30;
    s.y = 20;
    s.attrs = {0x0014, 0x01E2, 0x02F8};  // group 0 in the left margin
    s.slot = 0;
    s.replaces = true;
    game::qorv_state(bus()).sprite_patch.host_list = std::vector<ppu::HostSprite>{s};
    hud::HudPlacement h;
    hud::place_hud(bus(), h);
    EXPECT_EQ(at(h, 0, -30, 20), solid(5));
    EXPECT_EQ(at(h, 0, 100, 20), kEmpty);
    game::qorv_state(bus()).sprite_patch.host_list->front().replaces = false;
    hud::place_hud(bus(), h);
    EXPECT_EQ(at(h, 0, -30, 20), solid(5));
    EXPECT_EQ(at(h, 0, 100, 20), solid(4));
}

// Host sprites at the ends of the 32-bit range land on no texel, and
// their group's anchor moves the group without overflowing.
TEST_F(BattleHudTest, HostSpritesAtTheEndsOfTheRange) {
    obj_tile(0x2F8, 5);
    obj_tile(0x31C, 6);
    for (const s32 x : {std::numeric_limits<s32>::max() - 3, std::numeric_limits<s32>::min()}) {
        SCOPED_TRACE(x);
        ppu::HostSprite fixed;  // group 0 stays where it is
        fixed.x = x;
        fixed.y = x;
        fixed.attrs = {0x0000, 0x0000, 0x02F8};
        fixed.slot = 200;
        ppu::HostSprite turn = fixed;  // group 2 is centred at the top
        turn.attrs = {0x0000, 0x0000, 0x031C};
        game::qorv_state(bus()).sprite_patch.host_list = std::vector<ppu::HostSprite>{fixed, turn};
        hud::HudPlacement h;
        hud::place_hud(bus(), h);
        ASSERT_EQ(h.planes[0].size(), ppu::kPlaneTexels);
        EXPECT_TRUE(std::all_of(h.planes[0].begin(), h.planes[0].end(),
                                [](const ppu::SidePixel& p) { return p == ppu::kEmptySidePixel; }));
        EXPECT_EQ(at(h, 2, 116, 16), solid(6));  // an 8-pixel sprite centred on column 120
    }
}

}  // namespace
}  // namespace zolvak::game::testing
