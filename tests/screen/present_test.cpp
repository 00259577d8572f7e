// The GPU presenter on a real GLES 3 context: SDL's offscreen driver with
// EGL on Mesa (llvmpipe on machines without a GPU). Pictures are read back
// and compared with the C++ twin of the fragment program and with the CPU
// layer sampler.
#include <gtest/gtest.h>

#include <SDL.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "screen/present.hpp"
#include "screen/present_path.hpp"
#include "screen/screen_grid_reference.hpp"

// Passed to posix_spawn so the child gets this process's environment plus one more variable.
extern char** environ;

namespace zolvak::screen {
namespace {

constexpr u32 kCardW = 240;
constexpr u32 kCardH = 160;
// 1280 x 720 shows the card at 720 / 160 = 4.5x: 1080 columns with 100-column black bars each
// side.
constexpr u32 kWindowW = 1280;
constexpr u32 kWindowH = 720;
constexpr Rgba8 kBlack{0, 0, 0, 255};

u16 rgb15(u32 r, u32 g, u32 b) {
    // Packs 5-bit channels into 15 bits with red lowest; each input is masked to 0..31.
    return static_cast<u16>((r & 31) | ((g & 31) << 5) | ((b & 31) << 10));
}

// A console picture with flat bars, one-pixel checks, gradients, staircase
// edges (what EPX rounds) and a noisy patch.
std::vector<u16> test_card() {
    // Rows 0..39 hold eight 30-column bars, one colour bit per bit of the bar index, with blue 4
    // rather than 0 where bit 2 is off. Rows 40..79 hold a checkerboard of single pixels left of
    // column 120 and 2-pixel cells right of it. Rows 80..119 hold red rising and blue falling
    // across x, with green rising down. Rows 120..159 hold 12-wide diagonal stripes left of column
    // 160 and, on the rest, a hash of x and y kept to 15 bits, so the noise is the same every run.
    std::vector<u16> card(kCardW * kCardH);
    for (u32 y = 0; y < kCardH; ++y) {
        for (u32 x = 0; x < kCardW; ++x) {
            u16 c;
            if (y < 40) {
                const u32 bar = x / 30;
                c = rgb15((bar & 1) ? 31 : 0, (bar & 2) ? 31 : 0, (bar & 4) ? 31 : 4);
            } else if (y < 80) {
                const u32 cell = x < 120 ? 1 : 2;
                c = ((x / cell + y / cell) & 1) ? rgb15(31, 31, 31) : rgb15(0, 0, 0);
            } else if (y < 120) {
                c = rgb15(x * 31 / 239, (y - 80) * 31 / 39, 31 - x * 31 / 239);
            } else if (x < 160) {
                c = (x / 2 + (y - 120)) % 24 < 12 ? rgb15(28, 6, 3) : rgb15(3, 12, 25);
            } else {
                u32 h = x * 73856093u ^ y * 19349663u;
                h ^= h >> 13;
                h *= 0x5bd1e995u;
                c = static_cast<u16>((h >> 7) & 0x7FFF);
            }
            card[y * kCardW + x] = c;
        }
    }
    return card;
}

const ColorLut& raw_lut() {
    // Built once on first use and shared by every test.
    static const ColorLut lut = [] {
        LutSpec spec;
        spec.profile = LcdProfile::Raw;
        return ColorLut::build(spec, std::numeric_limits<double>::quiet_NaN());
    }();
    return lut;
}

std::vector<Rgba8> through_lut(const std::vector<u16>& picture) {
    std::vector<Rgba8> out;
    out.reserve(picture.size());
    for (u16 c : picture) out.push_back(raw_lut().lookup(c));
    return out;
}

// Largest per-channel difference; alpha is ignored.
int channel_distance(Rgba8 a, Rgba8 b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

std::string describe(Rgba8 c) {
    return fmt::format("({},{},{},{})", c.r, c.g, c.b, c.a);
}

class GpuPresenterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The offscreen driver must be chosen before SDL_Init. One hidden window and one presenter
        // serve every test in the suite, so SetUp resets what a test may leave behind.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        prepare_gpu_window();
        window_ = SDL_CreateWindow("presenter test", 0, 0, kWindowW, kWindowH,
                                   SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        auto made = GpuPresenter::create(window_, 1536, 800, true);
        ASSERT_TRUE(made.ok()) << made.error_text();
        // Held by pointer because the fixture members are static. TearDownTestSuite deletes it
        // before destroying the window and quitting SDL.
        presenter_ = new GpuPresenter(std::move(made.value()));
    }

    static void TearDownTestSuite() {
        delete presenter_;
        presenter_ = nullptr;
        if (window_) SDL_DestroyWindow(window_);
        window_ = nullptr;
        SDL_Quit();
    }

    void SetUp() override {
        ASSERT_NE(presenter_, nullptr);
        // Clears interface layers so a layer set in one test does not appear in the next.
        presenter_->set_ui_layers({});
    }

    static std::vector<Rgba8> draw_and_read(const std::vector<Rgba8>& frame, u32 fw, u32 fh, u32 ww,
                                            u32 wh, const GridSettings& grid,
                                            const ViewRect& view) {
        const Status drawn = presenter_->draw(frame, fw, fh, ww, wh, grid, view);
        // A failed draw is recorded with EXPECT, since this function returns a value, and the
        // pixels are still read back.
        EXPECT_TRUE(drawn.ok()) << drawn.error_text();
        return presenter_->read_pixels(0, 0, ww, wh);
    }

    static inline SDL_Window* window_ = nullptr;
    static inline GpuPresenter* presenter_ = nullptr;
};

// Grid off, so only the scale mode varies between callers.
GridSettings plain(ScaleMode mode) {
    GridSettings grid;
    grid.grid_strength = 0.0f;
    grid.scale_mode = mode;
    return grid;
}

TEST_F(GpuPresenterTest, CardInWideWindowHasBlackBarsBesideThePicture) {
    const auto card = through_lut(test_card());
    const auto shown = draw_and_read(card, kCardW, kCardH, kWindowW, kWindowH,
                                     plain(ScaleMode::Nearest), {0, 0, kCardW, kCardH});
    for (u32 y = 0; y < kWindowH; ++y) {
        for (u32 x : {0u, 50u, 99u, 1180u, 1230u, 1279u}) {
            ASSERT_EQ(shown[y * kWindowW + x], kBlack) << "bar pixel " << x << "," << y;
        }
    }
    // The picture starts at column 100: 4.5x of the card's first column.
    EXPECT_EQ(shown[10 * kWindowW + 100], card[2 * kCardW + 0]);
    EXPECT_EQ(shown[10 * kWindowW + 1179], card[2 * kCardW + 239]);
}

TEST_F(GpuPresenterTest, NearestAtThreeTimesEqualsTheReferenceExactly) {
    const auto card = through_lut(test_card());
    const GridSettings grid = plain(ScaleMode::Nearest);
    const ViewRect view{0, 0, kCardW, kCardH};
    // 720 x 480 is exactly 3x, so each window pixel lies inside one card pixel. The reference at
    // the pixel centre must match exactly and equal card pixel (x / 3, y / 3).
    const auto shown = draw_and_read(card, kCardW, kCardH, 720, 480, grid, view);
    const GridParams params = make_grid_params(kCardW, kCardH, 720, 480, grid, view, false);
    for (u32 y = 0; y < 480; ++y) {
        for (u32 x = 0; x < 720; ++x) {
            const Rgba8 want = testing::screen_grid_reference(params, card, x + 0.5f, y + 0.5f);
            ASSERT_EQ(shown[y * 720 + x], want) << "pixel " << x << "," << y;
            ASSERT_EQ(want, card[(y / 3) * kCardW + x / 3]);
        }
    }
}

struct FilterCase {
    const char* name;
    ScaleMode mode;
    float grid_strength;
    u32 window_w, window_h;
    ViewRect view;
};

void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.name;
}

class FilterAgainstReference : public GpuPresenterTest,
                               public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterAgainstReference, SampledPixelsWithinTwoLevels) {
    const FilterCase& c = GetParam();
    const auto card = through_lut(test_card());
    GridSettings grid = plain(c.mode);
    grid.grid_strength = c.grid_strength;
    const auto shown = draw_and_read(card, kCardW, kCardH, c.window_w, c.window_h, grid, c.view);
    const GridParams params =
        make_grid_params(kCardW, kCardH, c.window_w, c.window_h, grid, c.view, false);
    int compared = 0;
    // Samples every third row from row 1 and every fifth column, starting at (y * 7) % 5 so the
    // sampled columns shift from row to row. Each channel may differ from the reference by at most
    // 2.
    for (u32 y = 1; y < c.window_h; y += 3) {
        for (u32 x = (y * 7) % 5; x < c.window_w; x += 5) {
            const Rgba8 want = testing::screen_grid_reference(params, card, x + 0.5f, y + 0.5f);
            const Rgba8 got = shown[y * c.window_w + x];
            ASSERT_LE(channel_distance(got, want), 2)
                << "pixel " << x << "," << y << " got " << describe(got) << " want "
                << describe(want);
            ++compared;
        }
    }
    // Makes sure the loop compared at least one pixel.
    EXPECT_GT(compared, 0);
}

