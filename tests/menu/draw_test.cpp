// The drawn menu: every page, an open option list and a gamepad page full of
// glyphs against reference images (within 8 per channel, for anti-aliasing),
// and probes of the geometry that the pointer code relies on.
//
// ZOLVAK_UPDATE_MENU_REFERENCES=1 rewrites the reference images from what is
// drawn now; look at them before committing.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "named_case.hpp"

#include "menu/draw.hpp"
#include "png_image.hpp"

namespace zolvak::menu {
namespace {

using zolvak::testing::PrintTo;

using testing::RgbaImage;
namespace fs = std::filesystem;

// Largest allowed difference per byte between a drawn image and its reference.
constexpr int kTolerance = 8;

// A frame that shows the dimming: large squares of two colours.
RgbaImage game_frame(u32 w, u32 h) {
    RgbaImage img{w, h, std::vector<u8>(static_cast<std::size_t>(w) * h * 4)};
    for (u32 y = 0; y < h; ++y) {
        for (u32 x = 0; x < w; ++x) {
            u8* p = &img.pixels[(static_cast<std::size_t>(y) * w + x) * 4];
            const bool a = ((x / 64) + (y / 64)) % 2 == 0;
            p[0] = a ? 40 : 200;
            p[1] = a ? 120 : 160;
            p[2] = a ? 200 : 60;
            p[3] = 255;
        }
    }
    return img;
}

// Each case starts from a fresh menu, default AV settings and default bindings, which its setup
// then changes.
struct Scene {
    Menu menu = Menu::create(true);
    AvSettings av;
    InputBindings bindings = settings::default_bindings();
};

using Setup = void (*)(Scene&);

struct PageCase {
    const char* name;
    Setup setup;
};

void to_page(Scene& s, MenuPage page) {
    s.menu.open_root();
    s.menu.push_page(page);
}

// Order matters: kPages[11], the mission list with highlight 200, is reused by the long option
// list probe, so inserting a case before it changes that test.
const PageCase kPages[] = {
    {"DeveloperTools", [](Scene& s) { s.menu.open_developer_tools(); }},
    {"Root",
     [](Scene& s) {
         s.menu.open_root();
         s.menu.selection = 2;
     }},
    {"QuitConfirm", [](Scene& s) { to_page(s, MenuPage::QuitConfirm); }},
    {"SwitchRom", [](Scene& s) { to_page(s, MenuPage::SwitchRom); }},
    {"FastForward",
     [](Scene& s) {
         to_page(s, MenuPage::FastForward);
         s.av.ff_speed = 2.0f;
         s.av.ff_audio = "fast";
     }},
    {"AudioEnhancedNotLive",
     [](Scene& s) {
         s.menu.enhanced_live = false;
         to_page(s, MenuPage::Audio);
         s.menu.selection = 1;
     }},
    {"Video",
     [](Scene& s) {
         to_page(s, MenuPage::Video);
         s.menu.selection = 8;
     }},
    {"TextBubbles", [](Scene& s) { to_page(s, MenuPage::TextBubbles); }},
    {"Keyboard", [](Scene& s) { to_page(s, MenuPage::Keyboard); }},
    {"Gamepad", [](Scene& s) { to_page(s, MenuPage::Gamepad); }},
    {"MouseKeyboard",
     [](Scene& s) {
         s.bindings.mouse_keyboard = true;
         to_page(s, MenuPage::MouseKeyboard);
     }},
    {"MissionListOpen",
     [](Scene& s) {
         s.menu.open_developer_tools();
         s.menu.selection = 3;
         // Opens the option list of item 3 of developer tools, then moves its highlight to entry
         // 200.
         s.menu.open_options(s.menu.items()[3], s.av);
         s.menu.list_highlight = 200;
     }},
    {"GamepadGlyphs",
     [](Scene& s) {
         // The bindings mix numbered, named, d-pad, stick, trigger, key and unknown names so that
         // the page shows several kinds of value.
         to_page(s, MenuPage::Gamepad);
         // GBA-button order: A, B, Select, Start, Right, Left, Up, Down, R, L.
         s.bindings.pad = {"DInputButton7", "East",        "Select",      "Start",
                           "DPadRight",     "DPadLeft",    "LeftStickUp", "Tab",
                           "RightTrigger2", "UnknownInput"};
         // The Right row: the list scrolls to show the d-pad and stick rows.
         s.menu.selection = 9;
     }},
    {"SwitchRomNoChooser",
     [](Scene& s) {
         to_page(s, MenuPage::SwitchRom);
         s.menu.notice = "No file chooser: install zenity";
     }},
};

struct FrameSize {
    const char* name;
    u32 width;
    u32 height;
};
// One large frame and one small one; every page is drawn at both.
const FrameSize kSizes[] = {{"1280x720", 1280, 720}, {"320x240", 320, 240}};

RgbaImage draw_scene(const PageCase& page, const FrameSize& size) {
    Scene scene;
    page.setup(scene);
    RgbaImage frame = game_frame(size.width, size.height);
    // render draws over the frame's pixels in place, with the given width and height.
    scene.menu.render(scene.av, scene.bindings, frame.pixels, size.width, size.height);
    return frame;
}

class MenuPicture : public ::testing::TestWithParam<std::tuple<PageCase, FrameSize>> {};

TEST_P(MenuPicture, MatchesReference) {
    const auto& [page, size] = GetParam();
    const RgbaImage drawn = draw_scene(page, size);
    const std::string file = fmt::format("{}-{}.png", page.name, size.name);
    const fs::path out_dir = ZOLVAK_MENU_OUTPUT_DIR;
    fs::create_directories(out_dir);
    // The drawn image is written out before comparing, so a failing case leaves it for inspection.
    ASSERT_TRUE(testing::write_png(out_dir / file, drawn));

    const fs::path reference = fs::path(ZOLVAK_MENU_REFERENCE_DIR) / file;
    // Only the exact value "1" rewrites the reference; the test is then skipped rather than
    // compared.
    if (const char* update = std::getenv("ZOLVAK_UPDATE_MENU_REFERENCES");
        update && std::string_view(update) == "1") {
        ASSERT_TRUE(testing::write_png(reference, drawn));
        GTEST_SKIP() << "reference rewritten: " << reference;
    }
    const std::optional<RgbaImage> expected = testing::read_png(reference);
    ASSERT_TRUE(expected) << "no reference image " << reference;
    ASSERT_EQ(expected->width, drawn.width);
    ASSERT_EQ(expected->height, drawn.height);
    std::size_t off = 0;
    std::optional<std::size_t> first;
    // Counts bytes, alpha included, that differ by more than kTolerance; the first such byte's
    // pixel index is kept for the message.
    for (std::size_t i = 0; i < drawn.pixels.size(); ++i) {
        if (std::abs(int{drawn.pixels[i]} - int{expected->pixels[i]}) > kTolerance) {
            ++off;
            if (!first) first = i / 4;
        }
    }
    // The pixel index splits into x = index % width and y = index / width.
    EXPECT_EQ(off, 0u) << "first differing pixel at (" << (first.value_or(0) % drawn.width) << ", "
                       << (first.value_or(0) / drawn.width) << "); drawn image in "
                       << (out_dir / file);
}

INSTANTIATE_TEST_SUITE_P(Pages, MenuPicture,
                         ::testing::Combine(::testing::ValuesIn(kPages),
                                            ::testing::ValuesIn(kSizes)),
                         [](const auto& info) {
                             // Names read page_width, e.g. Root_1280 and Root_320.
                             return fmt::format("{}_{}", std::get<0>(info.param).name,
                                                std::get<1>(info.param).width);
                         });

// --- Probes ---------------------------------------------------------------

struct Pixel {
    u8 r, g, b;
};

Pixel at(const RgbaImage& img, u32 x, u32 y) {
    const u8* p = &img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4];
    return {p[0], p[1], p[2]};
}

// Largest per-channel difference between a pixel and a packed 0xRRGGBB colour.
int distance(Pixel p, Rgb c) {
    return std::max({std::abs(int{p.r} - int((c >> 16) & 0xFF)),
                     std::abs(int{p.g} - int((c >> 8) & 0xFF)),
                     std::abs(int{p.b} - int(c & 0xFF))});
}

// A uniform opaque frame, so any pixel that differs comes from the menu.
RgbaImage flat_frame(u32 w, u32 h, Pixel colour) {
    RgbaImage img{w, h, std::vector<u8>(static_cast<std::size_t>(w) * h * 4)};
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
        img.pixels[i] = colour.r;
        img.pixels[i + 1] = colour.g;
        img.pixels[i + 2] = colour.b;
        img.pixels[i + 3] = 255;
    }
    return img;
}

