// Colour effects, BG priority and windows of the line compositor.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "ppu/bus_view.hpp"
#include "ppu/ppu_fixture.hpp"
#include "ppu/render.hpp"

namespace zolvak::game::testing {
using ppu::testing::PpuTest;
namespace {

constexpr u16 kTop = 20 | 10 << 5 | 5 << 10;    // 0x1554
constexpr u16 kBelow = 4 | 30 << 5 | 12 << 10;  // 0x33C4
constexpr u16 kBackdrop = 0x0123;

struct BlendCase {
    char kind;  // 'a' alpha, 'b' brighten, 'd' darken
    u16 a, b;
    u32 k1, k2;
    u16 expected;
};

class BlendTest : public ::testing::TestWithParam<BlendCase> {};

TEST_P(BlendTest, RoundsAsTheConsole) {
    const BlendCase c = GetParam();
    const u16 got = c.kind == 'a'   ? ppu::blend_alpha(c.a, c.b, c.k1, c.k2)
                    : c.kind == 'b' ? ppu::blend_brighten(c.a, c.k1)
                                    : ppu::blend_darken(c.a, c.k1);
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Effects, BlendTest,
                         ::testing::Values(BlendCase{'a', kTop, kBelow, 12, 6, 0x2271},
                                           BlendCase{'a', kTop, kBelow, 16, 0, kTop},
                                           BlendCase{'a', 0x7FFF, 0x7FFF, 16, 16, 0x7FFF},
                                           BlendCase{'b', kTop, 0, 5, 0, 0x3617},
                                           BlendCase{'b', 0x0000, 0, 16, 0, 0x7FFF},
                                           BlendCase{'d', kTop, 0, 5, 0, 0x0CEE},
                                           BlendCase{'d', 0x7FFF, 0, 16, 0, 0x0000},
                                           BlendCase{'d', 0x7FFF, 0, 8, 0, 0x41F0}));

// BG0 (priority 0) shows kTop over BG1 (priority 1) showing kBelow; a third
// solid layer may be turned on through DISPCNT.
class ComposeTest : public PpuTest {
protected:
    void SetUp() override {
        PpuTest::SetUp();
        pal(0, kBackdrop);
        pal(1, kTop);
        pal(2, kBelow);
        solid_tile4(0, 1, 1);
        solid_tile4(0, 2, 2);
        for (u32 i = 0; i < 32 * 32; ++i) {
            vram16(0xF000 + i * 2, 1);
            vram16(0xF800 + i * 2, 2);
        }
        io(0x08, 30 << 8);
        io(0x0A, 31 << 8 | 1);
        hide_all_sprites();
    }
};

struct EffectCase {
    u16 dispcnt, bldcnt, bldalpha, bldy;
    u16 expected;
};

class ComposeEffectTest : public ComposeTest, public ::testing::WithParamInterface<EffectCase> {};

TEST_P(ComposeEffectTest, AppliesTheEffectToFirstTargets) {
    const EffectCase c = GetParam();
    io(0x00, c.dispcnt);
    io(0x50, c.bldcnt);
    io(0x52, c.bldalpha);
    io(0x54, c.bldy);
    draw_frame();
    EXPECT_EQ(native(100, 100), c.expected);
    EXPECT_EQ(native(0, 159), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ComposeEffectTest,
    ::testing::Values(EffectCase{0x0300, 0x0201, 0x060C, 0, kTop},    // mode 0
                      EffectCase{0x0300, 0x0241, 0x060C, 0, 0x2271},  // alpha
                      EffectCase{0x0300, 0x0041, 0x060C, 0, kTop},    // no second target
                      EffectCase{0x0300, 0x0241, 0x0014, 0, kTop},    // EVA 20 counts as 16
                      EffectCase{0x0100, 0x2041, 0x060C, 0, 0x1170},  // backdrop second
                      EffectCase{0x0300, 0x0081, 0, 5, 0x3617},       // brighten
                      EffectCase{0x0300, 0x00C1, 0, 5, 0x0CEE},       // darken
                      EffectCase{0x0300, 0x00C1, 0, 31, 0x0000},      // EVY 31 counts as 16
                      EffectCase{0x0300, 0x00C2, 0, 5, kTop},         // top not a target
                      EffectCase{0x0000, 0x00E0, 0, 8, 0x0082},       // backdrop darkened
                      EffectCase{0x0000, 0x0020, 0, 8, kBackdrop}));  // mode 0 backdrop

// Windows choose the layers per pixel: WIN0 before WIN1 before the outside;
// X1 > X2 wraps around the right edge; equal ends contain nothing.
TEST_F(ComposeTest, WindowsSelectLayersPerPixel) {
    io(0x40, 200 << 8 | 40);  // WIN0: x 200-239 and 0-39
    io(0x44, 10 << 8 | 20);   //       lines 10-19
    io(0x42, 30 << 8 | 150);  // WIN1: x 30-149
    io(0x46, 15 << 8 | 60);   //       lines 15-59
    io(0x48, 0x0002);         // WIN0: BG1; WIN1: nothing
    io(0x4A, 0x0001);         // outside: BG0
    io(0x00, 0x6300);
    draw_frame();
    struct Probe {
        u32 x, y;
        u16 expected;
    };
    for (const Probe p :
         {Probe{210, 15, kBelow}, Probe{20, 15, kBelow}, Probe{100, 12, kTop},
          Probe{35, 17, kBelow}, Probe{100, 17, kBackdrop}, Probe{100, 59, kBackdrop},
          Probe{100, 60, kTop}, Probe{210, 9, kTop}, Probe{199, 15, kTop}}) {
        EXPECT_EQ(native(p.x, p.y), p.expected) << p.x << "," << p.y;
    }
    io(0x40, 100 << 8 | 100);  // equal ends: WIN0 is empty
    draw_frame();
    EXPECT_EQ(native(100, 15), kBackdrop);  // inside WIN1
    EXPECT_EQ(native(20, 12), kTop);
}

// The effect bit of the window control switches the effect per pixel.
TEST_F(ComposeTest, WindowControlsTheEffect) {
    io(0x40, 0 << 8 | 120);
    io(0x44, 0 << 8 | 160);
    io(0x48, 0x0003);  // WIN0: BG0, BG1, no effect
    io(0x4A, 0x0023);  // outside: BG0, BG1, effect
    io(0x50, 0x00C1);
    io(0x54, 5);
    io(0x00, 0x2300);
    draw_frame();
    EXPECT_EQ(native(10, 10), kTop);
    EXPECT_EQ(native(200, 10), 0x0CEE);
}

// Two BGs of equal priority: the lower number is on top.
TEST_F(ComposeTest, EqualPriorityBgsByNumber) {
    io(0x08, 30 << 8 | 1);
    io(0x00, 0x0300);
    draw_frame();
    EXPECT_EQ(native(50, 50), kTop);
    io(0x08, 30 << 8 | 2);
    draw_frame();
    EXPECT_EQ(native(50, 50), kBelow);
}

// A line that draws no BG and no object is stored with one fill; it must
// equal what the compositor makes of the same registers and empty layers,
// in both frames, at any width. Lines whose backdrop effect windows switch
// per column are left to the compositor.
struct BackdropCase {
    const char* name;
    u16 dispcnt, bldcnt, bldalpha, bldy;
    u64 margin;
    bool filled;  // the line is stored with one fill
};

class BackdropLineTest : public ComposeTest, public ::testing::WithParamInterface<BackdropCase> {};

TEST_P(BackdropLineTest, EqualsTheComposedLine) {
    const BackdropCase c = GetParam();
    set_wide_x(c.margin);
    const u64 width = wide_width();
    io(0x00, c.dispcnt);
    io(0x50, c.bldcnt);
    io(0x52, c.bldalpha);
    io(0x54, c.bldy);
    io(0x40, 20 << 8 | 200);  // WIN0 over part of the line, effects inside only
    io(0x44, 0 << 8 | 160);
    io(0x48, 0x0020);
    io(0x4A, 0x0000);
    constexpr s32 kLine = 70;
    auto layers = std::make_unique<ppu::LineLayers>();
    layers->reset(width);
    std::vector<u16> composed(width, 0);
    compose_line(bus(), c.dispcnt, kLine, *layers, composed, width, nullptr);

    const auto native_row = bus().frame.begin() + kLine * 240;
    const auto wide_row = bus().wide_frame.begin() + static_cast<std::ptrdiff_t>(kLine * width);
    constexpr u16 kStale = 0x7C1F;
    auto check_rows = [&](const char* how) {
        EXPECT_TRUE(std::equal(composed.begin(), composed.end(), wide_row)) << how;
        EXPECT_TRUE(std::equal(native_row, native_row + 240,
                               composed.begin() + static_cast<std::ptrdiff_t>(c.margin)))
            << how;
    };
    std::fill(bus().frame.begin(), bus().frame.end(), kStale);
    std::fill(bus().wide_frame.begin(), bus().wide_frame.end(), kStale);
    ASSERT_EQ(ppu::store_backdrop_line(bus(), c.dispcnt, kLine), c.filled);
    if (c.filled) check_rows("filled");

    // The line driver, whichever way it takes. The rows were written behind
    // the picture unit's back, so it is told they hold no fill any more.
    std::fill(bus().frame.begin(), bus().frame.end(), kStale);
    std::fill(bus().wide_frame.begin(), bus().wide_frame.end(), kStale);
    bus().line.forget_filled_rows();
    for (u32 y = 0; y <= static_cast<u32>(kLine); ++y) ppu::render_line(bus(), y);
    check_rows("drawn");
}

INSTANTIATE_TEST_SUITE_P(
    Registers, BackdropLineTest,
    ::testing::Values(BackdropCase{"PlainBackdrop", 0x0000, 0x0000, 0, 0, 0, true},
                      BackdropCase{"WideBackdrop", 0x0000, 0x0000, 0, 0, 40, true},
                      BackdropCase{"Brightened", 0x0000, 0x00A0, 0, 9, 0, true},
                      BackdropCase{"DarkenedWide", 0x0000, 0x00E0, 0, 31, 40, true},
                      BackdropCase{"AlphaWithItself", 0x0000, 0x2060, 0x0A07, 0, 0, true},
                      BackdropCase{"AlphaWithoutSecondTarget", 0x0000, 0x0060, 0x0A07, 0, 0, true},
                      BackdropCase{"EffectOnAnotherLayer", 0x0000, 0x00C1, 0, 8, 0, true},
                      BackdropCase{"WindowsWithoutEffect", 0x6000, 0x0020, 0, 8, 0, true},
                      BackdropCase{"WindowsChooseTheEffect", 0x2000, 0x00E0, 0, 8, 0, false},
                      BackdropCase{"WindowsChooseTheEffectWide", 0x2000, 0x00A0, 0, 8, 40, false},
                      BackdropCase{"ModeOneIgnoresBg3", 0x0801, 0x0000, 0, 0, 0, true},
                      BackdropCase{"ModeTwoIgnoresBg0And1", 0x0302, 0x00A0, 0, 4, 0, true},
                      BackdropCase{"BitmapModeIgnoresBg0", 0x0103, 0x0000, 0, 0, 0, true},
                      BackdropCase{"UndefinedModeDrawsNothing", 0x0F06, 0x0000, 0, 0, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Every column of a window's horizontal span against the register's rule,
// over end values at and around the picture's edges: WIN0 over WIN1, ends
// past column 239, wrapped spans and equal ends.
TEST(WindowSpans, EveryColumnFollowsTheRegisterRule) {
    constexpr std::array<u16, 10> kEnds{0, 1, 39, 40, 119, 200, 239, 240, 241, 255};
    std::array<u8, core::kIoSize> bytes{};
    const core::IoRegs io(bytes);
    auto put = [&](u32 offset, u16 v) {
        bytes[offset] = static_cast<u8>(v);
        bytes[offset + 1] = static_cast<u8>(v >> 8);
    };
    put(0x44, 0 << 8 | 160);  // both windows on every line
    put(0x46, 0 << 8 | 160);
    put(0x48, 0x0201);  // WIN0: BG0; WIN1: BG1
    put(0x4A, 0x0004);  // outside: BG2
    const std::array<u8, 240> no_obj_window{};
    for (const u16 x1 : kEnds) {
        for (const u16 x2 : kEnds) {
            const u16 win0 = static_cast<u16>(x1 << 8 | x2);
            const u16 win1 = static_cast<u16>(x2 << 8 | 120);
            put(0x40, win0);
            put(0x42, win1);
            for (u64 x = 0; x < 240; ++x) {
                const u8 expected = ppu::window_span_contains(win0, static_cast<s64>(x))   ? 0x01
                                    : ppu::window_span_contains(win1, static_cast<s64>(x)) ? 0x02
                                                                                           : 0x04;
                ASSERT_EQ(ppu::window_control(io, 0x6000, x, 10, 0, no_obj_window), expected)
                    << "WIN0H " << x1 << "-" << x2 << " column " << x;
            }
        }
    }
}

}  // namespace
}  // namespace zolvak::game::testing