// 1000 x 700 gives 1000 / 240 ≈ 4.17x, not a whole factor, and 300 x 200 gives 1.25x. The last
// view runs from column 200 to 320, past the card's right edge at 240.
const FilterCase kFilterCases[] = {
    {"OffAt2x", ScaleMode::Off, 0.0f, 480, 320, {0, 0, 240, 160}},
    {"OffAt4_5x", ScaleMode::Off, 0.0f, 1080, 720, {0, 0, 240, 160}},
    {"OffFractional", ScaleMode::Off, 0.0f, 1000, 700, {0, 0, 240, 160}},
    {"SharpAt2x", ScaleMode::Sharp, 0.0f, 480, 320, {0, 0, 240, 160}},
    {"SharpAt4_5x", ScaleMode::Sharp, 0.0f, 1080, 720, {0, 0, 240, 160}},
    {"EpxAt2x", ScaleMode::Epx, 0.0f, 480, 320, {0, 0, 240, 160}},
    {"EpxAt4_5xIgnoresGrid", ScaleMode::Epx, 1.0f, 1080, 720, {0, 0, 240, 160}},
    {"GridNearestAt2x", ScaleMode::Nearest, 1.0f, 480, 320, {0, 0, 240, 160}},
    {"GridNearestAt4_5x", ScaleMode::Nearest, 1.0f, 1080, 720, {0, 0, 240, 160}},
    {"GridOffAt2x", ScaleMode::Off, 1.0f, 480, 320, {0, 0, 240, 160}},
    {"GridSharpAt4_5x", ScaleMode::Sharp, 1.0f, 1080, 720, {0, 0, 240, 160}},
    {"GridHalfStrengthAt4_5x", ScaleMode::Nearest, 0.5f, 1080, 720, {0, 0, 240, 160}},
    // The grid's program with too little room for the grid: plain nearest.
    {"GridNearestBelowOneAndAHalf", ScaleMode::Nearest, 1.0f, 300, 200, {0, 0, 240, 160}},
    {"GridEpxAt2x", ScaleMode::Epx, 1.0f, 480, 320, {0, 0, 240, 160}},
    {"ZoomedViewNearest", ScaleMode::Nearest, 0.0f, 1280, 720, {60, 40, 120, 80}},
    {"ViewPastRightEdgeSharp", ScaleMode::Sharp, 0.0f, 1280, 720, {200, 20, 120, 80}},
};

