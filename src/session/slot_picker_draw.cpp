/*
 * Draws the slot picker into the emulator picture. `slot_picker_overlay` copies the frame and
 * paints through a Canvas that shifts native 240 x 160 coordinates by the bus margins into the
 * widened frame. It paints BG0's rows, a title chosen from the last save message, the cards of the
 * current `slot_list` window filled from `gather_slot_cards`, the scroll arrows and, while a
 * deletion is pending, the confirmation dialog. On a card, a preview is sampled down into a 63 x
 * 42 box. `draw_slot_picker_scaled` then scales a finished stage image into the window,
 * letterboxed, and repaints each visible preview from its full 240 x 160 pixels at window
 * resolution, leaving the dialog's area alone. Text uses a built-in 5 x 7 font of '-' through 'Z',
 * lower case folded to upper.
 */
#include "session/slot_picker_draw.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "core/bus.hpp"
#include "game/qorv_layers.hpp"
#include "ppu/ppu.hpp"
#include "ppu/render.hpp"
#include "screen/lut.hpp"
#include "session/autosave.hpp"
#include "session/game_controls.hpp"
#include "session/slot_picker.hpp"

namespace zolvak::session {

namespace {

// ---- Font ----------------------------------------------------------------

constexpr char kFirstGlyph = '-';
// Glyphs are indexed by ch - '-'; a character outside this range draws nothing. The advance of 6
// is five glyph columns plus one blank.
constexpr char kLastGlyph = 'Z';
constexpr s64 kGlyphAdvance = 6;
constexpr int kGlyphRows = 7;
constexpr int kGlyphColumns = 5;
using Glyph = std::array<u8, kGlyphRows>;

// Seven rows per glyph, top first; in each row bit 0x10 is the leftmost of five columns, as
// `draw_picker_text` tests it. An empty entry draws nothing.
constexpr std::array<Glyph, kLastGlyph - kFirstGlyph + 1> kGlyphs = {{
    {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},  // -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x06},  // .
    {},                                          // /
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x10, 0x1E, 0x01, 0x01, 0x1E},  // 5
    {0x0E, 0x10, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E},  // 9
    {0x00, 0x04, 0x04, 0x00, 0x04, 0x04, 0x00},  // :
    {},                                          // ;
    {},                                          // <
    {},                                          // =
    {},                                          // >
    {},                                          // ?
    {},                                          // @
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // A
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E},  // B
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},  // C
    {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E},  // D
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},  // E
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10},  // F
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0E},  // G
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // H
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},  // I
    {0x07, 0x02, 0x02, 0x02, 0x12, 0x12, 0x0C},  // J
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},  // K
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},  // L
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},  // M
    {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11},  // N
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // O
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10},  // P
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},  // Q
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},  // R
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},  // S
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // T
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // U
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},  // V
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x1B, 0x11},  // W
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11},  // X
    {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04},  // Y
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F},  // Z
}};

// ---- Colours ---------------------------------------------------------------

constexpr u16 kBlack = 0x0000;
// Colours are 15-bit: red in bits 0-4, green 5-9, blue 10-14, as `rgb15` packs them.
constexpr u16 kWhite = 0x7FFF;

constexpr u16 rgb15(u16 r, u16 g, u16 b) {
    return static_cast<u16>(r | g << 5 | b << 10);
}
constexpr u16 channel(u16 c, int shift) {
    return (c >> shift) & 31;
}
// Per channel (a * wa + b * wb) >> shift.
constexpr u16 mix(u16 a, u32 wa, u16 b, u32 wb, int shift) {
    // With weights summing to 16 and shift 4 this blends per channel: mix(c1, 14, c2, 2, 4) keeps
    // 14/16 of c1. Products stay small (31 * 16 at most per weight), so no channel spills into the
    // next.
    u16 out = 0;
    for (int s : {0, 5, 10}) {
        out |= static_cast<u16>(((channel(a, s) * wa + channel(b, s) * wb) >> shift) << s);
    }
    return out;
}

