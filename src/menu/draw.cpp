// The menu page painted over a dimmed copy of the frame. Geometry comes from
// the same layouts that hit-testing uses, so what is drawn is what a click
// finds; every size is in units of s = row height / 44, which keeps the
// proportions at any window size (the row height is rounded and at least 12,
// so s follows it rather than the layout's own scale).
#include "menu/draw.hpp"

#include <algorithm>
#include <array>

namespace zolvak::menu {

namespace {

using K = ItemKind;

// Theme.
constexpr Rgb kShadow = 0x080503;
// Each Top and Bottom pair feeds Canvas::panel's vertical gradient, the top colour at the box's
// upper edge and the bottom colour at its lower edge.
constexpr Rgb kPanelTop = 0xFBF4E2;
constexpr Rgb kPanelBottom = 0xEBDCB9;
constexpr Rgb kBronze = 0xB89241;
constexpr Rgb kInnerBorder = 0xD0B888;
constexpr Rgb kAccent = 0xFFC533;
constexpr Rgb kText = 0x231810;
constexpr Rgb kRowTop = 0xFEFCF5;
constexpr Rgb kRowBottom = 0xEDDBA9;
constexpr Rgb kSelectedTop = 0x3B2818;
constexpr Rgb kSelectedBottom = 0x180F09;
constexpr Rgb kValueTop = 0xF7E3B2;
constexpr Rgb kValueBottom = 0xF2D9A0;
constexpr Rgb kValueText = 0x6A4C2C;
constexpr Rgb kSelectedValueTop = 0x60411A;
constexpr Rgb kSelectedValueBottom = 0x442C14;
constexpr Rgb kSelectedValueText = 0xFFF4D3;
constexpr Rgb kTabTop = 0xFEFCF5;
constexpr Rgb kTabBottom = 0xF6EBCD;
constexpr Rgb kOtherTabTop = 0xD8C396;
constexpr Rgb kOtherTabBottom = 0xCEB580;
constexpr Rgb kGreyed = 0x91856F;
constexpr Rgb kSwitchOffBottom = 0xB5A789;
constexpr Rgb kChosenTop = 0xFFE18E;
constexpr Rgb kChosenBottom = 0xDDB34B;
constexpr Rgb kButtonBottom = 0xEBDCB9;
constexpr Rgb kQuitNote = 0x6B4E2D;
constexpr Rgb kOptionText = 0xE8D8B0;

// draw_menu leaves the frame untouched when either side is below this.
constexpr u32 kMinFrameSide = 32;

// Darkens the game picture behind the panel, a little warmer than grey.
void dim(std::span<u8> frame, std::size_t pixels) {
    // Each pixel is four bytes, red first; only the colour bytes change. Red becomes 5/16 of
    // itself plus 5, green a quarter plus 3, blue 3/16 plus 1. White 255,255,255 turns into
    // 84,66,48 and black into 5,3,1, so red keeps the most and the result never exceeds a byte.
    for (std::size_t i = 0; i < pixels; ++i) {
        u8* p = frame.data() + i * 4;
        p[0] = static_cast<u8>(((p[0] * 5) >> 4) + 5);
        p[1] = static_cast<u8>((p[1] >> 2) + 3);
        p[2] = static_cast<u8>(((p[2] * 3) >> 4) + 1);
    }
}

// The layout's panel rectangle, padding and row height as floats, plus s = rh / 44, the unit that
// the other sizes in this file are multiplied by.
struct Geometry {
    float x, y, w, h, pad, rh, s;
};

// The inline choice buttons of the fast-forward rows, placed as the pointer
// code finds them: `count` buttons of an integer width, 2 pixels apart,
// ending at the row area's right edge.
struct ChoiceRow {
    // Buttons are inner width / divisor pixels wide, with integer division.
    u32 count;
    u32 divisor;
    std::array<std::string_view, 4> labels;
};
// Labels pair by index j with kFastForwardSpeeds[j] and kAudioModeWords[j], so those orders must
// match these.
constexpr ChoiceRow kMultiplierRow{4, 8, {"1.5X", "2X", "3X", "4X"}};
constexpr ChoiceRow kAudioModeRow{3, 6, {"NORMAL", "MUTE", "FAST"}};
// The values av.ff_audio is compared against; the button labels differ from them.
constexpr std::array<std::string_view, 3> kAudioModeWords{"normal", "silent", "fast"};

void draw_choice_row(Canvas& c, const Geometry& g, const MenuLayout& l, const AvSettings& av,
                     const Menu& menu, MenuItem item, float row_y, float ty, Rgb colour) {
    const ChoiceRow& row = item.kind == K::Multiplier ? kMultiplierRow : kAudioModeRow;
    // Zero when the paddings take the whole width, so the unsigned subtraction cannot wrap.
    const u32 inner = l.width > 2 * l.padding ? l.width - 2 * l.padding : 0;
    // Width 600 and padding 20 give inner 560: multiplier buttons 560 / 8 = 70 pixels, audio
    // buttons 560 / 6 = 93. Never below 16.
    const auto b = static_cast<float>(std::max<u32>(inner / row.divisor, 16));
    // The first button's left edge: the row area's right edge minus all buttons and their 2-pixel
    // gaps. Four 70-pixel buttons start 286 pixels left of that edge.
    const float p = g.x + g.w - g.pad - static_cast<float>(row.count) * b -
                    static_cast<float>(2 * (row.count - 1));
    const float cx = g.x + g.pad + 18 * g.s;
    // The caption stops 8s short of the first button, with at least 1 pixel allowed.
    c.draw_text(menu.row_caption(item), colour, MenuFont::Heading, cx, ty, 16 * g.s,
                std::max(p - cx - 8 * g.s, 1.0f));
    for (u32 j = 0; j < row.count; ++j) {
        const bool chosen = item.kind == K::Multiplier ? av.ff_speed == kFastForwardSpeeds[j]
                                                       : av.ff_audio == kAudioModeWords[j];
        const float bx = p + static_cast<float>(j) * (b + 2);
        // The chosen button gets the gold gradient and accent border; the others get the plain row
        // colours.
        if (chosen) {
            c.panel(kChosenTop, kChosenBottom, kAccent, bx, row_y + 2 * g.s, b, g.rh - 10 * g.s,
                    4 * g.s);
        } else {
            c.panel(kRowTop, kButtonBottom, kBronze, bx, row_y + 2 * g.s, b, g.rh - 10 * g.s,
                    4 * g.s);
        }
        // Labels are inset 6s, and a label wider than b - 8s is cut at a whole glyph.
        c.draw_text(row.labels[j], kText, MenuFont::Body, bx + 6 * g.s, ty, 13.6f * g.s,
                    b - 8 * g.s);
    }
}

void draw_mouse_keyboard_row(Canvas& c, const Geometry& g, const Menu& menu, float row_y,
                             Rgb colour) {
    const float cx = g.x + g.pad + 18 * g.s;
    // Keeps 104s free on the right for the switch.
    const float max_w = (g.w - 2 * g.pad) - 104 * g.s;
    c.draw_text("Enable (Experimental)", colour, MenuFont::Heading, cx, row_y + 3 * g.s,
                11.52f * g.s, max_w);
    c.draw_text("Keyboard-only is unavailable", colour, MenuFont::Body, cx, row_y + 17 * g.s,
                8 * g.s, max_w);
    c.draw_text("until this mode is disabled.", colour, MenuFont::Body, cx, row_y + 27 * g.s,
                8 * g.s, max_w);
    // The switch track is 52s wide, 68s in from the row area's right edge. Its 18s knob sits 3s
    // from the left when off and 30s when on, leaving 4s at the right.
    const float tx = g.x + g.w - g.pad - 68 * g.s;
    if (menu.mouse_keyboard) {
        c.panel(kBronze, kAccent, kBronze, tx, row_y + 9 * g.s, 52 * g.s, 24 * g.s, 12 * g.s);
    } else {
        c.panel(kGreyed, kSwitchOffBottom, kBronze, tx, row_y + 9 * g.s, 52 * g.s, 24 * g.s,
                12 * g.s);
    }
    const float knob_x = tx + (menu.mouse_keyboard ? 30 : 3) * g.s;
    c.panel(kRowTop, kRowTop, kBronze, knob_x, row_y + 12 * g.s, 18 * g.s, 18 * g.s, 9 * g.s);
}

void draw_row(Canvas& c, const Geometry& g, const MenuLayout& l, Menu& menu, const AvSettings& av,
              const InputBindings& bindings, u32 index, float row_y) {
    const MenuItem item = menu.items()[index];
    const bool selected = index == menu.selection;
    float bx = g.x + g.pad;
    float bw = g.w - 2 * g.pad;
    // The Back row is three row heights wide and sits against the right edge.
    if (item.kind == K::Back) {
        bw = 3 * g.rh;
        bx = g.x + g.w - g.pad - bw;
    }
    // The box is rh - 6s tall, which leaves a 6s gap between rows.
    if (selected) {
        c.panel(kSelectedTop, kSelectedBottom, kAccent, bx, row_y, bw, g.rh - 6 * g.s, 5 * g.s);
    } else {
        c.panel(kRowTop, kRowBottom, kBronze, bx, row_y, bw, g.rh - 6 * g.s, 5 * g.s);
    }
    const Rgb colour = selected ? kAccent : kText;
    // Centres a 22s band vertically in the row.
    const float ty = row_y + (g.rh - 22 * g.s) / 2;
    const float cx = bx + 18 * g.s;

    // Only the mouse-and-keyboard page gives this item the switch layout; other pages draw it as
    // an ordinary row.
    if (menu.page == MenuPage::MouseKeyboard && item.kind == K::MouseKeyboard) {
        draw_mouse_keyboard_row(c, g, menu, row_y, colour);
        return;
    }
    if (item.kind == K::Multiplier || item.kind == K::AudioMode) {
        draw_choice_row(c, g, l, av, menu, item, row_y, ty, colour);
        return;
    }

    std::optional<std::string> value;
    // Root rows have no value, so their caption gets bw - 36s and an icon is drawn at the right.
    if (menu.page != MenuPage::Root) value = menu.row_value(item, av, bindings);
    const bool glyph = value && menu.page == MenuPage::Gamepad && has_button_glyph(*value);
    // 60s for a button glyph; otherwise 46% of the row, at least 40s. With bw 500 and s 1 this is
    // 230.
    const float vw = glyph ? 60 * g.s : std::max(40 * g.s, 0.46f * bw);
    const float vx = bx + bw - vw - 8 * g.s;
    const float caption_w = value ? std::max(vx - cx - 8 * g.s, 1.0f) : bw - 36 * g.s;
    c.draw_text(menu.row_caption(item), colour, MenuFont::Heading, cx, ty, 16 * g.s, caption_w);
    if (glyph) {
        draw_button_glyph(c, *value, bx + bw - 42 * g.s, row_y + 3 * g.s, 32 * g.s);
    } else if (value) {
        if (selected) {
            c.panel(kSelectedValueTop, kSelectedValueBottom, kAccent, vx, row_y + 3 * g.s, vw,
                    g.rh - 12 * g.s, 4 * g.s);
        } else {
            c.panel(kValueTop, kValueBottom, kBronze, vx, row_y + 3 * g.s, vw, g.rh - 12 * g.s,
                    4 * g.s);
        }
        c.draw_text(*value, selected ? kSelectedValueText : kValueText, MenuFont::Body,
                    vx + 8 * g.s, ty, 16 * g.s, vw - 16 * g.s);
    }
    // The icon is centred on the row box's height, 22s in from its right edge.
    if (menu.page == MenuPage::Root)
        draw_menu_icon(c, item, colour, bx + bw - 22 * g.s, row_y + (g.rh - 6 * g.s) / 2, g.s);
}

void draw_tabs(Canvas& c, const Geometry& g, const Menu& menu) {
    constexpr std::array<std::string_view, 3> kTabs{"KEYBOARD", "GAMEPAD", "MOUSE & KEYBOARD"};
    // The three tabs split the inner width after two 6s gaps.
    const float tw = (g.w - 2 * g.pad - 12 * g.s) / 3;
    const float ty = g.y + g.pad + g.rh;
    for (u32 k = 0; k < 3; ++k) {
        const float tx = g.x + g.pad + static_cast<float>(k) * (tw + 6 * g.s);
        // The tab whose index plus 8 equals the page's enum value is drawn as current, so the
        // three input pages must hold values 8, 9 and 10 in tab order.
        if (static_cast<u32>(menu.page) == 8 + k) {
            c.panel(kTabTop, kTabBottom, kBronze, tx, ty, tw, 30 * g.s, 4 * g.s);
        } else {
            c.panel(kOtherTabTop, kOtherTabBottom, kBronze, tx, ty, tw, 30 * g.s, 4 * g.s);
        }
        // The keyboard tab is greyed while mouse-and-keyboard mode is on.
        const Rgb colour = k == 0 && menu.mouse_keyboard ? kGreyed : kText;
        const float size = (k == 2 ? 11.2f : 16.0f) * g.s;
        c.draw_text(kTabs[k], colour, MenuFont::Heading, tx + 12 * g.s, ty + 7 * g.s, size,
                    tw - 20 * g.s);
    }
}

void draw_back_button(Canvas& c, const Geometry& g, const Menu& menu) {
    const float bw = 3 * g.rh;
    const float bx = g.x + g.w - g.pad - bw;
    // The box is rh - 6 tall, so its bottom lies exactly on the panel's bottom padding line.
    const float by = g.y + g.h - g.pad - g.rh + 6;
    // Selected when the selection is the last item.
    const bool selected = menu.selection + 1 == menu.items().size();
    if (selected) {
        c.panel(kSelectedTop, kSelectedBottom, kAccent, bx, by, bw, g.rh - 6, 5 * g.s);
    } else {
        c.panel(kRowTop, kButtonBottom, kBronze, bx, by, bw, g.rh - 6, 5 * g.s);
    }
    c.draw_text("BACK", selected ? kAccent : kText, MenuFont::Heading, bx + 20 * g.s, by + 10 * g.s,
                16 * g.s, bw - 30 * g.s);
}

// The open option list; its radii and offsets are plain pixels.
void draw_option_list(Canvas& c, Menu& menu, u32 width, u32 height) {
    // Its position comes from the menu's option-list layout, not from the row geometry.
    const OptionListLayout l = menu.option_list_layout(width, height);
    const auto lx = static_cast<float>(l.x);
    const auto ly = static_cast<float>(l.y);
    const auto lw = static_cast<float>(l.width);
    const auto lr = static_cast<float>(l.row_height);
    c.panel(kSelectedTop, kSelectedBottom, kAccent, lx, ly, lw, static_cast<float>(l.height), 6);
    const std::vector<std::string> labels = menu.open_list->options();
    const auto count = static_cast<u32>(labels.size());
    // count > visible keeps the divisor below nonzero. The thumb is visible / count of the track,
    // held between 18 and the track's length. Track 188, 5 visible of 20 gives 47; scroll 15 of 15
    // puts it at the bottom.
    if (l.scrollbar && count > l.visible) {
        const float track = static_cast<float>(l.height) - 12;
        c.panel(kSelectedBottom, kSelectedBottom, kBronze, lx + lw - 12, ly + 6, 8, track, 3);
        const float m2 = std::min(track, std::max(18.0f, static_cast<float>(l.visible) * track /
                                                             static_cast<float>(count)));
        const float thumb_y =
            ly + 6 +
            (track - m2) * static_cast<float>(l.scroll) / static_cast<float>(count - l.visible);
        c.panel(kAccent, kBronze, kAccent, lx + lw - 12, thumb_y, 8, m2, 3);
    }
    // Starts at the scroll offset and stops at the last option even when fewer than l.visible
    // remain.
    for (u32 k = 0; k < l.visible && l.scroll + k < count; ++k) {
        const u32 j = l.scroll + k;
        const float row_y = ly + 6 + static_cast<float>(k) * lr;
        Rgb colour = kOptionText;
        if (j == menu.list_highlight) {
            c.panel(kSelectedValueTop, kSelectedValueBottom, kBronze, lx + 4, row_y, lw - 8, lr - 2,
                    3);
            colour = kAccent;
        }
        // Text is 0.6 of the row height.
        c.draw_text(labels[j], colour, MenuFont::Body, lx + 14, row_y + 4, 0.6f * lr, lw - 24);
    }
}

}  // namespace

void draw_menu(Menu& menu, const AvSettings& av, const InputBindings& bindings, std::span<u8> frame,
               u32 width, u32 height) {
    if (width < kMinFrameSide || height < kMinFrameSide) return;
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    // The frame must hold width × height four-byte pixels; a shorter buffer draws nothing.
    if (frame.size() / 4 < pixels) return;

    // Dimmed in place first, so the copy gives the canvas the darkened picture. Alpha is then
    // forced to 255, and because the canvas is copied back at the end, the frame's alpha ends up
    // 255 too.
    dim(frame, pixels);
    Canvas c(width, height);
    std::copy_n(frame.begin(), pixels * 4, c.pixels().begin());
    for (std::size_t i = 3; i < pixels * 4; i += 4) c.pixels()[i] = 255;

    const MenuLayout l = menu.layout(width, height);
    // Runs with this layout before menu.row_scroll is read for the rows and the scrollbar.
    menu.follow_selection(l);
    const float rh = static_cast<float>(l.row_height);
    const Geometry g{static_cast<float>(l.x),
                     static_cast<float>(l.y),
                     static_cast<float>(l.width),
                     static_cast<float>(l.height),
                     static_cast<float>(l.padding),
                     rh,
                     rh / 44.0f};
    const float s = g.s;

    // The shadow is drawn first, 4 pixels right and 7 down, so the panel covers all of it except
    // the offset edge.
    c.panel(kShadow, kShadow, kShadow, g.x + 4, g.y + 7, g.w, g.h, 9 * s);
    c.panel(kPanelTop, kPanelBottom, kBronze, g.x, g.y, g.w, g.h, 8 * s);
    // An inner frame inset by 5s with its own lighter border.
    c.panel(kPanelTop, kPanelBottom, kInnerBorder, g.x + 5 * s, g.y + 5 * s, g.w - 10 * s,
            g.h - 10 * s, 5 * s);

    if (std::optional<std::string_view> title = page_title(menu.page)) {
        c.draw_text(*title, kText, MenuFont::Heading, g.x + g.pad, g.y + g.pad, 18 * s,
                    g.w - 2 * g.pad);
        // The divider is 30s below the title top and s pixels wide.
        const float line_y = g.y + g.pad + 30 * s;
        c.stroke_line(kBronze, g.x + g.pad, line_y, g.x + g.w - g.pad, line_y, s);
    }
    if (is_input_page(menu.page)) draw_tabs(c, g, menu);
    // The quit page's warning and the Switch ROM page's notice sit between
    // the title's line and the rows.
    std::string_view note;
    if (menu.page == MenuPage::QuitConfirm) note = "Unsaved progress will be lost.";
    if (menu.page == MenuPage::SwitchRom) note = menu.notice;
    // A note is drawn 46s below the padding, under the divider.
    if (!note.empty()) {
        c.draw_text(note, kQuitNote, MenuFont::Body, g.x + g.pad, g.y + g.pad + 46 * s, 16 * s,
                    g.w - 2 * g.pad);
    }

    const auto rows = static_cast<u32>(menu.list_rows());
    // Only the visible window of rows from row_scroll onwards, each one row height below the
    // previous.
    for (u32 k = 0; k < l.visible_rows && menu.row_scroll + k < rows; ++k) {
        draw_row(c, g, l, menu, av, bindings, menu.row_scroll + k,
                 static_cast<float>(l.rows_top) + static_cast<float>(k) * rh);
    }

    if (rows > l.visible_rows) {
        const auto v = static_cast<float>(l.visible_rows);
        const float track = v * rh;
        // The thumb is visible / rows of the track, at least 8s. Six visible rows of 44 pixels
        // give a 264 track; with 12 rows the thumb is 132.
        const float m = std::max(8 * s, v * track / static_cast<float>(rows));
        const float thumb_y =
            static_cast<float>(l.rows_top) + static_cast<float>(menu.row_scroll) * (track - m) /
                                                 static_cast<float>(rows - l.visible_rows);
        // A thin 3s bar 10s inside the panel's right edge.
        c.panel(kBronze, kBronze, kBronze, g.x + g.w - 10 * s, thumb_y, 3 * s, m, s);
    }
    if (is_input_page(menu.page)) draw_back_button(c, g, menu);
    // Drawn last so the open list covers the rows beneath it.
    if (menu.open_list) draw_option_list(c, menu, width, height);

    // Copies the canvas back, the frame's pixels and alpha included.
    std::copy_n(c.pixels().begin(), pixels * 4, frame.begin());
}

void Menu::render(const AvSettings& av, const InputBindings& bindings, std::span<u8> frame,
                  u32 width, u32 height) {
    // Copies binding state into the menu before drawing, since the row and tab drawing read these
    // fields.
    mouse_keyboard = bindings.mouse_keyboard;
    key_label = page == MenuPage::Gamepad ? bindings.pad_menu : bindings.key_menu;
    // Outside the input pages the tab follows the current device: gamepad gives 1,
    // mouse-and-keyboard mode 2, otherwise 0.
    if (!is_input_page(page)) {
        input_tab = bindings.device == settings::InputDevice::Gamepad ? 1
                    : bindings.mouse_keyboard                         ? 2
                                                                      : 0;
    }
    draw_menu(*this, av, bindings, frame, width, height);
}

}  // namespace zolvak::menu
