// Pointer coordinates, scrollbar drags and the order in which pointer
// events are offered to the game-side targets.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "screen/panel_layout.hpp"
#include "screen/pointer.hpp"

namespace zolvak::screen {
namespace {

using game::AnchorKind;
using game::Node;
using game::UiRole;

// Builds the view the mapping tests need: a w by h window showing `view` of the stage, with wide_x
// as the margin. The defaults show the whole 240 x 160 picture with no margin.
PointerView window_view(u32 w, u32 h, ViewRect view = {0, 0, 240, 160}, u32 wide_x = 0) {
    PointerView v;
    v.window = std::pair<u32, u32>{w, h};
    v.view = view;
    v.wide_x = wide_x;
    return v;
}

// One mapping case: a window pixel (x, y) under `view`, and the stage point it must give or
// nullopt where the pixel falls outside the picture.
struct StageCase {
    const char* name;
    PointerView view;
    double x, y;
    std::optional<StagePoint> expected;
};

// Lets gtest print a failing case by its name instead of dumping the struct.
void PrintTo(const StageCase& c, std::ostream* os) {
    *os << c.name;
}

class PointerToStage : public ::testing::TestWithParam<StageCase> {};

TEST_P(PointerToStage, MapsWindowPixel) {
    const StageCase& c = GetParam();
    // Widened frame: x 959 at 4x is view column 239, which with the view's 300 offset would be
    // 539, but the case expects 283, so the column is held inside the widened frame instead of
    // being offset freely.
    EXPECT_EQ(pointer_to_stage(c.view, c.x, c.y), c.expected);
}

// A 640 x 480 window with the menu open. Here the expected points are the window pixels
// themselves, floored, not stage coordinates: 12.7, 400.2 gives 12, 400, and 640 or -0.5 fall
// outside.
PointerView menu_view() {
    PointerView v = window_view(640, 480);
    v.menu_open = true;
    return v;
}

// At 1000 x 640 the height limits the scale to 640 / 160 = 4, so the 960-wide picture leaves
// 20-column bars. x 10 is in the left bar, x 20 is stage column 0, x 979.9 gives (979.9 - 20) / 4
// = 239.97, floored to 239, and x 980 is the right bar. At 960 x 800 the width gives 4x, so the
// picture is 640 tall and rows 0..79 are bar. The zoomed case shows 120 x 80 at 8x, so pixel 8 is
// stage 1 plus the view's 100, 40.
const StageCase kStageCases[] = {
    {"CentreOfExactFit", window_view(960, 640), 480, 320, StagePoint{120, 80}},
    {"LeftBarGivesNothing", window_view(1000, 640), 10, 320, std::nullopt},
    {"PictureStartsAfterTheBar", window_view(1000, 640), 20, 0, StagePoint{0, 0}},
    {"LastColumnBeforeRightBar", window_view(1000, 640), 979.9, 639.9, StagePoint{239, 159}},
    {"RightBarGivesNothing", window_view(1000, 640), 980, 320, std::nullopt},
    {"TopBarOfTallWindow", window_view(960, 800), 480, 79, std::nullopt},
    {"ZoomedViewOffsetsTheStage", window_view(960, 640, {100, 40, 120, 80}, 50), 8, 8,
     StagePoint{101, 41}},
    {"ColumnLimitedToTheWidenedFrame", window_view(960, 640, {300, 0, 240, 160}, 22), 959, 0,
     StagePoint{283, 0}},
    {"MenuOpenGivesCanvasPixel", menu_view(), 12.7, 400.2, StagePoint{12, 400}},
    {"MenuOpenOutsideWindow", menu_view(), 640, 10, std::nullopt},
    {"MenuOpenNegative", menu_view(), -0.5, 10, std::nullopt},
    {"NoWindowYet", PointerView{}, 10, 10, std::nullopt},
};

// Each instance is named by its case's name field, so the names must stay unique.
INSTANTIATE_TEST_SUITE_P(Windows, PointerToStage, ::testing::ValuesIn(kStageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// native_of_stage subtracts the margin from the stage column: column 22 with a 22-column margin is
// native 0, and column 0 is native -22. Texels come from a 480-wide plane whose native column 0 is
// texel column 120, so index 2 * 480 + 7 is row 2, native column 7 - 120 = -113.
TEST(NativePoints, StageColumnOfTheMarginIsNegative) {
    EXPECT_EQ(native_of_stage({22, 5}, 22, 0), (NativePoint{0, 5}));
    EXPECT_EQ(native_of_stage({0, 5}, 22, 0), (NativePoint{-22, 5}));
    EXPECT_EQ(native_of_texel(2 * 480 + 7), (NativePoint{-113, 2}));
}

// Texel index 10 * 480 + 220 is row 10, native column 100. At scale 1.5 the right-half call gives
// 150 and the left-half call gives 50, 50 columns either way.
TEST(UiSpritePoint, ShiftFollowsTheSideOfTheScreen) {
    // Right half: the stretched bubble grows left, so texels map right.
    EXPECT_EQ(ui_sprite_point(10 * 480 + 220, 120, 220, 1.5f), (NativePoint{150, 10}));
    // Left half: the shift is negated.
    EXPECT_EQ(ui_sprite_point(10 * 480 + 220, 10, 110, 1.5f), (NativePoint{50, 10}));
    // Texel 0 is native column -120, and at scale 0.2 the case expects that column back as it is.
    EXPECT_EQ(ui_sprite_point(0, 10, 110, 0.2f), (NativePoint{-120, 0}));
}

// The track is rows 16..116 (100 rows) with a thumb at rows 16..41 (25 rows), both at columns
// 194..198, and 30 is the last row (a drag below the track gives 30). A press at row 66 centres
// the thumb there, putting its top at 66 - 12.5 = 53.5. That is 37.5 of the 75 rows of travel, so
// the row is 37.5 / 75 * 30 = 15.
constexpr ScrollbarGeometry kBar{{194, 16, 198, 116}, {194, 16, 198, 41}, 30};

// One drag step: the drag state before, whether the button is down, the pointer position in the
// bar's coordinates, the answer expected and whether a drag is active afterwards.
struct DragCase {
    const char* name;
    ScrollDrag before;
    bool pressed;
    float u, v;
    DragAnswer expected;
    bool active_after;
};

void PrintTo(const DragCase& c, std::ostream* os) {
    *os << c.name;
}

class ScrollbarDrag : public ::testing::TestWithParam<DragCase> {};

TEST_P(ScrollbarDrag, RowFromPointer) {
    const DragCase& c = GetParam();
    ScrollDrag drag = c.before;
    // 2.0f widens the hit area by two columns: column 192 = 194 - 2 is taken, and 185 is not.
    const DragAnswer got = drag_scrollbar(drag, kBar, c.pressed, c.u, c.v, 2.0f);
    EXPECT_EQ(got.handled, c.expected.handled);
    EXPECT_EQ(got.row, c.expected.row);
    EXPECT_EQ(drag.active, c.active_after);
}

// Hovers over the bar are taken but never scroll or start a drag. A press starts a drag, and a
// press on the thumb keeps the grab point, so row 20 inside 16..41 leaves the list at row 0. An
// active drag follows the pointer even far outside the bar, clamping to rows 0 and 30. The 12.5 in
// the drag state equals half the 25-row thumb.
const DragCase kDragCases[] = {
    {"HoverOverTrackIsTakenWithoutScrolling", {}, false, 195, 60, {true, std::nullopt}, false},
    {"HoverBesideTrackIsNotTaken", {}, false, 185, 60, {false, std::nullopt}, false},
    {"MarginOfTwoColumns", {}, false, 192, 60, {true, std::nullopt}, false},
    {"PressOnTrackCentresThumbOnPointer", {}, true, 195, 66, {true, 15}, true},
    {"PressOnThumbKeepsGrabPoint", {}, true, 195, 20, {true, 0}, true},
    {"DragAboveTrackScrollsToTop", {true, 12.5f}, false, 300, -50, {true, 0}, true},
    {"DragBelowTrackScrollsToEnd", {true, 12.5f}, false, 300, 500, {true, 30}, true},
};

INSTANTIATE_TEST_SUITE_P(Bars, ScrollbarDrag, ::testing::ValuesIn(kDragCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With a menu window the bar lies in the window's rows. The track is rows 20..76 at columns
// 114..118, six columns in from the rect's right edge 120 and two short of it. Four of ten rows
// shown gives a thumb of 56 * 4 / 10 = 22.4, held at 22 rows. The last top row is 10 - 4 = 6, so
// top 3 puts the thumb half of the 34-row travel down, at 20 + 17 = 37.
TEST(ListScrollbarGeometry, MenuWindowListSitsInsideTheWindowRows) {
    ListScrollSource source;
    source.panel = 1;
    source.rect = {8, 10, 120, 150};
    source.visible = 4;
    source.entries = 10;
    source.top = 3;
    source.menu_window = std::pair<s32, s32>{20, 16};
    EXPECT_EQ(list_scrollbar_geometry(source),
              (ScrollbarGeometry{{114, 20, 118, 76}, {114, 37, 118, 59}, 6}));
    // Panel 1 without a menu window gets no bar. Panel 0 ignores the menu window and gives the
    // same geometry as ScrollbarGeometry::compute with the rect's 10, 120 and 150 and the same
    // counts.
    source.menu_window.reset();
    EXPECT_FALSE(list_scrollbar_geometry(source).has_value());
    source.panel = 0;
    EXPECT_EQ(list_scrollbar_geometry(source), ScrollbarGeometry::compute(10, 120, 150, 4, 10, 3));
}

// The roster bar takes the last eight columns, 92..100, of a list whose right edge is 100. Its
// track runs four rows inside the rect's top 20 and bottom 80, and 10 entries with 4 shown give
// the same last row, 6.
TEST(RosterScrollbarGeometry, EightColumnsAtTheListsRightEdge) {
    RosterScroll roster{{10, 20, 100, 80}, 10, 4, 3};
    EXPECT_EQ(roster_scrollbar_geometry(roster),
              (ScrollbarGeometry{{92, 24, 100, 76}, {92, 40, 100, 61}, 6}));
}

// Whether the battle panels capture a click: the window panel region takes
// it outright, then the scene's second and first nodes by where the game's
// menu window stands, then a menu region, then the three panel flags.
using CaptureSetup = std::function<void(PointerContext&, game::Scene&)>;

struct CaptureCase {
    const char* name;
    CaptureSetup setup;
    std::optional<MenuWindowPos> menu_window;
    PanelCapture expected;
};

void PrintTo(const CaptureCase& c, std::ostream* os) {
    *os << c.name;
}

// Node 0 over the left half of the screen, node 1 over the right half.
void two_nodes(PointerContext&, game::Scene& scene) {
    Node left, right;
    left.bounds = {0, 0, 120, 160};
    right.bounds = {120, 40, 240, 120};
    right.slot = 1;
    scene.nodes[0] = left;
    scene.nodes[1] = right;
}

// The second region of `kind`, with or without the two nodes.
CaptureSetup second_region(bool present, u8 kind, bool nodes = false) {
    return [=](PointerContext& c, game::Scene& s) {
        if (nodes) two_nodes(c, s);
        // region2 is {present, rect, kind}. In the cases below, kind 3 captures on the second
        // panel when present, kind 2 does too unless the menu window stands on the first node, and
        // kind 1 never captures.
        c.region2 = {present, {8, 8, 100, 60}, kind};
    };
}

// Sets one of the three panel flags alone; each of them gives capture without the second-panel
// mark.
CaptureSetup panel_flag(std::size_t n) {
    return [=](PointerContext& c, game::Scene&) { c.panel_flags[n] = true; };
}

// Node bounds read as x0, y0, x1, y1 with the right edge outside. (200, 50) lies in node 1's
// 120..240 by 40..120, and (20, 150) lies in node 0's 0..120 by 0..160. In the expected pairs, the
// second field is true only where the second panel or node takes the click.
const CaptureCase kCaptureCases[] = {
    {"BarePictureIsNotCaptured", {}, std::nullopt, {false, false}},
    {"WindowPanelRegionTakesItOnTheSecondPanel",
     second_region(true, 3),
     std::nullopt,
     {true, true}},
    {"WindowPanelRegionThatIsGoneTakesNothing",
     second_region(false, 3),
     std::nullopt,
     {false, false}},
    {"MenuWindowOnTheSecondNode", two_nodes, MenuWindowPos{200, 50}, {true, true}},
    {"MenuWindowOnTheFirstNode", two_nodes, MenuWindowPos{20, 150}, {true, false}},
    {"MenuWindowAtTheSecondNodesRightEdgeIsOutside",
     [](PointerContext& c, game::Scene& s) {
         two_nodes(c, s);
         // Without node 0, x 240 could only hit node 1, and its right bound is exclusive, so
         // nothing captures.
         s.nodes[0].reset();
     },
     MenuWindowPos{240, 50},
     {false, false}},
    {"MenuWindowAboveBothNodes",
     [](PointerContext& c, game::Scene& s) {
         two_nodes(c, s);
         // Node 0 now starts at row 40 like node 1, so row 10 is above both.
         s.nodes[0]->bounds = {0, 40, 120, 160};
     },
     MenuWindowPos{20, 10},
     {false, false}},
    {"MenuRegionTakesItOnTheSecondPanel", second_region(true, 2), std::nullopt, {true, true}},
    {"MenuRegionYieldsToTheFirstNodeUnderTheMenuWindow",
     second_region(true, 2, true),
     MenuWindowPos{20, 150},
     {true, false}},
    {"StatusBoxRegionIsNotAPanel", second_region(true, 1), std::nullopt, {false, false}},
    {"FirstPanelFlag", panel_flag(0), std::nullopt, {true, false}},
    {"SecondPanelFlag", panel_flag(1), std::nullopt, {true, false}},
    {"ThirdPanelFlag", panel_flag(2), std::nullopt, {true, false}},
};

class CaptureRule : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(CaptureRule, WhichPanelTakesTheClick) {
    const CaptureCase& c = GetParam();
    PointerContext context;
    game::Scene scene;
    // The bare case has no setup and runs on a default context and scene.
    if (c.setup) c.setup(context, scene);
    EXPECT_EQ(pointer_capture_test(context, scene, c.menu_window), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Panels, CaptureRule, ::testing::ValuesIn(kCaptureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Records what the dispatch asked and did; answers as configured.
class Recorder : public PointerTargets {
public:
    // Each acting call appends one entry, with bools printed as true or false. The has_ queries
    // and find_menu_window append nothing, so the log lists only what the dispatch did, in order.
    std::vector<std::string> log;
    bool menu_targets = false, dialogue = false;
    bool yes_no = false, facing = false, roster_list = false;
    std::optional<MenuWindowPos> menu_window;
    std::optional<u8> yes_no_option;
    // Shared answer for roster, menu and battle clicks; yes_no_choose always answers true.
    bool click_answer = true;

    void trace_press(double, double) override { log.push_back("trace"); }
    void file_screen_pointer(bool save, bool press, NativePoint p) override {
        log.push_back(fmt::format("picker {} {} {},{}", save ? "save" : "load", press, p.x, p.y));
    }
    bool roster_click(bool press, NativePoint p) override {
        log.push_back(fmt::format("roster {} {},{}", press, p.x, p.y));
        return click_answer;
    }
    bool has_menu_targets() override { return menu_targets; }
    bool menu_click(NativePoint p, bool press) override {
        log.push_back(fmt::format("menu {} {},{}", press, p.x, p.y));
        return click_answer;
    }
    void drop_menu_press() override { log.push_back("drop-menu-press"); }
    std::optional<MenuWindowPos> find_menu_window() override { return menu_window; }
    bool advance_dialogue() override {
        log.push_back("advance");
        return dialogue;
    }
    bool has_yes_no_box() override { return yes_no; }
    std::optional<u8> yes_no_hit(NativePoint p) override {
        log.push_back(fmt::format("yes-no-hit {},{}", p.x, p.y));
        return yes_no_option;
    }
    bool yes_no_choose(u8 option, bool press) override {
        log.push_back(fmt::format("yes-no-choose {} {}", option, press));
        return true;
    }
    bool has_roster_list() override { return roster_list; }
    bool has_facing_picker() override { return facing; }
    void press_a() override { log.push_back("press-a"); }
    void battle_cancel() override { log.push_back("battle-cancel"); }
    bool battle_click(bool press, NativePoint p) override {
        log.push_back(fmt::format("battle {} {},{}", press, p.x, p.y));
        return click_answer;
    }
};

// 960 x 640 shows the 240 x 160 picture at 4x: window = 4 * native + 2 is
// the middle of a native pixel.
PointerContext game_context() {
    PointerContext c;
    c.mouse_keyboard = true;
    c.view = window_view(960, 640);
    return c;
}

// At 4x, native n covers window pixels 4n..4n+3, and 4n + 2 lands inside it. For example, native
// 10 gives 42, and 42 / 4 = 10.5 floors back to 10. Negative inputs work too: at(-4) = -14.
double at(double native) {
    return native * 4 + 2;
}

struct PointerEvent {
    bool press;
    double nx, ny;  // native position; window position is 4n + 2
};

struct DispatchAnswer {
    bool taken;
    std::vector<std::string> log;
};

struct DispatchCase {
    const char* name;
    std::function<void(PointerContext&, Recorder&)> setup;
    PointerEvent event;
    DispatchAnswer expected;
};

void PrintTo(const DispatchCase& c, std::ostream* os) {
    *os << c.name;
}

class DispatchOrder : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchOrder, WhoTakesTheEvent) {
    const DispatchCase& c = GetParam();
    PointerContext context = game_context();
    Recorder targets;
    if (c.setup) c.setup(context, targets);
    ScrollDrag drag;
    const bool taken =
        dispatch_pointer(context, targets, drag, c.event.press, at(c.event.nx), at(c.event.ny));
    EXPECT_EQ(taken, c.expected.taken);
    EXPECT_EQ(targets.log, c.expected.log);
}

void save_screen(PointerContext& c, Recorder&) {
    c.release = 1;
    c.screen = GameScreen::SaveFile;
}

void load_screen(PointerContext& c, Recorder&) {
    c.release = 1;
    c.screen = GameScreen::LoadFile;
}

// Without mouse_keyboard a press is only traced and not taken, even with menu targets. Presses log
// "trace" before any target, and moves do not. Save and load screens act as file screens only with
// release set to 1; with release at its default, a move on the save screen goes to battle_click.
// At 1000 x 640 the picture starts at column 20, so native -4 is window column -14, outside it.
// There a move is not taken, and it drops the menu press and cancels the battle action.
const DispatchCase kDispatchCases[] = {
    {"KeyboardModeOnlyTracesThePress",
     [](PointerContext& c, Recorder& t) {
         c.mouse_keyboard = false;
         t.menu_targets = true;
     },
     {true, 10, 10},
     {false, {"trace"}}},
    {"FileScreenOnTheUsaReleaseIsTheGamePicture",
     [](PointerContext& c, Recorder&) { c.screen = GameScreen::SaveFile; },
     {false, 10, 20},
     {true, {"battle false 10,20"}}},
    {"FileScreenBarIsTakenWithoutAction",
     [](PointerContext& c, Recorder& t) {
         save_screen(c, t);
         c.view = window_view(1000, 640);
     },
     {true, -4, 10},
     {true, {"trace"}}},
    {"SaveScreenMoveGoesToTheSlotPicker",
     save_screen,
     {false, 100, 60},
     {true, {"picker save false 100,60"}}},
    {"LoadScreenPressGoesToTheSlotPicker",
     load_screen,
     {true, 145, 110},
     {true, {"trace", "picker load true 145,110"}}},
    {"FileScreenComesBeforeTheGamesMenus",
     [](PointerContext& c, Recorder& t) {
         save_screen(c, t);
         t.menu_targets = true;
     },
     {true, 2, 100},
     {true, {"trace", "picker save true 2,100"}}},
    {"MenuTargetsBeforeDialogue",
     [](PointerContext&, Recorder& t) {
         t.menu_targets = true;
         t.dialogue = true;
     },
     {true, 30, 40},
     {true, {"trace", "menu true 30,40"}}},
    {"DialogueAdvanceDropsThePendingMenuPress",
     [](PointerContext&, Recorder& t) { t.dialogue = true; },
     {true, 30, 40},
     {true, {"trace", "advance", "drop-menu-press"}}},
    {"BusyMenuWindowSkipsDialogue",
     [](PointerContext&, Recorder& t) {
         // A found menu window stops the press from trying dialogue, so it falls to battle_click.
         t.dialogue = true;
         t.menu_window = MenuWindowPos{5, 5};
     },
     true,
     30,
     40,
     true,
     {"trace", "battle true 30,40"}},
    {"ShownDialogueRegionAdvancesEvenWhenBusy",
     [](PointerContext& c, Recorder& t) {
         // A shown region of kind 4 lets the press advance dialogue despite the menu window, even
         // though native (30, 40) lies above its rows 100..160.
         c.region1 = {true, {0, 100, 240, 160}, 4};
         t.dialogue = true;
         t.menu_window = MenuWindowPos{5, 5};
     },
     true,
     30,
     40,
     true,
     {"trace", "advance", "drop-menu-press"}},
    {"MoveNeverAdvancesDialogue",
     [](PointerContext&, Recorder& t) { t.dialogue = true; },
     false,
     30,
     40,
     true,
     {"battle false 30,40"}},
    {"ConfirmBoxOnThePicture",
     [](PointerContext&, Recorder& t) {
         // advance_dialogue is still tried first and answers false, since dialogue is off. Then
         // the yes/no box is hit-tested and option 1 is chosen with the press.
         t.yes_no = true;
         t.yes_no_option = 1;
     },
     true,
     60,
     70,
     true,
     {"trace", "advance", "yes-no-hit 60,70", "yes-no-choose 1 true"}},
    {"ConfirmBoxMissIsStillTaken",
     [](PointerContext&, Recorder& t) { t.yes_no = true; },
     false,
     60,
     70,
     true,
     {"yes-no-hit 60,70"}},
    {"RosterListClick",
     [](PointerContext&, Recorder& t) { t.roster_list = true; },
     false,
     12,
     40,
     true,
     {"roster false 12,40"}},
    {"FacingPickerPressesA",
     [](PointerContext&, Recorder& t) { t.facing = true; },
     true,
     12,
     40,
     true,
     {"trace", "advance", "press-a"}},
    {"FacingPickerIgnoresMoves",
     [](PointerContext&, Recorder& t) { t.facing = true; },
     false,
     12,
     40,
     true,
     {}},
    {"PictureBarDropsPendingActions",
     [](PointerContext& c, Recorder&) { c.view = window_view(1000, 640); },
     false,
     -4,
     10,
     false,
     {"drop-menu-press", "battle-cancel"}},
    {"WideFrameMarginIsNegativeNative",
     [](PointerContext& c, Recorder&) {
         // 1136 / 284 = 4x, so native 0 is window column 2 and stage column 0, which after the
         // 22-column margin is native -22.
         c.view = window_view(1136, 640, {0, 0, 284, 160}, 22);
     },
     false,
     0,
     10,
     true,
     {"battle false -22,10"}},
};

INSTANTIATE_TEST_SUITE_P(Events, DispatchOrder, ::testing::ValuesIn(kDispatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The click line goes to stderr with the native point to one decimal and the click's answer. It is
// printed even when roster_click answers false, and the dispatch then reports the press as not
// taken.
TEST(RosterScreen, PressPrintsTheClickLineWhateverTheAnswer) {
    PointerContext c = game_context();
    c.release = 1;
    c.screen = GameScreen::RosterList;
    c.battle_mouse_active = true;
    c.roster_scrollbar_shown = true;
    Recorder t;
    t.click_answer = false;
    ScrollDrag drag;
    ::testing::internal::CaptureStderr();
    const bool taken = dispatch_pointer(c, t, drag, true, at(12), at(40));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(taken);
    EXPECT_EQ(err, "QORV_PARTY_CLICK native=(12.0,40.0) accepted=false\n");
}

// Adds a list source to the recorder and keeps each row the dispatch scrolls to.
class ListSource : public Recorder {
public:
    std::optional<ListScrollSource> source;
    std::vector<u16> rows;
    std::optional<ListScrollSource> list_scroll_source() override { return source; }
    bool list_scroll_to(u16 row) override {
        rows.push_back(row);
        return true;
    }
};

// An active drag whose list no longer has a source is ended, and the event is not taken.
TEST(ListScrollbarDrag, MissingBarCancelsTheDragInProgress) {
    PointerContext c = game_context();
    ListSource t;
    ScrollDrag drag{true, 3.0f};
    EXPECT_FALSE(drag_list_scrollbar(c, t, drag, false, 100, 100));
    EXPECT_FALSE(drag.active);
}

TEST(ListScrollbarDrag, PressOnThePanelsTrackScrollsTheList) {
    // A notice panel on slot 0, shown; its bar runs down its right edge.
    Node node;
    node.bounds = {40, 20, 200, 140};
    node.role = UiRole::Notice;
    node.anchor.kind = AnchorKind::PanelCenter;
    UiMotion panels;
    std::vector<SidePixel> plane(ppu::kPlaneTexels, ppu::kEmptySidePixel);
    plane[60 * 480 + 200] = {0x1F, 16, 0};
    std::array<PanelInput, 4> inputs{};
    inputs[0] = {node, plane, PanelRequest::Show, std::nullopt};
    // The panel is fed the Show request at 0.0 and 0.5 before the dispatch runs at now = 1.0, the
    // same two-step feed the present path tests use.
    panels.update(std::nullopt, {}, false, 1.0f, inputs, 0.0);
    panels.update(std::nullopt, {}, false, 1.0f, inputs, 0.5);

    PointerContext c = game_context();
    c.scene.nodes[0] = node;
    c.layers[0] = plane;
    c.panels = &panels;
    c.now = 1.0;
    ListSource t;
    // Panel 0 with the node's rect, 10 rows shown of 40 and top 0. The last top row is 30, and the
    // thumb is 100 * 10 / 40 = 25 rows.
    t.source = ListScrollSource{0, {40, 20, 200, 140}, 10, 40, 0, std::nullopt};
    // Track rows 36..136 at columns 194..198; the panel is drawn at 4x.
    const UiPlacement placed = panel_layout(960, 640, 240, {}, node);
    // k converts plane texels to window pixels, since the placed rect spans the 480-texel plane.
    // Native column 196 is texel 120 + 196, inside the track's columns 194..198.
    const float k = placed.rect.w / 480.0f;
    const double x = placed.rect.x + (120 + 196) * k;
    // Row 86.5 centres the 25-row thumb at top 74, which is 38 of the 75 rows of travel below 36.
    // That gives 38 / 75 * 30 = 15.2, which scrolls to row 15.
    const double y = placed.rect.y + 86.5 * k;
    ScrollDrag drag;
    EXPECT_TRUE(dispatch_pointer(c, t, drag, true, x, y));
    EXPECT_TRUE(drag.active);
    ASSERT_EQ(t.rows.size(), 1u);
    EXPECT_EQ(t.rows[0], 15);
}

}  // namespace
}  // namespace zolvak::screen

namespace zolvak::screen {
namespace {

// EWRAM with a shop list object at 0x100: state before it, flags after.
std::vector<u8> shop_ewram(u8 visible, u16 entries, u16 top, u8 flags) {
    // The state sits before the object: visible at -10 (one byte), entries at -8 and top at -6
    // (little-endian u16 each). The flags byte sits 16 bytes after the object.
    std::vector<u8> ewram(0x200);
    ewram[0x100 - 10] = visible;
    ewram[0x100 - 8] = static_cast<u8>(entries);
    ewram[0x100 - 7] = static_cast<u8>(entries >> 8);
    ewram[0x100 - 6] = static_cast<u8>(top);
    ewram[0x100 - 5] = static_cast<u8>(top >> 8);
    ewram[0x100 + 16] = flags;
    return ewram;
}

struct ShopCase {
    const char* name;
    std::vector<u8> ewram;
    u64 object;
    std::optional<std::array<u16, 3>> expected;  // visible, entries, top
};

void PrintTo(const ShopCase& c, std::ostream* os) {
    *os << c.name;
}

class ShopList : public ::testing::TestWithParam<ShopCase> {};

TEST_P(ShopList, ReadsTheListObject) {
    const ShopCase& c = GetParam();
    const auto got = shop_list(c.ewram, c.object);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) return;
    EXPECT_EQ(got->visible, (*c.expected)[0]);
    EXPECT_EQ(got->entries, (*c.expected)[1]);
    EXPECT_EQ(got->top, (*c.expected)[2]);
    // A list read from shop memory never marks a list window.
    EXPECT_FALSE(got->list_window);
}

// Visible rows are the smallest of the stored count, 4 and the entry count. Flags need both bits 0
// and 1: 1 is refused, 3 and 7 pass. The top row must be below the entry count, and 257 entries or
// 0 visible rows are refused. Object 9 leaves no room for state 10 bytes before it. 0x1F0 puts the
// flags byte at 0x200, past the end, and ~0 is refused rather than wrapping.
const ShopCase kShopCases[] = {
    {"VisibleRowsLimitedToFour", shop_ewram(6, 20, 3, 3), 0x100, std::array<u16, 3>{4, 20, 3}},
    {"VisibleRowsLimitedToEntries", shop_ewram(4, 2, 0, 7), 0x100, std::array<u16, 3>{2, 2, 0}},
    {"FlagsWithoutBothLowBits", shop_ewram(4, 20, 3, 1), 0x100, std::nullopt},
    {"TopRowPastTheList", shop_ewram(4, 20, 20, 3), 0x100, std::nullopt},
    {"TooManyEntries", shop_ewram(4, 257, 0, 3), 0x100, std::nullopt},
    {"NoVisibleRows", shop_ewram(0, 20, 0, 3), 0x100, std::nullopt},
    {"ObjectTooNearTheStart", shop_ewram(4, 20, 3, 3), 9, std::nullopt},
    {"FlagsBeyondTheEnd", shop_ewram(4, 20, 3, 3), 0x200 - 16, std::nullopt},
    {"ObjectBeyondTheEnd", shop_ewram(4, 20, 3, 3), ~u64{0}, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Shop, ShopList, ::testing::ValuesIn(kShopCases),
                         [](const auto& info) { return std::string(info.param.name); });

game::Scene two_node_scene() {
    game::Scene scene;
    Node a;
    a.bounds = {10, 20, 110, 120};
    Node b;
    b.bounds = {120, 30, 230, 150};
    scene.nodes[0] = a;
    scene.nodes[1] = b;
    return scene;
}

// The first field set picks panel 1 with node 1's bounds, and the menu window is carried through.
TEST(ListScrollSourceRect, ListWindowUsesPanelOneAndTheMenuWindow) {
    const auto source =
        list_scroll_source({true, 4, 10, 2}, two_node_scene(), std::pair<s32, s32>{40, 16}, false,
                           SceneList::None, std::nullopt);
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(source->panel, 1u);
    EXPECT_EQ(source->rect, (ppu::Rect{120, 30, 230, 150}));
    EXPECT_EQ(source->menu_window, (std::pair<s32, s32>{40, 16}));
}

// With the shop flag, panel 0 takes the fixed rect {8, 0, 216, 88} whatever the nodes hold.
TEST(ListScrollSourceRect, ShopScreenUsesItsFixedWindow) {
    const auto source = list_scroll_source({false, 4, 10, 2}, two_node_scene(), std::nullopt, true,
                                           SceneList::Framed, std::nullopt);
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(source->panel, 0u);
    EXPECT_EQ(source->rect, (ppu::Rect{8, 0, 216, 88}));
}

TEST(ListScrollSourceRect, SceneWindowWidensForTheWideListScene) {
    const ppu::Rect window{100, 10, 236, 90};
    auto source = list_scroll_source({false, 4, 10, 2}, two_node_scene(), std::nullopt, false,
                                     SceneList::FramedWide, window);
    ASSERT_TRUE(source.has_value());
    // FramedWide moves the window's right edge from 236 to 240. Framed keeps the window as given,
    // and without a window it gives no source.
    EXPECT_EQ(source->rect, (ppu::Rect{100, 10, 240, 90}));
    source = list_scroll_source({false, 4, 10, 2}, two_node_scene(), std::nullopt, false,
                                SceneList::Framed, window);
    EXPECT_EQ(source->rect, window);
    EXPECT_FALSE(list_scroll_source({false, 4, 10, 2}, two_node_scene(), std::nullopt, false,
                                    SceneList::Framed, std::nullopt)
                     .has_value());
}

TEST(ListScrollSourceRect, MissingPanelNodeGivesNoBar) {
    // An empty scene has no panel node, so no source is made.
    game::Scene scene;
    EXPECT_FALSE(list_scroll_source({false, 4, 10, 2}, scene, std::nullopt, false, SceneList::None,
                                    std::nullopt)
                     .has_value());
}

}  // namespace
}  // namespace zolvak::screen