constexpr u16 kTitleBorder = 0x1483;
constexpr u16 kTitleLight = 0x5FFF;
constexpr u16 kTitleBandTop = rgb15(28, 28, 18);
constexpr u16 kTitleBandBottom = rgb15(27, 27, 18);
constexpr u16 kTitleText = 0x1462;
constexpr u16 kQuickBody = 0x36EB;
constexpr u16 kQuickBand = 0x2203;
constexpr u16 kSlotBody = 0x7A6E;
constexpr u16 kSlotBand = 0x6504;
constexpr u16 kCardBottomRow = 0x2082;
constexpr u16 kSelectedBorder = 0x03FF;
constexpr u16 kInnerBorder = 0x6AD1;
constexpr u16 kRule = 0x2482;
constexpr u16 kRuleDot = 0x5F37;
constexpr u16 kLowerRule = 0x2CA2;
constexpr u16 kStrokeLight = 0x51EB;
constexpr u16 kDiscUpper = 0x277F;
constexpr u16 kDiscLower = 0x129B;
constexpr u16 kDiscRing = 0x1C61;
constexpr u16 kDiscPlus = 0x2481;
constexpr u16 kPreviewFrame = 0x62B1;
constexpr u16 kTrashOutline = 0x1441;
constexpr u16 kTrashFill = 0x149F;
constexpr u16 kArrowFill = 0x43DF;
constexpr u16 kArrowOutline = 0x1C61;
constexpr u16 kDialogFill = 0x539B;
constexpr u16 kButtonFill = 0x3505;

// ---- Layout (native picture) ---------------------------------------------

constexpr u32 kNativeWidth = 240;
// Rows 0-149 are repainted from BG0; rows 150 and below keep the copied frame.
constexpr s32 kBackgroundRows = 150;
// The title box's corners, edges inclusive; the text starts inside its band.
constexpr s32 kTitleX0 = 55, kTitleY0 = 14, kTitleX1 = 184, kTitleY1 = 32;
constexpr s32 kTitleTextX = 69, kTitleTextY = 20;
// The preview box sits 4 pixels into the card at row 87, 63 x 42 pixels, inside the frame
// `draw_summary` draws at rows 85-130.
constexpr s32 kPreviewBoxDx = 4, kPreviewBoxY = 87;
constexpr s32 kPreviewBoxW = 63, kPreviewBoxH = 42;
// The arrows fill their hit boxes' width, their middle row on the boxes'
// middle.
constexpr s32 kArrowRows = 11;
constexpr s32 kArrowColumns = kLeftArrow.x1 - kLeftArrow.x0;
// Six columns wide, with the 11 rows centred on the hit box's middle: (82 + 116) / 2 - 5 gives
// rows 94-104.
constexpr s32 kArrowTop = (kLeftArrow.y0 + kLeftArrow.y1) / 2 - kArrowRows / 2;
static_assert(kRightArrow.x1 - kRightArrow.x0 == kArrowColumns && kRightArrow.y0 == kLeftArrow.y0 &&
              kRightArrow.y1 == kLeftArrow.y1);
constexpr s32 kArrowPhaseFrames = 18;
// Dialog corners, inclusive; `draw_slot_picker_scaled` uses the same area as an exclusive
// rectangle to keep previews off it.
constexpr s32 kDialogX0 = 65, kDialogY0 = 61, kDialogX1 = 174, kDialogY1 = 128;
// The dialog's buttons are drawn over their hit boxes, edges included.
constexpr s32 kButtonY0 = kConfirmDeleteButton.y0, kButtonY1 = kConfirmDeleteButton.y1 - 1;
constexpr s32 kCancelX0 = kCancelDeleteButton.x0, kCancelX1 = kCancelDeleteButton.x1 - 1;
constexpr s32 kConfirmX0 = kConfirmDeleteButton.x0, kConfirmX1 = kConfirmDeleteButton.x1 - 1;
static_assert(kCancelDeleteButton.y0 == kButtonY0 && kCancelDeleteButton.y1 - 1 == kButtonY1);

// The trash icon: 'o' outline, 'r' fill, '.' transparent.
constexpr std::array<std::string_view, 13> kTrashIcon = {
    "...oooo...", "...rrrr...", "oooooooooo", "orrrrrrrro", "..orrrro..",
    "..orrrro..", "..ororoo..", "..ororoo..", "..ororoo..", "..ororoo..",
    "..orrrro..", "..oooooo..", "..........",
};