INSTANTIATE_TEST_SUITE_P(Filters, FilterAgainstReference, ::testing::ValuesIn(kFilterCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GpuPresenterTest, GridUsesBgrStripeOrder) {
    // One white pixel column at 4.5x: with bgr the left third of each
    // pixel is blue-dominant, the right third red-dominant.
    std::vector<Rgba8> frame(kCardW * kCardH, kBlack);
    for (u32 y = 0; y < kCardH; ++y) frame[y * kCardW + 100] = {255, 255, 255, 255};
    GridSettings grid = plain(ScaleMode::Off);
    grid.grid_strength = 1.0f;
    grid.bgr = true;
    const auto shown = draw_and_read(frame, kCardW, kCardH, 1080, 720, grid, {0, 0, 240, 160});
    // At 4.5x, card column 100 covers window columns 450..454.5, and card row 80 starts at window
    // row 360, so row 362 is inside it. Column 450 lies in the pixel's left third and 454 in its
    // right third.
    const u32 row = 80 * 720 / 160 + 2;
    const Rgba8 left = shown[row * 1080 + 450];
    const Rgba8 right = shown[row * 1080 + 454];
    EXPECT_GT(left.b, left.r) << describe(left);
    EXPECT_GT(right.r, right.b) << describe(right);
}

// The frame vector holds 1600 * 900 texels and is reused for the smaller sizes. Width and height
// grow independently and never shrink: after 1600 x 800, a 1000 x 900 frame raises the height to
// 900 and keeps the width at 1600.
TEST_F(GpuPresenterTest, SourceTextureGrowsToTheLargestFrameAndRefusesBeyondTheLimit) {
    GridSettings grid = plain(ScaleMode::Nearest);
    std::vector<Rgba8> frame(1600 * 900, Rgba8{10, 20, 30, 255});
    ASSERT_TRUE(presenter_->draw(frame, 1536, 800, 640, 480, grid, {0, 0, 1536, 800}).ok());
    EXPECT_EQ(presenter_->texture_width(), 1536u);
    EXPECT_EQ(presenter_->texture_height(), 800u);
    ASSERT_TRUE(presenter_->draw(frame, 1600, 800, 640, 480, grid, {0, 0, 1600, 800}).ok());
    EXPECT_EQ(presenter_->texture_width(), 1600u);
    EXPECT_EQ(presenter_->texture_height(), 800u);
    ASSERT_TRUE(presenter_->draw(frame, 1000, 900, 640, 480, grid, {0, 0, 1000, 900}).ok());
    EXPECT_EQ(presenter_->texture_width(), 1600u);
    EXPECT_EQ(presenter_->texture_height(), 900u);

    // A frame one column wider than kGpuTextureLimit is refused even though its view is small.
    std::vector<Rgba8> huge(static_cast<std::size_t>(kGpuTextureLimit + 1) * 2);
    const Status refused =
        presenter_->draw(huge, kGpuTextureLimit + 1, 2, 640, 480, grid, {0, 0, 10, 2});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error_text(), "UI texture exceeds device limits");
}

