// The overlay panels of a play session in a real window layer loop (SDL's
// offscreen video driver): a fixture program that shows the game's framed
// notice window, so that the picture unit lifts it into an interface layer,
// recognised as a scene node, faded in as an overlay panel and drawn over
// the picture; where a left click that no pointer target takes goes; and
// the visual trace's samples of frames and presses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <SDL.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/identity.hpp"
#include "core/machine.hpp"
#include "core/memory_map.hpp"
#include "game/qorv_battle_mouse.hpp"
#include "game/qorv_console_hooks.hpp"
#include "game/qorv_movement.hpp"
#include "game/qorv_state.hpp"
#include "ppu/ppu.hpp"
#include "scoped_env.hpp"
#include "screen/panel_layout.hpp"
#include "screen/zoom.hpp"
#include "session/file_screen_fixture.hpp"
#include "session/play_gpu.hpp"
#include "session/play_session.hpp"
#include "session/scripted_time.hpp"
#include "session/session_driver.hpp"
#include "session/visual_trace.hpp"
#include "settings/key_names.hpp"

namespace zolvak::session {
namespace {
namespace fs = std::filesystem;
using ::zolvak::testing::ScopedEnv;

// The notice window of the fixture: its frame at native (16, 32)-(224, 96),
// filled with this colour; a strip of the same fill at rows 112-127.
constexpr u16 kPanelFill = 0x0ACE;
constexpr u64 kWideX = 40;  // a 320 x 160 stage, shown at 3x in 960 x 480
// The byte of the records fixture that picks the screen it lays out.
constexpr u32 kRecordsScreenSelect = 0x0203FF00;
constexpr u8 kRecordsDialogue = 0;
constexpr u8 kRecordsPrompt = 1;
constexpr u8 kRecordsList = 2;

// What the session hands to its GPU presenter, as the layer list the
// presenter draws: kept per present. Stands in for the GPU so that the list
// can be read; the layers themselves are drawn by the real presenter in the
// GPU tests.
struct LayerLog {
    std::vector<std::vector<std::optional<screen::UiLayerFrame>>> presents;
    std::vector<std::vector<screen::SidePixel>> panel1_texels;  // copy of the last present's
};

class LayerListGpu final : public GpuPresenter {
public:
    explicit LayerListGpu(LayerLog& log) : log_(log) {}
    Status present(const PresentInput& input) override {
        std::vector<std::optional<screen::UiLayerFrame>> layers(input.layers.begin(),
                                                                input.layers.end());
        log_.panel1_texels.clear();
        if (layers.size() > 1 && layers[1]) {
            log_.panel1_texels.emplace_back(layers[1]->ui.begin(), layers[1]->ui.end());
        }
        log_.presents.push_back(std::move(layers));
        return {};
    }

private:
    LayerLog& log_;
};

// The records fixture on a machine whose game modules see the second
// release (an identity table made for the image), with the battle mouse
// built for it as when the game attaches; `screen` picks what the fixture
// lays out in guest memory.
std::unique_ptr<core::Machine> records_machine(game::testing::SyntheticIdentity& ids, u8 screen) {
    std::vector<u8> image = testing::fixture_image("records_screen.gba");
    ids.recognise(image, core::ImageRelease::B);
    auto machine = core::Machine::create(std::move(image));
    core::Bus& bus = machine->bus;
    const auto identity = core::ImageIdentity::of(bus.rom, ids.table);
    core::GameState& state = game::qorv_state(bus);
    state.release = identity.release;
    state.movement = game::MovementPatch::create(identity);
    state.battle_mouse = game::BattleMouse::create(bus.rom, identity.release);
    bus.game_hooks = game::qorv_game_hooks();
    bus.game_hooks.picture = zolvak::testing::picture_hooks();
    bus.line.ui_layer = 1;
    bus.ewram[kRecordsScreenSelect - core::kEwramBase] = screen;
    return machine;
}

class PanelSessionTest : public ::testing::Test {
protected:
    PanelSessionTest()
        : video_("SDL_VIDEODRIVER", "offscreen"),
          dir_(fs::temp_directory_path() / fmt::format("zolvak-panels-{}", ::getpid())) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~PanelSessionTest() override { fs::remove_all(dir_); }

    // The fixture on a machine recognised as the second release, with the
    // interface layer on or off.
    PlaySession::Parts parts(GpuPresenterFactory gpu, bool ui_layer = true) {
        auto machine = testing::release_b_machine(testing::fixture_image("panel_screen.gba"));
        machine->bus.line.ui_layer = ui_layer ? 1 : 0;
        PlaySession::Parts p = testing::session_parts(std::move(machine), dir_ / "panel.sav",
                                                      std::string(64, '0'), std::move(gpu));
        p.base_wide_x = kWideX;
        return p;
    }

    // The records fixture showing `screen`, on the notice fixture's stage.
    PlaySession::Parts records_parts(game::testing::SyntheticIdentity& ids, u8 screen,
                                     bool mouse_keyboard) {
        PlaySession::Parts p =
            testing::session_parts(records_machine(ids, screen), dir_ / "records.sav",
                                   std::string(64, '0'), unavailable_gpu_presenter());
        p.bindings.mouse_keyboard = mouse_keyboard;
        p.base_wide_x = kWideX;
        return p;
    }

