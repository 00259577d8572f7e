// Window records of the game's interface in EWRAM: the battle scene windows
// for frame setup and the record behind an overlay panel.
#include "game/qorv_finders.hpp"

#include <algorithm>

#include "core/memory_map.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_bus_view.hpp"
#include "game/qorv_gates.hpp"
#include "game/qorv_layers.hpp"
#include "game/qorv_layout.hpp"
#include "game/window_record.hpp"

namespace zolvak::game::qorv_sprites {

namespace {

// The panel finder leaves this much room at the end of EWRAM.
constexpr u64 kPanelScanTail = 44;

// The battle windows draw into these two screen blocks.
constexpr u32 kSceneBg2Map = 0x06005800;
// Both scene maps are absolute VRAM addresses; a record matches only when its two map fields equal
// them exactly.
constexpr u32 kSceneBg3Map = core::kVramBase + kMapBlock;
constexpr u16 kSceneBg2Cnt = qorv_layout::kWindowPair.bg2;
constexpr u16 kSceneBg3Cnt = qorv_layout::kWindowPair.bg3;

// The index of an entry in kSceneClasses is the window class that parse_scene_window reports.
struct SceneClass {
    WindowSignature signature;
};
constexpr std::array<SceneClass, 3> kSceneClasses{{
    {{384, 0x0C20, 0x00010005}},
    {{192, 0x0C20, 0x00010005}},
    {{48, 0x0B20, 0x00040015}},
}};
// Class 0 windows always start at tile (0, 9).
constexpr u32 kClass0Origin = 0x0900;

struct PanelType {
    u32 type;
    WindowSignature signature;
};
// Panel types missing from this table, such as 1, 3 or 7, have no signature, so find_panel_window
// gives up on them at once.
constexpr std::array<PanelType, 6> kPanelTypes{{
    {0, {0x030, 0x0B20, 0x00040015}},
    {2, {0x140, 0x0C20, 0x00010005}},
    {4, {0x800, 0x0B20, 0x0003000D}},
    {5, {0x180, 0x0C20, 0x00010005}},
    {6, {0x0C0, 0x0C20, 0x00010005}},
    {8, {0x404, 0x0B20, 0x00030032}},
}};
// Only shown with the battle command menu.
constexpr u32 kCommandMenuPanel = 6;
// The panel whose rectangle is the record's padded one.
constexpr u32 kPaddedPanel = 2;

std::optional<WindowRecord> read_record(const core::Bus& bus, u64 offset) {
    return read_window_record(bus.ewram, offset);
}

// Half-open rectangles: edges that only touch do not overlap, e.g. a.x1 = 80 with b.x0 = 80.
bool overlaps(const ppu::Rect& a, const ppu::Rect& b) {
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// The VRAM address of BG n's tile map, taken from the screen-base field of its current BGCNT.
u32 screen_block(const core::Bus& bus, u32 n) {
    return core::kVramBase + ppu::bg_screen_base(ppu::bgcnt(bus, n));
}

}  // namespace

// With u and v both nonzero the record is kind 1 when t and r equal u and v, and kind 0 otherwise.
// Without them it is kind 3 when t or r is zero, else kind 2. Example: t=5, r=3, u=5, v=3 gives 1;
// t=5, r=0, u=0 gives 3. Callers treat 0 and 1 as full matches and 2 and 3 as partial ones.
u8 window_kind(u16 t, u16 r, u16 u, u16 v) {
    if (u != 0 && v != 0) return (t == u && r == v) ? 1 : 0;
    return (r == 0 || t == 0) ? 3 : 2;
}

std::optional<SceneWindow> parse_scene_window(const core::Bus& bus, u64 offset) {
    const auto rec = read_record(bus, offset);
    if (!rec || rec->bg2_map != kSceneBg2Map || rec->bg3_map != kSceneBg3Map) return std::nullopt;
    std::optional<u8> cls;
    for (u8 c = 0; c < kSceneClasses.size(); ++c) {
        // Were several signatures to match, the last would win; the three in the table differ, so
        // at most one does.
        if (rec->signature == kSceneClasses[c].signature) cls = c;
    }
    if (!cls) return std::nullopt;
    if (*cls == 0 && (rec->geometry & 0xFFFF) != kClass0Origin) return std::nullopt;
    const u32 x = rec->x(), y = rec->y(), w = rec->w(), h = rec->h();
    // The window must fit the 30 by 20 tile screen, 240 by 160 pixels; x = 20 with w = 11 is
    // rejected.
    if (w < 1 || h < 1 || x + w > 30 || y + h > 20) return std::nullopt;
    const auto surface = battle_surface(bus);
    // In the command scene the class-1 window is the one full-width box of
    // the scene.
    if (*cls == 1 && surface && surface->scene == kCommandScene &&
        !(x == 1 && y == 0 && w == 26 && h == 11)) {
        return std::nullopt;
    }
    if (!rec->cursor_inside()) return std::nullopt;

    SceneWindow win;
    win.kind = window_kind(rec->t, rec->r, rec->u, rec->v);
    win.offset = offset;
    win.exact = rec->pixels();
    win.padded = win.exact;
    switch (*cls) {
        case 0:
            // Class 0 gains 8 pixels on the right, clamped to the screen: exact.x1 = 236 gives
            // 240.
            win.padded.x1 = std::min(win.exact.x1 + 8, 240);
            break;
        case 1:
            if (surface &&
                (surface->scene == kCommandScene || scene_in(surface->scene, kFramedListScenes))) {
                // In these scenes the class-1 window's padded rectangle is the whole screen.
                win.padded = ppu::Rect{0, 0, 240, 160};
            } else {
                win.padded.x1 = std::min(win.exact.x1 + 8, 240);
            }
            break;
        default:
            // Class 2 is padded 8 pixels above and below instead, clamped to 0 and 160.
            win.padded.y0 = std::max(win.exact.y0 - 8, 0);
            win.padded.y1 = std::min(win.exact.y1 + 8, 160);
            break;
    }
    win.t = rec->t;
    win.r = rec->r;
    win.u = rec->u;
    win.v = rec->v;
    win.window_class = *cls;
    return win;
}

// Each slot carries its class even when empty. Cached offsets are tried first, and EWRAM is
// scanned only when some slot is empty or holds a kind-3 window.
std::array<SceneWindow, 3> find_scene_window(const core::Bus& bus,
                                             const std::array<std::optional<u64>, 3>& cached) {
    std::array<SceneWindow, 3> held{};
    for (u8 c = 0; c < held.size(); ++c) held[c].window_class = c;
    const auto surface = battle_surface(bus);
    // Outside a battle scene, with either gate closed, or with BG2 and BG3 not set up as the
    // window pair, every slot stays empty.
    if (!game_gates(bus).both() || !surface || !battle_scene(surface->scene) ||
        ppu::bgcnt(bus, 2) != kSceneBg2Cnt || ppu::bgcnt(bus, 3) != kSceneBg3Cnt) {
        return held;
    }
    for (u8 c = 0; c < held.size(); ++c) {
        if (!cached[c]) continue;
        const auto win = parse_scene_window(bus, *cached[c]);
        // A cached offset counts only if it still parses as a window of the same class.
        if (win && win->window_class == c) held[c] = *win;
    }
    const bool scan = std::any_of(held.begin(), held.end(),
                                  [](const SceneWindow& w) { return !w.found() || w.kind == 3; });
    if (scan) {
        std::array<bool, 3> ambiguous{};
        const std::span<const u8> e(bus.ewram);
        for (u64 o = 0; o + kWindowRecordSize <= e.size(); o += 4) {
            // A cheap test of each word-aligned offset before the full parse.
            if (ppu::le32(e, static_cast<std::size_t>(o)) != kSceneBg2Map) continue;
            const auto win = parse_scene_window(bus, o);
            if (!win) continue;
            SceneWindow& slot = held[win->window_class];
            if (!slot.found()) {
                slot = *win;
            } else if (slot.offset == win->offset) {
                continue;
            } else if (slot.kind != 3 && win->kind != 3) {
                ambiguous[win->window_class] = true;
            } else if (slot.kind == 3) {
                slot = *win;
            }
        }
        // Two live windows of one class: neither can be trusted.
        for (u8 c = 0; c < held.size(); ++c) {
            if (ambiguous[c]) {
                held[c] = SceneWindow{};
                held[c].window_class = c;
            }
        }
    }
    return held;
}

std::optional<WindowSignature> panel_signature(u32 type) {
    for (const PanelType& p : kPanelTypes) {
        if (p.type == type) return p.signature;
    }
    return std::nullopt;
}

u8 match_window_record(const core::Bus& bus, const std::optional<MapAddresses>& maps,
                       const WindowSignature& signature, u32 type, const ppu::Rect& panel,
                       u64 offset) {
    const auto rec = read_record(bus, offset);
    if (!rec) return kNoWindow;
    // Map addresses are compared only when given; a caller passing none skips this test.
    if (maps && (rec->bg2_map != maps->bg2 || rec->bg3_map != maps->bg3)) return kNoWindow;
    if (rec->signature != signature) return kNoWindow;
    const u32 x = rec->x(), y = rec->y(), w = rec->w(), h = rec->h();
    // Unlike scene windows, x may reach 31 and x + w is not bounded, but the height must still fit
    // the 20 rows.
    if (x > 31 || w < 1 || w > 30 || h < 1 || h > 20 || y + h > 20) return kNoWindow;
    const ppu::Rect px = rec->pixels();
    if (!overlaps(px, panel)) return kNoWindow;
    if (type == kPaddedPanel) {
        const ppu::Rect padded{std::max(px.x0 - 8, 0), px.y0, std::min(px.x1 + 8, 240),
                               std::min(px.y1 + 16, 160)};
        // For the padded panel, the record's rectangle padded by 8 pixels left and right and 16
        // below, then clamped, must equal the panel exactly: pixels {16, 8, 96, 40} pad to {8, 8,
        // 104, 56}.
        if (padded != panel) return kNoWindow;
    }
    if (!rec->cursor_inside()) return kNoWindow;
    return window_kind(rec->t, rec->r, rec->u, rec->v);
}

// Returns an EWRAM offset and a kind; on a miss the passed offset comes back with kNoWindow, so a
// caller's cached offset is kept.
std::pair<u64, u8> find_panel_window(const core::Bus& bus, const PanelRef& panel, bool cached,
                                     u64 offset) {
    const auto signature = panel_signature(panel.type);
    // The command-menu panel is looked for only while the screen classes report the command menu.
    if (!signature || (panel.type == kCommandMenuPanel && !screen_classes(bus).command_menu)) {
        return {offset, kNoWindow};
    }
    const MapAddresses maps{screen_block(bus, 2), screen_block(bus, 3)};
    auto match = [&](u64 at) {
        return match_window_record(bus, maps, *signature, panel.type, panel.rect, at);
    };
    u8 cached_kind = kNoWindow;
    if (cached) {
        cached_kind = match(offset);
        // A cached full match ends the search; a cached partial match is held back as a last
        // resort.
        if (cached_kind == 0 || cached_kind == 1) return {offset, cached_kind};
    }
    std::optional<std::pair<u64, u8>> partial;
    const u64 size = bus.ewram.size();
    // The scan stops kPanelScanTail bytes before EWRAM's end. The first full match wins, while
    // among partial matches the last one found is kept.
    for (u64 o = 0; o + kPanelScanTail <= size; o += 4) {
        const u8 kind = match(o);
        if (kind == 0 || kind == 1) return {o, kind};
        if (kind == 2 || kind == 3) partial = std::pair<u64, u8>{o, kind};
    }
    if (partial) return *partial;
    // The cached partial match is used only when the scan found no match at all.
    if (cached_kind == 2 || cached_kind == 3) return {offset, cached_kind};
    return {offset, kNoWindow};
}

}  // namespace zolvak::game::qorv_sprites