TEST(MenuProbe, RootPanelIs480WideAndCentredAt1280x720) {
    Scene scene;
    scene.menu.open_root();
    RgbaImage frame = flat_frame(1280, 720, {160, 160, 160});
    scene.menu.render(scene.av, scene.bindings, frame.pixels, 1280, 720);
    const MenuLayout l = scene.menu.layout(1280, 720);
    ASSERT_EQ(l.width, 480u);
    // (1280 − 480) / 2 = 400 centres the panel.
    ASSERT_EQ(l.x, 400u);
    EXPECT_EQ(l.visible_rows, 8u);
    const u32 mid = l.y + l.height / 2;
    // Dimmed grey: (160*5>>4)+5, (160>>2)+3, (160*3>>4)+1 = #372B1F.
    EXPECT_EQ(distance(at(frame, l.x - 2, mid), 0x372B1F), 0);
    // Halfway down the panel's gradient from #FBF4E2 to #EBDCB9.
    EXPECT_LE(distance(at(frame, l.x + 3, mid), 0xF3E8CE), 4);
    EXPECT_LE(distance(at(frame, l.x + l.width - 3, mid), 0xF3E8CE), 4);
    // The shadow sits 4 pixels right of the panel.
    EXPECT_LE(distance(at(frame, l.x + l.width + 2, mid + 20), 0x080503), 8);
    EXPECT_EQ(distance(at(frame, l.x + l.width + 6, mid + 20), 0x372B1F), 0);
}

