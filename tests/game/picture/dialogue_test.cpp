// Longer text boxes: the repeated column, the room to the plane's edge, the
// text that moves with the box's far end, and the rebuild cache.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "game/qorv_dialogue.hpp"

namespace zolvak::game::testing {
namespace {

namespace dlg = qorv_dialogue;

// Row 12 lies inside the box rows 10-19, so every row check and every text texel below sits inside
// the box.
constexpr s32 kRow = 12;
// The text colour is 0x7C00, well above every box colour 0x100 + x, so a text texel can never be
// confused with a box column.
constexpr u16 kText = 0x7C00;

// Each box texel's colour encodes its own native x, so an output colour shows which source column
// landed there; x 105 gives 0x169.
u16 box_colour(s32 x) {
    return static_cast<u16>(0x100 + x);
}

// Box texels of colour 0x100 + x over native columns [x0, x1) of rows 10-19.
ppu::Plane box_plane(s32 x0, s32 x1) {
    ppu::Plane p;
    empty_plane(p);
    for (s32 y = 10; y < 20; ++y) {
        for (s32 x = x0; x < x1; ++x) {
            // Native x is stored at plane column x + 120, so native 100 fills column 220; texel
            // and expect_row use the same offset.
            p[static_cast<std::size_t>(y) * ppu::kPlaneWidth + static_cast<std::size_t>(x + 120)] =
                ppu::SidePixel{box_colour(x), 16, 0};
        }
    }
    return p;
}

// Returns a reference so a test can write a single texel, such as the text texel, into a copy of
// the box plane.
ppu::SidePixel& texel(ppu::Plane& p, s32 x, s32 y) {
    return p[static_cast<std::size_t>(y) * ppu::kPlaneWidth + static_cast<std::size_t>(x + 120)];
}

// Expected colours of row 12 from native x `first` on; 0 = empty texel.
void expect_row(const ppu::Plane& out, s32 first, const std::vector<u16>& colours) {
    // Each expected entry is compared as a whole SidePixel, so the 16 and 0 fields must match as
    // well as the colour.
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const s32 x = first + static_cast<s32>(i);
        SCOPED_TRACE(x);
        const ppu::SidePixel t = out[static_cast<std::size_t>(kRow) * ppu::kPlaneWidth +
                                     static_cast<std::size_t>(x + 120)];
        if (colours[i] == 0) {
            EXPECT_EQ(t, ppu::kEmptySidePixel);
        } else {
            EXPECT_EQ(t, (ppu::SidePixel{colours[i], 16, 0}));
        }
    }
}

u16 c(s32 x) {
    return box_colour(x);
}

// Lengths 1.0 and 0.5, NaN and both infinities all give back the plane unchanged, text included;
// the clamp checks show the accepted range is 1 to 2, with NaN and lengths below 1 counting as 1.
TEST(DialogueLayout, UnstretchedLengthsCopyThePlane) {
    const ppu::Plane b = box_plane(100, 110);
    ppu::Plane a = b;
    texel(a, 108, kRow) = ppu::SidePixel{kText, 16, 0};
    const float inf = std::numeric_limits<float>::infinity();
    for (float length : {1.0f, 0.5f, std::nanf(""), inf, -inf}) {
        SCOPED_TRACE(length);
        ppu::Plane out;
        dlg::layout(a, b, dlg::kGrowRight, std::nullopt, length, out);
        EXPECT_EQ(out, a);
    }
    EXPECT_EQ(dlg::clamp_length(std::nanf("")), 1.0f);
    EXPECT_EQ(dlg::clamp_length(3.0f), 2.0f);
    EXPECT_EQ(dlg::clamp_length(0.2f), 1.0f);
}

struct SideCase {
    const char* name;
    u8 side;
    // With an empty first or last entry the row check also proves the box ends where expected.
    s32 first;  // native x of the first expected texel
    std::vector<u16> row;
};

// The plane carries the text and the box alone serves as the reference, so both the stretch and
// the text's move are checked.
TEST(DialogueLayout, GrowsTowardsEitherSide) {
    // A 10-wide box with text at x 108 and 5 extra columns: the column 5 in
    // from the growing side's opposite edge repeats, and the text moves with
    // the part of the box beyond it.
    const SideCase cases[] = {
        {"right",
         dlg::kGrowRight,
         98,
         {0, 0, c(100), c(101), c(102), c(103), c(104), c(105), c(105), c(105), c(105), c(105),
          c(105), c(106), c(107), kText, c(109), 0}},
        {"left",
         dlg::kGrowLeft,
         93,
         {0, 0, c(100), c(101), c(102), c(103), c(104), c(104), c(104), c(104), kText, c(104),
          c(105), c(106), c(107), c(108), c(109), 0}},
    };
    const ppu::Plane b = box_plane(100, 110);
    ppu::Plane a = b;
    texel(a, 108, kRow) = ppu::SidePixel{kText, 16, 0};
    for (const SideCase& k : cases) {
        SCOPED_TRACE(k.name);
        ppu::Plane out;
        // At length 1.5 the 10 columns become 15. Growing right, c(105) fills 105-110 and 111-114
        // carry c(106), c(107), the text and c(109), so the text moves from 108 to 113. Growing
        // left, the box starts at 95, c(104) fills 99-104 and the text shows at 103.
        dlg::layout(a, b, k.side, std::nullopt, 1.5f, out);
        expect_row(out, k.first, k.row);
    }
}

struct CellCase {
    const char* name;
    s32 x0, x1;
    float length;
    std::optional<ppu::Rect> rect;
    std::vector<std::pair<s32, u16>> cells;  // native x on row 12, colour (0 = empty)
};

TEST(DialogueLayout, RepeatedColumnAndRoom) {
    // In the wide box, 30 columns at 1.2 give 36, so c(108) fills 108-114 and c(129) ends at 135.
    // In the pinned case, the rectangle's 20 columns override 1.5's 15, so c(108) fills 108-118.
    // At the edge, length 2.0 would add 15 columns but only 5 fit before 360, so c(347) fills
    // 347-352.
    const CellCase cases[] = {
        {"a wide box repeats the column 8 in",
         100,
         130,
         1.2f,
         std::nullopt,
         {{107, c(107)}, {108, c(108)}, {114, c(108)}, {115, c(109)}, {135, c(129)}, {136, 0}}},
        {"a pinned rectangle sets the extent",
         100,
         110,
         1.5f,
         ppu::Rect{100, 10, 120, 20},
         {{108, c(108)}, {118, c(108)}, {119, c(109)}, {120, 0}}},
        {"growth stops at the plane's edge",
         340,
         355,
         2.0f,
         std::nullopt,
         {{346, c(346)}, {347, c(347)}, {352, c(347)}, {353, c(348)}, {359, c(354)}}},
    };
    for (const CellCase& k : cases) {
        SCOPED_TRACE(k.name);
        const ppu::Plane b = box_plane(k.x0, k.x1);
        ppu::Plane out;
        // The box plane is passed as both plane and reference, so there is no text and only the
        // stretch is checked.
        dlg::layout(b, b, dlg::kGrowRight, k.rect, k.length, out);
        for (const auto& [x, colour] : k.cells) {
            SCOPED_TRACE(x);
            const ppu::SidePixel t = texel(out, x, kRow);
            EXPECT_EQ(t, (colour == 0 ? ppu::kEmptySidePixel : ppu::SidePixel{colour, 16, 0}));
        }
    }
}

TEST(DialogueLayout, NoRoomOrNoReferenceKeepsThePlane) {
    ppu::Plane out;
    // The box already reaches native 360, where the third case above shows growth stops, so a
    // length of 2.0 has no room to add any column.
    const ppu::Plane edge = box_plane(300, 360);  // right edge at native x 360
    dlg::layout(edge, edge, dlg::kGrowRight, std::nullopt, 2.0f, out);
    EXPECT_EQ(out, edge);
    const ppu::Plane a = box_plane(100, 110);
    // The output still holds the first call's result, so this also shows that an empty reference
    // overwrites out completely.
    dlg::layout(a, ppu::Plane{}, dlg::kGrowRight, std::nullopt, 2.0f, out);
    EXPECT_EQ(out, a);
}

// Each true result means a rebuild; each change tried on its own (length, side, plane texels,
// pinned rectangle, an emptied output) forces one, and repeating the previous call does not.
TEST(DialogueLayout, CacheRebuildsOnlyWhenSomethingChanged) {
    const ppu::Plane b = box_plane(100, 110);
    ppu::Plane a = b;
    dlg::LayoutCache cache;
    ppu::Plane out;
    EXPECT_TRUE(dlg::update_layout(cache, a, b, dlg::kGrowRight, 1.5f, std::nullopt, out));
    EXPECT_EQ(cache.bounds, (ppu::Rect{100, 10, 110, 20}));
    // With no pinned rectangle, bounds are measured from the box and rect_state stays 0.
    EXPECT_EQ(cache.rect_state, 0);
    EXPECT_FALSE(dlg::update_layout(cache, a, b, dlg::kGrowRight, 1.5f, std::nullopt, out));
    EXPECT_TRUE(dlg::update_layout(cache, a, b, dlg::kGrowRight, 1.6f, std::nullopt, out));
    EXPECT_TRUE(dlg::update_layout(cache, a, b, dlg::kGrowLeft, 1.6f, std::nullopt, out));
    texel(a, 104, kRow) = ppu::SidePixel{kText, 16, 0};
    // The plane's texels are compared too: one text texel written at 104 is enough to rebuild.
    EXPECT_TRUE(dlg::update_layout(cache, a, b, dlg::kGrowLeft, 1.6f, std::nullopt, out));
    const ppu::Rect pin{96, 10, 112, 20};
    EXPECT_TRUE(dlg::update_layout(cache, a, b, dlg::kGrowLeft, 1.6f, pin, out));
    // A pinned rectangle replaces the measured bounds in the cache.
    EXPECT_EQ(cache.bounds, pin);
    EXPECT_FALSE(dlg::update_layout(cache, a, b, dlg::kGrowLeft, 1.6f, pin, out));
    EXPECT_TRUE(dlg::update_layout(cache, a, b, dlg::kGrowLeft, 1.6f, std::nullopt, out));
    out.clear();  // the caller dropped the output
    // An emptied output triggers a rebuild even though every input matches the previous call.
    EXPECT_TRUE(dlg::update_layout(cache, a, b, dlg::kGrowLeft, 1.6f, std::nullopt, out));
    // Lengths beyond the range are the same clamped length.
    EXPECT_TRUE(dlg::update_layout(cache, a, b, dlg::kGrowLeft, 2.0f, std::nullopt, out));
    // 5.0 clamps to 2.0, the same as the previous call's length.
    EXPECT_FALSE(dlg::update_layout(cache, a, b, dlg::kGrowLeft, 5.0f, std::nullopt, out));
}

}  // namespace
}  // namespace zolvak::game::testing
