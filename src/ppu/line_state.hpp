#pragma once
// The picture unit's per-frame line state, held in the Bus (`line`): what
// the console renderer reads as it draws each line of the widened frame.
// The game's picture rules fill most of it at line 0 of every frame (the
// picture hooks' `frame_start`); the renderer sets the pass flags while it
// draws. `LineState{}` is the state of a new machine.
//
// Emulation thread only; the margin-row workers read it while the
// emulation thread waits. A leaf value header: it depends on common and the
// other leaf headers only, so presentation can read it without linking the
// machine.
#include <array>
#include <optional>
#include <vector>

#include "common/types.hpp"
#include "ppu/geometry.hpp"
#include "ppu/side_pixel.hpp"

namespace zolvak::ppu {

// The stretch of BG2/BG3 into the widened view (the zoom camera).
struct SkyLayer {
    float scale = 1.0f;     // source-to-widened factor
    float x_offset = 0.0f;  // widened columns
    float y_offset = 0.0f;  // widened rows
    s32 wide_y = 0;
    s32 inset = 0;      // 0 ... 120 columns
    bool side = false;  // placed on the right
};

// Kinds of an interface pass's region.
enum RegionKind : u8 {
    kRegionNone = 0,
    kRegionStatusBox = 1,  // the pass keeps the world's rows under the region
    kRegionMenu = 2,
    kRegionWindow0Panel = 3,
    kRegionSceneWindow = 4,  // the first pass's region
};

// An interface region lifted out of the picture.
struct UiRegion {
    Plane plane;
    s32 present = 0;
    Rect rect{};
    u8 kind = kRegionNone;

    // Present with a non-zero kind.
    bool active() const { return present != 0 && kind != kRegionNone; }
};

// One interface pass of the side-plane renderer.
struct UiPass {
    Plane side_plane;
    // Interface layer of the widened frame, laid out like it
    // (`Margins::width()` x `Margins::height()`).
    std::vector<u16> row;
    UiRegion region;
};

// Nanosecond accumulators of the picture unit's timing probe.
struct LineTiming {
    enum Slot : u8 { kSidePlanes = 0, kLineDriver = 1, kFrameSetup = 2, kMarginRows = 3 };
    std::array<u64, 4> ns{};
    u32 count = 0;
    u8 enabled = 0;
};

struct LineState {
    // The interface pass leaves the columns of `cut_rect` of BG `cut_bg`
    // empty (that layer is drawn on a panel of its own).
    std::optional<u64> cut_bg;
    std::optional<Rect> cut_rect;
    // The second interface pass: while its region is active every line is
    // drawn again without the interface; a status-box region also keeps
    // the world's rows under it in `row`.
    UiPass second_pass;
    std::optional<SkyLayer> sky;  // absent: BG2/BG3 are not stretched
    LineTiming line_timing{};

    // Flags, one byte each.
    u8 bg23_shortcut = 0;    // this line dropped BG2/BG3 and skips the interface pass
    u8 ui_layer = 0;         // the interface goes to layers of its own (the boot's switch)
    u8 bg0_fills_frame = 0;  // BG0 covers the whole widened frame, margin rows too
    u8 bg0_edge_strips = 0;  // BG0's margins continue the picture's edge strips
    u8 obj_capture = 0;      // sprites are drawn at their console columns, for a capture
    // Sprites that the interface pass must draw the line again without.
    u8 window_sprites = 0;
    u8 status_sprites = 0;
    u8 ui_pass_active = 0;  // set while the interface pass draws a line

    // Set while the margin rows of a frame are drawn (lines outside 0-159
    // go to row line + margin rows).
    u8 rows_shifted = 0;

    // Rows 0-159 of both frames that hold one colour all across, as the
    // last fill of a line left them: `kRowFilled` with the colour, or 0 for
    // a row that holds anything else, all laid out `filled_width` wide in
    // the widened frame. A fill with the colour a row holds leaves it
    // alone; whoever writes a row otherwise forgets it here.
    static constexpr u32 kRowFilled = 1u << 16;
    std::array<u32, 160> filled_rows{};
    u64 filled_width = 0;
    // For a writer that moves or overwrites the rows wholesale.
    void forget_filled_rows() { filled_rows.fill(0); }

    // After a state load: everything back to the initial state except the
    // switch-driven `ui_layer`.
    void reset_for_load() {
        const u8 keep_ui_layer = ui_layer;
        *this = LineState{};
        ui_layer = keep_ui_layer;
    }
};

}  // namespace zolvak::ppu
