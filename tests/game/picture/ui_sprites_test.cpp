// Interface sprite classification, the status-sprite cluster of the battle
// layout and the battle box in BG2's map.
#include <functional>

#include "game/qorv_state.hpp"
#include "game/qorv_ui.hpp"
#include "ppu/ppu_fixture.hpp"

namespace zolvak::game::testing {
using ppu::testing::PpuTest;
namespace {

using qorv_ui::kNotUi;

// Turns a UiRole into the byte that classify_sprite reports, so table rows can hold it next to
// kNotUi.
constexpr u8 role(UiRole r) {
    return static_cast<u8>(r);
}

// Marks the line's second-pass region as present with the given kind and rect; the rect defaults
// to empty when a case only needs the kind.
void second_region(ppu::LineState& ls, u8 kind, ppu::Rect rect = {}) {
    ls.second_pass.region.kind = kind;
    ls.second_pass.region.present = 1;
    ls.second_pass.region.rect = rect;
}

// a0, a1 and a2 are the three 16-bit attribute words of one sprite; screen prepares the screen
// classes and line state before classification, and node_role, when set, builds the Node handed to
// classify_sprite.
struct ClassifyCase {
    const char* name;
    std::function<void(game::ScreenClasses&, ppu::LineState&)> screen;
    u16 a0, a1, a2;
    std::optional<UiRole> node_role;
    u8 expected;
};

// Built once into a static vector, because the suite registration reads its size and every
// parameterised test indexes into it.
const std::vector<ClassifyCase>& classify_cases() {
    auto none = [](game::ScreenClasses&, ppu::LineState&) {};
    auto battle = [](game::ScreenClasses& s, ppu::LineState&) { s.battle_layout = 1; };
    auto menu = [](game::ScreenClasses&, ppu::LineState& ls) {
        second_region(ls, ppu::kRegionMenu, {0, 0, 240, 160});
    };
    auto scene = [](game::ScreenClasses& s, ppu::LineState&) {
        s.first_pass.region.kind = ppu::kRegionSceneWindow;
        s.first_pass.region.present = 1;
    };
    auto status = [](game::ScreenClasses& s, ppu::LineState&) { s.status_layout = 1; };
    auto box = [](game::ScreenClasses&, ppu::LineState& ls) {
        second_region(ls, ppu::kRegionStatusBox, {100, 50, 188, 98});
    };
    // The worked numbers sit in the words: in a0 0x0064 the low byte is y 100 and 0x005F is y 95,
    // in a1 0x40A0 x is 160 and 0x4097 is x 151, a2 0xB1CC against 0xD1CC changes only the top
    // nibble (palette 11 to 13), and the disabled row differs from the funds counter only by bit 9
    // of a0.
    static const std::vector<ClassifyCase> cases = {
        {"disabled, whatever its tile", battle, 0x0264, 0x40A0, 0x012C, std::nullopt, kNotUi},
        {"funds counter", battle, 0x0064, 0x40A0, 0x012C, std::nullopt, role(UiRole::Funds)},
        {"funds needs the battle layout", none, 0x0064, 0x40A0, 0x012C, std::nullopt, kNotUi},
        {"funds starts at x 152", battle, 0x0064, 0x4097, 0x012C, std::nullopt, kNotUi},
        {"funds starts at y 96", battle, 0x005F, 0x40A0, 0x012C, std::nullopt, kNotUi},
        {"small cursor tile: service content", battle, 0x0064, 0x00A0, 0x0125, std::nullopt,
         role(UiRole::ServiceContent)},
        {"small cursor tile with a menu region", menu, 0x0010, 0x0010, 0x0125, std::nullopt,
         role(UiRole::ActionMenu)},
        {"cursor tiles end at 0x12F", menu, 0x0010, 0x0010, 0x0130, std::nullopt, kNotUi},
        {"side window sprite in a scene window", scene, 0x2032, 0x000A, 0x2200, std::nullopt,
         role(UiRole::Dialogue)},
        {"side window sprite takes the node's role", none, 0x2032, 0x00B0, 0x2200, UiRole::Stats,
         role(UiRole::Stats)},
        {"side window sprite without a node", none, 0x2032, 0x000A, 0x2200, std::nullopt, kNotUi},
        {"window sprite in the middle", scene, 0x2032, 0x0064, 0x2200, std::nullopt, kNotUi},
        {"status layout window sprite",
         [=](game::ScreenClasses& s, ppu::LineState& ls) { status(s, ls), scene(s, ls); }, 0x20F6,
         0x0064, 0x0600, std::nullopt, role(UiRole::Dialogue)},
        {"status layout needs tile bit 9",
         [=](game::ScreenClasses& s, ppu::LineState& ls) { status(s, ls), scene(s, ls); }, 0x20F6,
         0x0064, 0x0500, std::nullopt, kNotUi},
        {"status box figure", box, 0x003C, 0x006E, 0xB1CC, std::nullopt, role(UiRole::Stats)},
        {"status box figure outside the box", box, 0x003C, 0x00C8, 0xB1CC, std::nullopt, kNotUi},
        {"status box figure of palette 13", box, 0x003C, 0x006E, 0xD1CC, std::nullopt, kNotUi},
        {"dialogue special sprite", none, 0x8010, 0x0050, 0x2122, std::nullopt,
         role(UiRole::Dialogue)},
        {"special sprite with a large x", none, 0x8010, 0x0200, 0x2122, std::nullopt, kNotUi},
    };
    return cases;
}

class ClassifyTest : public PpuTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ClassifyTest, Role) {
    const ClassifyCase& c = classify_cases()[GetParam()];
    SCOPED_TRACE(c.name);
    // The screen setup must run before classify_sprite, since the role depends on the layout flags
    // and regions it sets.
    c.screen(game::screen_classes(bus()), bus().line);
    // Packs each word low byte first, so a0 0x0264 becomes 0x64, 0x02.
    const std::array<u8, 6> bytes{static_cast<u8>(c.a0), static_cast<u8>(c.a0 >> 8),
                                  static_cast<u8>(c.a1), static_cast<u8>(c.a1 >> 8),
                                  static_cast<u8>(c.a2), static_cast<u8>(c.a2 >> 8)};
    std::optional<Node> node;
    if (c.node_role) node = Node{.role = *c.node_role};
    // Index 9 is arbitrary; the checks below require it and attr2 to come back unchanged whatever
    // the role.
    const qorv_ui::UiSprite s = qorv_ui::classify_sprite(bus(), node, 9, bytes);
    EXPECT_EQ(s.role, c.expected);
    EXPECT_EQ(s.index, 9u);
    EXPECT_EQ(s.attr2, c.a2);
}

// One test per table row, numbered by its position in classify_cases.
INSTANTIATE_TEST_SUITE_P(Table, ClassifyTest,
                         ::testing::Range<std::size_t>(0, classify_cases().size()));

class UiSpritesTest : public PpuTest {
protected:
    void SetUp() override {
        PpuTest::SetUp();
        // Clears OAM so that only the sprites a test writes are seen by the collectors.
        hide_all_sprites();
    }
};

TEST_F(UiSpritesTest, CollectsInterfaceEntriesInOamOrderWithSignedPositions) {
    // The expected values show that y byte 0xF0 reads as -16 and the 9-bit x 0x1F8 as -8.
    oam(7, 0x80F0, 0x01F8, 0x2122);  // special sprite at x -8, y -16
    oam(3, 0x0010, 0x0020, 0x0122);  // cursor tile, no menu region
    // Sprite 3 must come first although it was written after sprite 7, so the result follows OAM
    // index order.
    const auto got = qorv_ui::collect_ui_sprites(bus(), std::nullopt);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0],
              (qorv_ui::UiSprite{3, 32, 16, 0x0010, 0x0020, 0x0122, role(UiRole::ServiceContent)}));
    EXPECT_EQ(got[1],
              (qorv_ui::UiSprite{7, -8, -16, 0x80F0, 0x01F8, 0x2122, role(UiRole::Dialogue)}));
}

