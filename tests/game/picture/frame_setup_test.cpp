// Frame setup over synthetic machines: each screen is recognised, or
// rejected, from the guest memory the game leaves on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "game/qorv_effects.hpp"
#include "game/qorv_frame_setup.hpp"
#include "game/qorv_state.hpp"
#include "screen_fixture.hpp"

namespace zolvak::game::testing {
namespace {

// Packs 5-bit red, green and blue into one 15-bit colour, red lowest: rgb(2, 10, 12) is 2 + 10·32
// + 12·1024 = 12610. Nothing masks the inputs, so callers keep each channel within 0..31.
u16 rgb(u32 r, u32 g, u32 b) {
    return static_cast<u16>(r | g << 5 | b << 10);
}

// Base fixture for every test here. Each test writes guest memory, runs frame setup once or more,
// then reads the results through screen() and line().
class FrameSetupTest : public ScreenTest {
protected:
    // Runs one frame of setup over the fixture's bus. With the default empty probes, only guest
    // memory can make a screen recognised.
    void setup(const GameProbes& probes = {}) { frame_setup(bus(), probes); }

    // A status box corner sprite (palette 11, tile 0x1F0, 16 x 16).
    void status_corner(u32 slot, s32 x, s32 y, bool flipped, u16 tile = 0x1F0) {
        // Setting flipped adds 0x1000 to the second attribute word. x keeps 9 bits and y keeps 8,
        // so x = -8 becomes 504 and y = -4 becomes 252. 0xB000 over the tile puts 11 in the top
        // four bits, the palette the comment names.
        const u16 a1 = static_cast<u16>(0x4000 | (flipped ? 0x1000 : 0) | (x & 0x1FF));
        oam(slot, static_cast<u16>(y & 0xFF), a1, static_cast<u16>(0xB000 | tile));
    }
};

// ---- Gates -------------------------------------------------------------------

// The game-feature gates a player's machine may have: none for another image,
// the first alone for the first release with its patches on, the second alone
// for the second release with QORV_PATCH_MOVEMENT=0, both for the second
// release.
enum class Gates { None, First, Second, Both };

// The order must match the enum, because by_gates and gates_name are both indexed by an
// enumerator's value.
constexpr std::array<Gates, 4> kAllGates{Gates::None, Gates::First, Gates::Second, Gates::Both};

const char* gates_name(Gates g) {
    static constexpr std::array<const char*, 4> kNames{"None", "First", "Second", "Both"};
    // Indexes by the enumerator's value, so the names must stay in declaration order.
    return kNames[static_cast<std::size_t>(g)];
}

// Declared ahead so that GateStepCase's callbacks can take the fixture by reference.
class GateStepTest;

// One step of the analysis: the screen that makes it act, the member it sets
// and that member per machine, in the order of `kAllGates`.
struct GateStepCase {
    const char* name;
    // Sets up the screen for the step by writing guest memory through the fixture, filling the
    // probes handed to frame setup, or both.
    std::function<void(GateStepTest&, GameProbes&)> show;
    // Reads back the one member the step sets, widened to int so it compares directly with
    // by_gates.
    std::function<int(GateStepTest&)> read;
    // Expected value for each machine, in the order None, First, Second, Both.
    std::array<int, 4> by_gates;
    // When set, the test calls frame_setup without the probes, so the step's state must reach
    // setup through guest state alone.
    bool asks_detectors = false;  // the detectors answer for themselves
};

// gtest uses these two overloads to print a parameter in failure output, so a failing run names
// the step and the gate instead of showing raw bytes.
void PrintTo(const GateStepCase& c, std::ostream* os) {
    *os << c.name;
}
void PrintTo(Gates g, std::ostream* os) {
    *os << gates_name(g);
}

// Pairs one step with one gate set per run.
class GateStepTest : public FrameSetupTest,
                     public ::testing::WithParamInterface<std::tuple<GateStepCase, Gates>> {
public:
    // Fixes the machine before anything is shown. Second is release B with patch_movement cleared;
    // None, First and Both keep the default switches.
    void identify(Gates g) {
        GameSwitches switches;
        switch (g) {
            case Gates::None:
                identify_as(core::ImageRelease::Unsupported);
                break;
            case Gates::First:
                identify_as(core::ImageRelease::A);
                break;
            case Gates::Second:
                switches.patch_movement = false;
                identify_as(core::ImageRelease::B, switches);
                break;
            case Gates::Both:
                identify_as(core::ImageRelease::B);
                break;
        }
    }
    // Same registers and map as PictureTest's Numbered case, without the 0x3000 bits. Entry i goes
    // to row i / 30 and column i % 30, so 31 lands at row 1, column 1, and 600 entries fill 20
    // rows.
    void numbered_picture() {
        io(0x00, 0x0100);
        io(0x08, 0x8A01);
        io(0x0A, 0x8C0A);
        for (u32 i = 0; i < 600; ++i) map_entry(0x5000, i / 30, i % 30, static_cast<u16>(i));
    }
    // These public wrappers and using-declarations expose the protected fixture helpers to the
    // lambdas in GateStepCase, which run outside the class.
    ScreenClasses& classes() { return screen(); }
    ppu::LineState& lines() { return line(); }
    using FrameSetupTest::battle_map;
    using FrameSetupTest::bus;
    using FrameSetupTest::io;
    using FrameSetupTest::oam;
};

// Each step asks the gate it names and nothing more, so the first release
// with its patches on and the second with the movement patch off get the
// steps their gate allows.
TEST_P(GateStepTest, EachStepAsksTheGateItNames) {
    // Unpacks the (step, gates) tuple produced by Combine.
    const auto& [c, gates] = GetParam();
    identify(gates);
    // Checks the premise first: movement.enabled stands for the first gate and release_b for the
    // second. If identify went wrong, the test fails here rather than in the step.
    ASSERT_EQ(game::qorv_state(bus()).movement.enabled,
              gates == Gates::First || gates == Gates::Both);
    ASSERT_EQ(game::qorv_state(bus()).movement.release_b,
              gates == Gates::Second || gates == Gates::Both);
    GameProbes probes;
    c.show(*this, probes);
    // Only the pending-mouse step takes this branch. Its state was written straight into guest
    // state, so no probes are passed.
    if (c.asks_detectors) {
        frame_setup(bus());
    } else {
        setup(probes);
    }
    // Selects this machine's expectation by the enum's value.
    EXPECT_EQ(c.read(*this), c.by_gates[static_cast<std::size_t>(gates)]);
}

// Declared here so the lambdas below can call it. This declaration has no default, so the kind is
// passed explicitly until the definition further down adds kind = 7.
game::MenuWindow menu_window(s32 x0, s32 y0, s32 x1, u8 rows, u8 kind);

// Eight steps combined with four gate sets give 32 runs. Each run is named by the step and gate
// joined with an underscore.
INSTANTIATE_TEST_SUITE_P(
    Gates, GateStepTest,
    ::testing::Combine(
        ::testing::Values(GateStepCase{"FullScreenPictureAsksBoth",
                                       [](auto& t, auto&) { t.numbered_picture(); },
                                       [](auto& t) { return int{t.lines().bg0_fills_frame}; },
                                       {0, 0, 0, 1}},
                          GateStepCase{"CurvedScreenAsksTheFirst",
                                       [](auto& t, auto&) {
                                           // The same three register writes that CurvedTest's
                                           // SetUp begins with.
                                           t.io(0x00, 0x0300);
                                           t.io(0x08, 0xAA03);
                                           t.io(0x0A, 0xAC02);
                                       },
                                       [](auto& t) { return int{t.classes().curved_screen}; },
                                       {0, 1, 0, 1}},
                          GateStepCase{"ThreeBackgroundsAskTheSecond",
                                       [](auto& t, auto&) {
                                           // Display control plus three background control
                                           // registers; this step writes no map data.
                                           t.io(0x00, 0x0100);
                                           t.io(0x08, 0x3D83);
                                           t.io(0x0A, 0x3E0A);
                                           t.io(0x0C, 0x3F08);
                                       },
                                       [](auto& t) { return int{t.lines().bg0_edge_strips}; },
                                       {0, 0, 1, 1}},
                          GateStepCase{"WorldMenuAsksEither",
                                       [](auto&, auto& p) { p.world_menu = true; },
                                       [](auto& t) { return int{t.classes().world_menu}; },
                                       {0, 1, 1, 1}},
                          GateStepCase{"BattleLayoutAsksTheSecond",
                                       [](auto& t, auto&) { t.battle_map(62); },
                                       [](auto& t) { return int{t.classes().battle_layout}; },
                                       {0, 0, 1, 1}},
                          // Scene 62 has no status panel of its own once the first gate
                          // is set; without it the status sprites give the panel.
                          GateStepCase{"PanelOfABoxlessSceneOnlyWithoutTheFirst",
                                       [](auto& t, auto&) {
                                           t.battle_map(62);
                                           // One extra sprite at y 100, x 152 with the 0x4000 bit
                                           // set. The case comment above says why it yields a
                                           // panel only on the Second machine.
                                           t.oam(0, 100, 0x4000 | 152, 300);
                                       },
                                       [](auto& t) { return int{t.lines().cut_rect.has_value()}; },
                                       {0, 0, 1, 0}},
                          GateStepCase{"OnMapWindowIsTheOnlyMenuWithoutTheFirst",
                                       [](auto& t, auto& p) {
                                           // Scene 65 with a window reported on the map. Kind 7 is
                                           // written out because the forward declaration has no
                                           // default.
                                           t.battle_map(65);
                                           p.on_map = menu_window(8, 92, 96, 4, 7);
                                       },
                                       [](auto& t) { return int{t.classes().menu_only}; },
                                       {0, 0, 1, 0}},
                          GateStepCase{
                              "PendingMouseActionHoldsTheInterface",
                              [](auto& t, auto&) {
                                  // Arms a pending list-scroll action directly in guest state; no
                                  // probe carries it.
                                  game::qorv_state(t.bus()).battle_mouse.list_scroll.armed = true;
                              },
                              [](auto& t) { return int{t.classes().hold_restore}; },
                              {0, 1, 1, 1},
                              true}),
        ::testing::ValuesIn(kAllGates)),
    [](const auto& info) {
        // For example, "CurvedScreenAsksTheFirst_Both".
        return std::string(std::get<0>(info.param).name) + "_" +
               gates_name(std::get<1>(info.param));
    });

// Without either gate nothing is recognised: the same guest memory that
// shows screens to the game leaves every flag clear, every region absent and
// no camera.
TEST_F(FrameSetupTest, WithoutEitherGateNothingIsRecognised) {
    // Both gates are off. The inputs that follow are ones other tests here see recognised: the
    // numbered picture, a status corner, a world-menu report and a pending action.
    pass_gates(false, false);
    io(0x00, 0x0100);
    io(0x08, 0x8A01);
    io(0x0A, 0x8C0A);
    for (u32 i = 0; i < 600; ++i) map_entry(0x5000, i / 30, i % 30, static_cast<u16>(i));
    status_corner(0, 100, 60, false);
    GameProbes probes;
    probes.world_menu = true;
    probes.action_pending = true;
    setup(probes);

    const game::ScreenClasses& s = screen();
    const ppu::LineState& ls = line();
    // The flags are copied into an initializer list of u8: twenty values drawn from ScreenClasses
    // and LineState.
    for (u8 flag : {ls.bg0_fills_frame, s.world_menu,      s.curved_screen,   ls.bg0_edge_strips,
                    s.status_layout,    ls.window_sprites, ls.status_sprites, s.menu_kind,
                    s.window_shown,     s.shop_list,       s.hold_off,        s.hold_restore,
                    s.menu_only,        s.battle_layout,   s.panel_right,     s.command_menu,
                    s.split_scroll,     s.split_layer,     s.status_right,    s.dialogue_placed}) {
        EXPECT_EQ(flag, 0);
    }
    // None of the three passes may claim a region.
    for (const ppu::UiPass* pass : {&s.first_pass, &ls.second_pass, &s.third_pass}) {
        EXPECT_FALSE(pass->region.active());
    }
    // Absent optionals and rects read false. Because they are folded into one expression, a
    // failure does not say which one was set.
    EXPECT_FALSE(ls.sky || s.overlay_rect || ls.cut_rect || s.menu || s.frame_box || s.band ||
                 s.status_slot || s.scene_window);
    // 2 is the dialogue-edge state that every test here expects when nothing places the dialogue.
    EXPECT_EQ(s.dialogue_edge.state, 2);
}

// An image that is not the game never shows the overlay plane: frame setup
// empties it, also after frames of the game drew into it.
TEST_F(FrameSetupTest, UnrecognisedFramesKeepTheOverlayPlaneEmpty) {
    // Clears the plane, then sets one texel at 1234, so only a setup that empties the plane again
    // passes is_empty.
    const auto marked = [this] {
        empty_plane(screen().overlay_plane);
        screen().overlay_plane[1234] = ppu::SidePixel{0x1F, 16, 0};
    };
    const auto is_empty = [this] {
        const ppu::Plane& plane = screen().overlay_plane;
        // The size is checked as well, so emptying must leave the plane at kPlaneTexels rather
        // than shrinking it.
        return plane.size() == ppu::kPlaneTexels &&
               std::all_of(plane.begin(), plane.end(),
                           [](const ppu::SidePixel& p) { return p == ppu::kEmptySidePixel; });
    };
    pass_gates(false, false);
    marked();
    setup();
    EXPECT_TRUE(is_empty());
    // A second unrecognised frame must keep the plane empty too, not just the first one.
    setup();
    EXPECT_TRUE(is_empty());

    // A frame of the game, whose lines drew into the plane.
    game::qorv_state(bus()).movement.enabled = 1;
    setup();
    // Marks the plane after that frame, as a frame's lines would draw, and only then turns the
    // gates off.
    marked();
    pass_gates(false, false);
    setup();
    EXPECT_TRUE(is_empty());
}

// ---- Full-screen pictures --------------------------------------------------------

class PictureTest;

// One row of the picture table: values for the registers at 0x00, 0x08 and 0x0A, the map filler,
// and the expected bg0_fills_frame.
struct PictureCase {
    const char* name;
    u16 dispcnt;
    u16 bg0cnt;
    u16 bg1cnt;
    std::function<void(PictureTest&)> map;
    u8 expected;
};

class PictureTest : public FrameSetupTest, public ::testing::WithParamInterface<PictureCase> {
public:
    // Writes 600 entries at 0x5000, each ORed with 0x3000. wrong_at = 600 is past the end, so
    // every entry is right; 599 stores 600 in the last cell.
    void numbered(u32 wrong_at) {
        for (u32 i = 0; i < 600; ++i) {
            map_entry(0x5000, i / 30, i % 30,
                      static_cast<u16>((i == wrong_at ? i + 1 : i) | 0x3000));
        }
    }
    // Writes 64 × 32 entries at base. Row parity picks which half of kCells is used and col & 3
    // picks the cell, so row 3, column 6 gets kCells[4 + 2] = 0xA83D. wrong_row = 64 is never
    // reached; 63 flips the low bit of column 31 in the last row.
    void pattern(u32 base, u32 wrong_row) {
        static constexpr std::array<u16, 8> kCells{0xA03C, 0xA03D, 0xA43D, 0xA43C,
                                                   0xA83C, 0xA83D, 0xAC3D, 0xAC3C};
        for (u32 row = 0; row < 64; ++row) {
            for (u32 col = 0; col < 32; ++col) {
                const u16 cell = kCells[(row & 1) * 4 + (col & 3)];
                map_entry(base, row, col, row == wrong_row && col == 31 ? cell ^ 1 : cell);
            }
        }
    }
};

// Registers first, then the map, then one setup; only BG0's fill flag is checked.
TEST_P(PictureTest, FullScreenPicture) {
    const PictureCase& c = GetParam();
    io(0x00, c.dispcnt);
    io(0x08, c.bg0cnt);
    io(0x0A, c.bg1cnt);
    c.map(*this);
    setup();
    EXPECT_EQ(line().bg0_fills_frame, c.expected);
}

// Each failing case changes one thing against a passing one: a single entry, a DISPCNT value, a
// BG1 control value, the last pattern row, or the pattern written at PatternLow's base under
// PatternHigh's registers.
INSTANTIATE_TEST_SUITE_P(
    Screens, PictureTest,
    ::testing::Values(
        PictureCase{"Numbered", 0x0100, 0x8A01, 0x8C0A, [](auto& t) { t.numbered(600); }, 1},
        PictureCase{"NumberedWithOtherBgsOn", 0x0F40, 0x8A01, 0x8C0A,
                    [](auto& t) { t.numbered(600); }, 1},
        PictureCase{"OneWrongEntry", 0x0100, 0x8A01, 0x8C0A, [](auto& t) { t.numbered(599); }, 0},
        PictureCase{"ForcedBlank", 0x0180, 0x8A01, 0x8C0A, [](auto& t) { t.numbered(600); }, 0},
        PictureCase{"ModeOne", 0x0101, 0x8A01, 0x8C0A, [](auto& t) { t.numbered(600); }, 0},
        PictureCase{"OtherBg1", 0x0100, 0x8A01, 0x8C0B, [](auto& t) { t.numbered(600); }, 0},
        PictureCase{"PatternHigh", 0x0100, 0xAE0B, 0xAC0A, [](auto& t) { t.pattern(0x7000, 64); },
                    1},
        PictureCase{"PatternLow", 0x0100, 0xAD0B, 0xAC09, [](auto& t) { t.pattern(0x6800, 64); },
                    1},
        PictureCase{"PatternLastRowWrong", 0x0100, 0xAD0B, 0xAC09,
                    [](auto& t) { t.pattern(0x6800, 63); }, 0},
        PictureCase{"PatternInOtherBlock", 0x0100, 0xAE0B, 0xAC0A,
                    [](auto& t) { t.pattern(0x6800, 64); }, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Curved screen ---------------------------------------------------------------

class CurvedTest : public FrameSetupTest {
protected:
    // Fills 44 rows, but only columns 0..29 of both maps. Columns 30 and 31 stay as the fixture
    // left them, which NeedsEmptyRightColumnsAndTheGate relies on.
    void SetUp() override {
        FrameSetupTest::SetUp();
        io(0x00, 0x0300);
        io(0x08, 0xAA03);
        io(0x0A, 0xAC02);
        io(0x52, 0x0808);  // EVA 8, EVB 8
        // Tiles 1..3 are solid in colours 1..3, so each map entry shows one flat palette colour.
        solid_tile4(0, 1, 1);
        solid_tile4(0, 2, 2);
        solid_tile4(0, 3, 3);
        pal(1, rgb(2, 10, 12));  // sky
        pal(2, rgb(20, 4, 6));   // BG0
        pal(3, rgb(2, 12, 14));  // brighter sky
        for (u32 row = 0; row < 44; ++row) {
            for (u32 col = 0; col < 30; ++col) {
                // BG0 shows tile 2, colour (20, 4, 6), across every written cell.
                map_entry(0x5000, row, col, 2);
                // Rows 0-1 show the sky, row 2 the brighter sky, the rest
                // white tile 0 (not sky).
                map_entry(0x6000, row, col, row < 2 ? 1 : (row == 2 ? 3 : 0));
            }
        }
    }
};

TEST_F(CurvedTest, AveragesTheSkyTilesOnce) {
    setup();
    const game::ScreenClasses& s = screen();
    ASSERT_EQ(s.curved_screen, 1);
    // 60 tiles of (2, 10, 12) and 30 of (2, 12, 14), each over BG0 (20, 4, 6).
    EXPECT_EQ(s.curved_colours[0], rgb(20, 4, 6));
    // Mean of the 90 sky tiles: green (60·10 + 30·12)/90 = 10.67 and blue (60·12 + 30·14)/90 =
    // 12.67 are expected as 11 and 13.
    EXPECT_EQ(s.curved_colours[1], rgb(2, 11, 13));
    // That mean blended with BG0 at 8/16 each: red (2·8 + 20·8)/16 = 11, green (11·8 + 4·8)/16 =
    // 7.5 expected as 7, blue (13·8 + 6·8)/16 = 9.5 expected as 9.
    EXPECT_EQ(s.curved_colours[2], rgb(11, 7, 9));
    // After a fresh average, the cache holds kCurvedCacheEntries slots, all 0xFFFF.
    ASSERT_EQ(s.curved_cache.size(), kCurvedCacheEntries);
    EXPECT_TRUE(std::all_of(s.curved_cache.begin(), s.curved_cache.end(),
                            [](u16 c) { return c == 0xFFFF; }));

    // Unchanged inputs keep the colours the renderer cached.
    screen().curved_cache[5] = 0x1234;
    setup();
    EXPECT_EQ(s.curved_cache[5], 0x1234);
    // A new blend starts over.
    io(0x52, 0x1008);  // EVB 16
    setup();
    EXPECT_EQ(s.curved_cache[5], 0xFFFF);
    // With EVB 16, BG0 counts in full: red (2·8 + 20·16)/16 = 21, green (11·8 + 4·16)/16 = 9.5
    // expected as 9, blue (13·8 + 6·16)/16 = 12.5 expected as 12.
    EXPECT_EQ(s.curved_colours[2], rgb(21, 9, 12));
}

TEST_F(CurvedTest, NeedsEmptyRightColumnsAndTheGate) {
    // One sky entry in column 31 of the last row is enough to reject the screen.
    map_entry(0x6000, 43, 31, 1);
    setup();
    EXPECT_EQ(screen().curved_screen, 0);
    map_entry(0x6000, 43, 31, 0);
    setup();
    EXPECT_EQ(screen().curved_screen, 1);
    // With BG1's control changed to 0xAC03, the screen is rejected even though the columns are
    // clean.
    io(0x0A, 0xAC03);
    setup();
    EXPECT_EQ(screen().curved_screen, 0);
}

TEST_F(CurvedTest, WithoutSkyAllColoursAreTheFirstBgPixel) {
    // Clears the three sky rows, so BG1 shows only tile 0 everywhere.
    for (u32 row = 0; row < 3; ++row) {
        for (u32 col = 0; col < 30; ++col) map_entry(0x6000, row, col, 0);
    }
    setup();
    for (u16 c : screen().curved_colours) EXPECT_EQ(c, rgb(20, 4, 6));
}

// ---- World map menu -------------------------------------------------------------

TEST_F(FrameSetupTest, WorldMenuEndsTheAnalysis) {
    // A status corner is shown too; the checks at the end prove the world menu stopped the
    // analysis before the box was reached.
    status_corner(0, 100, 60, false);
    GameProbes probes;
    probes.world_menu = true;
    // The blink phase follows BG1's scroll from frame to frame.
    const std::array<std::pair<u16, u8>, 6> frames{
        {{5, 1}, {0, 2}, {7, 3}, {9, 3}, {0x200, 2}, {1, 3}}};
    for (const auto& [hofs, blink] : frames) {
        io(0x14, hofs);
        setup(probes);
        EXPECT_EQ(screen().world_blink, blink) << hofs;
    }
    const game::ScreenClasses& s = screen();
    const ppu::LineState& ls = line();
    EXPECT_EQ(s.world_menu, 1);
    // The overlay covers the whole 240 × 160 frame.
    EXPECT_EQ(s.overlay_rect, (ppu::Rect{0, 0, 240, 160}));
    ASSERT_TRUE(ls.sky);
    // 200 / 160 = 1.25, the same scale the notice frame expects.
    EXPECT_FLOAT_EQ(ls.sky->scale, 200.0f / 160.0f);
    EXPECT_EQ(ls.sky->x_offset, 0.0f);
    EXPECT_EQ(ls.sky->wide_y, 20);
    EXPECT_FALSE(ls.sky->side);
    EXPECT_EQ(s.dialogue_edge.state, 2);
    EXPECT_EQ(s.overlay_plane.size(), ppu::kPlaneTexels);
    // The status box after it was never looked at.
    EXPECT_FALSE(ls.second_pass.region.active());
    EXPECT_EQ(ls.status_sprites, 0);
}

// ---- Zoom gate -----------------------------------------------------------------------

TEST_F(FrameSetupTest, NoCameraWithoutWideningOrDialogueLayout) {
    // With the fixture's default widening, the status corner yields both a sky and a status
    // region.
    status_corner(0, 100, 60, false);
    setup();
    EXPECT_TRUE(line().sky);
    EXPECT_TRUE(line().second_pass.region.active());

    // Zero widening on both axes removes the camera and, with it, the status region.
    set_wide_x(0);
    set_wide_y(0);
    setup();
    EXPECT_FALSE(line().sky);
    EXPECT_FALSE(line().second_pass.region.active());
    EXPECT_EQ(screen().dialogue_edge.state, 2);

    // Widening one axis again is not enough while dialogue_layout is off.
    set_wide_x(40);
    game::qorv_state(bus()).switches.dialogue_layout = false;
    setup();
    EXPECT_FALSE(line().sky);
}

// ---- Status box ------------------------------------------------------------------

struct StatusCase {
    const char* name;
    u16 tile;
    s32 x;
    s32 y;
    bool flipped;
    // Expected second-pass rect; slot and right are the expected status_slot and status_right.
    ppu::Rect region;
    ppu::Rect slot;
    u8 right;
};

class StatusBoxTest : public FrameSetupTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusBoxTest, PlacesTheBoxAndItsSlot) {
    const StatusCase& c = GetParam();
    // Slot 3 rather than 0, so the search cannot stop at the first sprite.
    status_corner(3, c.x, c.y, c.flipped, c.tile);
    setup();
    const game::ScreenClasses& s = screen();
    const ppu::LineState& ls = line();
    const ppu::UiRegion& r = ls.second_pass.region;
    ASSERT_TRUE(r.active());
    EXPECT_EQ(r.kind, ppu::kRegionStatusBox);
    EXPECT_EQ(r.rect, c.region);
    EXPECT_EQ(s.status_slot, c.slot);
    EXPECT_EQ(s.status_right, c.right);
    EXPECT_EQ(r.plane.size(), ppu::kPlaneTexels);
    // The row buffer is 320 × 200, larger than the 240 × 160 screen.
    EXPECT_EQ(ls.second_pass.row.size(), 320u * 200u);
}

// The box is 88 × 48. Unflipped, its left edge is the sprite's x (100 gives 100..188); flipped,
// its right edge is x + 16 (100 gives 28..116, 120 gives 48..136). Tiles at y 92 give top 60. The
// slot is 88 × 48 at y 104, against the right edge when unflipped and the left when flipped.
INSTANTIATE_TEST_SUITE_P(
    Boxes, StatusBoxTest,
    ::testing::Values(
        StatusCase{"Corner", 0x1F0, 100, 60, false, {100, 60, 188, 108}, {152, 104, 240, 152}, 1},
        StatusCase{"CornerFlipped", 0x1F0, 100, 60, true, {28, 60, 116, 108}, {0, 104, 88, 152}, 0},
        StatusCase{"SideTile", 0x200, 100, 92, false, {100, 60, 188, 108}, {152, 104, 240, 152}, 1},
        StatusCase{
            "OtherSideFlipped", 0x208, 120, 92, true, {48, 60, 136, 108}, {0, 104, 88, 152}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameSetupTest, StatusBoxIgnoresOtherSprites) {
    // Each entry is attribute words 0, 1 and 2 for its own slot. Attribute 1 here is x alone,
    // without the 0x4000 that status_corner sets.
    const std::array<std::array<u16, 3>, 4> others{{
        {60, 100, 0xA1F0},      // palette 10
        {60, 100, 0xB5F0},      // priority 1
        {0x2060, 100, 0xB1F0},  // 8 bpp
        {0x0260, 100, 0xB1F0},  // hidden
    }};
    for (u32 i = 0; i < others.size(); ++i) oam(i, others[i][0], others[i][1], others[i][2]);
    setup();
    EXPECT_FALSE(line().second_pass.region.active());
}

TEST_F(FrameSetupTest, StatusBoxStaysWhileItsSpritesBlinkOnTheSameScreen) {
    status_corner(0, 100, 60, false);
    setup();
    // Hiding every sprite on the next frame, with the registers unchanged, keeps the last box and
    // slot.
    hide_all_sprites();
    setup();
    EXPECT_EQ(line().second_pass.region.kind, ppu::kRegionStatusBox);
    EXPECT_EQ(line().second_pass.region.rect, (ppu::Rect{100, 60, 188, 108}));
    EXPECT_EQ(screen().status_slot, (ppu::Rect{152, 104, 240, 152}));
    // Another screen: the box is gone.
    io(0x0C, 0x1234);
    setup();
    EXPECT_FALSE(line().second_pass.region.active());
    // Restoring the register does not bring the box back, because no sprite shows it any more.
    io(0x0C, 0);
    setup();
    EXPECT_FALSE(line().second_pass.region.active());
}

// ---- Notice window over the battle map -------------------------------------------

TEST_F(FrameSetupTest, NoticeFrameOverTheBattleMap) {
    battle_map(0);
    io(0x00, 0x0F08);
    // Frame tiles: top-left at row 3, column 2; top edge through column 9; top-right at column 10;
    // left edge rows 4..7; bottom-left at row 8. In pixels this is left 2·8 = 16, top 3·8 = 24,
    // right (10 + 1)·8 = 88, bottom (8 + 1)·8 = 72.
    map_entry(0x5000, 3, 2, 0x70E0);
    for (u32 c = 3; c < 10; ++c) map_entry(0x5000, 3, c, 0x74E0);
    map_entry(0x5000, 3, 10, 0x70E2);
    for (u32 r = 4; r < 8; ++r) map_entry(0x5000, r, 2, 0x7CE0);
    map_entry(0x5000, 8, 2, 0x70E5);
    setup();
    const game::ScreenClasses& s = screen();
    const ppu::LineState& ls = line();
    const ppu::Rect box{16, 24, 88, 72};
    EXPECT_EQ(s.frame_box, box);
    EXPECT_EQ(s.overlay_rect, box);
    // The sprite row band spans the box's top and bottom.
    ASSERT_TRUE(s.sprite_rows);
    EXPECT_EQ(s.sprite_rows->top, 24u);
    EXPECT_EQ(s.sprite_rows->bottom, 72u);
    ASSERT_TRUE(ls.sky);
    EXPECT_FLOAT_EQ(ls.sky->scale, 200.0f / 160.0f);
    EXPECT_EQ(s.dialogue_edge.state, 2);
    EXPECT_EQ(s.battle_layout, 0);

    // Without DISPCNT bit 3 the same tiles are not a notice.
    io(0x00, 0x0F00);
    setup();
    EXPECT_FALSE(screen().frame_box);
}

// ---- Scene windows -------------------------------------------------------------------

struct SceneCase {
    const char* name;
    u16 signature1;
    u16 signature2;
    u32 signature3;
    u32 geometry;               // x, y, w, h bytes
    std::array<u16, 4> cursor;  // t, r, u, v
    bool lifted;                // becomes the first pass's region
    ppu::Rect padded;
    u8 command_menu;
    u8 panel_right;
};

class SceneWindowTest : public FrameSetupTest, public ::testing::WithParamInterface<SceneCase> {};

TEST_P(SceneWindowTest, BattleWindowsBecomeRegions) {
    const SceneCase& c = GetParam();
    battle_map(62);
    constexpr u32 kAt = 0x1000;
    // The window record is written at guest offset kAt; window_hints[2] must then report that
    // offset.
    window_record(kAt, {0x06005800, 0x06005000, c.geometry, c.signature1, c.signature2,
                        c.signature3, c.cursor});
    setup();
    const game::ScreenClasses& s = screen();
    const ppu::UiRegion& r = s.first_pass.region;
    // A window that is not lifted must leave the first pass without a region.
    EXPECT_EQ(r.active(), c.lifted);
    if (c.lifted) {
        EXPECT_EQ(r.kind, ppu::kRegionSceneWindow);
        EXPECT_EQ(r.rect, c.padded);
        EXPECT_EQ(r.plane.size(), ppu::kPlaneTexels);
        ASSERT_TRUE(s.scene_window);
        EXPECT_EQ(s.window_hints[2].found, 1u);
        EXPECT_EQ(s.window_hints[2].offset, kAt);
    }
    EXPECT_EQ(s.command_menu, c.command_menu);
    // The command-menu case reuses padded as its expected menu rect.
    if (c.command_menu) {
        EXPECT_EQ(s.menu, c.padded);
    }
    EXPECT_EQ(s.panel_right, c.panel_right);
}

// The two open class-two cases differ only in geometry and cursor; the one lying at 160..240 sets
// panel_right. A first cursor value of 0 stops the window being lifted. The class-one window is
// never lifted and becomes the command menu instead.
INSTANTIATE_TEST_SUITE_P(Windows, SceneWindowTest,
                         ::testing::Values(SceneCase{"ClassTwoOpen",
                                                     48,
                                                     0x0B20,
                                                     0x00040015,
                                                     0x040A0002,
                                                     {1, 1, 0, 0},
                                                     true,
                                                     {16, 0, 96, 40},
                                                     0,
                                                     0},
                                           SceneCase{"ClassTwoOnTheRight",
                                                     48,
                                                     0x0B20,
                                                     0x00040015,
                                                     0x040A0214,
                                                     {1, 1, 2, 3},
                                                     true,
                                                     {160, 8, 240, 56},
                                                     0,
                                                     1},
                                           SceneCase{"ClassTwoWithoutCursor",
                                                     48,
                                                     0x0B20,
                                                     0x00040015,
                                                     0x040A0002,
                                                     {0, 1, 0, 0},
                                                     false,
                                                     {},
                                                     0,
                                                     0},
                                           SceneCase{"ClassOneIsTheCommandMenu",
                                                     192,
                                                     0x0C20,
                                                     0x00010005,
                                                     0x060A0301,
                                                     {2, 2, 2, 2},
                                                     false,
                                                     {8, 24, 96, 72},
                                                     1,
                                                     0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Menus reported by the mouse layer -----------------------------------------

game::MenuWindow menu_window(s32 x0, s32 y0, s32 x1, u8 rows, u8 kind = 7) {
    // Rows are 16 pixels tall and presence is 1; callers choose position, row count and kind.
    game::MenuWindow w;
    w.x0 = x0;
    w.y0 = y0;
    w.x1 = x1;
    w.rows = rows;
    w.row_height = 16;
    w.presence = 1;
    w.kind = kind;
    return w;
}

struct MenuCase {
    const char* name;
    u16 scene;
    std::function<void(GameProbes&)> probes;
    u8 window_shown;
    u8 menu_only;
    u8 shop_list;
    u8 command_menu;
    std::optional<ppu::Rect> menu;
    u8 region_kind;
    // A region_kind of 0 means no second-pass region is expected, and region is then not compared.
    ppu::Rect region;
};

class MenuTest : public FrameSetupTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(MenuTest, MenusTakeTheirRegions) {
    const MenuCase& c = GetParam();
    battle_map(c.scene);
    GameProbes probes;
    c.probes(probes);
    setup(probes);
    const game::ScreenClasses& s = screen();
    const ppu::LineState& ls = line();
    EXPECT_EQ(s.window_shown, c.window_shown);
    EXPECT_EQ(s.menu_only, c.menu_only);
    EXPECT_EQ(s.shop_list, c.shop_list);
    EXPECT_EQ(s.command_menu, c.command_menu);
    EXPECT_EQ(s.menu, c.menu);
    // An inactive region is read as kind 0, so it matches cases that expect none.
    EXPECT_EQ(ls.second_pass.region.active() ? ls.second_pass.region.kind : 0, c.region_kind);
    if (c.region_kind) {
        EXPECT_EQ(ls.second_pass.region.rect, c.region);
    }
    // Battle scenes lay the battle out; any menu keeps the dialogue unplaced.
    EXPECT_EQ(s.battle_layout, c.scene == 62 ? 1 : 0);
    EXPECT_EQ(s.dialogue_edge.state, 2);
}

// FourRowCommandMenu's four rows start at y 92 and end at 92 + 4·16 = 156, but the expected region
// runs 76..160. The map menu with kind 4 at (8, 92) gives no menu, while the one at (24, 40) gives
// 16, 24 .. 120, 92.
INSTANTIATE_TEST_SUITE_P(
    Probes, MenuTest,
    ::testing::Values(MenuCase{"FourRowCommandMenu",
                               62,
                               [](GameProbes& p) { p.off_scene65 = menu_window(8, 92, 96, 4); },
                               1,
                               0,
                               0,
                               0,
                               std::nullopt,
                               ppu::kRegionMenu,
                               {0, 76, 88, 160}},
                      MenuCase{"CandidateOnly",
                               62,
                               [](GameProbes& p) {
                                   // A battle candidate alone counts as shown and menu-only, but
                                   // claims no region.
                                   p.battle.seen = true;
                                   p.battle.slots[0] = menu_window(40, 20, 200, 3);
                               },
                               1,
                               1,
                               0,
                               0,
                               std::nullopt,
                               0,
                               {}},
                      MenuCase{"ShopList",
                               62,
                               [](GameProbes& p) {
                                   // A shop list is expected to yield the fixed menu rect 8, 0 ..
                                   // 224, 160.
                                   p.shop = game::ShopList{0x100, 0x200};
                               },
                               1,
                               0,
                               1,
                               0,
                               ppu::Rect{8, 0, 224, 160},
                               0,
                               {}},
                      MenuCase{"MapMenuOutsideBattle",
                               0,
                               [](GameProbes& p) { p.map_menu = menu_window(24, 40, 120, 3); },
                               0,
                               0,
                               0,
                               1,
                               ppu::Rect{16, 24, 120, 92},
                               0,
                               {}},
                      MenuCase{"MapMenuAtTheCommandCorner",
                               0,
                               [](GameProbes& p) { p.map_menu = menu_window(8, 92, 120, 4, 4); },
                               0,
                               0,
                               0,
                               0,
                               std::nullopt,
                               0,
                               {}},
                      MenuCase{"OnMapWithoutBattle",
                               0,
                               [](GameProbes& p) { p.on_map = menu_window(8, 92, 96, 3); },
                               0,
                               0,
                               0,
                               0,
                               std::nullopt,
                               0,
                               {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::game::testing