// The native picture inside the widened frame; writes outside are skipped.
class Canvas {
public:
    // Coordinates are native; `at` adds the margins and bounds-checks against the frame's width
    // and height and the buffer's size. A point past the right edge is dropped instead of wrapping
    // into the next row.
    Canvas(std::vector<u16>& pixels, u32 width, u32 height, const ppu::Margins& margins)
        : pixels_(pixels),
          width_(width),
          height_(height),
          wide_x_(static_cast<s64>(margins.x)),
          wide_y_(static_cast<s64>(margins.y)) {}

    u16* at(s64 x, s64 y) {
        const s64 fx = x + wide_x_;
        const s64 fy = y + wide_y_;
        if (fx < 0 || fy < 0 || fx >= width_ || fy >= height_) return nullptr;
        const auto i = static_cast<std::size_t>(fy * width_ + fx);
        return i < pixels_.size() ? &pixels_[i] : nullptr;
    }
    void put(s64 x, s64 y, u16 colour) {
        if (u16* p = at(x, y)) *p = colour;
    }
    // `row`, `column` and `fill` include both end points.
    void row(s64 x0, s64 x1, s64 y, u16 colour) {
        for (s64 x = x0; x <= x1; ++x) put(x, y, colour);
    }
    void column(s64 x, s64 y0, s64 y1, u16 colour) {
        for (s64 y = y0; y <= y1; ++y) put(x, y, colour);
    }
    void fill(s64 x0, s64 y0, s64 x1, s64 y1, u16 colour) {
        for (s64 y = y0; y <= y1; ++y) row(x0, x1, y, colour);
    }
    // `draw_picker_text` works in frame coordinates, so the margins are added here.
    void text(s64 x, s64 y, std::string_view s, u16 colour) {
        draw_picker_text(pixels_, width_, x + wide_x_, y + wide_y_, s, colour);
    }
    // Four black copies one pixel off each side, then the white text over them, so captions read
    // on any background.
    void outlined(s64 x, s64 y, std::string_view s) {
        text(x - 1, y, s, kBlack);
        text(x + 1, y, s, kBlack);
        text(x, y - 1, s, kBlack);
        text(x, y + 1, s, kBlack);
        text(x, y, s, kWhite);
    }

    s64 wide_x() const { return wide_x_; }

private:
    std::vector<u16>& pixels_;
    s64 width_;
    s64 height_;
    s64 wide_x_;
    s64 wide_y_;
};

constexpr s64 kTrashColumns = 10;
constexpr s64 kTrashRows = static_cast<s64>(kTrashIcon.size());
static_assert(kTrashIcon[0].size() == kTrashColumns);

// Where a picture `size` pixels long starts when centred in [lo, hi).
constexpr s64 centred(s32 lo, s32 hi, s64 size) {
    return lo + (hi - lo - size) / 2;
}

// Each non-transparent cell becomes a scale x scale block, so scale 2 draws the icon 20 x 26.
void draw_trash(Canvas& c, s64 x, s64 y, s64 scale) {
    for (std::size_t r = 0; r < kTrashIcon.size(); ++r) {
        for (std::size_t col = 0; col < kTrashIcon[r].size(); ++col) {
            const char cell = kTrashIcon[r][col];
            if (cell == '.') continue;
            const u16 colour = cell == 'o' ? kTrashOutline : kTrashFill;
            const s64 px = x + static_cast<s64>(col) * scale;
            const s64 py = y + static_cast<s64>(r) * scale;
            c.fill(px, py, px + scale - 1, py + scale - 1, colour);
        }
    }
}

// `render_bg0_row` fills a row in frame coordinates, so native column x reads row[x + wide_x];
// columns outside the frame width are skipped.
void draw_background(const core::Bus& bus, u32 width, Canvas& c) {
    // The game's file screens draw their list of two files over BG0; the
    // picker shows BG0 alone under its cards. The bottom rows keep the
    // game's own help line.
    std::vector<u16> row(width);
    for (s32 y = 0; y < kBackgroundRows; ++y) {
        game::render_bg0_row(bus, y, row, width);
        for (u32 x = 0; x < kNativeWidth; ++x) {
            const s64 at = static_cast<s64>(x) + c.wide_x();
            if (at >= 0 && at < static_cast<s64>(width)) c.put(x, y, row[at]);
        }
    }
}