// Whether a bronze rule crosses the panel's middle column near `y`.
bool rule_near(const RgbaImage& img, u32 x, float y) {
    for (int dy = -1; dy <= 1; ++dy) {
        const auto row = static_cast<u32>(static_cast<int>(y) + dy);
        if (distance(at(img, x, row), 0xB89241) <= 48) return true;
    }
    return false;
}

struct RuleCase {
    const char* name;
    MenuPage page;
    bool rule;
};

class SeparatorRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(SeparatorRule, DrawnUnderTheTitleOfEveryPageButRoot) {
    const RuleCase& c = GetParam();
    Scene scene;
    to_page(scene, c.page);
    // Root is reopened after the push so the root page itself is drawn.
    if (c.page == MenuPage::Root) scene.menu.open_root();
    RgbaImage frame = flat_frame(1280, 720, {160, 160, 160});
    scene.menu.render(scene.av, scene.bindings, frame.pixels, 1280, 720);
    const MenuLayout l = scene.menu.layout(1280, 720);
    // Design sizes are in units of a 44-pixel row; the rule is expected 30 units below the panel's
    // top padding.
    const float s = static_cast<float>(l.row_height) / 44.0f;
    const float y = static_cast<float>(l.y + l.padding) + 30 * s;
    // The middle column is clear of title text on every page.
    const u32 x = l.x + l.width - l.padding - 4;
    EXPECT_EQ(rule_near(frame, x, y), c.rule);
}

const RuleCase kRules[] = {
    {"Root", MenuPage::Root, false},
    {"SwitchRomWithEmptyTitle", MenuPage::SwitchRom, true},
    {"Audio", MenuPage::Audio, true},
    {"QuitConfirm", MenuPage::QuitConfirm, true},
};
INSTANTIATE_TEST_SUITE_P(Pages, SeparatorRule, ::testing::ValuesIn(kRules),
                         [](const auto& info) { return std::string(info.param.name); });