// A 16 x 16 status sprite (tile 300) at (x, y).
struct StatusSprite {
    u32 index;
    u16 x, y;
};

struct PanelCase {
    const char* name;
    std::vector<StatusSprite> sprites;
    std::optional<ppu::Rect> expected;
};

TEST_F(UiSpritesTest, PanelBounds) {
    // In the chain, sprites at y 108, 124 and 140 are 16 tall and touch one after another, giving
    // 108 to 156 even though the middle one is written last; in the apart case the cluster at y
    // 130 begins below the other's bottom at 116, and only it is kept.
    const PanelCase cases[] = {
        {"one sprite at x 152", {{0, 152, 100}}, ppu::Rect{152, 100, 168, 116}},
        {"x 151 is not part of the panel", {{0, 151, 100}}, std::nullopt},
        {"y 95 is not part of the panel", {{0, 160, 95}}, std::nullopt},
        {"only the lowest of two apart clusters",
         {{0, 152, 100}, {1, 168, 100}, {2, 200, 130}},
         ppu::Rect{200, 130, 216, 146}},
        {"touching sprites join", {{0, 152, 100}, {1, 168, 100}}, ppu::Rect{152, 100, 184, 116}},
        {"a chain joins over several passes",
         {{0, 152, 108}, {1, 152, 140}, {2, 152, 124}},
         ppu::Rect{152, 108, 168, 156}},
    };
    game::screen_classes(bus()).battle_layout = 1;
    for (const PanelCase& c : cases) {
        SCOPED_TRACE(c.name);
        hide_all_sprites();
        // Every sprite gets bit 14 of attr1 and tile 300, matching the status sprite described
        // above.
        for (const StatusSprite& s : c.sprites) oam(s.index, s.y, 0x4000 | s.x, 300);
        EXPECT_EQ(qorv_ui::panel_bounds(bus()), c.expected);
    }
    // Neither shape 3 nor a small cursor tile counts.
    hide_all_sprites();
    // 0xC064 sets both top bits of attr0, the shape 3 that the comment above rules out.
    oam(0, 0xC064, 0x40A0, 300);
    oam(1, 0x0064, 0x00A0, 0x0125);
    EXPECT_EQ(qorv_ui::panel_bounds(bus()), std::nullopt);
    // Outside the battle layout there is no panel.
    oam(2, 0x0064, 0x40A0, 300);
    // Proves a qualifying sprite exists first, so the last nullopt comes from the layout flag
    // alone.
    EXPECT_TRUE(qorv_ui::panel_bounds(bus()).has_value());
    game::screen_classes(bus()).battle_layout = 0;
    EXPECT_EQ(qorv_ui::panel_bounds(bus()), std::nullopt);
}