// The two bands split at row 23/24, the light inner edge is drawn next, and the dark border last
// so it wins at the corners.
void draw_title(Canvas& c, const std::string& title) {
    c.fill(kTitleX0 + 2, kTitleY0 + 2, kTitleX1 - 1, 23, kTitleBandTop);
    c.fill(kTitleX0 + 2, 24, kTitleX1 - 1, kTitleY1 - 1, kTitleBandBottom);
    c.row(kTitleX0 + 1, kTitleX1 - 1, kTitleY0 + 1, kTitleLight);
    c.column(kTitleX0 + 1, kTitleY0 + 1, kTitleY1 - 1, kTitleLight);
    c.row(kTitleX0, kTitleX1, kTitleY0, kTitleBorder);
    c.row(kTitleX0, kTitleX1, kTitleY1, kTitleBorder);
    c.column(kTitleX0, kTitleY0, kTitleY1, kTitleBorder);
    c.column(kTitleX1, kTitleY0, kTitleY1, kTitleBorder);
    c.text(kTitleTextX, kTitleTextY, title, kTitleText);
}

// The title for the screen and the last message. A message the picker has
// no title of its own for is a refusal or a failure, and still shows as one.
std::string picker_title(bool save_mode, const std::optional<std::string>& message) {
    if (message) {
        if (message->starts_with("Save failed:")) return "SAVE FAILED";
        if (save_mode) {
            if (*message == "SAVED") return "GAME SAVED";
            if (*message == "SAVING") return "SAVING...";
            return "SAVE FAILED";
        }
        if (*message != "SAVED" && *message != "SAVING") return "LOAD FAILED";
    }
    return save_mode ? "PICK SLOT TO SAVE" : "PICK SLOT TO LOAD";
}

// Rows 0-11 are the band in c1. Below it the body takes w = (100 - r) / 18 sixteenths of c2: 4 at
// row 12, falling to 0 from row 83. Each row is blended over the picture at a/16, 15 for the band
// and 14 for the body, so BG0 faintly shows through.
void draw_card_body(Canvas& c, s64 x, u16 c1, u16 c2, bool selected) {
    for (s64 r = 0; r < kCardHeight; ++r) {
        const u32 w = r < 12 ? 0 : static_cast<u32>((100 - r) / 18);
        const u16 body = r < 12 ? c1 : mix(c1, 16 - w, c2, w, 4);
        const u32 a = r < 12 ? 15 : 14;
        for (s64 col = 0; col < kCardWidth; ++col) {
            if (u16* p = c.at(x + col, kCardTop + r)) *p = mix(*p, 16 - a, body, a, 4);
        }
    }
    c.row(x, x + kCardWidth - 1, kCardTop + 98, kCardBottomRow);
    // Two rings, the corners cut off along the diagonal.
    const auto ring = [&](s64 inset, u16 colour) {
        const s64 x0 = x + inset, x1 = x + kCardWidth - 1 - inset;
        const s64 y0 = kCardTop + inset, y1 = kCardTop + kCardHeight - 1 - inset;
        // The distance is measured from the card's outer corner. dx + dy < 3 drops the first three
        // pixels of the outer ring along each edge at every corner, and the inner ring's corner
        // pixel.
        const auto corner_cut = [&](s64 px, s64 py) {
            const s64 dx = std::min(px - x, x + kCardWidth - 1 - px);
            const s64 dy = std::min(py - kCardTop, kCardTop + kCardHeight - 1 - py);
            return dx + dy < 3;
        };
        for (s64 px = x0; px <= x1; ++px) {
            for (s64 py : {y0, y1}) {
                if (!corner_cut(px, py)) c.put(px, py, colour);
            }
        }
        for (s64 py = y0; py <= y1; ++py) {
            for (s64 px : {x0, x1}) {
                if (!corner_cut(px, py)) c.put(px, py, colour);
            }
        }
    };
    ring(0, selected ? kSelectedBorder : kBlack);
    ring(1, kInnerBorder);
}