    // Runs until `done` holds (checked before every iteration, at most
    // `limit` iterations), then one more iteration so that the last frame
    // is presented.
    std::string run_until(PlaySession& session, int limit,
                          const std::function<bool(PlaySession&)>& done,
                          testing::SessionScript script = {}) {
        auto loop = screen::EventLoop::create();
        EXPECT_TRUE(loop.ok()) << loop.error_text();
        bool finishing = false;
        testing::Driver driver(session, limit, [&](screen::EventLoop& l, PlaySession& s, int i) {
            if (script) script(l, s, i);
            if (finishing) l.exit();
            if (done(s)) finishing = true;
        });
        ::testing::internal::CaptureStderr();
        (*loop)->run(driver);
        return ::testing::internal::GetCapturedStderr();
    }

    ScopedEnv video_;
    fs::path dir_;
};

bool panel1_shown(PlaySession& s) {
    return s.panel_motion().panel(1).state == screen::PanelState::Shown;
}

// The window's pixel at (x, y) as 0xRRGGBB, read from the surface the
// software presenter drew.
u32 window_pixel(const PlaySession& session, int x, int y) {
    SDL_Surface* surface = SDL_GetWindowSurface(session.window()->sdl_window());
    EXPECT_NE(surface, nullptr);
    if (surface == nullptr || x >= surface->w || y >= surface->h) return 0xDEADBEEF;
    Uint32 raw = 0;
    std::memcpy(&raw,
                static_cast<const u8*>(surface->pixels) + y * surface->pitch +
                    x * surface->format->BytesPerPixel,
                surface->format->BytesPerPixel);
    Uint8 r = 0, g = 0, b = 0;
    SDL_GetRGB(raw, surface->format, &r, &g, &b);
    return (u32{r} << 16) | (u32{g} << 8) | b;
}

u32 lut_rgb(u16 colour) {
    screen::LutSpec spec;
    spec.profile = screen::LcdProfile::Raw;
    const screen::Rgba8 c = screen::ColorLut::build(spec, 1.0).lookup(colour);
    return (u32{c.r} << 16) | (u32{c.g} << 8) | c.b;
}

bool frames_run(PlaySession& s, u64 frames) {
    return s.machine().bus.frame_count >= frames;
}

// The modal panel stands centred on the stage at the stage's scale: its
// plane spans (-240, 48)-(1200, 528), so native (120, 84), inside the
// notice's fill, lands on window (480, 300), where the game's own picture
// (native row 100) shows the backdrop between the notice and the strip.
constexpr int kProbeX = 480;
constexpr int kProbeY = 300;

struct PictureCase {
    const char* name;
    bool ui_layer;
    bool panel_drawn;
};

class PanelPictureTest : public PanelSessionTest,
                         public ::testing::WithParamInterface<PictureCase> {};

TEST_P(PanelPictureTest, SoftwarePresenterDrawsTheNoticePanel) {
    const PictureCase& c = GetParam();
    PlaySession session(parts(unavailable_gpu_presenter(), c.ui_layer));
    run_until(session, 600,
              [&](PlaySession& s) { return c.panel_drawn ? panel1_shown(s) : frames_run(s, 30); });
    const game::Scene& scene = session.scene();
    if (!c.panel_drawn) {
        EXPECT_FALSE(scene.nodes[1]);
        EXPECT_NE(window_pixel(session, kProbeX, kProbeY), lut_rgb(kPanelFill));
        return;
    }
    ASSERT_TRUE(scene.nodes[1]);
    EXPECT_EQ(scene.nodes[1]->role, game::UiRole::Notice);
    EXPECT_EQ(scene.nodes[1]->anchor.kind, game::AnchorKind::Modal);
    EXPECT_EQ(scene.nodes[1]->bounds, (std::array<u32, 4>{16, 32, 224, 96}));
    EXPECT_EQ(window_pixel(session, kProbeX, kProbeY), lut_rgb(kPanelFill));
    // Outside the plane's texels that show anything the picture stays.
    EXPECT_NE(window_pixel(session, kProbeX, 20), lut_rgb(kPanelFill));
}

INSTANTIATE_TEST_SUITE_P(Panels, PanelPictureTest,
                         ::testing::Values(PictureCase{"InterfaceLayerOn", true, true},
                                           PictureCase{"InterfaceLayerOff", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The GPU presenter gets the same panel as layer 1 of a list of four panel
// entries, placed where the layout rule puts it, over the widened frame.
TEST_F(PanelSessionTest, GpuPresenterGetsThePanelAsLayerOne) {
    LayerLog log;
    PlaySession session(parts(
        [&](const screen::WindowHandle&, u32, u32, bool) -> Result<std::unique_ptr<GpuPresenter>> {
            return std::unique_ptr<GpuPresenter>(std::make_unique<LayerListGpu>(log));
        }));
    run_until(session, 600, panel1_shown);
    ASSERT_FALSE(log.presents.empty());
    const auto& layers = log.presents.back();
    ASSERT_EQ(layers.size(), 4u);  // the four panels; the fixture shows no HUD
    EXPECT_FALSE(layers[0]);       // the window-0 panel's screen keeps slot 0 in the picture
    EXPECT_FALSE(layers[2]);
    EXPECT_FALSE(layers[3]);
    ASSERT_TRUE(layers[1]);
    const screen::UiLayerFrame& panel = *layers[1];
    EXPECT_EQ(panel.placement.rect, (screen::UiRect{-240, 48, 1440, 480}));
    EXPECT_EQ(panel.placement.clip, (screen::UiRect{0, 0, 960, 480}));
    EXPECT_EQ(panel.world_w, 320u);
    EXPECT_EQ(panel.world_h, 160u);
    EXPECT_EQ(panel.world_rect, (screen::UiRect{0, 0, 960, 480}));
    ASSERT_EQ(log.panel1_texels.size(), 1u);
    const auto& texels = log.panel1_texels[0];
    ASSERT_EQ(texels.size(), ppu::kPlaneTexels);
    // Native (120, 84) is the notice's fill, opaque; native (120, 100) is
    // outside the notice and transparent.
    EXPECT_EQ(texels[84 * 480 + 240], (screen::SidePixel{kPanelFill, 16, 0}));
    EXPECT_EQ(texels[100 * 480 + 240], ppu::kEmptySidePixel);
}

// With QORV_UI_REFS naming a file, the session records the distinct
// interface states of its frames: the notice screen gives one state after
// the first frame, whose record holds the recognised notice node.
TEST_F(PanelSessionTest, InterfaceReferencesRecordTheScene) {
    const fs::path refs = dir_ / "refs.jsonl";
    ScopedEnv env("QORV_UI_REFS", refs.string());
    PlaySession session(parts(unavailable_gpu_presenter()));
    run_until(session, 600, [](PlaySession& s) { return frames_run(s, 10); });
    std::ifstream in(refs);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    EXPECT_LE(lines.size(), 3u);  // the screen stands still after its first frames
    EXPECT_NE(lines.back().find("\"schema\":1"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find(
                  R"({"id":"EUR:notice","slot":1,"role":"notice","bounds":[16, 32, 224, 96]})"),
              std::string::npos)
        << lines.back();
}

// The menu's own darkening of the picture under it.
u32 dimmed(u32 rgb) {
    const u32 r = ((((rgb >> 16) & 0xFF) * 5) >> 4) + 5;
    const u32 g = (((rgb >> 8) & 0xFF) >> 2) + 3;
    const u32 b = (((rgb & 0xFF) * 3) >> 4) + 1;
    return (r << 16) | (g << 8) | b;
}

// With the overlay menu open the panel the player was reading stays in the
// menu's canvas, dimmed with the picture: where the window showed the
// notice's fill before Escape it shows the dimmed fill after (or the menu's
// own drawing), never the dimmed game picture that lies under the panel.
// The notice alone, and the game's two-option prompt shown in it.
struct DimmedCase {
    const char* name;
    u8 records_screen;  // the records fixture's screen, or the notice fixture (255)
};

class DimmedPanelTest : public PanelSessionTest,
                        public ::testing::WithParamInterface<DimmedCase> {};

TEST_P(DimmedPanelTest, OpenMenuKeepsThePanelsUnderTheDimming) {
    game::testing::SyntheticIdentity ids;
    PlaySession session(GetParam().records_screen == 255
                            ? parts(unavailable_gpu_presenter())
                            : records_parts(ids, GetParam().records_screen, true));
    const u32 fill = lut_rgb(kPanelFill);
    std::vector<int> panel_columns;
    bool opened = false;
    run_until(
        session, 600, [&](PlaySession& s) { return opened && s.menu_open(); },
        [&](screen::EventLoop& loop, PlaySession& s, int) {
            if (opened || !panel1_shown(s)) return;
            for (int x = 0; x < 960; ++x) {
                if (window_pixel(s, x, kProbeY) == fill) panel_columns.push_back(x);
            }
            opened = true;
            const u8 escape = settings::key_code(settings::Key::Escape);
            s.on_window_event(loop, screen::KeyInput{escape, true, false, {}});
        });
    ASSERT_TRUE(session.menu_open());
    ASSERT_FALSE(panel_columns.empty());
    std::size_t dimmed_fill = 0;
    for (const int x : panel_columns) {
        const u32 shown = window_pixel(session, x, kProbeY);
        if (shown == dimmed(fill)) ++dimmed_fill;
    }
    // Most of the row lies outside the menu's page.
    EXPECT_GT(dimmed_fill, panel_columns.size() / 4) << panel_columns.size();
}

INSTANTIATE_TEST_SUITE_P(Panels, DimmedPanelTest,
                         ::testing::Values(DimmedCase{"NoticeWindow", 255},
                                           DimmedCase{"PromptInTheNotice", kRecordsPrompt}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The frame step's camera and margins -----------------------------------------

// The zoom keys move the camera the picture unit stretches the game's text
// layer by: every frame step hands it the animated factor and the part of
// the stage the view shows, so the layer follows a zoom out and back in.
// The animation runs on the session's clock, here one that moves only as
// the session paces its frames; the camera is read once the animation has
// settled on the level's factor, not at a frame within a hair of it, which
// still has the stage of the factor it started from.
TEST_F(PanelSessionTest, ZoomMovesThePictureUnitsCamera) {
    testing::ScriptedClock clock;
    PlaySession::Parts p = parts(unavailable_gpu_presenter());
    p.zoom_max_step = 6;
    p.clock = &clock;
    PlaySession session(std::move(p));
    const std::array<float, 3>& view = game::screen_classes(session.machine().bus).view;
    struct Step {
        int steps;   // as the zoom keys change the level
        u32 level;   // the level reached
        float zoom;  // 2^(level / 6)
    };
    const Step steps[] = {{2, 2, 1.2599211f}, {-1, 1, 1.1224620f}, {-1, 0, 1.0f}};
    std::vector<std::array<float, 3>> seen;
    std::vector<ppu::Margins> margins;
    std::size_t next = 0;
    bool waiting = false;
    run_until(
        session, 600, [&](PlaySession&) { return next == std::size(steps) && !waiting; },
        [&](screen::EventLoop&, PlaySession& s, int) {
            if (waiting) {
                if (view[0] != screen::zoom_factor(steps[next].level)) return;
                seen.push_back(view);
                margins.push_back(s.machine().bus.margins());
                waiting = false;
                ++next;
            }
            if (next == std::size(steps) || s.machine().bus.frame_count < 2) return;
            s.zoom_by(steps[next].steps);
            waiting = true;
        });
    ASSERT_EQ(seen.size(), std::size(steps));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(steps[i].zoom);
        EXPECT_NEAR(seen[i][0], steps[i].zoom, 1e-5f);
        // The view shows the zoomed native stage, inside the stage drawn.
        const float w = std::min(steps[i].zoom * (240 + 2 * kWideX), 240.0f + 2 * margins[i].x);
        const float h = std::min(steps[i].zoom * 160, 160.0f + 2 * margins[i].y);
        EXPECT_NEAR(seen[i][1], w, 1e-3f);
        EXPECT_NEAR(seen[i][2], h, 1e-3f);
    }
}

// Zoomed out, the stage has rows above and below the game's 160: a
// full-screen picture goes on into them, where any other screen shows black.
struct MarginCase {
    const char* name;
    bool recognised;    // the game's picture rules see the picture
    u16 margin_colour;  // what the top row of the stage shows
};

class MarginRowTest : public PanelSessionTest, public ::testing::WithParamInterface<MarginCase> {};

TEST_P(MarginRowTest, ZoomedOutTopRow) {
    const MarginCase& c = GetParam();
    auto machine =
        testing::release_b_machine(testing::fixture_image("picture_screen.gba"), c.recognised);
    PlaySession::Parts p = testing::session_parts(
        std::move(machine), dir_ / "margin.sav", std::string(64, '0'), unavailable_gpu_presenter());
    p.zoom_max_step = 6;
    PlaySession session(std::move(p));
    session.zoom_by(6);
    run_until(session, 300, [](PlaySession& s) {
        return s.machine().bus.margins().y != 0 &&
               game::screen_classes(s.machine().bus).view[0] == 2.0f &&
               s.machine().bus.frame_count > 4;
    });
    ASSERT_EQ(session.machine().bus.margins().y, 80u);
    // Twice the native stage in a 720 x 480 window: the stage's top row is
    // the window's, and its middle row the game's picture.
    EXPECT_EQ(window_pixel(session, 360, 0), lut_rgb(c.margin_colour));
    EXPECT_EQ(window_pixel(session, 360, 240), lut_rgb(0x5A8C));
}

INSTANTIATE_TEST_SUITE_P(Frame, MarginRowTest,
                         ::testing::Values(MarginCase{"FullScreenPicture", true, 0x5A8C},
                                           MarginCase{"UnrecognisedImage", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A left click that nothing takes ------------------------------------------

// What the game's side answers, and what it is asked during the press.
struct GameAnswers {
    bool menu_targets = false;
    bool menu_window = false;
    bool roster_screen = false;
    bool text_panel = false;
    bool facing_picker = false;
    screen::RegionView region1, region2;
};

class ClickTargets final : public screen::PointerTargets {
public:
    GameAnswers answers;
    bool recording = false;  // only the press is logged, not the move before it
    std::vector<std::string> log;

    bool has_menu_targets() override { return answers.menu_targets; }
    bool menu_click(screen::NativePoint, bool press) override {
        note(press ? "menu press" : "menu move");
        return false;
    }
    std::optional<screen::MenuWindowPos> find_menu_window() override {
        if (!answers.menu_window) return std::nullopt;
        return screen::MenuWindowPos{8, 8};
    }
    bool is_roster_screen() override { return answers.roster_screen; }
    bool has_text_panel() override { return answers.text_panel; }
    bool has_facing_picker() override { return answers.facing_picker; }
    void press_a() override { note("A"); }
    void drop_menu_press() override { note("drop"); }
    void battle_cancel() override { note("cancel"); }
    bool battle_click(bool press, screen::NativePoint) override {
        note(press ? "game press" : "game move");
        return false;
    }

private:
    void note(const char* what) {
        if (recording) log.emplace_back(what);
    }
};

class ClickHooks final : public GameControls {
public:
    ClickTargets targets;
    void pointer_state(core::Machine&, screen::PointerContext& context) override {
        context.region1 = targets.answers.region1;
        context.region2 = targets.answers.region2;
    }
    screen::PointerTargets& pointer_targets(core::Machine&) override { return targets; }
};

struct ClickCase {
    const char* name;
    bool mouse_keyboard;
    GameAnswers answers;
    int window_w;  // the stage is 240 x 160, shown at 3x in 720 x 480
    double x;
    std::vector<std::string> want;
};

class UnclaimedClickTest : public PanelSessionTest,
                           public ::testing::WithParamInterface<ClickCase> {};

TEST_P(UnclaimedClickTest, PressesAOnlyOnTheBareGamePicture) {
    const ClickCase& c = GetParam();
    ClickHooks hooks;
    hooks.targets.answers = c.answers;
    auto machine = testing::release_b_machine(testing::fixture_image("frames_scene.gba"), false);
    PlaySession::Parts p = testing::session_parts(
        std::move(machine), dir_ / "click.sav", std::string(64, '0'), unavailable_gpu_presenter());
    p.bindings.mouse_keyboard = c.mouse_keyboard;
    p.controls = &hooks;
    PlaySession session(std::move(p));
    run_until(
        session, 4, [](PlaySession&) { return false; },
        [&](screen::EventLoop& loop, PlaySession& s, int i) {
            if (i == 1 && c.window_w != 720) {
                SDL_SetWindowSize(s.window()->sdl_window(), c.window_w, 480);
            }
            if (i != 2) return;
            s.on_window_event(loop, screen::CursorMoved{c.x, 240});
            hooks.targets.recording = true;
            s.on_window_event(loop, screen::MouseInput{screen::MouseButton::Left, true});
            hooks.targets.recording = false;
        });
    EXPECT_EQ(hooks.targets.log, c.want);
}

GameAnswers answers(std::function<void(GameAnswers&)> set) {
    GameAnswers a;
    set(a);
    return a;
}

const screen::RegionView kSceneWindowRegion{true, {0, 0, 240, 48}, 4};
const screen::RegionView kWindowPanelRegion{true, {16, 32, 224, 96}, 3};

INSTANTIATE_TEST_SUITE_P(
    Play, UnclaimedClickTest,
    ::testing::Values(
        ClickCase{"BarePicturePressesA", true, {}, 720, 360, {"game press", "drop", "A"}},
        ClickCase{"KeyboardModeDoesNothing", false, {}, 720, 360, {}},
        // An 800-pixel window has 40-pixel bars on each side.
        ClickCase{"LetterboxBarDoesNothing", true, {}, 800, 10, {"drop", "cancel"}},
        ClickCase{"GameMenuWithTargets",
                  true,
                  answers([](GameAnswers& a) { a.menu_targets = true; }),
                  720,
                  360,
                  {"menu press"}},
        ClickCase{"GameMenuWindowOpen",
                  true,
                  answers([](GameAnswers& a) { a.menu_window = true; }),
                  720,
                  360,
                  {"game press"}},
        ClickCase{"RosterScreen",
                  true,
                  answers([](GameAnswers& a) { a.roster_screen = true; }),
                  720,
                  360,
                  {"game press"}},
        ClickCase{"TextPanelInTheMap",
                  true,
                  answers([](GameAnswers& a) { a.text_panel = true; }),
                  720,
                  360,
                  {"game press"}},
        // A window-0 panel lifted out of the picture counts as the game's
        // interface whatever the probes say ...
        ClickCase{"PanelSignWithoutProbes",
                  true,
                  answers([](GameAnswers& a) { a.region2 = kWindowPanelRegion; }),
                  720,
                  360,
                  {"game press"}},
        // ... unless a scene window is up, when the probes decide again.
        ClickCase{"SceneWindowLetsTheProbesDecide",
                  true,
                  answers([](GameAnswers& a) {
                      a.region1 = kSceneWindowRegion;
                      a.region2 = kWindowPanelRegion;
                  }),
                  720,
                  360,
                  {"game press", "drop", "A"}},
        // The facing picker takes the press and answers it with A itself.
        ClickCase{"FacingPickerAnswersWithA",
                  true,
                  answers([](GameAnswers& a) { a.facing_picker = true; }),
                  720,
                  360,
                  {"A"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The roster list's scrollbar --------------------------------------------

// A roster list at native (40, 20)-(200, 140) showing 5 of 20 rows from the
// top: its bar's track runs over rows 24-135 (hit columns 192-199, painted
// columns 194-197), the thumb over rows 24-51.
class RosterTargets final : public screen::PointerTargets {
public:
    std::vector<std::string> log;
    std::optional<screen::RosterScroll> roster_scroll_state() override {
        return screen::RosterScroll{{40, 20, 200, 140}, 20, 5, 0};
    }
    void roster_scroll_to(u16 row) override { log.push_back(fmt::format("scroll {}", row)); }
};

class RosterHooks final : public GameControls {
public:
    RosterTargets targets;
    screen::PointerTargets& pointer_targets(core::Machine&) override { return targets; }
};

PlaySession::Parts roster_parts(const fs::path& dir, RosterHooks& hooks, bool mouse_keyboard) {
    auto machine = testing::release_b_machine(testing::fixture_image("frames_scene.gba"), false);
    PlaySession::Parts p = testing::session_parts(
        std::move(machine), dir / "roster.sav", std::string(64, '0'), unavailable_gpu_presenter());
    p.bindings.mouse_keyboard = mouse_keyboard;
    p.controls = &hooks;
    return p;
}

struct DragCase {
    const char* name;
    std::vector<screen::WindowEvent> events;  // window 720 x 480: native = window / 3
    std::vector<std::string> want;
};

class RosterDragTest : public PanelSessionTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(RosterDragTest, ScrollsWhileTheButtonIsHeld) {
    const DragCase& c = GetParam();
    RosterHooks hooks;
    PlaySession session(roster_parts(dir_, hooks, true));
    run_until(
        session, 4, [](PlaySession&) { return false; },
        [&](screen::EventLoop& loop, PlaySession& s, int i) {
            if (i != 2) return;
            for (const screen::WindowEvent& event : c.events) s.on_window_event(loop, event);
        });
    EXPECT_EQ(hooks.targets.log, c.want);
}

const screen::WindowEvent kOnTrack = screen::CursorMoved{588, 240};  // native (196, 80)
const screen::WindowEvent kBelowList = screen::CursorMoved{300, 470};
const screen::WindowEvent kPress = screen::MouseInput{screen::MouseButton::Left, true};
const screen::WindowEvent kRelease = screen::MouseInput{screen::MouseButton::Left, false};

// A press on the track off the thumb grabs the thumb at its middle: row
// nearest(15 * (80 - 14 - 24) / 84) = 8; below the track is the last row, 15.
INSTANTIATE_TEST_SUITE_P(
    Play, RosterDragTest,
    ::testing::Values(
        DragCase{"HoverOverTheTrackScrollsNothing", {kOnTrack}, {}},
        DragCase{"HeldDragFollowsThePointerOffTheTrack",
                 {kOnTrack, kPress, kBelowList},
                 {"scroll 8", "scroll 15"}},
        DragCase{"ReleaseEndsTheDrag", {kOnTrack, kPress, kRelease, kBelowList}, {"scroll 8"}},
        DragCase{"LeavingTheWindowEndsTheDrag",
                 {kOnTrack, kPress, screen::CursorLeft{}, kBelowList},
                 {"scroll 8"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RosterBarCase {
    const char* name;
    bool mouse_keyboard;
    bool drawn;
};

class RosterBarTest : public PanelSessionTest,
                      public ::testing::WithParamInterface<RosterBarCase> {};

TEST_P(RosterBarTest, PaintedIntoThePicture) {
    const RosterBarCase& c = GetParam();
    RosterHooks hooks;
    PlaySession session(roster_parts(dir_, hooks, c.mouse_keyboard));
    run_until(session, 600, [](PlaySession& s) { return frames_run(s, 4); });
    // Native (196, 30) is on the thumb, (196, 100) on the track below it.
    const u32 thumb = window_pixel(session, 3 * 196 + 1, 3 * 30 + 1);
    const u32 track = window_pixel(session, 3 * 196 + 1, 3 * 100 + 1);
    EXPECT_EQ(thumb == lut_rgb(0x7F0A), c.drawn);
    EXPECT_EQ(track == lut_rgb(0x34A2), c.drawn);
}

INSTANTIATE_TEST_SUITE_P(Play, RosterBarTest,
                         ::testing::Values(RosterBarCase{"MouseAndKeyboard", true, true},
                                           RosterBarCase{"KeyboardOnly", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The game's records, seen -------------------------------------------------

// The fixture's dialogue: a red backdrop while it waits for A, green once
// the routine saw the key.
constexpr u16 kDialogueWaiting = 0x001F;
constexpr u16 kDialogueAdvanced = 0x03E0;

struct DialogueCase {
    const char* name;
    bool mouse_keyboard;
    bool press;
    u16 backdrop;
};

class DialoguePressTest : public PanelSessionTest,
                          public ::testing::WithParamInterface<DialogueCase> {};

// A left press on the picture while the game's dialogue waits reaches the
// game's own key test through the mouse's advance, not through the keys
// the game reads (nothing ever writes those), and the dialogue moves on.
TEST_P(DialoguePressTest, PressOnThePictureAdvancesTheWaitingDialogue) {
    const DialogueCase& c = GetParam();
    game::testing::SyntheticIdentity ids;
    PlaySession session(records_parts(ids, kRecordsDialogue, c.mouse_keyboard));
    bool pressed = false;
    run_until(
        session, 600, [&](PlaySession& s) { return pressed && frames_run(s, 40); },
        [&](screen::EventLoop& loop, PlaySession& s, int) {
            if (pressed || !frames_run(s, 10)) return;
            pressed = true;
            ASSERT_EQ(window_pixel(s, 480, 240), lut_rgb(kDialogueWaiting));
            s.on_window_event(loop, screen::CursorMoved{480, 240});
            if (c.press) {
                s.on_window_event(loop, screen::MouseInput{screen::MouseButton::Left, true});
                s.on_window_event(loop, screen::MouseInput{screen::MouseButton::Left, false});
            }
        });
    EXPECT_EQ(window_pixel(session, 480, 240), lut_rgb(c.backdrop));
}

INSTANTIATE_TEST_SUITE_P(
    Records, DialoguePressTest,
    ::testing::Values(DialogueCase{"PressAdvances", true, true, kDialogueAdvanced},
                      DialogueCase{"NoPressWaits", true, false, kDialogueWaiting},
                      DialogueCase{"KeyboardModeWaits", false, true, kDialogueWaiting}),
    [](const auto& info) { return std::string(info.param.name); });

// The prompt's two options in the notice panel: native (48, 64) and
// (128, 64), each row 16 high from y 60. The panel is drawn at 3x from
// window (-240, 48), 16 native rows lower than the picture, so a click on
// an option in the panel lies below the options in the game's picture: only
// the panel that captures the click hands the game the option it shows.
constexpr u16 kFirstChosen = 0x03FF;
constexpr u16 kSecondChosen = 0x7C00;
constexpr u16 kNoticeBackdrop = 0x0421;

struct PromptCase {
    const char* name;
    bool mouse_keyboard;
    double x, y;  // window pixel of the click
    u16 backdrop;
};

class PromptClickTest : public PanelSessionTest,
                        public ::testing::WithParamInterface<PromptCase> {};

TEST_P(PromptClickTest, TheNoticePanelCapturesTheClick) {
    const PromptCase& c = GetParam();
    game::testing::SyntheticIdentity ids;
    PlaySession session(records_parts(ids, kRecordsPrompt, c.mouse_keyboard));
    std::optional<u64> clicked;
    run_until(
        session, 900, [&](PlaySession& s) { return clicked && frames_run(s, *clicked + 60); },
        [&](screen::EventLoop& loop, PlaySession& s, int) {
            if (clicked || !panel1_shown(s)) return;
            clicked = s.machine().bus.frame_count;
            s.on_window_event(loop, screen::CursorMoved{c.x, c.y});
            s.on_window_event(loop, screen::MouseInput{screen::MouseButton::Left, true});
            s.on_window_event(loop, screen::MouseInput{screen::MouseButton::Left, false});
        });
    ASSERT_TRUE(clicked);
    // Native row 5 above the notice shows the backdrop.
    EXPECT_EQ(window_pixel(session, 480, 15), lut_rgb(c.backdrop));
}

// Native (132, 68) and (52, 68) in the panel.
INSTANTIATE_TEST_SUITE_P(
    Records, PromptClickTest,
    ::testing::Values(PromptCase{"SecondOption", true, 516, 252, kSecondChosen},
                      PromptCase{"FirstOption", true, 276, 252, kFirstChosen},
                      PromptCase{"KeyboardModeTakesNoClick", false, 516, 252, kNoticeBackdrop}),
    [](const auto& info) { return std::string(info.param.name); });

// The fixture's long list: 5 of 12 entries from the fourth, in the right-hand
// panel of the status screen, whose node spans (136, 16)-(240, 144). The
// rows shown take y 24-103 (16 each); the bar's track runs from the first
// row's top to 8 above the last row's end, 4 columns wide and 2 in from the
// panel's right edge: (234, 24)-(238, 96), 72 rows. The thumb is
// nearest(5 * 72 / 12) = 30 rows long, nearest(3 * 42 / 7) = 18 rows down.
struct ListBarCase {
    const char* name;
    bool mouse_keyboard;
    bool drawn;
};

class ListBarTest : public PanelSessionTest, public ::testing::WithParamInterface<ListBarCase> {};

TEST_P(ListBarTest, DrawnBesideTheListOnItsPanel) {
    const ListBarCase& c = GetParam();
    game::testing::SyntheticIdentity ids;
    PlaySession session(records_parts(ids, kRecordsList, c.mouse_keyboard));
    run_until(session, 600, panel1_shown);
    ASSERT_TRUE(panel1_shown(session));
    const auto& node = session.scene().nodes[1];
    ASSERT_TRUE(node);
    EXPECT_EQ(node->role, game::UiRole::ActionMenu);
    EXPECT_EQ(node->bounds, (std::array<u32, 4>{136, 16, 240, 144}));
    SDL_Surface* surface = SDL_GetWindowSurface(session.window()->sdl_window());
    ASSERT_NE(surface, nullptr);
    // The settled panel is drawn where the layout rule puts it; the window
    // pixel at the centre of the layer's texel for stage (x, y).
    const screen::UiRect rect =
        screen::panel_layout(static_cast<u32>(surface->w), static_cast<u32>(surface->h),
                             240.0f + 2 * kWideX,
                             game::screen_classes(session.machine().bus).dialogue_style, *node)
            .rect;
    const auto at = [&](int x, int y) {
        const float wx = rect.x + (static_cast<float>(x + 120) + 0.5f) * rect.w / 480.0f;
        const float wy = rect.y + (static_cast<float>(y) + 0.5f) * rect.h / 160.0f;
        return window_pixel(session, static_cast<int>(wx), static_cast<int>(wy));
    };
    const u32 thumb = lut_rgb(0x7F0A);
    const u32 track = lut_rgb(0x34A2);
    EXPECT_EQ(at(236, 42) == thumb, c.drawn);  // the thumb's first row
    EXPECT_EQ(at(235, 71) == thumb, c.drawn);  // and its last
    EXPECT_EQ(at(236, 24) == track, c.drawn);  // the track above the thumb
    EXPECT_EQ(at(237, 41) == track, c.drawn);
    EXPECT_EQ(at(236, 72) == track, c.drawn);  // and below it
    EXPECT_EQ(at(234, 95) == track, c.drawn);
    // Nothing of the bar outside its four columns and the track's rows.
    for (const auto& [x, y] : {std::pair{233, 57}, {238, 57}, {236, 23}, {236, 96}}) {
        EXPECT_NE(at(x, y), thumb) << x << "," << y;
        EXPECT_NE(at(x, y), track) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Records, ListBarTest,
                         ::testing::Values(ListBarCase{"MouseAndKeyboard", true, true},
                                           ListBarCase{"KeyboardOnly", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Visual trace -------------------------------------------------------------

struct TraceCase {
    const char* name;
    bool recording;
    bool mouse_keyboard;
    bool press;
    std::size_t press_samples;
    bool frame_samples;
};

// The header texts of the samples in the recorder's folder.
std::vector<std::string> trace_headers(const fs::path& folder) {
    std::vector<std::string> headers;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::ifstream in(entry.path(), std::ios::binary);
        char magic[8] = {};
        u32 length = 0;
        in.read(magic, sizeof magic);
        in.read(reinterpret_cast<char*>(&length), sizeof length);
        std::string header(length, '\0');
        in.read(header.data(), length);
        EXPECT_EQ(std::string(magic, 8), kVisualTraceMagic) << entry.path();
        headers.push_back(header);
    }
    return headers;
}

const TraceCase kTraceCases[] = {
    {"PressStartsABurst", true, true, true, 1, true},
    {"PressInKeyboardModeIsSampledToo", true, false, true, 1, true},
    {"FramesWithoutAPress", true, true, false, 0, true},
    {"RecordingOffWritesNothing", false, true, true, 0, false},
};

// The process-wide recorder writes into one folder beside the running
// executable, so the cases run one after another in one process (a table
// of cases in one test) rather than as tests that may run side by side.
TEST_F(PanelSessionTest, VisualTraceSamplesFramesAndPresses) {
    const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path() / "visual-trace";
    const bool was_recording = visual_trace_recording();
    for (const TraceCase& c : kTraceCases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(folder, ec);
        ::testing::internal::CaptureStderr();
        if (visual_trace_recording() != c.recording) visual_trace_toggle();
        ::testing::internal::GetCapturedStderr();

        auto machine =
            testing::release_b_machine(testing::fixture_image("frames_scene.gba"), false);
        PlaySession::Parts p =
            testing::session_parts(std::move(machine), dir_ / "trace.sav", std::string(64, '0'),
                                   unavailable_gpu_presenter());
        p.bindings.mouse_keyboard = c.mouse_keyboard;
        PlaySession session(std::move(p));
        bool pressed = false;
        run_until(
            session, 600, [](PlaySession& s) { return frames_run(s, 14); },
            [&](screen::EventLoop& loop, PlaySession& s, int) {
                if (!c.press || pressed || s.machine().bus.frame_count < 3) return;
                pressed = true;
                s.on_window_event(loop, screen::CursorMoved{31, 17});
                s.on_window_event(loop, screen::MouseInput{screen::MouseButton::Left, true});
            });

        std::size_t press_samples = 0, frame_samples = 0;
        for (const std::string& header : trace_headers(folder)) {
            if (header.find(" click=true ") != std::string::npos) {
                ++press_samples;
                EXPECT_NE(header.find("mouse=Some((31.0, 17.0))"), std::string::npos) << header;
            } else {
                EXPECT_NE(header.find(" click=false "), std::string::npos) << header;
                ++frame_samples;
            }
        }
        EXPECT_EQ(press_samples, c.press_samples);
        EXPECT_EQ(frame_samples != 0, c.frame_samples);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    ::testing::internal::CaptureStderr();
    if (visual_trace_recording() != was_recording) visual_trace_toggle();
    ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace zolvak::session
