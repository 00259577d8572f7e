// The slot picker drawn over the game's file screens of a synthetic bus
// (the second release's gates injected through the identity table): the load
// screen, the save screen and the delete dialog compared with reference
// pictures under tests/session/refs, the picker font, and the previews drawn
// at window resolution. ZOLVAK_WRITE_REFS=1 rewrites the references.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/state.hpp"
#include "file_screen_fixture.hpp"
#include "game/qorv_addresses.hpp"
#include "png_picture.hpp"
#include "ppu/ppu.hpp"
#include "screen/lut.hpp"
#include "session/save_slots.hpp"
#include "session/slot_picker.hpp"
#include "session/slot_picker_draw.hpp"

namespace zolvak::session {
namespace {
namespace fs = std::filesystem;
using testing::game_header;
using testing::Picture;

const fs::path kRefs = fs::path(ZOLVAK_SOURCE_DIR) / "tests/session/refs";

constexpr u16 rgb(u32 r, u32 g, u32 b) {
    return static_cast<u16>(r | g << 5 | b << 10);
}

// A picture that shows its orientation: red grows to the right, green
// downwards.
std::vector<u16> gradient(u16 blue) {
    std::vector<u16> out(kPreviewPixels);
    for (u32 y = 0; y < kPreviewHeight; ++y) {
        for (u32 x = 0; x < kPreviewWidth; ++x) {
            out[y * kPreviewWidth + x] = rgb(x * 31 / 239, y * 31 / 159, blue);
        }
    }
    return out;
}

// A slot file whose game memory names a hero, with a level and play time.
std::vector<u8> slot_file(std::string_view name, u8 level, u16 hours, u8 minutes,
                          std::vector<u16> preview) {
    auto m = core::Machine::create(std::vector<u8>(0x400, 0));
    const auto header = game_header(name, level, hours, minutes);
    std::copy_n(header.begin() + 26, 20, m->bus.ewram.begin() + 0x1F1C);
    m->bus.ewram[0x89] = level;
    m->bus.ewram[0x2FBC] = static_cast<u8>(hours);
    m->bus.ewram[0x2FBD] = static_cast<u8>(hours >> 8);
    m->bus.ewram[0x2FBE] = minutes;
    return encode_save_file(core::save_state(*m), preview);
}

class PickerPictures : public testing::FileScreenTest {
protected:
    PickerPictures() : FileScreenTest(game::testing::synthetic_image(0x5107)) {}

    void SetUp() override {
        fs::create_directories(saves);
        ASSERT_TRUE(
            write_atomic(saves / "QuickSave", slot_file("Auto", 12, 3, 7, gradient(20))).ok());
        ASSERT_TRUE(
            write_atomic(saves / "Save3", slot_file("Kaelen", 34, 101, 59, gradient(4))).ok());
        FileScreenTest::SetUp();
        file_screen_background();
        put_header(0, game_header("Ayla", 7, 0, 45));
        bus().frame_count = 0;
    }

    // BG0 with two alternating tiles over the whole screen, as the game's
    // file screens paint their backdrop, and a grey help line below.
    void file_screen_background() {
        auto io16 = [&](u32 offset, u16 v) {
            bus().io[offset] = static_cast<u8>(v);
            bus().io[offset + 1] = static_cast<u8>(v >> 8);
        };
        io16(0x00, 0x0100);  // mode 0, BG0
        io16(0x08, 0x0800);  // BG0: tiles at 0, map at 0x4000, 4 bpp, 256 x 256
        const std::array<u16, 4> colours = {rgb(4, 6, 12), rgb(6, 9, 16), rgb(9, 12, 20),
                                            rgb(2, 3, 8)};
        for (u32 i = 0; i < colours.size(); ++i) {
            bus().palette[2 * i] = static_cast<u8>(colours[i]);
            bus().palette[2 * i + 1] = static_cast<u8>(colours[i] >> 8);
        }
        for (u32 tile = 1; tile <= 2; ++tile) {
            for (u32 row = 0; row < 8; ++row) {
                for (u32 col = 0; col < 8; col += 2) {
                    const u8 a = static_cast<u8>(((row + col + tile) % 3) + 1);
                    const u8 b = static_cast<u8>(((row + col + 1 + tile) % 3) + 1);
                    bus().vram[tile * 32 + row * 4 + col / 2] = static_cast<u8>(a | b << 4);
                }
            }
        }
        for (u32 y = 0; y < 32; ++y) {
            for (u32 x = 0; x < 32; ++x) {
                const u16 entry = static_cast<u16>(1 + (x + y) % 2);
                bus().vram[0x4000 + 2 * (y * 32 + x)] = static_cast<u8>(entry);
                bus().vram[0x4000 + 2 * (y * 32 + x) + 1] = static_cast<u8>(entry >> 8);
            }
        }
        frame.assign(kPreviewPixels, rgb(12, 12, 12));
    }