TEST_F(GpuPresenterTest, MinimisedWindowUsesOneByOneSurface) {
    const auto card = through_lut(test_card());
    // A 0 x 0 window, as when minimised, is drawn to a 1 x 1 surface.
    ASSERT_TRUE(
        presenter_->draw(card, kCardW, kCardH, 0, 0, plain(ScaleMode::Nearest), {0, 0, 240, 160})
            .ok());
    EXPECT_EQ(presenter_->surface_width(), 1u);
    EXPECT_EQ(presenter_->surface_height(), 1u);
}

TEST_F(GpuPresenterTest, UniformBlocksMatchTheStructsWrittenIntoThem) {
    struct Expect {
        const char* name;
        s32 offset;
    };
    // Byte offsets the shader blocks must have for the structs copied into them; both blocks must
    // be 80 bytes. The offsetof check ties the C++ GridParams field view_x0 to Params.view_x0 at
    // 56.
    const Expect screen[] = {
        {"Params.src_size", 0},       {"Params.dst_origin", 8},    {"Params.dst_size", 16},
        {"Params.grid_strength", 24}, {"Params.gain", 28},         {"Params.gamma", 32},
        {"Params.tint", 36},          {"Params.stripe_d", 40},     {"Params.row_d", 44},
        {"Params.bgr", 48},           {"Params.srgb_surface", 52}, {"Params.view_x0", 56},
        {"Params.view_y0", 60},       {"Params.tex_w", 64},        {"Params.tex_h", 68},
        {"Params.scale_mode", 72},
    };
    // The UiParams members sit 16 bytes apart.
    const Expect layer[] = {
        {"UiParams.rect", 0},   {"UiParams.clip", 16},       {"UiParams.world_view", 32},
        {"UiParams.flags", 48}, {"UiParams.world_rect", 64},
    };
    const auto check = [](std::string_view block, std::span<const Expect> expected) {
        const auto layout = presenter_->block_layout(block);
        ASSERT_TRUE(layout.has_value()) << block;
        EXPECT_EQ(layout->data_size, 80) << block;
        for (const Expect& e : expected) {
            bool found = false;
            for (const auto& member : layout->members) {
                if (member.name != e.name) continue;
                found = true;
                EXPECT_EQ(member.offset, e.offset) << e.name;
            }
            EXPECT_TRUE(found) << e.name;
        }
    };
    check("Params", screen);
    check("UiParams", layer);
    EXPECT_EQ(offsetof(GridParams, view_x0), 56u);
}