// A rule under the band at card row 12, a dot 3 pixels in from each corner, two rules at picture
// rows 133-134, and three short strokes at rows 136-142 near the right edge.
void draw_card_rules(Canvas& c, s64 x, u16 c1, u16 c2) {
    const s64 y = kCardTop;
    c.row(x + 4, x + 67, y + 12, kRule);
    for (const auto& [dx, dy] : {std::pair{3, 3}, {68, 3}, {3, 96}, {68, 96}}) {
        c.put(x + dx, y + dy, kRuleDot);
    }
    c.row(x + 4, x + 67, 133, kLowerRule);
    c.row(x + 4, x + 67, 134, mix(c2, 12, c1, 4, 4));
    c.column(x + 61, 136, 142, kRule);
    c.column(x + 64, 136, 142, kStrokeLight);
    c.column(x + 67, 136, 142, kRule);
}

// A disc of radius 15 centred at card column 36, row 104. Points with d² above 195 form its rim,
// and the rest is split at the centre row into upper and lower colours. Two 15 x 3 bars centred on
// it make the plus.
void draw_new_save_disc(Canvas& c, s64 x) {
    const s64 cx = x + 36, cy = 104;
    for (s64 dy = -15; dy <= 15; ++dy) {
        for (s64 dx = -15; dx <= 15; ++dx) {
            const s64 d2 = dx * dx + dy * dy;
            if (d2 > 225) continue;
            const u16 colour = d2 > 195 ? kDiscRing : (dy < 0 ? kDiscUpper : kDiscLower);
            c.put(cx + dx, cy + dy, colour);
        }
    }
    c.fill(x + 29, 103, x + 43, 105, kDiscPlus);
    c.fill(x + 35, 97, x + 37, 111, kDiscPlus);
}

// The name is cut to 10 characters, 60 pixels from column 6 of a 72-pixel card. Hours and minutes
// are padded to two digits, so 1023 hours still prints all four.
void draw_summary(Canvas& c, s64 x, const SlotSummary& s) {
    const std::string name = s.name.substr(0, 10);
    c.outlined(x + 6, kCardTop + 17, name);
    c.outlined(x + 6, kCardTop + 27, fmt::format("LV {}", s.level));
    c.outlined(x + 6, 136, fmt::format("{:02}:{:02}", s.hours, s.minutes));
    // Frame: an outer line and a dark inner line around the picture.
    const s64 fx0 = x + 2, fx1 = x + 68, fy0 = 85, fy1 = 130;
    c.row(fx0, fx1, fy0, kPreviewFrame);
    c.row(fx0, fx1, fy1, kPreviewFrame);
    c.column(fx0, fy0, fy1, kPreviewFrame);
    c.column(fx1, fy0, fy1, kPreviewFrame);
    c.row(fx0 + 1, fx1 - 1, fy0 + 1, kBlack);
    c.row(fx0 + 1, fx1 - 1, fy1 - 1, kBlack);
    c.column(fx0 + 1, fy0 + 1, fy1 - 1, kBlack);
    c.column(fx1 - 1, fy0 + 1, fy1 - 1, kBlack);
    // Only a preview of exactly 240 x 160 is drawn; a missing or odd-sized one leaves the box
    // black inside its frame.
    if (s.preview.size() != kPreviewPixels) return;
    for (s32 r = 0; r < kPreviewBoxH; ++r) {
        // Nearest sampling at each box pixel's centre: row 0 reads source row 1 (1.9), row 41
        // reads row 158 (158.1); column 0 reads 1 and column 62 reads 238.
        const u32 sy = std::min<u32>(static_cast<u32>((r + 0.5) * kPreviewHeight / kPreviewBoxH),
                                     kPreviewHeight - 1);
        for (s32 col = 0; col < kPreviewBoxW; ++col) {
            const u32 sx = static_cast<u32>((col + 0.5) * kPreviewWidth / kPreviewBoxW);
            c.put(x + kPreviewBoxDx + col, kPreviewBoxY + r, s.preview[sy * kPreviewWidth + sx]);
        }
    }
}