// The Switch ROM page's notice is drawn in the note colour between the
// title's line and the first row, and nowhere else.
TEST(MenuProbe, SwitchRomNoticeSitsBetweenTheLineAndTheRows) {
    Scene plain;
    to_page(plain, MenuPage::SwitchRom);
    Scene noted;
    to_page(noted, MenuPage::SwitchRom);
    noted.menu.notice = "No file chooser: install zenity";
    RgbaImage without = flat_frame(1280, 720, {160, 160, 160});
    // Both scenes draw onto identical grey frames, so every differing pixel is ink from the
    // notice.
    RgbaImage with = without;
    plain.menu.render(plain.av, plain.bindings, without.pixels, 1280, 720);
    noted.menu.render(noted.av, noted.bindings, with.pixels, 1280, 720);
    const MenuLayout l = noted.menu.layout(1280, 720);
    const float s = static_cast<float>(l.row_height) / 44.0f;
    const auto line_y = static_cast<u32>(static_cast<float>(l.y + l.padding) + 31 * s);
    std::size_t inked = 0;
    std::size_t outside = 0;
    for (u32 y = 0; y < 720; ++y) {
        for (u32 x = 0; x < 1280; ++x) {
            const Pixel a = at(without, x, y);
            const Pixel b = at(with, x, y);
            if (a.r == b.r && a.g == b.g && a.b == b.b) continue;
            const bool in_band = y > line_y && y < l.rows_top && x >= l.x + l.padding &&
                                 x < l.x + l.width - l.padding;
            if (!in_band) ++outside;
            if (in_band && distance(b, 0x6B4E2D) <= kTolerance) ++inked;
        }
    }
    // More than 100 note-coloured pixels inside the band, and no change at all outside it.
    EXPECT_GT(inked, 100u);
    EXPECT_EQ(outside, 0u);
    // Another page takes the notice away.
    noted.menu.back_to_root();
    EXPECT_EQ(noted.menu.notice, "");
}

struct TinyFrameCase {
    const char* name;
    u32 width;
    u32 height;
    std::size_t pixels;
};

class TinyFrame : public ::testing::TestWithParam<TinyFrameCase> {};

TEST_P(TinyFrame, IsLeftUntouched) {
    const TinyFrameCase& c = GetParam();
    Scene scene;
    scene.menu.open_root();
    std::vector<u8> frame(c.pixels * 4);
    // A pattern of i × 7 makes any write visible.
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<u8>(i * 7);
    const std::vector<u8> before = frame;
    scene.menu.render(scene.av, scene.bindings, frame, c.width, c.height);
    EXPECT_EQ(frame, before);
}

// Frames 31 pixels wide or tall, a buffer one pixel short of width × height, and no buffer at all
// must leave the bytes as they were.
const TinyFrameCase kTinyFrames[] = {
    {"Narrow31x200", 31, 200, 31 * 200},
    {"Short200x31", 200, 31, 200 * 31},
    {"BufferOnePixelShort", 100, 100, 100 * 100 - 1},
    {"NoBuffer", 64, 64, 0},
};
INSTANTIATE_TEST_SUITE_P(Frames, TinyFrame, ::testing::ValuesIn(kTinyFrames),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MenuProbe, BackRowOfFastForwardPageIsAButtonAtTheRightEdge) {
    Scene scene;
    to_page(scene, MenuPage::FastForward);
    RgbaImage frame = flat_frame(1280, 720, {160, 160, 160});
    scene.menu.render(scene.av, scene.bindings, frame.pixels, 1280, 720);
    const MenuLayout l = scene.menu.layout(1280, 720);
    // A third of the way into the third row, the back row.
    const u32 row_mid = l.rows_top + 2 * l.row_height + l.row_height / 3;
    const u32 row_left = l.x + l.padding;
    // The button is 3 row heights wide, ending at the right padding.
    const u32 button_left = l.x + l.width - l.padding - 3 * l.row_height;
    // Left of the button the panel shows through (the same colour as the
    // panel's margin on that line); the button's own box starts at its edge.
    const auto colour = [&](u32 x) {
        const Pixel p = at(frame, x, row_mid);
        return (Rgb{p.r} << 16) | (Rgb{p.g} << 8) | p.b;
    };
    // The panel's own colour at l.x + 10 on the same line is the reference for "not covered".
    const Rgb panel = colour(l.x + 10);
    EXPECT_EQ(colour(row_left + 10), panel);
    EXPECT_EQ(colour(button_left - 10), panel);
    EXPECT_NE(colour(button_left + 4), panel);
    EXPECT_NE(colour(l.x + l.width - l.padding - 4), panel);
    // The full-width rows above do cover the left part.
    EXPECT_NE(at(frame, row_left + 10, row_mid - l.row_height).r,
              at(frame, l.x + 10, row_mid - l.row_height).r);
}

struct GlyphValueCase {
    const char* name;
    const char* binding;
    bool plate;  // drawn as the numbered-button plate, else as a text value box
};

