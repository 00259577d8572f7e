// The overlay panels of a play session in a real window layer loop (SDL's
// offscreen video driver): a fixture program that shows the game's framed
// notice window, so that the picture unit lifts it into an interface layer,
// recognised as a scene node, faded in as an overlay panel and drawn over
// the picture; where a left click that no pointer target takes goes; and
// the visual trace's samples of frames and presses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <SDL.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/machine.hpp"
#include "ppu/ppu.hpp"
#include "scoped_env.hpp"
#include "session/file_screen_fixture.hpp"
#include "session/play_gpu.hpp"
#include "session/play_session.hpp"
#include "session/session_driver.hpp"
#include "session/visual_trace.hpp"

namespace zolvak::session {
namespace {
namespace fs = std::filesystem;
using ::zolvak::testing::ScopedEnv;

// The notice window of the fixture: its frame at native (16, 32)-(224, 96),
// filled with this colour; a strip of the same fill at rows 112-127.
constexpr u16 kPanelFill = 0x0ACE;
constexpr u64 kWideX = 40;  // a 320 x 160 stage, shown at 3x in 960 x 480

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
        auto layers = screen::present_layers(present_request(input, {}));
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

class PanelSessionTest : public ::testing::Test {
protected:
    PanelSessionTest()
        : video_("SDL_VIDEODRIVER", "offscreen"),
          dir_(fs::temp_directory_path() / fmt::format("zolvak-panels-{}", ::getpid())) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ppu::WIDE_X.store(0);
        ppu::WIDE_Y.store(0);
    }
    ~PanelSessionTest() override {
        fs::remove_all(dir_);
        ppu::WIDE_X.store(0);
        ppu::WIDE_Y.store(0);
    }

    // The fixture on a machine recognised as the second release, with the
    // interface layer on or off.
    PlaySession::Parts parts(GpuPresenterFactory gpu, bool ui_layer = true) {
        auto machine = testing::release_b_machine(testing::fixture_image("panel_screen.gba"));
        machine->bus.screen.ui_layer = ui_layer ? 1 : 0;
        PlaySession::Parts p = testing::session_parts(std::move(machine), dir_ / "panel.sav",
                                                      std::string(64, '0'), std::move(gpu));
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
    const ppu::Scene& scene = session.scene();
    if (!c.panel_drawn) {
        EXPECT_FALSE(scene.nodes[1]);
        EXPECT_NE(window_pixel(session, kProbeX, kProbeY), lut_rgb(kPanelFill));
        return;
    }
    ASSERT_TRUE(scene.nodes[1]);
    EXPECT_EQ(scene.nodes[1]->role, ppu::UiRole::Notice);
    EXPECT_EQ(scene.nodes[1]->anchor.kind, ppu::AnchorKind::Modal);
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

}  // namespace
}  // namespace zolvak::session
