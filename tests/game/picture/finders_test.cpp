// The game's window records in EWRAM: battle scene windows and the record
// behind an overlay panel.
#include "game/qorv_finders.hpp"

#include <gtest/gtest.h>

#include "screen_fixture.hpp"

namespace zolvak::game::testing {
using ppu::testing::tile_rect;
namespace {

using qorv_sprites::find_panel_window;
using qorv_sprites::find_scene_window;
using qorv_sprites::kNoWindow;
using qorv_sprites::SceneWindow;

// Holds the values put passes to window_record: two map addresses, a tile rectangle, three
// signature values and four cursor values. The defaults are the signature class2 records keep.
struct Record {
    u32 bg2 = 0x06005800;
    u32 bg3 = 0x06005000;
    u8 x = 0, y = 0, w = 1, h = 1;
    u16 sig1 = 48;
    u16 sig2 = 0x0B20;
    u32 sig3 = 0x00040015;
    std::array<u16, 4> cursor{1, 1, 0, 0};  // t, r, u, v: kind 2
};

// Class 0 has a fixed place, tiles (0, 9) at 12 by 6; ClassZeroElsewhere shows that y 8 is
// rejected.
Record class0(std::array<u16, 4> cursor) {
    return Record{.x = 0,
                  .y = 9,
                  .w = 12,
                  .h = 6,
                  .sig1 = 384,
                  .sig2 = 0x0C20,
                  .sig3 = 0x00010005,
                  .cursor = cursor};
}
// Shares sig2 and sig3 with class 0; only sig1 (192 against 384) tells the two apart.
Record class1(u8 x, u8 y, u8 w, u8 h, std::array<u16, 4> cursor) {
    return Record{.x = x,
                  .y = y,
                  .w = w,
                  .h = h,
                  .sig1 = 192,
                  .sig2 = 0x0C20,
                  .sig3 = 0x00010005,
                  .cursor = cursor};
}
Record class2(u8 x, u8 y, u8 w, u8 h, std::array<u16, 4> cursor) {
    return Record{.x = x, .y = y, .w = w, .h = h, .cursor = cursor};
}

// Cursor arrays chosen for the kind each one yields in these tests; a record with kKind3 loses to
// a live record of the same class.
constexpr std::array<u16, 4> kKind0{1, 2, 3, 4};
constexpr std::array<u16, 4> kKind1{2, 2, 2, 2};
constexpr std::array<u16, 4> kKind2{1, 1, 0, 0};
constexpr std::array<u16, 4> kKind3{0, 1, 0, 0};

class FinderTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // Scene 62 is one where windows are found; scenes 0, 61, 64 and 68 are not.
        battle_map(62);
    }
    void put(u32 at, const Record& r) {
        window_record(
            at, {r.bg2, r.bg3, tile_rect(r.x, r.y, r.w, r.h), r.sig1, r.sig2, r.sig3, r.cursor});
    }
    // One optional hint offset per class; the default of no hints means a full scan of memory.
    std::array<SceneWindow, 3> find(std::array<std::optional<u64>, 3> cached = {}) {
        return find_scene_window(bus(), cached);
    }
    static std::array<u8, 3> kinds(const std::array<SceneWindow, 3>& w) {
        return {w[0].kind, w[1].kind, w[2].kind};
    }
};

TEST_F(FinderTest, NothingInMemoryFindsNothing) {
    EXPECT_EQ(kinds(find()), (std::array<u8, 3>{kNoWindow, kNoWindow, kNoWindow}));
}

TEST_F(FinderTest, OneWindowPerClassWithItsRectangles) {
    put(0x100, class0(kKind0));
    put(0x2000, class1(3, 2, 10, 5, kKind1));
    put(0x3FFD8, class2(2, 0, 10, 4, kKind2));  // the last record that fits
    const auto w = find();
    EXPECT_EQ(kinds(w), (std::array<u8, 3>{0, 1, 2}));
    EXPECT_EQ(w[0].offset, 0x100u);
    // Tiles are 8 pixels, so tile (0, 9) at 12 by 6 gives {0, 72, 96, 120}; the padded rectangle
    // adds 8 on the right, as class 1's does (104 to 112).
    EXPECT_EQ(w[0].exact, (ppu::Rect{0, 72, 96, 120}));
    EXPECT_EQ(w[0].padded, (ppu::Rect{0, 72, 104, 120}));
    EXPECT_EQ(w[1].padded, (ppu::Rect{24, 16, 112, 56}));
    EXPECT_EQ(w[2].offset, 0x3FFD8u);
    // A class-2 window at the top keeps y0 = 0.
    EXPECT_EQ(w[2].exact, (ppu::Rect{16, 0, 96, 32}));
    // Class 2 pads 8 pixels below instead, 32 to 40.
    EXPECT_EQ(w[2].padded, (ppu::Rect{16, 0, 96, 40}));
    EXPECT_EQ(w[2].window_class, 2);
}