TEST_F(UiSpritesTest, FindBoxTakesTheFirstInRowOrder) {
    auto corners = [this](u32 r, u32 c) {
        // Map entries are 2 bytes and 32 to a row from 0x5800, hence 64 bytes per row.
        auto put = [this](u32 row, u32 col, u16 v) { vram16(0x5800 + 64 * row + 2 * col, v); };
        put(r, c, 0xD052);
        put(r, c + 9, 0xD452);
        put(r + 2, c, 0xD05E);
        put(r + 2, c + 9, 0xD062);
    };
    io(0x0C, 0x0B08);
    io(0x0E, 0x0A08);
    game::screen_classes(bus()).battle_layout = 1;
    // With no corner entries in the map nothing is found.
    EXPECT_EQ(qorv_ui::find_box(bus()), std::nullopt);
    corners(5, 2);
    corners(3, 12);
    corners(3, 20);  // last searched column
    const auto got = qorv_ui::find_box(bus());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->first, 2u);
    // Row 3 is searched before row 5 and column 12 before 20, so the box at (3, 12) wins: x 12 * 8
    // = 96, y 3 * 8 = 24, right 96 + 10 * 8 = 176, bottom 24 + 3 * 8 = 48.
    EXPECT_EQ(got->second, (ppu::Rect{96, 24, 176, 48}));
    io(0x0E, 0x0A09);
    // Changing only the low byte of register 0x0E from 0x08 to 0x09 is enough to make the search
    // find nothing.
    EXPECT_EQ(qorv_ui::find_box(bus()), std::nullopt);
}

}  // namespace
}  // namespace zolvak::game::testing