// The trial of unshown presents stops at the first draw already within the
// budget it is given, and takes all it may when none could be.
TEST_F(GpuPresenterTest, UnshownPresentsStopOnceWithinTheBudget) {
    const GridSettings grid;
    // At most three presents. With an infinite budget the first present is already within it, so
    // the trial stops at 1.
    const auto cheap = presenter_->unshown_present_ms(kCardW, kCardH, kWindowW, kWindowH, grid, 3,
                                                      std::numeric_limits<double>::infinity());
    ASSERT_TRUE(cheap.ok()) << cheap.error_text();
    EXPECT_EQ(cheap->presents, 1u);
    // A zero budget is met by none, so all 3 presents run and their mean time is positive.
    const auto dear =
        presenter_->unshown_present_ms(kCardW, kCardH, kWindowW, kWindowH, grid, 3, 0.0);
    ASSERT_TRUE(dear.ok()) << dear.error_text();
    EXPECT_EQ(dear->presents, 3u);
    EXPECT_GT(dear->mean_ms, 0.0);
}

// A layer with opaque texels, half mixes over the world, darkened world
// and transparent texels, stretched by a non-integer factor.
std::vector<SidePixel> sample_layer() {
    // Rows 20..139 hold the bands: columns 100..159 opaque, 160..219 half mix, 220..279 darkened
    // world, and 280..379 mixed with every texel where (x + y) % 3 == 0 left empty.
    std::vector<SidePixel> layer(ppu::kPlaneTexels, ppu::kEmptySidePixel);
    for (u32 y = 20; y < 140; ++y) {
        for (u32 x = 100; x < 380; ++x) {
            SidePixel& t = layer[y * ppu::kPlaneWidth + x];
            const u16 colour = rgb15(x / 9, y / 5, (x + y) / 17);
            if (x < 160) {
                t = {colour, 16, 0};
            } else if (x < 220) {
                t = {colour, 8, 8};
            } else if (x < 280) {
                t = {0, 0, 10};
            } else if ((x + y) % 3 != 0) {
                t = {colour, 5, 11};
            }
        }
    }
    return layer;
}