TEST_F(FinderTest, TwoLiveWindowsOfAClassMakeItAbsent) {
    put(0x100, class0(kKind0));
    put(0x200, class0(kKind0));
    put(0x300, class2(2, 2, 10, 4, kKind2));
    const auto w = find();
    // The two live class-0 records leave class 0 absent; class 1 is absent because none was
    // written.
    EXPECT_EQ(kinds(w), (std::array<u8, 3>{kNoWindow, kNoWindow, 2}));
}

TEST_F(FinderTest, AClosedWindowGivesWayToALiveOne) {
    put(0x100, class2(2, 2, 10, 4, kKind3));
    put(0x200, class2(4, 2, 10, 4, kKind1));
    const auto w = find();
    // The reported kind is the live record's kind 1, not 2.
    EXPECT_EQ(w[2].kind, 1);
    EXPECT_EQ(w[2].offset, 0x200u);
    // A second closed window does not make the class ambiguous.
    put(0x300, class2(6, 2, 10, 4, kKind3));
    EXPECT_EQ(find()[2].offset, 0x200u);
}

TEST_F(FinderTest, CachedOffsetsAreLookedAtFirst) {
    put(0x100, class2(2, 2, 10, 4, kKind1));
    put(0x800, class2(4, 2, 10, 4, kKind2));
    put(0x900, class0(kKind0));
    put(0xA00, class1(1, 1, 5, 5, kKind0));
    // A scan sees two live class-2 windows and trusts neither.
    EXPECT_EQ(find()[2].kind, kNoWindow);
    // With every class held at its hint and live, memory is not scanned.
    const auto held = find({0x900, 0xA00, 0x800});
    EXPECT_EQ(kinds(held), (std::array<u8, 3>{0, 0, 2}));
    EXPECT_EQ(held[2].offset, 0x800u);
    // A hint that points at another class's record is not taken.
    EXPECT_EQ(find({0xA00, std::nullopt, std::nullopt})[0].offset, 0x900u);
}

struct RejectCase {
    const char* name;
    Record record;
};

class RejectTest : public FinderTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(RejectTest, RecordIsNoWindow) {
    put(0x400, GetParam().record);
    // Each rejected record fails both the direct parse at 0x400 and the full scan.
    EXPECT_FALSE(qorv_sprites::parse_scene_window(bus(), 0x400));
    EXPECT_EQ(kinds(find()), (std::array<u8, 3>{kNoWindow, kNoWindow, kNoWindow}));
}