    Picture draw() {
        Picture picture{240, 160, {}};
        slot_picker_overlay(bus(), *manager, frame, 240, 160, picture.pixels);
        return picture;
    }

    void expect_reference(const Picture& picture, const std::string& name) {
        const fs::path path = kRefs / (name + ".png");
        if (const char* write = std::getenv("ZOLVAK_WRITE_REFS"); write && *write == '1') {
            fs::create_directories(kRefs);
            ASSERT_TRUE(testing::write_png(path, picture)) << path;
        }
        const auto reference = testing::read_png(path);
        ASSERT_TRUE(reference) << "no reference picture " << path;
        ASSERT_EQ(reference->width, picture.width);
        ASSERT_EQ(reference->height, picture.height);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
            differing += picture.pixels[i] != reference->pixels[i];
        }
        if (differing != 0) {
            testing::write_png(fs::path(dir.path()) / (name + ".png"), picture);
            const fs::path failed = fs::temp_directory_path() / ("picker-" + name + ".png");
            testing::write_png(failed, picture);
            ADD_FAILURE() << differing << " pixels differ from " << path << "; drawn: " << failed;
        }
    }

    std::vector<u16> frame;
};

TEST_F(PickerPictures, LoadScreen) {
    show(game::kLoadScreen, 11);
    manager->selected_slot = 1;
    expect_reference(draw(), "picker_load");
}

TEST_F(PickerPictures, SaveScreen) {
    show(game::kSaveScreen, 8);
    manager->scroll_top = 1;
    manager->selected_slot = 3;
    manager->save_message = "SAVING";
    bus().frame_count = 18;  // the arrows' second form
    expect_reference(draw(), "picker_save");
}

TEST_F(PickerPictures, DeleteDialog) {
    show(game::kSaveScreen, 8);
    manager->selected_slot = 3;
    manager->pending_delete = 3;
    manager->delete_choice = false;
    expect_reference(draw(), "picker_delete");
}

// Titles the picture tests do not show.
struct TitleCase {
    const char* name;
    bool save_screen;
    std::optional<std::string> message;
    const char* title;
};

const TitleCase kTitleCases[] = {
    {"SaveScreenSaved", true, "SAVED", "GAME SAVED"},
    {"SaveScreenRefusal", true, "Return to the world map before saving", "SAVE FAILED"},
    {"SaveScreenWriteFailure", true, "Save failed: No space left on device", "SAVE FAILED"},
    {"LoadScreenNothing", false, std::nullopt, "PICK SLOT TO LOAD"},
    {"LoadScreenRefusal", false, "This file has no save data", "LOAD FAILED"},
    {"LoadScreenSaving", false, "SAVING", "PICK SLOT TO LOAD"},
};

class PickerTitle : public PickerPictures, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(PickerTitle, ShowsEveryMessageAsATitle) {
    const TitleCase& c = GetParam();
    show(c.save_screen ? game::kSaveScreen : game::kLoadScreen, 8);
    manager->save_message = c.message;
    const Picture drawn = draw();
    // The title box drawn with only the expected text in it.
    std::vector<u16> expected(drawn.pixels.begin(), drawn.pixels.end());
    for (u32 y = 16; y < 32; ++y) {
        for (u32 x = 57; x < 184; ++x)
            expected[y * 240 + x] = y < 24 ? rgb(28, 28, 18) : rgb(27, 27, 18);
    }
    draw_picker_text(expected, 240, 69, 20, c.title, 0x1462);
    EXPECT_EQ(drawn.pixels, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PickerTitle, ::testing::ValuesIn(kTitleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Font ----------------------------------------------------------------------------

std::vector<std::string> rows_of(const std::vector<u16>& pixels, u32 width) {
    std::vector<std::string> rows;
    for (std::size_t y = 0; y * width < pixels.size(); ++y) {
        std::string row;
        for (u32 x = 0; x < width; ++x) row += pixels[y * width + x] ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

TEST(PickerFont, SmallLettersUseTheCapitalsAndUnknownCharactersKeepTheirPlace) {
    std::vector<u16> lower(12 * 7), upper(12 * 7);
    draw_picker_text(lower, 12, 0, 0, "a?", 1);
    draw_picker_text(upper, 12, 0, 0, "A", 1);
    EXPECT_EQ(lower, upper);
    EXPECT_EQ(rows_of(upper, 12), (std::vector<std::string>{
                                      ".###........",
                                      "#...#.......",
                                      "#...#.......",
                                      "#####.......",
                                      "#...#.......",
                                      "#...#.......",
                                      "#...#.......",
                                  }));
    std::vector<u16> after(12 * 7);
    draw_picker_text(after, 12, 0, 0, " -", 1);
    EXPECT_EQ(rows_of(after, 12)[3], "......#####.");
}

TEST(PickerFont, ClipsAtTheBufferEdgesOnly) {
    std::vector<u16> whole(8 * 9, 0), clipped(8 * 9, 0);
    draw_picker_text(whole, 8, 0, 2, "M", 5);
    draw_picker_text(clipped, 8, -3, -2, "M", 5);
    const auto w = rows_of(whole, 8);
    const auto c = rows_of(clipped, 8);
    // Two rows above the buffer and three columns left of it are lost; the
    // rest of the glyph lands where it belongs, nothing wraps to other rows.
    for (u32 r = 0; r < 5; ++r) EXPECT_EQ(c[r], w[r + 4].substr(3) + "...") << r;
    EXPECT_EQ(c[5], "........");
    draw_picker_text(clipped, 8, 6, 0, "M", 5);
    EXPECT_EQ(rows_of(clipped, 8)[0].substr(6), "#.") << "no wrap into the next row";
}

// ---- Previews at window resolution --------------------------------------------

screen::ColorLut raw_lut() {
    screen::LutSpec spec;
    spec.profile = screen::LcdProfile::Raw;
    return screen::ColorLut::build(spec, 1.0);
}

u32 packed(const screen::ColorLut& lut, u16 c) {
    const screen::Rgba8 v = lut.lookup(c);
    return u32{v.r} | u32{v.g} << 8 | u32{v.b} << 16 | u32{v.a} << 24;
}

TEST_F(PickerPictures, PreviewsAreDrawnSharpAtWindowResolution) {
    show(game::kLoadScreen, 11);
    bus().set_margins({120, 0});
    const u32 stage_w = 480, stage_h = 160;
    std::vector<u32> stage(stage_w * stage_h, 0xFF112233);
    const screen::ColorLut lut = raw_lut();
    std::vector<u32> out;
    // 1280 x 720 and a view of the whole 480 x 160 stage: s = 8/3, bars above
    // and below.
    draw_slot_picker_scaled(bus(), *manager, stage, stage_w, stage_h, 1280, 720, {0, 0, 480, 160},
                            lut, out);
    ASSERT_EQ(out.size(), 1280u * 720u);
    const double s = 1280.0 / 480.0;
    const double oy = (720.0 - 160.0 * s) / 2.0;
    EXPECT_EQ(out[0], 0xFF000000u) << "letterbox";
    EXPECT_EQ(out[static_cast<std::size_t>(oy + 1) * 1280 + 5], 0xFF112233u) << "stage";
    // QuickSave's card (first card) shows its own 240 x 160 gradient: its
    // box's top-left window pixel is the preview's top-left pixel, and its
    // bottom-right one the preview's bottom-right pixel.
    const double left = (6 + 4 + 120) * s;
    const double top = 87 * s + oy;
    const auto at = [&](double x, double y) {
        return out[static_cast<std::size_t>(y) * 1280 + static_cast<std::size_t>(x)];
    };
    const auto preview = gradient(20);
    EXPECT_EQ(at(std::ceil(left), std::ceil(top)), packed(lut, preview[0]));
    // Every window pixel of the box takes its own preview pixel: the last
    // column and row of the box reach the preview's last but one column and
    // row (2.67 window pixels per native box pixel, 3.8 preview pixels each).
    const double last_x = std::floor(left + 63 * s) - 1;
    const double last_y = std::floor(top + 42 * s) - 1;
    const auto px = static_cast<std::size_t>((last_x + 0.5 - left) / (63 * s) * 240);
    const auto py = static_cast<std::size_t>((last_y + 0.5 - top) / (42 * s) * 160);
    EXPECT_GE(px, 238u);
    EXPECT_GE(py, 158u);
    EXPECT_EQ(at(last_x, last_y), packed(lut, preview[py * 240 + px]));
    // The card of the game's file 1 has no preview: the stage shows.
    EXPECT_EQ(at((84 + 4 + 120) * s + 10, top + 10), 0xFF112233u);

    // While a deletion is pending the dialog's area stays the stage's.
    manager->pending_delete = 3;
    draw_slot_picker_scaled(bus(), *manager, stage, stage_w, stage_h, 1280, 720, {0, 0, 480, 160},
                            lut, out);
    EXPECT_EQ(at(std::ceil(left), std::ceil(top)), packed(lut, preview[0]));
    EXPECT_EQ(at((70 + 120) * s, 90 * s + oy), 0xFF112233u);
}

}  // namespace
}  // namespace zolvak::session