void draw_arrow(Canvas& c, bool right, bool phase) {
    // A triangle pointing at its screen edge; every other 18 frames it
    // shrinks by one column, so it pulses towards the edge.
    const s64 shrink = phase ? 1 : 0;
    for (s64 r = 0; r < kArrowRows; ++r) {
        // d is the distance from the middle row, 0-5. The row starts d + shrink columns from the
        // screen edge, so the middle row reaches the edge and the rows narrow towards the tips.
        // With shrink 1 the outermost rows (first column 6) are skipped.
        const s64 d = std::abs(r - kArrowRows / 2);
        const s64 first = d + shrink;
        if (first > kArrowColumns - 1) continue;
        for (s64 col = first; col < kArrowColumns; ++col) {
            const bool edge = col == first || col == kArrowColumns - 1 || d + shrink >= 5 ||
                              r == 0 || r == kArrowRows - 1;
            // Column 0 is the screen's edge: the left arrow counts from x0, the right one mirrors
            // from x1 - 1.
            const s64 x = right ? kRightArrow.x1 - 1 - col : kLeftArrow.x0 + col;
            c.put(x, kArrowTop + r, edge ? kArrowOutline : kArrowFill);
        }
    }
}

// Fill, then a black border, then a 20 x 26 trash icon at (109, 68) above the buttons. Exactly one
// button gets the selected border, confirm when `confirm_highlighted`, otherwise cancel.
void draw_delete_dialog(Canvas& c, bool confirm_highlighted) {
    c.fill(kDialogX0, kDialogY0, kDialogX1, kDialogY1, kDialogFill);
    c.row(kDialogX0, kDialogX1, kDialogY0, kBlack);
    c.row(kDialogX0, kDialogX1, kDialogY1, kBlack);
    c.column(kDialogX0, kDialogY0, kDialogY1, kBlack);
    c.column(kDialogX1, kDialogY0, kDialogY1, kBlack);
    draw_trash(c, 109, 68, 2);
    const auto button = [&](s64 x0, s64 x1, bool highlighted) {
        c.fill(x0, kButtonY0, x1, kButtonY1, kButtonFill);
        const u16 border = highlighted ? kSelectedBorder : kBlack;
        c.row(x0, x1, kButtonY0, border);
        c.row(x0, x1, kButtonY1, border);
        c.column(x0, kButtonY0, kButtonY1, border);
        c.column(x1, kButtonY0, kButtonY1, border);
    };
    button(kCancelX0, kCancelX1, !confirm_highlighted);
    button(kConfirmX0, kConfirmX1, confirm_highlighted);
    // A cross on the cancel button, the trash icon centred on the confirm
    // button.
    const s64 cross_x = kCancelDeleteButton.x0 + 8, cross_y = kCancelDeleteButton.y0 + 6;
    // Two diagonals, each two pixels wide, over rows 106-114 from column 87, inside the cancel
    // button's 79-107.
    for (s64 i = 0; i <= 8; ++i) {
        c.row(cross_x + i, cross_x + 1 + i, cross_y + i, kWhite);
        c.row(cross_x + 8 - i, cross_x + 9 - i, cross_y + i, kWhite);
    }
    draw_trash(c, centred(kConfirmDeleteButton.x0, kConfirmDeleteButton.x1, kTrashColumns),
               centred(kConfirmDeleteButton.y0, kConfirmDeleteButton.y1, kTrashRows), 1);
}

}  // namespace

// Takes frame coordinates, not native ones. Rows above 0 and columns outside `width` are skipped,
// and rows past the bottom are dropped by the buffer size check.
void draw_picker_text(std::span<u16> pixels, std::size_t width, s64 x, s64 y, std::string_view text,
                      u16 colour) {
    // Picker texts are ASCII (captions, numbers, and names decoded from the
    // game's encoding), so one byte is one character.
    for (std::size_t d = 0; d < text.size(); ++d) {
        char ch = text[d];
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        if (ch < kFirstGlyph || ch > kLastGlyph) continue;
        const Glyph& glyph = kGlyphs[static_cast<std::size_t>(ch - kFirstGlyph)];
        // The position comes from the character's index, so a space, below '-', draws nothing but
        // still takes its 6-pixel step: "LV 3" puts the digit 18 pixels in.
        const s64 left = x + kGlyphAdvance * static_cast<s64>(d);
        for (int r = 0; r < kGlyphRows; ++r) {
            const s64 py = y + r;
            if (py < 0) continue;
            for (int b = 0; b < kGlyphColumns; ++b) {
                if ((glyph[r] & (0x10 >> b)) == 0) continue;
                const s64 px = left + b;
                if (px < 0 || px >= static_cast<s64>(width)) continue;
                const u64 index = static_cast<u64>(py) * width + static_cast<u64>(px);
                if (index < pixels.size()) pixels[index] = colour;
            }
        }
    }
}