// A layer over the test card shown at 4.5x in the 1280 x 720 window.
UiLayerFrame card_layer(std::span<const SidePixel> texels, std::span<const u16> world,
                        UiPlacement placement) {
    UiLayerFrame frame;
    frame.ui = texels;
    frame.raw_world = world;
    frame.lut = raw_lut().entries();
    frame.world_w = kCardW;
    frame.world_h = kCardH;
    frame.placement = placement;
    frame.world_view = {0, 0, kCardW, kCardH};
    // The card's place in the window: 100 columns in, 1080 x 720.
    frame.world_rect = {100, 0, 1080, 720};
    return frame;
}

// Every pixel the layer covers shows what the CPU sampler gives; every
// other pixel is the picture under it. Returns the covered count.
int expect_layer_over(const std::vector<Rgba8>& shown, const std::vector<Rgba8>& under,
                      const UiLayerFrame& layer) {
    int layered = 0;
    for (u32 y = 0; y < kWindowH; ++y) {
        for (u32 x = 0; x < kWindowW; ++x) {
            // Samples at the pixel centre; nullopt means the layer does not cover the pixel. The
            // loop stops at the first mismatch, so one failure is reported.
            const auto want = layer.sample(x + 0.5f, y + 0.5f);
            const Rgba8 got = shown[y * kWindowW + x];
            const Rgba8 expected = want ? *want : under[y * kWindowW + x];
            if (got != expected) {
                ADD_FAILURE() << (want ? "layer" : "uncovered") << " pixel " << x << "," << y
                              << " got " << describe(got) << " want " << describe(expected);
                return layered;
            }
            if (want) ++layered;
        }
    }
    return layered;
}

TEST_F(GpuPresenterTest, InterfaceLayerReadBackEqualsTheCpuSampler) {
    const auto world = test_card();
    const auto card = through_lut(world);
    const auto layer = sample_layer();
    const ViewRect view{0, 0, kCardW, kCardH};
    const GridSettings grid = plain(ScaleMode::Nearest);
    const auto under = draw_and_read(card, kCardW, kCardH, kWindowW, kWindowH, grid, view);

    // The placement starts 37.5 columns left of the window and is 1333 wide, more than the window.
    // The clip keeps it to the picture's columns 100..1180 and rows 0..700.
    const UiLayerFrame frame = card_layer(
        layer, world, {{-37.5f, 10.25f, 1333.0f, 451.0f}, {100.0f, 0.0f, 1080.0f, 700.0f}});
    // Slot 0 stays empty, and the layer goes in slot 1.
    const std::optional<UiLayerFrame> frames[] = {std::nullopt, frame};
    presenter_->set_ui_layers(frames);
    const auto shown = draw_and_read(card, kCardW, kCardH, kWindowW, kWindowH, grid, view);
    // More than 100000 covered pixels shows that most of the layer was checked, not just an edge.
    EXPECT_GT(expect_layer_over(shown, under, frame), 100000);

    // A frame without the layer hides its slot again.
    presenter_->set_ui_layers({});
    const auto bare = draw_and_read(card, kCardW, kCardH, kWindowW, kWindowH, grid, view);
    EXPECT_EQ(bare, under);
}

TEST_F(GpuPresenterTest, AllTransparentLayerDrawsNothing) {
    const auto world = test_card();
    const auto card = through_lut(world);
    const ViewRect view{0, 0, kCardW, kCardH};
    const GridSettings grid = plain(ScaleMode::Nearest);
    const auto under = draw_and_read(card, kCardW, kCardH, kWindowW, kWindowH, grid, view);
    const std::vector<SidePixel> empty(ppu::kPlaneTexels, ppu::kEmptySidePixel);
    // The layer covers the whole window, but every texel is empty.
    const UiLayerFrame frame = card_layer(empty, world, {{0, 0, 1280, 720}, {0, 0, 1280, 720}});
    const std::optional<UiLayerFrame> frames[] = {frame};
    presenter_->set_ui_layers(frames);
    EXPECT_EQ(draw_and_read(card, kCardW, kCardH, kWindowW, kWindowH, grid, view), under);
}

