/*
 * Builds and queries the interaction grid. rebuild files each item's index into every 8-pixel cell
 * that its clipped rectangle overlaps, in ascending priority with ties kept in list order.
 * hit_test walks one cell's list backwards and returns the first item that really contains the
 * point. hover compares that hit with the previous one to report enters and leaves. clear empties
 * everything when the area cannot be used. menu_targets_to_grid turns menu targets into priority-0
 * items over the widened frame.
 */
#include "game/qorv_grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "ppu/ppu.hpp"

namespace zolvak::game {
namespace {

constexpr float kCellScale = 0.125f;  // 8-pixel cells
// A degenerate area must not make a rebuild allocate without bound; the
// largest widened frame needs 19,200 cells.
constexpr u64 kMaxCells = 262144;

// Float to unsigned with saturation (the values here are finite).
u64 to_count(float v) {
    // NaN, zero and negatives all give 0, since the comparison is false for NaN as well.
    if (!(v > 0)) return 0;
    // The u64 maximum rounds up to 2^64 as a float, so anything at or above it saturates instead
    // of overflowing the cast.
    if (v >= 18446744073709551615.0f) return std::numeric_limits<u64>::max();
    return static_cast<u64>(v);
}

bool finite_area(float x0, float y0, float x1, float y1) {
    return std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1) &&
           x1 > x0 && y1 > y0;
}

bool same_item(const GridItem& a, const GridItem& b) {
    return a.priority == b.priority && a.payload == b.payload && a.x0 == b.x0 && a.y0 == b.y0 &&
           a.x1 == b.x1 && a.y1 == b.y1;
}

}  // namespace

bool InteractionGrid::rebuild(float x0, float y0, float x1, float y1,
                              std::span<const GridItem> new_items) {
    // An identical area and item list keep the cells, the hover state and the generation
    // untouched, so a refill on every event allocates nothing.
    if (valid && x0 == bx0 && y0 == by0 && x1 == bx1 && y1 == by1 &&
        new_items.size() == items.size() &&
        std::equal(new_items.begin(), new_items.end(), items.begin(), same_item)) {
        return false;
    }
    if (!finite_area(x0, y0, x1, y1)) {
        clear();
        return false;
    }
    // Partial cells count as whole ones: an area 245 pixels wide gives ceil(30.625) = 31 columns.
    const u64 c = to_count(std::ceil((x1 - x0) * kCellScale));
    const u64 r = to_count(std::ceil((y1 - y0) * kCellScale));
    // Dividing instead of multiplying keeps c * r from overflowing; with c = 512, at most 512 rows
    // pass.
    if (c != 0 && r > kMaxCells / c) {
        clear();
        return false;
    }
    valid = true;
    bx0 = x0, by0 = y0, bx1 = x1, by1 = y1;
    cols = c, rows = r;
    cells.resize(c * r);
    // The inner lists are emptied rather than freed, so their capacity is reused.
    for (std::vector<u64>& cell : cells) cell.clear();
    items.assign(new_items.begin(), new_items.end());
    last_hover.reset();
    ++generation;
    if (items.empty()) return true;

    std::vector<u64> order(items.size());
    std::iota(order.begin(), order.end(), u64{0});
    // The stable sort leaves equal priorities in list order, so each cell lists its items from
    // lowest to highest priority, with later items after earlier ones; hit_test scans backwards to
    // take the winner first.
    std::stable_sort(order.begin(), order.end(),
                     [&](u64 a, u64 b) { return items[a].priority < items[b].priority; });
    for (const u64 i : order) {
        const GridItem& it = items[i];
        if (!finite_area(it.x0, it.y0, it.x1, it.y1)) continue;
        const float cx0 = std::max(it.x0, bx0), cx1 = std::min(it.x1, bx1);
        if (cx1 <= cx0) continue;
        const float cy0 = std::max(it.y0, by0), cy1 = std::min(it.y1, by1);
        if (cy1 <= cy0) continue;
        // An item spanning x 10 to 17 in an area starting at 0 covers columns floor(1.25) = 1 up
        // to ceil(2.125) = 3, that is, cells 1 and 2.
        const u64 c0 = to_count(std::floor((cx0 - bx0) * kCellScale));
        const u64 c1 = std::min(to_count(std::ceil((cx1 - bx0) * kCellScale)), cols);
        const u64 r0 = to_count(std::floor((cy0 - by0) * kCellScale));
        const u64 r1 = std::min(to_count(std::ceil((cy1 - by0) * kCellScale)), rows);
        if (r0 >= r1 || c1 <= c0) continue;
        for (u64 row = r0; row < r1; ++row) {
            for (u64 col = c0; col < c1; ++col) cells[row * cols + col].push_back(i);
        }
    }
    return true;
}

std::optional<std::pair<u64, u64>> InteractionGrid::cell_of(float x, float y) const {
    if (!valid || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    // The bounds are half-open: a point on the right or bottom edge lies outside.
    if (!(bx0 <= x && x < bx1 && by0 <= y && y < by1)) return std::nullopt;
    const u64 col = to_count(std::floor((x - bx0) * kCellScale));
    const u64 row = to_count(std::floor((y - by0) * kCellScale));
    // This guards against float rounding at the far edge.
    if (col >= cols || row >= rows) return std::nullopt;
    return std::pair{col, row};
}

GridPayload InteractionGrid::hit_test(float x, float y) const {
    const std::optional<std::pair<u64, u64>> cell = cell_of(x, y);
    if (!cell) return std::nullopt;
    const std::vector<u64>& list = cells[cell->second * cols + cell->first];
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const GridItem& item = items[*it];
        // The cell only narrows the search; the item's own rectangle decides, because items need
        // not align to the 8-pixel cells.
        if (item.x0 <= x && x < item.x1 && item.y0 <= y && y < item.y1) return item.payload;
    }
    return std::nullopt;
}

GridHover InteractionGrid::hover(u8 pressed, float x, float y) {
    GridHover out;
    const GridPayload hit = hit_test(x, y);
    out.cell = cell_of(x, y);
    // entered and left are set only on a change, so a pointer that stays on the same item reports
    // neither.
    if (hit != last_hover) {
        out.entered = hit;
        out.left = last_hover;
    }
    if (pressed != 0) out.pressed = hit;
    out.hovered = hit;
    last_hover = hit;
    return out;
}

void InteractionGrid::clear() {
    valid = false;
    cells.clear();
    // This releases the cell memory; generation is kept, so it still only grows.
    cells.shrink_to_fit();
    items.clear();
    cols = rows = 0;
    last_hover.reset();
}

void menu_targets_to_grid(InteractionGrid& grid, std::span<const MouseTarget> targets,
                          const ppu::Margins& margins) {
    std::vector<GridItem> items;
    items.reserve(targets.size());
    for (const MouseTarget& t : targets)
        items.push_back({t.x0, t.y0, t.x1, t.y1, 0, GridHit{kGridMenuTarget, t.id}});
    const u64 wide_x = margins.x;
    const u64 wide_y = margins.y;
    const auto wx = static_cast<float>(wide_x), wy = static_cast<float>(wide_y);
    // With margins 40 and 0, the area runs from (-40, 0) to (280, 160).
    const auto w = static_cast<float>(240 + 2 * wide_x), h = static_cast<float>(160 + 2 * wide_y);
    grid.rebuild(-wx, -wy, w - wx, h - wy, items);
}

}  // namespace zolvak::game