void slot_picker_overlay(const core::Bus& bus, const AutosaveManager& manager,
                         std::span<const u16> frame, u32 width, u32 height, std::vector<u16>& out) {
    // The copy keeps the game's picture wherever the picker paints nothing: the margins and rows
    // from 150 down.
    out.assign(frame.begin(), frame.end());
    Canvas c(out, width, height, bus.margins());
    const bool save_mode = file_screen(bus) == FileScreen::Save;

    draw_background(bus, width, c);
    draw_title(c, picker_title(save_mode, manager.save_message));

    const std::vector<u64> list = slot_list(manager, save_mode);
    const u64 new_slot = next_new_slot(manager);
    const auto cards = gather_slot_cards(manager, bus);
    for (std::size_t k = 0; k < kVisibleCards; ++k) {
        const u64 at = manager.scroll_top + k;
        if (at >= list.size()) break;
        const u64 slot = list[at];
        const s64 x = kCardLeft[k];
        const bool quick = slot == 0;
        const u16 c1 = quick ? kQuickBody : kSlotBody;
        const u16 c2 = quick ? kQuickBand : kSlotBand;
        const bool new_card = save_mode && slot == new_slot;
        draw_card_body(c, x, c1, c2, slot == manager.selected_slot);
        const std::string caption = quick      ? "Auto Save"
                                    : new_card ? "New Save"
                                               : fmt::format("File No.{}", slot);
        c.outlined(x + 7, kCardTop + 3, caption);
        draw_card_rules(c, x, c1, c2);
        if (new_card) {
            draw_new_save_disc(c, x);
        } else if (const auto it = cards.find(slot); it != cards.end() && it->second) {
            draw_summary(c, x, *it->second);
        } else {
            c.outlined(x + 10, kCardTop + 48, "NO SAVE");
        }
        // The trash icon marks the same cards `delete_button_at` accepts: every save-mode card but
        // the new-save card and slots marked deleted. Slot 0 is never in the save-mode list.
        if (save_mode && !new_card && !is_slot_deleted(manager, slot)) {
            // One pixel inside the delete button's hit box.
            const PickerRect button = delete_button_rect(k);
            draw_trash(c, button.x0 + 1, button.y0 + 1, 1);
        }
    }

    // The phase flips every 18 frames: frames 0-17 false, 18-35 true, and so on.
    const bool phase = (bus.frame_count / kArrowPhaseFrames) % 2 == 1;
    if (manager.scroll_top > 0) draw_arrow(c, false, phase);
    if (manager.scroll_top + kVisibleCards < list.size()) draw_arrow(c, true, phase);
    // Drawn last so the dialog covers the cards under it.
    if (manager.pending_delete) draw_delete_dialog(c, manager.delete_choice);
}

