// Lines of one colour leave rows alone that already hold it. Whatever the
// frames before did to the rows, the last frame must come out as a fresh
// bus that draws only that frame draws it.
#include <string>
#include <vector>

#include "ppu/bus_view.hpp"
#include "ppu/ppu_fixture.hpp"

namespace zolvak::game::testing {
using ppu::testing::PpuTest;
namespace {

constexpr u16 kBackdropA = 0x0421;
constexpr u16 kBackdropB = 0x1234;
constexpr u16 kTileColour = 0x7C1F;

// What the game does before a frame is drawn.
enum class Step : u8 {
    kBackdropA,     // nothing on, backdrop A
    kBackdropB,     // nothing on, backdrop B
    kForcedBlank,   // the screen blanked
    kBgTopHalf,     // BG0 shows one tile colour on lines 0-79, nothing below
    kBgBottomHalf,  // the same BG scrolled to lines 80-159
    kWiden,         // 16 margin columns on each side
    kNarrow,        // no margin columns
    kBrightenHalf,  // the backdrop brightened by half through the colour effect
};

struct FillCase {
    const char* name;
    std::vector<Step> frames;
};

class FillRowsTest : public PpuTest, public ::testing::WithParamInterface<FillCase> {
protected:
    void SetUp() override {
        PpuTest::SetUp();
        pal(1, kTileColour);
        solid_tile4(0x4000, 1, 1);
        // Map 0xF000: tile 1 on map rows 0-9 (lines 0-79), tile 0 (clear) below.
        for (u32 i = 0; i < 1024; ++i) vram16(0xF000 + i * 2, i < 320 ? 1 : 0);
        io(0x08, 0x1E << 8 | 1 << 2);  // BG0: map 0xF000, tiles 0x4000
    }

    void apply(Step step) {
        switch (step) {
            case Step::kBackdropA:
                io(0x00, 0);
                pal(0, kBackdropA);
                break;
            case Step::kBackdropB:
                io(0x00, 0);
                pal(0, kBackdropB);
                break;
            case Step::kForcedBlank:
                io(0x00, ppu::kDispForcedBlank);
                break;
            case Step::kBgTopHalf:
                io(0x00, ppu::kDispBg0On);
                io(0x12, 0);
                break;
            case Step::kBgBottomHalf:
                io(0x00, ppu::kDispBg0On);
                io(0x12, 176);  // line 80 shows map row 0
                break;
            case Step::kWiden:
                set_wide_x(16);
                break;
            case Step::kNarrow:
                set_wide_x(0);
                break;
            case Step::kBrightenHalf:
                io(0x50, 0x0020 | 2 << 6);  // backdrop first target, brighten
                io(0x54, 8);
                break;
        }
    }
};

TEST_P(FillRowsTest, LastFrameAsAFreshBusDrawsIt) {
    const FillCase& c = GetParam();
    for (const Step step : c.frames) {
        apply(step);
        draw_frame();
    }
    const std::vector<u16> native = native_frame();
    const std::vector<u16> wide = wide_frame_rows(160);

    // A fresh bus with every register as the frames left them, drawing once.
    SetUp();
    for (const Step step : c.frames) apply(step);
    draw_frame();
    EXPECT_EQ(native, native_frame());
    EXPECT_EQ(wide, wide_frame_rows(160));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FillRowsTest,
    ::testing::Values(
        FillCase{"StillBackdrop", {Step::kBackdropA, Step::kBackdropA, Step::kBackdropA}},
        FillCase{"BackdropChanges", {Step::kBackdropA, Step::kBackdropB, Step::kBackdropA}},
        // The BG frame writes the rows another way; the same fill must come back.
        FillCase{"BgBetweenFills", {Step::kBackdropA, Step::kBgTopHalf, Step::kBackdropA}},
        FillCase{"BgMovesDown", {Step::kBackdropA, Step::kBgTopHalf, Step::kBgBottomHalf}},
        FillCase{"BlankedBetweenFills", {Step::kBackdropA, Step::kForcedBlank, Step::kBackdropA}},
        FillCase{"StillBlank", {Step::kForcedBlank, Step::kForcedBlank}},
        // Other widths lay the rows out at other places in the widened frame.
        FillCase{"WidenedBetweenFills", {Step::kBackdropA, Step::kWiden, Step::kBackdropA}},
        FillCase{
            "WidenedAndBack",
            {Step::kBackdropA, Step::kWiden, Step::kBackdropA, Step::kNarrow, Step::kBackdropA}},
        FillCase{"BgWhileWide",
                 {Step::kWiden, Step::kBackdropA, Step::kNarrow, Step::kBgTopHalf, Step::kWiden,
                  Step::kBackdropA}},
        FillCase{"EffectTurnedOn", {Step::kBackdropA, Step::kBrightenHalf, Step::kBackdropA}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::game::testing