class GamepadValue : public ::testing::TestWithParam<GlyphValueCase> {};

TEST_P(GamepadValue, ShowsAGlyphOnlyForGlyphCaptions) {
    const GlyphValueCase& c = GetParam();
    Scene scene;
    to_page(scene, MenuPage::Gamepad);
    scene.bindings.pad[static_cast<std::size_t>(GbaButton::A)] = c.binding;
    scene.menu.selection = 1;  // the A row is not selected
    RgbaImage frame = flat_frame(1280, 720, {160, 160, 160});
    scene.menu.render(scene.av, scene.bindings, frame.pixels, 1280, 720);
    const MenuLayout l = scene.menu.layout(1280, 720);
    const float s = static_cast<float>(l.row_height) / 44.0f;
    const float box_right = static_cast<float>(l.x + l.width - l.padding);
    // Inside the plate's top edge: design point (16, 7) of a 32s glyph at
    // (box right - 42s, row y + 3s).
    const auto px = static_cast<u32>(box_right - 42 * s + 16 * s);
    const auto py = static_cast<u32>(static_cast<float>(l.rows_top) + 3 * s + 7 * s);
    const int to_plate = distance(at(frame, px, py), 0xEDDCB8);
    // A text value box at that point shows the value box's #F7E3B2 top.
    const int to_box = distance(at(frame, px, py), 0xF7E3B2);
    if (c.plate) {
        EXPECT_LT(to_plate, to_box);
    } else {
        EXPECT_LT(to_box, to_plate);
    }
    // The text value box is wide: its left part lies far left of a glyph.
    const auto wide_x = static_cast<u32>(box_right - 60 * s - 8 * s - 20 * s);
    const int wide_to_box = distance(at(frame, wide_x, py), 0xF7E3B2);
    // Within 12 of the box colour there exactly when the value is drawn as text.
    EXPECT_EQ(wide_to_box <= 12, !c.plate);
}

// A numbered button is drawn as a plate; a key name and a lower-case name are drawn as text.
const GlyphValueCase kGamepadValues[] = {
    {"NumberedButtonIsAPlate", "DInputButton7", true},
    {"KeyNameIsText", "Tab", false},
    {"LowerCaseNameIsText", "south", false},
};
INSTANTIATE_TEST_SUITE_P(Bindings, GamepadValue, ::testing::ValuesIn(kGamepadValues),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MenuProbe, LongOptionListShowsItsThumbAtHalfHeightAndTheHighlight) {
    Scene scene;
    kPages[11].setup(scene);  // Mission ID list, highlight 200 of 405
    RgbaImage frame = flat_frame(1280, 720, {160, 160, 160});
    scene.menu.render(scene.av, scene.bindings, frame.pixels, 1280, 720);
    const OptionListLayout l = scene.menu.option_list_layout(1280, 720);
    ASSERT_TRUE(l.scrollbar);
    // The scroll window must contain entry 200: scroll ≤ 200 < scroll + visible.
    EXPECT_LE(l.scroll, 200u);
    EXPECT_GT(l.scroll + l.visible, 200u);
    // The scrollbar column lies 8 pixels in from the list's right edge, sampled 6 pixels away from
    // each end of the track.
    const u32 x = l.x + l.width - 8;
    u64 sum = 0, n = 0;
    for (u32 y = l.y + 6; y < l.y + l.height - 6; ++y) {
        if (distance(at(frame, x, y), 0xFFC533) <= 24 ||
            distance(at(frame, x, y), 0xB89241) <= 24) {
            sum += y;
            ++n;
        }
    }
    ASSERT_GT(n, 0u);
    // Mean y of pixels near the thumb colours #FFC533 or #B89241; entry 200 of 405 is near the
    // middle, so the mean must lie within a tenth of the list's height of the track's centre.
    const double thumb_mid = static_cast<double>(sum) / static_cast<double>(n);
    const double track_mid = l.y + l.height / 2.0;
    EXPECT_NEAR(thumb_mid, track_mid, l.height * 0.1);
    // The highlighted row's box is at its place in the list.
    const u32 row_y = l.y + 6 + (200 - l.scroll) * l.row_height + l.row_height / 2;
    EXPECT_LE(distance(at(frame, l.x + 6, row_y), 0x52371A), 24);
}

}  // namespace
}  // namespace zolvak::menu