void draw_slot_picker_scaled(const core::Bus& bus, const AutosaveManager& manager,
                             std::span<const u32> stage, u32 stage_width, u32 stage_height,
                             u32 window_width, u32 window_height, const ViewRect& view,
                             const screen::ColorLut& lut, std::vector<u32>& out) {
    constexpr u32 kOpaqueBlack = 0xFF000000;
    out.assign(std::size_t{window_width} * window_height, kOpaqueBlack);
    const double W = window_width, H = window_height;
    // A view of zero size is taken as 1 so the divisions stay finite.
    const double vw = std::max<double>(view.width, 1.0);
    const double vh = std::max<double>(view.height, 1.0);
    // Fit scale and centring. For a 960 x 720 window over a 240 x 160 view, s = min(4, 4.5) = 4,
    // ox = 0 and oy = 40, so black bands of 40 rows lie above and below.
    const double s = std::min(W / vw, H / vh);
    const double ox = (W - vw * s) / 2.0;
    const double oy = (H - vh * s) / 2.0;

    // The window pixels whose left edges lie within [start, start + length], clipped to [0,
    // limit), as a half-open pair; an empty or off-window span returns (first, first).
    const auto span_of = [](double start, double length, u32 limit) {
        const double first = std::max(std::ceil(start), 0.0);
        const double last = std::min(std::floor(start + length), static_cast<double>(limit));
        return std::pair<u32, u32>{static_cast<u32>(first),
                                   last > first ? static_cast<u32>(last) : static_cast<u32>(first)};
    };
    const auto clamp_index = [](double v, u32 size) {
        // NaN and negative values both fail `v >= 0.0` and give 0; otherwise the value is
        // truncated and kept below `size`.
        if (!(v >= 0.0)) return u32{0};
        return std::min(static_cast<u32>(v), size == 0 ? 0 : size - 1);
    };

    // The stage is copied only when it holds the whole width x height image; otherwise the window
    // stays black apart from the previews.
    if (stage_width > 0 && stage_height > 0 &&
        stage.size() >= std::size_t{stage_width} * stage_height) {
        const auto [x0, x1] = span_of(ox, vw * s, window_width);
        const auto [y0, y1] = span_of(oy, vh * s, window_height);
        for (u32 wy = y0; wy < y1; ++wy) {
            // Each window pixel's centre is mapped back through the scale and offset into stage
            // coordinates from the view origin, nearest neighbour.
            const u32 sy = clamp_index(std::floor((wy + 0.5 - oy) / s + view.y), stage_height);
            for (u32 wx = x0; wx < x1; ++wx) {
                const u32 sx = clamp_index(std::floor((wx + 0.5 - ox) / s + view.x), stage_width);
                out[std::size_t{wy} * window_width + wx] =
                    stage[std::size_t{sy} * stage_width + sx];
            }
        }
    }

    const bool save_mode = file_screen(bus) == FileScreen::Save;
    const std::vector<u64> list = slot_list(manager, save_mode);
    const auto cards = gather_slot_cards(manager, bus);
    const double wide_x = static_cast<double>(bus.margins().x);
    const double wide_y = static_cast<double>(bus.margins().y);
    // The dialog's area in native coordinates with exclusive edges; preview pixels under it are
    // skipped so the dialog drawn into the stage stays on top.
    const PickerRect message{65, 61, 175, 129};
    for (std::size_t k = 0; k < kVisibleCards; ++k) {
        const u64 at = manager.scroll_top + k;
        if (at >= list.size()) break;
        const auto it = cards.find(list[at]);
        // Cards without a full 240 x 160 preview keep the stage's pixels, including the
        // downsampled preview or "NO SAVE" drawn there.
        if (it == cards.end() || !it->second || it->second->preview.size() != kPreviewPixels) {
            continue;
        }
        const std::vector<u16>& preview = it->second->preview;
        // Native box position plus margins gives the stage position; minus the view origin, times
        // s, plus the offset gives the window position, matching the stage blit.
        const double left = (kCardLeft[k] + kPreviewBoxDx + wide_x - view.x) * s + ox;
        const double top = (kPreviewBoxY + wide_y - view.y) * s + oy;
        const double bw = kPreviewBoxW * s, bh = kPreviewBoxH * s;
        const auto [x0, x1] = span_of(left, bw, window_width);
        const auto [y0, y1] = span_of(top, bh, window_height);
        for (u32 wy = y0; wy < y1; ++wy) {
            const double ny = (wy + 0.5 - oy) / s + view.y - wide_y;
            // The row is taken from the position inside the box scaled to all 160 source rows, so
            // at s = 4 the 42-row box spans 168 window rows and shows nearly every source row.
            const u32 py =
                clamp_index(std::floor((wy + 0.5 - top) / bh * kPreviewHeight), kPreviewHeight);
            for (u32 wx = x0; wx < x1; ++wx) {
                if (manager.pending_delete) {
                    const double nx = (wx + 0.5 - ox) / s + view.x - wide_x;
                    if (message.contains(static_cast<float>(nx), static_cast<float>(ny))) continue;
                }
                const u32 px =
                    clamp_index(std::floor((wx + 0.5 - left) / bw * kPreviewWidth), kPreviewWidth);
                const screen::Rgba8 rgba =
                    lut.lookup(preview[std::size_t{py} * kPreviewWidth + px]);
                // The LUT's colour is packed red in the low byte up to alpha in the high byte, the
                // same form as the opaque black fill.
                out[std::size_t{wy} * window_width + wx] =
                    u32{rgba.r} | u32{rgba.g} << 8 | u32{rgba.b} << 16 | u32{rgba.a} << 24;
            }
        }
    }
}

}  // namespace zolvak::session