Record with(Record r, void (*edit)(Record&)) {
    edit(r);
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Records, RejectTest,
    ::testing::Values(RejectCase{"OtherBg2Map", with(class2(2, 2, 10, 4, kKind2),
                                                     [](Record& r) { r.bg2 = 0x06005000; })},
                      RejectCase{"OtherSignature",
                                 with(class2(2, 2, 10, 4, kKind2), [](Record& r) { r.sig1 = 49; })},
                      RejectCase{"ClassZeroElsewhere",
                                 with(class0(kKind0), [](Record& r) { r.y = 8; })},
                      RejectCase{"PastTheRightEdge", class2(21, 2, 10, 4, kKind2)},
                      RejectCase{"PastTheBottom", class2(2, 17, 10, 4, kKind2)},
                      RejectCase{"NoWidth", class2(2, 2, 0, 4, kKind2)},
                      RejectCase{"CursorOutside", class2(2, 2, 10, 4, {11, 1, 0, 0})},
                      RejectCase{"SecondCursorOutside", class2(2, 2, 10, 4, {1, 1, 1, 5})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FinderTest, OnlyOnTheBattleWindowLayout) {
    put(0x100, class2(2, 2, 10, 4, kKind2));
    EXPECT_EQ(find()[2].kind, 2);
    for (u16 scene : {0, 61, 64, 68}) {
        battle_map(scene);
        EXPECT_EQ(find()[2].kind, kNoWindow) << scene;
    }
    battle_map(67);
    // Changing BG2's control word on scene 67 is enough to lose the window.
    io(0x0C, 0x0B09);
    EXPECT_EQ(find()[2].kind, kNoWindow);
    battle_map(67);
    pass_gates(true, false);
    EXPECT_EQ(find()[2].kind, kNoWindow);
}

TEST_F(FinderTest, SceneSixtyFiveFixesTheClassOneWindow) {
    battle_map(65);
    put(0x100, class1(1, 1, 26, 11, kKind1));
    // In scene 65 a class-1 window is taken only at tile row 0, and then it pads to the whole
    // screen.
    EXPECT_EQ(find()[1].kind, kNoWindow);
    put(0x100, class1(1, 0, 26, 11, kKind1));
    const auto w = find();
    EXPECT_EQ(w[1].kind, 1);
    EXPECT_EQ(w[1].padded, (ppu::Rect{0, 0, 240, 160}));
    // In scenes 66 and 67 any class-1 window covers the whole screen.
    battle_map(66);
    put(0x100, class1(3, 2, 10, 5, kKind1));
    EXPECT_EQ(find()[1].padded, (ppu::Rect{0, 0, 240, 160}));
}

// ---- Panel records ---------------------------------------------------------------

TEST_F(FinderTest, PanelWindowByTypeAndRectangle) {
    // BG2/BG3 screen blocks of the window layout: 0x5800 and 0x5000.
    const Record menu{.x = 3,
                      .y = 2,
                      .w = 10,
                      .h = 5,
                      .sig1 = 0x140,
                      .sig2 = 0x0C20,
                      .sig3 = 0x00010005,
                      .cursor = kKind1};
    put(0x600, menu);
    // Type 2 must match the record's padded rectangle exactly.
    const ppu::Rect padded{16, 16, 112, 72};
    EXPECT_EQ(find_panel_window(bus(), {2, padded}, false, 0), (std::pair<u64, u8>{0x600, 1}));
    // Being 2 pixels short fails the match, and the passed offset 0x40 comes back paired with
    // kNoWindow.
    EXPECT_EQ(find_panel_window(bus(), {2, {16, 16, 112, 70}}, false, 0x40),
              (std::pair<u64, u8>{0x40, kNoWindow}));
    // Other types only need to overlap.
    Record list = menu;
    list.sig1 = 0x180;
    list.cursor = kKind2;
    put(0x700, list);
    put(0x800, list);
    // The query overlaps both list records; 0x800, the later one, is returned.
    EXPECT_EQ(find_panel_window(bus(), {5, {100, 40, 101, 41}}, false, 0),
              (std::pair<u64, u8>{0x800, 2}));  // the last partial match
    EXPECT_EQ(find_panel_window(bus(), {5, {200, 100, 240, 160}}, false, 0).second, kNoWindow);
    // A live record wins at once; a cached live record is kept.
    list.cursor = kKind0;
    put(0x900, list);
    // The live kKind0 record at 0x900 is returned with kind 0, ahead of the earlier partial
    // matches.
    EXPECT_EQ(find_panel_window(bus(), {5, {20, 20, 30, 30}}, false, 0),
              (std::pair<u64, u8>{0x900, 0}));
    put(0x1000, list);
    // With the third argument true and 0x1000 passed, 0x1000 is returned although 0x900 is also
    // live.
    EXPECT_EQ(find_panel_window(bus(), {5, {20, 20, 30, 30}}, true, 0x1000),
              (std::pair<u64, u8>{0x1000, 0}));
    // Types without a signature find nothing.
    EXPECT_EQ(find_panel_window(bus(), {3, padded}, false, 0x10).second, kNoWindow);
}

TEST_F(FinderTest, CommandMenuPanelNeedsTheCommandMenu) {
    const Record r{.x = 1,
                   .y = 2,
                   .w = 8,
                   .h = 5,
                   .sig1 = 0x0C0,
                   .sig2 = 0x0C20,
                   .sig3 = 0x00010005,
                   .cursor = kKind1};
    put(0x600, r);
    const qorv_sprites::PanelRef panel{6, {0, 0, 240, 160}};
    EXPECT_EQ(find_panel_window(bus(), panel, false, 0).second, kNoWindow);
    // Type 6 matches this record only once screen().command_menu is set.
    screen().command_menu = 1;
    EXPECT_EQ(find_panel_window(bus(), panel, false, 0), (std::pair<u64, u8>{0x600, 1}));
    // Records drawn into other maps are someone else's.
    io(0x0C, 0x0C08);
    EXPECT_EQ(find_panel_window(bus(), panel, false, 0).second, kNoWindow);
}

}  // namespace
}  // namespace zolvak::game::testing
