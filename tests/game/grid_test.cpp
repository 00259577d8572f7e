// The interaction grid: hit tests at item and grid edges, priorities,
// unusable areas, the unchanged-list shortcut and hover change reports.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "game/qorv_grid.hpp"
#include "named_case.hpp"
#include "ppu/ppu.hpp"

namespace zolvak::game {
namespace {

using zolvak::testing::PrintTo;

// Non-finite values used to show that points, item bounds and grid bounds that are not finite are
// refused.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// An item covering x0..x1 by y0..y1 whose payload is a menu target with the given id; priority
// defaults to 0.
GridItem item(float x0, float y0, float x1, float y1, u16 id, s16 priority = 0) {
    return {x0, y0, x1, y1, priority, GridHit{kGridMenuTarget, id}};
}

struct HitCase {
    const char* name;
    std::vector<GridItem> items;
    float x, y;
    // nullopt when no item should be hit.
    GridPayload want;
};

class GridHits : public ::testing::TestWithParam<HitCase> {};

TEST_P(GridHits, OverAScreenSizedGrid) {
    const HitCase& c = GetParam();
    InteractionGrid grid;
    // A grid over the 240 by 160 screen at the origin; every row of the table must build.
    ASSERT_TRUE(grid.rebuild(0, 0, 240, 160, c.items));
    EXPECT_EQ(grid.hit_test(c.x, c.y), c.want);
}

const GridHit kOne{kGridMenuTarget, 1}, kTwo{kGridMenuTarget, 2};

// Items are half-open: left and top edges are inside, right and bottom edges outside. The grid
// works in 8-unit cells, so in same_cell_outside_item the point 13,13 shares cell 1,1 with the
// item yet misses it. Higher priority wins whatever the order, -1 beating -2; at equal priority
// the later item wins. Items reaching past the grid still match inside it, but points at x 240 or
// y 160 fall outside.
const HitCase kHits[] = {
    {"inside", {item(10, 10, 20, 20, 1)}, 15, 15, kOne},
    {"top_left_corner_inside", {item(10, 10, 20, 20, 1)}, 10, 10, kOne},
    {"right_edge_outside", {item(10, 10, 20, 20, 1)}, 20, 15, std::nullopt},
    {"bottom_edge_outside", {item(10, 10, 20, 20, 1)}, 15, 20, std::nullopt},
    {"same_cell_outside_item", {item(10, 10, 12, 12, 1)}, 13, 13, std::nullopt},
    {"later_item_wins_tie", {item(0, 0, 50, 50, 1), item(10, 10, 30, 30, 2)}, 20, 20, kTwo},
    {"higher_priority_wins_listed_first",
     {item(0, 0, 50, 50, 1, 1), item(10, 10, 30, 30, 2)},
     20,
     20,
     kOne},
    {"higher_priority_wins_listed_last",
     {item(10, 10, 30, 30, 2), item(0, 0, 50, 50, 1, 1)},
     20,
     20,
     kOne},
    {"negative_priority_loses",
     {item(0, 0, 50, 50, 1, -1), item(10, 10, 30, 30, 2, -2)},
     20,
     20,
     kOne},
    {"item_beyond_bounds_matches_inside", {item(-40, -40, 20, 20, 1)}, 0, 0, kOne},
    {"grid_right_bound_outside", {item(0, 0, 400, 400, 1)}, 240, 10, std::nullopt},
    {"grid_bottom_bound_outside", {item(0, 0, 400, 400, 1)}, 10, 160, std::nullopt},
    {"negative_point_outside", {item(-40, -40, 20, 20, 1)}, -1, 5, std::nullopt},
    {"nan_point", {item(0, 0, 240, 160, 1)}, kNaN, 5, std::nullopt},
    {"infinite_point", {item(0, 0, 240, 160, 1)}, 5, kInf, std::nullopt},
    {"nan_item_enters_no_cell", {item(0, 0, kNaN, 160, 1)}, 5, 5, std::nullopt},
    {"empty_item_enters_no_cell", {item(20, 20, 20, 30, 1)}, 20, 25, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Points, GridHits, ::testing::ValuesIn(kHits),
                         [](const auto& info) { return std::string(info.param.name); });

struct AreaCase {
    const char* name;
    float x0, y0, x1, y1;
};

class UnusableAreas : public ::testing::TestWithParam<AreaCase> {};

// A failed rebuild does not keep the earlier grid: it clears validity and cells, so nothing is
// hit.
TEST_P(UnusableAreas, LeaveTheGridCleared) {
    const AreaCase& c = GetParam();
    InteractionGrid grid;
    const std::vector<GridItem> items = {item(0, 0, 100, 100, 1)};
    ASSERT_TRUE(grid.rebuild(0, 0, 240, 160, items));
    EXPECT_FALSE(grid.rebuild(c.x0, c.y0, c.x1, c.y1, items));
    EXPECT_FALSE(grid.valid);
    EXPECT_TRUE(grid.cells.empty());
    EXPECT_EQ(grid.hit_test(5, 5), std::nullopt);
}

// 8 * 513 by 8 * 512 units make 513 * 512 = 262656 cells, past the 262144 allowed.
const AreaCase kAreas[] = {
    {"zero_width", 0, 0, 0, 160},
    {"inverted_height", 0, 160, 240, 0},
    {"nan_bound", 0, 0, kNaN, 160},
    {"infinite_bound", -kInf, 0, 240, 160},
    {"more_than_262144_cells", 0, 0, 8 * 513, 8 * 512},
};

INSTANTIATE_TEST_SUITE_P(Areas, UnusableAreas, ::testing::ValuesIn(kAreas),
                         [](const auto& info) { return std::string(info.param.name); });

// 512 * 512 = 262144 cells, the largest count the grid accepts.
TEST(InteractionGrid, LargestAllowedAreaIsBuilt) {
    InteractionGrid grid;
    const std::vector<GridItem> items = {item(0, 0, 8, 8, 1)};
    EXPECT_TRUE(grid.rebuild(0, 0, 8 * 512, 8 * 512, items));
    EXPECT_EQ(grid.cols * grid.rows, 262144u);
}

struct ChangeCase {
    const char* name;
    void (*change)(std::vector<GridItem>&);
    bool rebuilt;
};

class Rebuilds : public ::testing::TestWithParam<ChangeCase> {};

// An equal list returns false and keeps generation 1 and the last hover; any change rebuilds,
// bumping generation to 2 and clearing last_hover.
TEST_P(Rebuilds, OnlyAChangedListReplacesTheItems) {
    const ChangeCase& c = GetParam();
    InteractionGrid grid;
    std::vector<GridItem> items = {item(10, 10, 20, 20, 1), item(30, 10, 40, 20, 2)};
    ASSERT_TRUE(grid.rebuild(0, 0, 240, 160, items));
    grid.hover(0, 15, 15);
    ASSERT_EQ(grid.last_hover, kOne);
    c.change(items);
    EXPECT_EQ(grid.rebuild(0, 0, 240, 160, items), c.rebuilt);
    EXPECT_EQ(grid.generation, c.rebuilt ? 2u : 1u);
    EXPECT_EQ(grid.last_hover, c.rebuilt ? GridPayload{} : GridPayload{kOne});
}

// NaN compares unequal to itself, so a list holding one never matches the stored list.
const ChangeCase kChanges[] = {
    {"equal_list", [](std::vector<GridItem>&) {}, false},
    {"one_id", [](std::vector<GridItem>& v) { v[1].payload->value = 3; }, true},
    {"one_priority", [](std::vector<GridItem>& v) { v[0].priority = 1; }, true},
    {"one_coordinate", [](std::vector<GridItem>& v) { v[1].x1 = 41; }, true},
    {"payload_absent", [](std::vector<GridItem>& v) { v[1].payload.reset(); }, true},
    {"item_added", [](std::vector<GridItem>& v) { v.push_back(item(0, 0, 1, 1, 4)); }, true},
    {"nan_never_equal", [](std::vector<GridItem>& v) { v[1].y0 = kNaN; }, true},
};

INSTANTIATE_TEST_SUITE_P(Lists, Rebuilds, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// For the same reason an unchanged list with a NaN coordinate is rebuilt on every call.
TEST(InteractionGrid, NanItemIsRebuiltEveryTime) {
    InteractionGrid grid;
    const std::vector<GridItem> items = {item(kNaN, 0, 10, 10, 1)};
    EXPECT_TRUE(grid.rebuild(0, 0, 240, 160, items));
    EXPECT_TRUE(grid.rebuild(0, 0, 240, 160, items));
}

TEST(InteractionGrid, HoverReportsEnteringAndLeaving) {
    InteractionGrid grid;
    const std::vector<GridItem> items = {item(10, 10, 20, 20, 1)};
    ASSERT_TRUE(grid.rebuild(0, 0, 240, 160, items));
    const GridHover first = grid.hover(0, 15, 15);
    EXPECT_EQ(first.entered, kOne);
    EXPECT_EQ(first.left, std::nullopt);
    EXPECT_EQ(first.pressed, std::nullopt);
    ASSERT_TRUE(first.cell.has_value());
    // 15 / 8 = 1 on both axes, so the point lies in cell 1,1.
    EXPECT_EQ(*first.cell, (std::pair<u64, u64>{1, 1}));
    // Staying on the same item reports no entry; with 1 as the first argument it reports the item
    // as pressed.
    const GridHover again = grid.hover(1, 16, 16);
    EXPECT_EQ(again.entered, std::nullopt);
    EXPECT_EQ(again.pressed, kOne);
    // Moving to an empty part of the grid reports the item as left.
    const GridHover off = grid.hover(0, 100, 100);
    EXPECT_EQ(off.hovered, std::nullopt);
    EXPECT_EQ(off.left, kOne);
    EXPECT_TRUE(off.cell.has_value());  // a cell without an item
    EXPECT_EQ(grid.hover(0, 15, 15).entered, kOne);
    // x = 300 lies past the 240-wide grid, so there is no cell at all.
    EXPECT_FALSE(grid.hover(0, 300, 5).cell.has_value());
}

// Margins widen the grid past the screen: 40 and 8 move the bounds to -40,-8 and 280,168, giving
// (280 + 40) / 8 = 40 columns and (168 + 8) / 8 = 22 rows, while the targets keep their screen
// coordinates.
TEST(MenuGrid, CoversTheWidenedFrame) {
    struct Case {
        u64 wide_x, wide_y;
        float x0, y0, x1, y1;
        u64 cols, rows;
    };
    for (const Case& c :
         {Case{0, 0, 0, 0, 240, 160, 30, 20}, Case{40, 8, -40, -8, 280, 168, 40, 22}}) {
        InteractionGrid grid;
        // Two stacked targets sharing the edge y = 53; their last field becomes the hit's id.
        const std::vector<MouseTarget> targets = {{84, 35, 160, 53, 0}, {84, 53, 160, 71, 1}};
        menu_targets_to_grid(grid, targets, ppu::Margins{c.wide_x, c.wide_y});
        EXPECT_EQ(grid.bx0, c.x0);
        EXPECT_EQ(grid.by0, c.y0);
        EXPECT_EQ(grid.bx1, c.x1);
        EXPECT_EQ(grid.by1, c.y1);
        EXPECT_EQ(grid.cols, c.cols);
        EXPECT_EQ(grid.rows, c.rows);
        EXPECT_EQ(grid.hit_test(100, 60), (GridHit{kGridMenuTarget, 1}));
        // y = 53 belongs to the lower target and 52.5 still to the upper one, since each target
        // excludes its bottom edge.
        EXPECT_EQ(grid.hit_test(100, 53), (GridHit{kGridMenuTarget, 1}));
        EXPECT_EQ(grid.hit_test(100, 52.5f), (GridHit{kGridMenuTarget, 0}));
    }
}

}  // namespace
}  // namespace zolvak::game