TEST_F(GpuPresenterTest, PresentPathDrawsTheVisibleHudPlaneOverThePicture) {
    const auto world = test_card();
    const auto card = through_lut(world);
    const auto layer = sample_layer();
    const ViewRect view{0, 0, kCardW, kCardH};
    const auto under =
        draw_and_read(card, kCardW, kCardH, kWindowW, kWindowH, plain(ScaleMode::Nearest), view);

    UiMotion hud;
    // Only HUD plane 1 carries the layer.
    const std::array<std::span<const SidePixel>, 4> planes{{{}, layer, {}, {}}};
    hud.update_overlay(std::nullopt, false, planes, 0.0);
    hud.update_overlay(std::nullopt, false, planes, 0.5);
    PresentRequest request;
    request.picture = card;
    request.picture_w = kCardW;
    request.picture_h = kCardH;
    request.window_w = kWindowW;
    request.window_h = kWindowH;
    request.grid = plain(ScaleMode::Nearest);
    request.view = view;
    request.panels.stage_w = kCardW;
    request.panels.world = {world, kCardW, kCardH};
    request.panels.lut = raw_lut().entries();
    request.panels.view = view;
    request.hud = &hud;
    request.hud_now = 1.0;
    const Status presented = present_with_layers(*presenter_, request);
    ASSERT_TRUE(presented.ok()) << presented.error_text();
    // The offscreen driver draws into a single-buffered surface, so the
    // presented picture can still be read.
    const auto shown = presenter_->read_pixels(0, 0, kWindowW, kWindowH);

    const auto layers = present_layers(request);
    // Four panel slots plus the one shown HUD plane make 5, and index 4 is that plane.
    ASSERT_EQ(layers.size(), 5u);
    ASSERT_TRUE(layers[4].has_value());
    EXPECT_GT(expect_layer_over(shown, under, *layers[4]), 1000);
}

// Mesa reads the version override when it makes a context, so the refusal
// is checked in a child process of this test binary with the variable set.
TEST(GpuPresenterUnavailable, GlesTwoOnlyDriverGivesAnErrorText) {
    // Without the variable, the test runs this binary again through /proc/self/exe with the
    // variable set to 2.0, and passes only if the child exits with 0. The child takes the branch
    // below. Its filter also runs WindowWithoutOpenGlIsRefused there.
    if (std::getenv("MESA_GLES_VERSION_OVERRIDE") == nullptr) {
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
        env_text.emplace_back("MESA_GLES_VERSION_OVERRIDE=2.0");
        std::vector<char*> env;
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        std::string self = "/proc/self/exe";
        std::string filter = "--gtest_filter=GpuPresenterUnavailable.*";
        char* argv[] = {self.data(), filter.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        return;
    }
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    prepare_gpu_window();
    SDL_Window* window =
        SDL_CreateWindow("unavailable", 0, 0, 320, 240, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    auto made = GpuPresenter::create(window, 1536, 800, true);
    ASSERT_FALSE(made.ok());
    // rfind from position 0 checks only that the text starts with the prefix.
    EXPECT_EQ(made.error_text().rfind("no graphics adapter: ", 0), 0u) << made.error_text();
    SDL_DestroyWindow(window);
    SDL_Quit();
}

TEST(GpuPresenterUnavailable, WindowWithoutOpenGlIsRefused) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // The window is made without SDL_WINDOW_OPENGL.
    SDL_Window* window = SDL_CreateWindow("plain", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    auto made = GpuPresenter::create(window, 1536, 800, true);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error_text(), "surface: the window was not created for OpenGL");
    SDL_DestroyWindow(window);
    SDL_Quit();
}

}  // namespace
}  // namespace zolvak::screen
