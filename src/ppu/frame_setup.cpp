// Frame setup: the screen analysis of each frame at line 0.
#include "ppu/frame_setup.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/oam.hpp"
#include "ppu/bus_view.hpp"
#include "ppu/finders.hpp"
#include "ppu/gates.hpp"
#include "ppu/layers.hpp"
#include "ppu/obj_attrs.hpp"
#include "ppu/ppu.hpp"
#include "ppu/qorv_effects.hpp"
#include "ppu/qorv_layout.hpp"
#include "ppu/qorv_stage.hpp"
#include "ppu/qorv_ui.hpp"
#include "ppu/scanners.hpp"
#include "ppu/switches.hpp"

namespace zolvak::ppu {

namespace {

// ---- Guest constants -------------------------------------------------------

// Full-screen pictures.
constexpr u16 kPictureBg0Cnt = 0x8A01;
constexpr u16 kPictureBg1Cnt = 0x8C0A;
// Byte offset in VRAM of the BG0 map that `full_screen_picture` checks: 20 rows of 30 entries must
// number the tiles 0 to 599 in reading order.
constexpr u32 kPictureMap = 0x5000;
// One accepted pair of BG0/BG1 control values, with the map that must then hold `kPattern`
// throughout.
struct PatternScreen {
    u16 bg0cnt;
    u16 bg1cnt;
    u32 map;
};
// The two entries have different control pairs, so at most one of them can match a frame.
constexpr std::array<PatternScreen, 2> kPatternScreens{{
    {0xAE0B, 0xAC0A, 0x7000},
    {0xAD0B, 0xAC09, 0x6800},
}};
// Expected map entries indexed by `(row & 1) * 4 + (col & 3)`, a block of 4 columns by 2 rows
// repeated over the whole 32 x 64 map. For example, row 3, column 6 gives index 4 + 2 = 6, so
// 0xAC3D.
constexpr std::array<u16, 8> kPattern{0xA03C, 0xA03D, 0xA43D, 0xA43C,
                                      0xA83C, 0xA83D, 0xAC3D, 0xAC3C};

// The curved panel screen: two 64-row maps of which 44 rows are shown.
constexpr u32 kCurvedBg0Map = 0x5000;
// `curved_screen` needs columns 30 and 31 of the first `kCurvedTileRows` rows to be zero in both
// this map and the BG0 map.
constexpr u32 kCurvedBg1Map = 0x6000;
constexpr u32 kCurvedTileRows = 44;
// Only this many leading bytes of VRAM go into the change hash.
constexpr u32 kCurvedHashedVram = 0x7000;

// Layouts.
constexpr u16 kTripleBg0Cnt = 0x3D83;
// `triple_bg_screen` needs all three of these control values together with the second gate.
constexpr u16 kTripleBg1Cnt = 0x3E0A;
constexpr u16 kTripleBg2Cnt = 0x3F08;
// These come from `qorv_layout`, so this analysis compares the same control pairs that module
// uses.
constexpr u16 kWindowBg2Cnt = qorv_layout::kWindowPair.bg2;  // battle windows over the map
constexpr u16 kWindowBg3Cnt = qorv_layout::kWindowPair.bg3;
constexpr u16 kStatusBg2Cnt = qorv_layout::kStatusPair.bg2;  // status screens
constexpr u16 kStatusBg3Cnt = qorv_layout::kStatusPair.bg3;

// Status box sprites: palette 11, the corner tile and the two side tiles.
constexpr u16 kStatusPalette = 11;
// `status_box` anchors the box on the first corner sprite in OAM order and falls back to the first
// side sprite.
constexpr u16 kStatusCorner = 0x1F0;
constexpr u16 kStatusSideA = 0x200;
constexpr u16 kStatusSideB = 0x208;
// Size of the whole box in pixels, measured from the anchor's left edge and top.
constexpr s32 kStatusWidth = 88;
constexpr s32 kStatusHeight = 48;
constexpr s32 kStatusSideDrop = 32;  // the side tiles sit this far below the corner
// The slot on the left. For a box on the right, both x edges shift by `kStatusSlotRightX`, giving
// {152, 104, 240, 152}.
constexpr Rect kStatusSlotLeft{0, 104, 88, 152};
constexpr s32 kStatusSlotRightX = 152;

// Window sprites of the scene windows: 8 bpp, normal, palette bank 1.
constexpr u64 kWindowSpriteMask = 0xE0000002B00;
// A sprite matches when its packed attributes, masked with `kWindowSpriteMask`, equal this value.
// `scene_windows` and `window_sprite_rows` both use this test.
constexpr u64 kWindowSpriteBits = 0x20000002000;

// The framed notice window drawn in BG0's map over the battle map.
constexpr u32 kNoticeMap = 0x5000;
// `notice_frame` compares map entries with these exact values, so only this tile and palette
// combination is recognised.
constexpr u16 kNoticeTopLeft = 0x70E0;
constexpr u16 kNoticeTop = 0x74E0;
constexpr u16 kNoticeLeft = 0x7CE0;
constexpr u16 kNoticeTopRight = 0x70E2;
constexpr u16 kNoticeBottomLeft = 0x70E5;

// The window-0 panel's frame in BG3's map.
constexpr u16 kPanelTopLeft = 0xB00D;
// `window0_panel` requires these four corner entries at the corners of one rectangle of cells.
constexpr u16 kPanelTopRight = 0xB00E;
constexpr u16 kPanelBottomLeft = 0xB00F;
constexpr u16 kPanelBottomRight = 0xB010;

// The scene 65 command menu at (8, 92).
constexpr u64 kCommandMenuIdentity = 0x5C00000008;

// The banner record that scrolls BG3 sideways (attack names).
constexpr u16 kBannerKey = 0x0800;
// Passed with `kBannerKey` to `find_window_record`; a match on a frame that draws BG3 triggers
// `split_scroll`.
constexpr u32 kBannerClass = 0x3000D;

// Scene numbers that count as battle scenes for `battle_flag_`; 64 is not among them.
bool battle_scene(u16 scene) {
    return scene == 62 || scene == 63 || scene == 65 || scene == 66 || scene == 67;
}

// ---- OAM -------------------------------------------------------------------------

// An object's attributes and where it shows: its OAM position, or a host
// sprite's own.
struct Sprite {
    // The attributes as stored; for a host sprite they are rebuilt from its three attribute words.
    ObjAttrs attrs;
    // Screen position: the attributes' own x and y for OAM entries, the host sprite's fields
    // otherwise.
    s32 x = 0;
    s32 y = 0;
};

// Reads entry `i` and takes its position from the decoded attributes.
Sprite oam_sprite(const core::Bus& bus, u32 i) {
    const ObjAttrs attrs = ObjAttrs::at(bus, i);
    return Sprite{attrs, attrs.x(), attrs.y()};
}

// Every host sprite, then every OAM entry, until `f` answers true.
template <class F>
bool any_shown_sprite(const core::Bus& bus, F&& f) {
    // The host list is optional. When it is present, its sprites are tested before any OAM entry,
    // so a match there ends the search without reading OAM.
    if (const auto& hosts = bus.sprite_patch.host_list) {
        for (const HostSprite& h : *hosts) {
            // The position comes from the host sprite, not from its attribute words.
            if (f(Sprite{ObjAttrs{h.attrs[0], h.attrs[1], h.attrs[2]}, h.x, h.y})) {
                return true;
            }
        }
    }
    // Every OAM entry is visited unless `f` accepts one first. A false result means nothing in
    // either list matched.
    for (u32 i = 0; i < core::kOamEntryCount; ++i) {
        if (f(oam_sprite(bus, i))) return true;
    }
    return false;
}

// ---- Curved screen colours --------------------------------------------------------

// SipHash-1-3 with zero keys: a change detector for the curved screen's
// inputs, not a digest.
class InputHash {
public:
    // The algorithm object is fetched once and shared by every `InputHash`. Each instance owns its
    // own context, configured for 1 compression round, 3 finalisation rounds and an 8-byte output.
    InputHash() {
        static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
        ZOLVAK_ASSERT(mac != nullptr, "SipHash unavailable");
        ctx_ = EVP_MAC_CTX_new(mac);
        ZOLVAK_ASSERT(ctx_ != nullptr, "SipHash context");
        unsigned int c_rounds = 1, d_rounds = 3;
        size_t size = 8;
        const std::array<unsigned char, 16> key{};
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                                     OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
                                     OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                                     OSSL_PARAM_construct_end()};
        ZOLVAK_ASSERT(EVP_MAC_init(ctx_, key.data(), key.size(), params) == 1, "SipHash init");
    }
    // Frees this instance's context. Copying is deleted so two objects never free the same
    // context.
    ~InputHash() { EVP_MAC_CTX_free(ctx_); }
    InputHash(const InputHash&) = delete;
    InputHash& operator=(const InputHash&) = delete;

    // Bytes are absorbed in call order, so reordering the `add` calls changes the result.
    void add(std::span<const u8> bytes) {
        ZOLVAK_ASSERT(EVP_MAC_update(ctx_, bytes.data(), bytes.size()) == 1, "SipHash update");
    }
    // Reads the 8-byte tag and assembles it little-endian: `out[0]` becomes the lowest byte of the
    // result.
    u64 finish() {
        std::array<unsigned char, 8> out{};
        size_t len = 0;
        ZOLVAK_ASSERT(EVP_MAC_final(ctx_, out.data(), &len, out.size()) == 1 && len == 8,
                      "SipHash final");
        u64 v = 0;
        for (std::size_t i = 0; i < 8; ++i) v |= static_cast<u64>(out[i]) << (8 * i);
        return v;
    }

private:
    EVP_MAC_CTX* ctx_ = nullptr;
};

// One 5-bit channel of a 15-bit colour: shift 0 for red, 5 for green, 10 for blue. For example,
// 0x7FFF gives 31 for each shift.
u32 ch(u16 c, u32 shift) {
    return (c >> shift) & 31;
}

// ---- The analysis ----------------------------------------------------------------

class FrameSetup {
public:
    // `st_` is the bus's screen state, which every step writes. `gates_` is computed once and read
    // by every later step.
    FrameSetup(core::Bus& bus, const GameProbes& probes)
        : bus_(bus), st_(bus.screen), probes_(probes), gates_(game_gates(bus)) {}

    // The order is fixed. The flags up to `window_sprites` are set before `reset`, because `reset`
    // does not touch them. `reset` saves last frame's status slot before clearing it.
    // `scene_windows` and `battle_windows` fill `class1_`, `battle_flag_` and `candidate_` for the
    // later steps. The window-0 panel is found before `panels` so it takes the second region last.
    void run() {
        if (!gates_.both()) {
            // Only the supported game shows these screens.
            unrecognised();
            return;
        }
        full_screen_picture();
        curved_screen();
        // Uses the same display-control test as the full-screen picture, plus all three BG control
        // values.
        st_.triple_bg_screen = gates_.second && (dispcnt(bus_) & 0x187) == 0x100 &&
                               bgcnt(bus_, 0) == kTripleBg0Cnt && bgcnt(bus_, 1) == kTripleBg1Cnt &&
                               bgcnt(bus_, 2) == kTripleBg2Cnt;
        status_sprites();
        window_sprites();
        reset();
        // The world map menu sets its own overlay and sky and stops the rest of the analysis.
        if (world_menu()) return;
        scene_windows();
        battle_windows();
        // Without a widened picture, or when the dialogue layout is off, no interface region is
        // laid out beyond what is already set.
        if (!zoom_on()) {
            st_.dialogue_edge.state = 2;
            return;
        }
        // A notice window over the battle map ends the analysis with its own overlay and sky.
        if (battle_layout()) return;
        st_.status_layout = ui() && bgcnt(bus_, 2) == kStatusBg2Cnt &&
                            bgcnt(bus_, 3) == kStatusBg3Cnt && is_stage_layer(bus_, 0);
        status_box();
        menus();
        command_menu();
        // Found before `panels` runs, and applied after it, so this panel overrides a menu or the
        // status box in the second region.
        const std::optional<Rect> w0_panel = window0_panel();
        panels(w0_panel);
        if (bg3_coverage()) return;
        dialogue_placement();
        zoom_camera();
        finish();
    }

private:
    bool ui() const { return st_.ui_layer != 0; }
    // Reads the global margin settings with relaxed ordering.
    u64 wide_x() const { return WIDE_X.load(std::memory_order_relaxed); }
    u64 wide_y() const { return WIDE_Y.load(std::memory_order_relaxed); }
    // Map entry at `base + 64 * row + 2 * col`: 32 two-byte entries per 64-byte row. For example,
    // row 2, column 3 sits at base + 134.
    u16 map(u32 base, u32 row, u32 col) const { return vram16(bus_, base + 64 * row + 2 * col); }

    // Nothing of the game is recognised: no flag, no region, no camera.
    void unrecognised() {
        st_.full_screen_picture = 0;
        st_.curved_screen = 0;
        st_.triple_bg_screen = 0;
        st_.status_sprites = 0;
        st_.window_sprites = 0;
        reset();
        st_.hold_restore = 0;
        st_.hold_off = 0;
        st_.panel_right = 0;
        st_.status_right = 0;
        st_.window_hints = {};
        st_.right_panel.reset();
        st_.dialogue_edge.state = 2;
        // The overlay plane is kept empty only while a UI layer exists.
        if (ui()) keep_plane_empty(st_.overlay_plane);
    }

    // A full-screen picture: BG0 numbered in reading order, or a repeating pattern.
    void full_screen_picture() {
        st_.full_screen_picture = 0;
        // Both gates and the same display-control value that `triple_bg_screen` tests are needed.
        if (!gates_.both() || (dispcnt(bus_) & 0x187) != 0x100) return;
        const u16 c0 = bgcnt(bus_, 0), c1 = bgcnt(bus_, 1);
        if (c0 == kPictureBg0Cnt && c1 == kPictureBg1Cnt) {
            // One tile per cell, numbered in reading order.
            for (u32 row = 0; row < 20; ++row) {
                for (u32 col = 0; col < 30; ++col) {
                    // The low 10 bits of each entry must equal `row * 30 + col`; for example, row
                    // 1, column 0 must hold tile 30. The first mismatch returns with the flag
                    // still 0.
                    if ((map(kPictureMap, row, col) & 0x3FF) != row * 30 + col) return;
                }
            }
            st_.full_screen_picture = 1;
            return;
        }
        for (const PatternScreen& p : kPatternScreens) {
            if (c0 != p.bg0cnt || c1 != p.bg1cnt) continue;
            // The whole 64 x 32 map is checked, not just the visible part. A mismatch returns
            // without trying the other entry, whose control pair cannot match anyway.
            for (u32 row = 0; row < 64; ++row) {
                for (u32 col = 0; col < 32; ++col) {
                    if (map(p.map, row, col) != kPattern[(row & 1) * 4 + (col & 3)]) return;
                }
            }
            st_.full_screen_picture = 1;
            return;
        }
    }

    // The curved panel screen and the average colours of its sky.
    void curved_screen() {
        // The `on &&` in the row condition stops the scan after the row in which a nonzero entry
        // appears.
        bool on = is_stage_layer_alt(bus_, 0) && gates_.first;
        for (u32 row = 0; on && row < kCurvedTileRows; ++row) {
            for (u32 col = 30; col < 32; ++col) {
                if (map(kCurvedBg0Map, row, col) != 0 || map(kCurvedBg1Map, row, col) != 0) {
                    on = false;
                }
            }
        }
        st_.curved_screen = on ? 1 : 0;
        if (!on) return;

        // The hash covers the first VRAM bytes, the whole 512-byte palette and 4 I/O bytes
        // starting at BLDCNT. These are the inputs the colours below are computed from.
        InputHash hash;
        hash.add(std::span<const u8>(bus_.vram).first(kCurvedHashedVram));
        hash.add(std::span<const u8>(bus_.palette).first(512));
        hash.add(std::span<const u8>(bus_.io).subspan(core::kIoBldCnt, 4));
        const u64 h = hash.finish();
        // The colours are recomputed only when an input changed or the cache is not at its full
        // size, as happens before the first computation.
        if (h == st_.curved_hash && st_.curved_cache.size() == kCurvedCacheEntries) return;

        const u16 alpha = bus_.io_regs().bldalpha();
        // Both blend weights are limited to 16, even though the fields hold up to 31.
        const u32 eva = std::min<u32>(alpha & 31, 16), evb = std::min<u32>((alpha >> 8) & 31, 16);
        std::array<std::array<u64, 3>, 3> sums{};  // BG0, BG1, blend
        u64 n = 0;
        for (u32 row = 0; row < kCurvedTileRows; ++row) {
            for (u32 col = 0; col < 30; ++col) {
                const u16 c1 = sample_bg_pixel(bus_, 1, 8 * col, 8 * row);
                // Only cells whose BG1 pixel has both green and blue more than 3 above red count
                // as sky. For example, r = 10, g = 20, b = 14 passes, because 20 > 13 and 14 > 13.
                if (!(ch(c1, 5) > ch(c1, 0) + 3 && ch(c1, 10) > ch(c1, 0) + 3)) continue;
                // One sample per 8 x 8 cell, at its top-left pixel: a 30 x 44 grid at most.
                const u16 c0 = sample_bg_pixel(bus_, 0, 8 * col, 8 * row);
                for (u32 k = 0; k < 3; ++k) {
                    const u32 a = ch(c0, 5 * k), b = ch(c1, 5 * k);
                    sums[0][k] += a;
                    sums[1][k] += b;
                    // The blend weights BG1 by `eva` and BG0 by `evb`, shifts right by 4 and caps
                    // at 31. For example, a = 10, b = 20 and eva = evb = 8 give (160 + 80) >> 4 =
                    // 15.
                    sums[2][k] += std::min<u32>((b * eva + a * evb) >> 4, 31);
                }
                ++n;
            }
        }
        // With no qualifying cell, all three colours become BG0's pixel at (0, 0).
        if (n == 0) {
            st_.curved_colours.fill(sample_bg_pixel(bus_, 0, 0, 0));
        } else {
            for (std::size_t i = 0; i < 3; ++i) {
                u16 c = 0;
                for (u32 k = 0; k < 3; ++k) {
                    // A rounded average per channel, `(sum + n / 2) / n`; for example, a sum of 7
                    // over 2 samples gives 4.
                    c |= static_cast<u16>(((sums[i][k] + n / 2) / n) << (5 * k));
                }
                st_.curved_colours[i] = c;
            }
        }
        st_.curved_hash = h;
        // Each recomputation stores the new hash and resets every cache entry to 0xFFFF.
        st_.curved_cache.assign(kCurvedCacheEntries, 0xFFFF);
    }

    // The status box's sprites are on screen.
    void status_sprites() {
        st_.status_sprites = 0;
        if (!ui()) return;
        // The status layout is either a stage layer on BG2, or a stage layer on BG0 with the
        // status control pair on BG2 and BG3.
        const bool layout = is_stage_layer(bus_, 2) ||
                            (is_stage_layer(bus_, 0) && bgcnt(bus_, 2) == kStatusBg2Cnt &&
                             bgcnt(bus_, 3) == kStatusBg3Cnt);
        if (!layout) return;
        // Host sprites count here, unlike in `status_box`, which scans OAM only. Only the tiles
        // 496, 504, 512 and 520 are accepted.
        st_.status_sprites = any_shown_sprite(bus_, [](const Sprite& s) {
            const u32 tile = s.attrs.tile();
            const u32 group = tile & 0x3F8;
            return !s.attrs.disabled() && (s.attrs.a0 & 0xC00) == 0 &&
                   s.attrs.palette() == kStatusPalette && group >= 456 && group <= 568 &&
                   (tile == 496 || tile == 504 || tile == 512 || tile == 520);
        });
    }

    // A game window's sprites are on screen.
    void window_sprites() {
        st_.window_sprites = 0;
        if (!ui()) return;
        const core::Bus& bus = bus_;
        st_.window_sprites = any_shown_sprite(bus_, [&bus](const Sprite& s) {
            // Packs `a0` into the low 32 bits and `a1` into the high 32, the form
            // `is_window_sprite` takes.
            const u64 attrs = static_cast<u64>(s.attrs.a0) | (static_cast<u64>(s.attrs.a1) << 32);
            return is_window_sprite(bus, attrs, s.x, s.y);
        });
    }

    // Everything that is decided anew each frame.
    void reset() {
        // `reset` leaves the hash, the cache, the window hints, the status key, the world blink,
        // the hold-off flag and the panel and status sides for the next frame. The status slot is
        // saved here because it is cleared below.
        previous_status_slot_ = st_.status_slot;
        // After a right-hand panel took its place, the box is in the third pass.
        for (const UiPass* pass : {&st_.second_pass, &st_.third_pass}) {
            // The second pass is checked first and the third last, so a status box in the third
            // pass wins.
            if (pass->region.kind == kRegionStatusBox) previous_status_rect_ = pass->region.rect;
        }
        st_.ui_pass_active = 0;
        st_.sky.reset();
        st_.sprite_rows.reset();
        st_.overlay_rect.reset();
        st_.status_layout = 0;
        st_.world_menu = 0;
        st_.band.reset();
        st_.frame_box.reset();
        st_.menu_kind = 0;
        st_.side_shift = 0;
        st_.window_shown = 0;
        st_.shop_list = 0;
        // Unlike the other fields, this is set from the probe rather than cleared.
        st_.hold_restore = probes_.action_pending ? 1 : 0;
        st_.menu_only = 0;
        st_.battle_layout = 0;
        st_.panel.reset();
        st_.panel_bg.reset();
        st_.panel_plane.clear();
        st_.command_menu = 0;
        st_.menu.reset();
        st_.split_scroll = 0;
        st_.split_layer = 0;
        st_.split_shift = 0;
        st_.status_slot.reset();
        st_.dialogue_placed = 0;
        // A scene window found in an earlier frame must not stay lifted.
        st_.first_pass.region.kind = kRegionNone;
        st_.first_pass.region.present = 0;
        st_.scene_window.reset();
        for (UiPass* pass : {&st_.second_pass, &st_.third_pass}) {
            pass->region.kind = kRegionNone;
            pass->region.present = 0;
        }
    }

    // The world map's menu layer takes the whole screen; nothing else is looked at.
    bool world_menu() {
        if (!ui() || !probes_.world_menu) return false;
        st_.world_menu = 1;
        // With BG1's horizontal scroll at 0 modulo 512, the blink state is 2. Otherwise it moves
        // from 2 or 3 to 3, and from any other value to 1.
        if ((bg_hofs(bus_, 1) & 0x1FF) == 0) {
            st_.world_blink = 2;
        } else {
            st_.world_blink = (st_.world_blink == 2 || st_.world_blink == 3) ? 3 : 1;
        }
        // Clears the sprite flags set earlier in `run`, because this screen shows neither.
        st_.window_sprites = 0;
        st_.status_sprites = 0;
        st_.dialogue_edge.state = 2;
        st_.overlay_rect = Rect{0, 0, 240, 160};
        SkyLayer sky;
        // The picture is scaled to the widened height; for example, `wide_y` 20 gives 200 / 160 =
        // 1.25.
        sky.scale = static_cast<float>(2 * wide_y() + 160) / 160.0f;
        sky.x_offset = 0.0f;
        sky.y_offset = 0.0f;
        sky.wide_y = static_cast<s32>(wide_y());
        sky.inset = 0;
        sky.side = false;
        st_.sky = sky;
        empty_plane(st_.overlay_plane);
        return true;
    }

    // The battle scene windows; a class-2 window is lifted into the first pass.
    void scene_windows() {
        // Without a UI layer, all three windows stay not found, and the hints below are cleared.
        std::array<qorv_sprites::SceneWindow, 3> windows{};
        if (ui()) {
            // Last frame's offsets are passed as hints for each window class that was found then.
            std::array<std::optional<u64>, 3> cached;
            for (std::size_t c = 0; c < 3; ++c) {
                if (st_.window_hints[c].found) cached[c] = st_.window_hints[c].offset;
            }
            windows = qorv_sprites::find_scene_window(bus_, cached);
        }
        for (std::size_t c = 0; c < 3; ++c) {
            st_.window_hints[c].found = windows[c].found() ? 1 : 0;
            st_.window_hints[c].offset = windows[c].found() ? windows[c].offset : 0;
        }
        class1_ = windows[1];
        const auto surface = battle_surface(bus_);
        // Outside scene 65 the flag is cleared. Inside it, the flag changes only on frames where a
        // class-1 window is found.
        if (!surface || surface->scene != 65) {
            st_.hold_off = 0;
        } else if (windows[1].found()) {
            st_.hold_off = windows[1].kind >= 2 ? 1 : 0;
        }
        st_.panel_right = 0;
        const qorv_sprites::SceneWindow& w2 = windows[2];
        // A class-2 window of kind 3 is not lifted, and `panel_right` stays 0.
        if (!w2.found() || w2.kind == 3) return;
        UiRegion& region = st_.first_pass.region;
        region.present = 1;
        region.kind = kRegionSceneWindow;
        // The region uses the padded rectangle; the exact one is kept separately in
        // `scene_window`.
        region.rect = w2.padded;
        empty_plane(region.plane);
        st_.scene_window = w2.exact;
        for (u32 i = 0; i < core::kOamEntryCount; ++i) {
            const Sprite s = oam_sprite(bus_, i);
            const u32 x = s.attrs.a1 & core::kObjXMask;
            // Only sprites near either edge are considered: (x & 0x1F0) below 64 or above 160. For
            // example, x = 100 gives 96 and is skipped.
            if (!((x & 0x1F0) < 64 || (x & 0x1F0) > 160)) continue;
            if ((s.attrs.packed() & kWindowSpriteMask) != kWindowSpriteBits) continue;
            // The first such window sprite decides the side: right when its x rounded down to 8 is
            // at least 120.
            st_.panel_right = (x & 0x1F8) >= 120 ? 1 : 0;
            return;
        }
        // Without such a sprite, a kind-0 window is on the right when its centre is at or past
        // column 120, that is when x0 + x1 >= 240.
        if (w2.kind == 0) st_.panel_right = w2.padded.x0 + w2.padded.x1 >= 240 ? 1 : 0;
    }

    // Whether a battle window is shown, and the menu the window scan offers.
    void battle_windows() {
        if (!ui()) return;
        const auto surface = battle_surface(bus_);
        // `battle_flag_` starts false for each analysis and is set only when a battle surface
        // exists with the window control pair on BG2 and BG3.
        if (surface && bgcnt(bus_, 2) == kWindowBg2Cnt && bgcnt(bus_, 3) == kWindowBg3Cnt) {
            const bool command = probes_.battle.seen && probes_.command_menu.found();
            battle_flag_ = battle_scene(surface->scene) || command;
        }
        if (probes_.battle.seen && probes_.battle.slots[0].found()) {
            // The first battle slot is kept as the fallback menu for `menus`.
            candidate_ = probes_.battle.slots[0];
        }
    }

    // The interface is only laid out when the picture is widened.
    bool zoom_on() const { return (wide_x() != 0 || wide_y() != 0) && dialogue_layout_on(); }

    // The battle layout with its box or status panel, or a notice window over
    // the battle map. Returns true when a notice window ends the analysis.
    bool battle_layout() {
        // Needs the second gate, a non-wrapping BG edge and none of the display-control bits in
        // 0x87.
        if (!gates_.second || bus_.bg_edge == BgEdge::Wrap || (dispcnt(bus_) & 0x87) != 0) {
            return false;
        }
        st_.battle_layout = battle_flag_ ? 1 : 0;
        if (st_.battle_layout) {
            // A found box supplies both the panel's background rectangle and the panel itself.
            if (const auto box = qorv_ui::find_box(bus_)) {
                st_.panel_bg = box->first;
                st_.panel = box->second;
            } else {
                const auto surface = battle_surface(bus_);
                // In scenes 62 and 66, under the first gate, no box means no panel, instead of
                // falling back to `panel_bounds`.
                const bool boxless_scene =
                    gates_.first && surface && (surface->scene == 62 || surface->scene == 66);
                if (!boxless_scene) st_.panel = qorv_ui::panel_bounds(bus_);
            }
            // The panel's plane is emptied only when some panel rectangle exists.
            if (st_.panel) empty_plane(st_.panel_plane);
            return false;
        }
        if (!is_stage_layer(bus_, 0) || !(dispcnt(bus_) & 0x8) || bgcnt(bus_, 2) != kWindowBg2Cnt ||
            bgcnt(bus_, 3) != kWindowBg3Cnt) {
            return false;
        }
        const auto box = notice_frame();
        if (!box) return false;
        st_.frame_box = box;
        st_.overlay_rect = box;
        // The sprite rows span the notice window's pixel rows.
        st_.sprite_rows = RowSpan{static_cast<u64>(box->y0), static_cast<u64>(box->y1)};
        st_.dialogue_edge.state = 2;
        st_.sky = sky_layout(false, 2 * wide_x() + 240, wide_y(), st_.dialogue_style);
        empty_plane(st_.overlay_plane);
        return true;
    }

    // The notice window's frame in BG0's map: its top-left corner, the top
    // edge running right to the top-right corner and the left edge running
    // down to the bottom-left corner.
    std::optional<Rect> notice_frame() const {
        // The top-left corner is searched in rows 0 to 17 and columns 0 to 26. The first frame
        // found in reading order wins.
        for (u32 row = 0; row <= 17; ++row) {
            for (u32 col = 0; col <= 26; ++col) {
                if (map(kNoticeMap, row, col) != kNoticeTopLeft) continue;
                u32 right = col + 1;
                while (right < 32 && map(kNoticeMap, row, right) == kNoticeTop) ++right;
                // The top edge must end in the top-right corner within column 31; otherwise the
                // search moves on to the next cell.
                if (right >= 32 || map(kNoticeMap, row, right) != kNoticeTopRight) continue;
                u32 bottom = row + 1;
                while (bottom < 32 && map(kNoticeMap, bottom, col) == kNoticeLeft) ++bottom;
                if (bottom >= 32 || map(kNoticeMap, bottom, col) != kNoticeBottomLeft) continue;
                // A pixel rectangle that includes the corner cells. For example, corners at column
                // 2, row 3, right column 10 and bottom row 8 give {16, 24, 88, 72}.
                return Rect{static_cast<s32>(8 * col), static_cast<s32>(8 * row),
                            static_cast<s32>(8 * (right + 1)), static_cast<s32>(8 * (bottom + 1))};
            }
        }
        return std::nullopt;
    }

    // The status box from its corner (or side) sprite.
    void status_box() {
        if (!ui()) return;
        std::optional<Sprite> corner, side;
        for (u32 i = 0; i < core::kOamEntryCount; ++i) {
            const Sprite s = oam_sprite(bus_, i);
            const ObjAttrs& a = s.attrs;
            const u32 group = a.tile() & 0x3F8;
            // Skips disabled sprites, sprites with bit 0x2000 of `a0` set, sprites of nonzero
            // priority, sprites whose bits 10 and 11 of `a0` equal 2, and sprites outside palette
            // 11 or tile groups 456 to 575.
            if ((a.a0 & 0x2000) || a.disabled() || a.priority() != 0 || ((a.a0 >> 10) & 3) == 2 ||
                a.palette() != kStatusPalette || group < 456 || group > 575) {
                continue;
            }
            // Only the first corner and the first side sprite in OAM order are kept.
            if (a.tile() == kStatusCorner && !corner) corner = s;
            if ((a.tile() == kStatusSideA || a.tile() == kStatusSideB) && !side) side = s;
        }
        // The display mode and all four BG controls identify the screen. A hidden-sprite frame
        // restores the box only while this key is unchanged.
        const StatusKey key{1,
                            {static_cast<u16>(dispcnt(bus_) & 7), bgcnt(bus_, 0), bgcnt(bus_, 1),
                             bgcnt(bus_, 2), bgcnt(bus_, 3)}};
        const std::optional<Sprite>& anchor = corner ? corner : side;
        if (!anchor) {
            // The game hides the box's sprites for a frame now and then; keep
            // the box where it was while the screen is unchanged.
            if (st_.status_key == key && previous_status_slot_) {
                mark_status_region(previous_status_rect_);
                st_.status_slot = previous_status_slot_;
            }
            return;
        }
        // A horizontally flipped anchor marks the box's right end, so the left edge is x + width -
        // 88. For example, x 200 with a 16-pixel sprite gives 128.
        const bool flipped = (anchor->attrs.a1 & 0x1000) != 0;
        const s32 x = flipped ? anchor->x + anchor->attrs.width() - kStatusWidth : anchor->x;
        // A side sprite sits 32 rows below the corner, so the box's top is 32 above it.
        const s32 top = corner ? anchor->y : anchor->y - kStatusSideDrop;
        // A flipped anchor puts the box on the left; an unflipped one puts it, and its slot, on
        // the right.
        st_.status_right = flipped ? 0 : 1;
        st_.status_key = key;
        mark_status_region(Rect{x, top, x + kStatusWidth, top + kStatusHeight});
        Rect slot = kStatusSlotLeft;
        if (st_.status_right) {
            slot.x0 += kStatusSlotRightX;
            slot.x1 += kStatusSlotRightX;
        }
        st_.status_slot = slot;
    }

    void mark_status_region(const Rect& rect) {
        // The status box always takes the second pass here. `panels` may later move it to the
        // third.
        UiPass& pass = st_.second_pass;
        pass.region.kind = kRegionStatusBox;
        pass.region.present = 1;
        pass.region.rect = rect;
        // Sized for the whole widened frame, for example 240 x 160 = 38400 with no margins. The
        // resize keeps existing values and zero-fills new ones.
        pass.row.resize((2 * wide_x() + 240) * (2 * wide_y() + 160), 0);
        empty_plane(pass.region.plane);
    }

    // Menus and the shop list; which menu window is shown.
    void menus() {
        const game::MenuWindow none{};
        // Without a UI layer, both windows are the empty default, which is not found.
        off65_ = ui() ? probes_.off_scene65 : none;
        on_map_ = ui() ? probes_.on_map : none;
        const bool shop = ui() && probes_.shop.has_value();
        st_.shop_list = shop ? 1 : 0;
        // On a battle frame without a shop list, the chosen menu is the scene-65 window first,
        // then the map window, then the battle slot. Otherwise `chosen_` stays not found.
        if (battle_flag_ && !shop) {
            if (off65_.found()) {
                chosen_ = off65_;
            } else if (on_map_.found()) {
                chosen_ = on_map_;
            } else if (candidate_.found()) {
                chosen_ = candidate_;
            }
        }
        st_.window_shown = (chosen_.found() || battle_flag_) ? 1 : 0;
        // Menu-only when the battle slot is the only window, with no shop. Under the second gate
        // alone, the map window also counts.
        st_.menu_only = ((!shop && !off65_.found() && !on_map_.found() && candidate_.found()) ||
                         (!gates_.first && on_map_.found()))
                            ? 1
                            : 0;
    }

    // The command menu.
    void command_menu() {
        // A class-1 scene window, unless of kind 3, gives the command menu its padded rectangle.
        if (class1_.found() && class1_.kind != 3) {
            st_.command_menu = 1;
            st_.menu = class1_.padded;
        } else {
            if (!battle_flag_ && !chosen_.found()) {
                const game::MenuWindow& w = probes_.map_menu;
                const bool scene65_menu =
                    w.identity() == kCommandMenuIdentity && (w.kind == 3 || w.kind == 4);
                if (w.found() && !scene65_menu && !off65_.found()) {
                    st_.command_menu = 1;
                    // Grows the window 8 pixels left and 16 up, clamping anything below 1 to 0,
                    // and caps the bottom at 160. For example, x0 20 and y0 10 give 12 and 0.
                    const s32 x0 = w.x0 - 8, y0 = w.y0 - 16;
                    st_.menu = Rect{x0 < 1 ? 0 : x0, y0 < 1 ? 0 : y0, w.x1,
                                    std::min(w.rows * w.row_height + w.y0 + 4, 160)};
                }
            }
            // A shop list takes this fixed rectangle without setting `command_menu` here.
            if (st_.shop_list) st_.menu = Rect{8, 0, 224, 160};
        }
        if (st_.shop_list || st_.window_shown) {
            empty_plane(st_.base_side_plane);
            empty_plane(st_.second_pass.side_plane);
        }
    }

    // A panel framed by BG3 tiles inside window 0.
    std::optional<Rect> window0_panel() const {
        if (!ui()) return std::nullopt;
        const u16 disp = dispcnt(bus_);
        // The display control's window bits, WININ's low six bits and WINOUT's 0x20 bit must hold
        // these exact values.
        if ((disp & 0x6000) != 0x2000 || (bus_.io_regs().winin() & 0x3F) != 0x1F ||
            !(bus_.io_regs().winout() & 0x20)) {
            return std::nullopt;
        }
        const u16 h = bus_.io_regs().win0h(), v = bus_.io_regs().win0v();
        // The high byte is the left or top edge, the low byte the right or bottom edge.
        const s32 x1 = h >> 8, x2 = h & 0xFF, y1 = v >> 8, y2 = v & 0xFF;
        // An empty or inverted window gives no panel.
        if (x1 >= x2 || y1 >= y2) return std::nullopt;
        const u32 base = bg_screen_base(bgcnt(bus_, 3));
        const Rect box{x1, y1, x2, y2};
        auto within = [&](const Rect& r) {
            return r.x0 >= box.x0 && r.x1 <= box.x1 && r.y0 >= box.y0 && r.y1 <= box.y1;
        };
        for (u32 row = 0; row <= 17; ++row) {
            for (u32 col = 0; col <= 20; ++col) {
                if (map(base, row, col) != kPanelTopLeft) continue;
                // The top-right corner must lie at least 9 columns right of the top-left. The
                // first frame whose pixel rectangle lies inside the window wins.
                for (u32 right = col + 9; right < 32; ++right) {
                    if (map(base, row, right) != kPanelTopRight) continue;
                    for (u32 bottom = row + 1; bottom < 32; ++bottom) {
                        if (map(base, bottom, col) != kPanelBottomLeft ||
                            map(base, bottom, right) != kPanelBottomRight) {
                            continue;
                        }
                        const Rect r{static_cast<s32>(8 * col), static_cast<s32>(8 * row),
                                     static_cast<s32>(8 * (right + 1)),
                                     static_cast<s32>(8 * (bottom + 1))};
                        if (within(r)) return r;
                    }
                }
            }
        }
        // As a fallback, the window itself is the panel when it is 8-aligned and on screen, at
        // least 160 wide, 16 to 128 tall, and has the four corner tiles in its corner cells.
        const bool aligned = x1 % 8 == 0 && x2 % 8 == 0 && y1 % 8 == 0 && y2 % 8 == 0;
        if (x2 > 240 || x2 - x1 < 160 || y2 > 160 || y2 - y1 < 16 || y2 - y1 > 128 || !aligned) {
            return std::nullopt;
        }
        const u32 c0 = static_cast<u32>(x1 / 8), c1 = static_cast<u32>(x2 / 8 - 1);
        const u32 r0 = static_cast<u32>(y1 / 8), r1 = static_cast<u32>(y2 / 8 - 1);
        if (map(base, r0, c0) == kPanelTopLeft && map(base, r0, c1) == kPanelTopRight &&
            map(base, r1, c0) == kPanelBottomLeft && map(base, r1, c1) == kPanelBottomRight) {
            return box;
        }
        return std::nullopt;
    }

    // Overwrites whatever the second region held, and empties its plane.
    void set_second_region(u8 kind, const Rect& rect) {
        UiRegion& region = st_.second_pass.region;
        region.kind = kind;
        region.present = 1;
        region.rect = rect;
        empty_plane(region.plane);
    }

    // Which panel takes the second region.
    void panels(const std::optional<Rect>& w0_panel) {
        if (off65_.found()) {
            const game::MenuWindow& w = off65_;
            // The scene-65 menu region is shifted 8 pixels left on both sides and starts 16 pixels
            // above the window.
            set_second_region(kRegionMenu, Rect{w.x0 - 8, w.y0 - 16, w.x1 - 8,
                                                std::min(w.rows * w.row_height + w.y0 + 4, 160)});
        }
        if (st_.status_layout) {
            st_.right_panel = find_map_table(bus_);
            const BandResult band = find_band(bus_);
            st_.band = band.rect;
            st_.side_shift = band.shift;
            // With a right panel, the status box moves to the third pass by the swap, and the
            // right panel becomes the second region's menu.
            if (st_.second_pass.region.kind == kRegionStatusBox && st_.right_panel) {
                std::swap(st_.second_pass, st_.third_pass);
                set_second_region(kRegionMenu, *st_.right_panel);
            }
        } else {
            st_.right_panel.reset();
        }
        // Applied last, so a window-0 panel replaces any menu or status box in the second region.
        if (w0_panel) set_second_region(kRegionWindow0Panel, *w0_panel);
    }

    // Where BG3 covers the picture. Returns true when a small full-screen
    // effect ends the analysis.
    bool bg3_coverage() {
        const u16 disp = dispcnt(bus_);
        const bool bg3_drawn = (disp & 7) == 0 && (disp & 0x800);
        const UiRegion& region = st_.second_pass.region;
        // Pixels of the second region belong to that region, not the overlay.
        const bool skip_region = region.present && region.kind != kRegionNone;
        const Rect skip = region.rect;
        std::optional<Rect> covered;
        BgLine line;
        if (bg3_drawn) {
            // Each BG3 line is rendered over 240 columns. Every opaque pixel outside the band and
            // the second region widens `covered`.
            for (s32 y = 0; y < 160; ++y) {
                line.fill(kTransparent);
                render_bg_line(bus_, 3, y, line, 0, 240, std::nullopt);
                for (s32 x = 0; x < 240; ++x) {
                    if (line[static_cast<std::size_t>(x)] == kTransparent) continue;
                    if ((st_.band && st_.band->contains(x, y)) ||
                        (skip_region && skip.contains(x, y))) {
                        continue;
                    }
                    take_in(covered, Rect{x, y, x + 1, y + 1});
                }
            }
        }
        st_.overlay_rect = covered;
        const bool layer_test = has_window_record(bus_);
        if (qorv_effects::is_fullscreen_effect(bus_, 3) || layer_test) {
            const s32 w = covered ? covered->x1 - covered->x0 : 0;
            const s32 h = covered ? covered->y1 - covered->y0 : 0;
            // The analysis ends when the coverage is narrower than 33 or shorter than 49 pixels.
            // With no coverage both sizes are 0, so that case always ends it.
            if (w - 8 < 25 || h - 25 < 24) {
                st_.dialogue_edge.state = 2;
                st_.overlay_rect.reset();
                return true;
            }
        }
        if (bg3_drawn && find_window_record(bus_, 1, 20, kBannerKey, kBannerClass).found) {
            split_scroll(layer_test);
        }
        return false;
    }

    // The banner scrolls BG3 sideways: find the widest run of columns of its
    // 256-pixel map row that no line covers, so that the side pass can rotate
    // the banner to start at column 0.
    void split_scroll(bool layer_test) {
        std::array<bool, 256> used{};
        s32 top = 160, bottom = 0;
        BgLine line;
        for (s32 y = 0; y < 160; ++y) {
            line.fill(kTransparent);
            // Rendered across the full 256 columns with a default scroll override, so every column
            // of the map row is seen.
            render_bg_line(bus_, 3, y, line, 0, 256, ScrollOverride{});
            bool any = false;
            for (std::size_t x = 0; x < 256; ++x) {
                if (line[x] == kTransparent) continue;
                used[x] = true;
                any = true;
            }
            if (any) {
                top = std::min(top, y);
                bottom = std::max(bottom, y + 1);
            }
        }
        // No opaque pixel on any line leaves the scroll state untouched.
        if (top >= bottom) return;
        // Widest run of unused columns on the 256-column ring.
        u64 best_start = 0, best_len = 0;
        for (u64 start = 0; start < 256; ++start) {
            // Only the start of a free run counts: a free column whose predecessor on the ring is
            // used.
            if (used[start] || !used[(start + 255) % 256]) continue;
            u64 len = 0;
            while (len < 256 && !used[(start + len) % 256]) ++len;
            if (len > best_len) {
                best_len = len;
                best_start = start;
            }
        }
        st_.split_layer = layer_test ? 1 : 0;
        st_.split_scroll = 1;
        // The shift is the first column after the widest free run. For example, free columns 200
        // to 239 (40 long) give a shift of 240.
        st_.split_shift = (best_start + best_len) & 0xFF;
        // The overlay spans the banner's used width, for example 256 - 40 = 216, over its rows.
        st_.overlay_rect = Rect{0, top, static_cast<s32>(256 - best_len), bottom};
        // The banner replaces the status layout, and any menu in the second region is dropped.
        st_.status_layout = 0;
        UiRegion& region = st_.second_pass.region;
        if (region.kind == kRegionMenu) {
            region.kind = kRegionNone;
            region.present = 0;
        }
    }

    // The rows of the dialogue box's window sprites.
    std::optional<RowSpan> window_sprite_rows() const {
        std::optional<RowSpan> rows;
        for (u32 i = 0; i < core::kOamEntryCount; ++i) {
            const ObjAttrs a = ObjAttrs::at(bus_, i);
            // Scans OAM only. Sprites starting at row 160 or lower are skipped, and each span's
            // bottom is capped at 160.
            const u32 raw_y = a.a0 & core::kObjYMask;
            if ((a.packed() & kWindowSpriteMask) != kWindowSpriteBits || raw_y >= 160 ||
                !a.drawable()) {
                continue;
            }
            take_in(rows, RowSpan{raw_y, std::min<u64>(raw_y + static_cast<u32>(a.height()), 160)});
        }
        return rows;
    }

    // Where the dialogue box sits.
    void dialogue_placement() {
        const UiRegion& region = st_.second_pass.region;
        const bool panel_or_menu =
            st_.panel || st_.command_menu || st_.window_shown || st_.shop_list || st_.menu_only ||
            (region.present && (region.kind == kRegionMenu || region.kind == kRegionWindow0Panel));
        const auto rows = window_sprite_rows();
        const bool dialogue = st_.window_sprites != 0 && rows.has_value();
        if (panel_or_menu || !dialogue) {
            st_.dialogue_edge.state = 2;
        } else {
            // Placed at the bottom when the sprite rows' midpoint is at or below row 80. For
            // example, rows 120 to 152 sum to 272.
            const bool bottom = rows->top + rows->bottom >= 160;
            st_.dialogue_edge.state = bottom ? 1 : 0;
            st_.dialogue_edge.vertical = bottom ? 160.0f : 0.0f;
        }
        st_.dialogue_placed = dialogue && !st_.command_menu && !st_.panel ? 1 : 0;
        if (st_.dialogue_placed && chosen_.found()) {
            const game::MenuWindow& w = chosen_;
            // While the dialogue box is placed, the chosen menu window takes the second region,
            // with height `rows * row_height`.
            set_second_region(kRegionMenu, Rect{w.x0, w.y0, w.x1, w.y0 + w.rows * w.row_height});
        }
    }

    // The zoom camera.
    void zoom_camera() {
        const float w = static_cast<float>(2 * wide_x() + 240);
        const float h = static_cast<float>(2 * wide_y() + 160);
        const DialogueStyle& style = st_.dialogue_style;
        const bool right = st_.panel_right != 0;
        SkyLayer sky = sky_layout(right, 2 * wide_x() + 240, wide_y(), style);
        const float zoom = st_.view[0];
        // Only a finite zoom of at least 1 replaces the offsets from `sky_layout`.
        if (std::isfinite(zoom) && zoom >= 1.0f) {
            // The style scale is clamped to 0.5 to 2, and a non-finite value becomes 1.
            const float s = std::isfinite(style.scale) ? std::clamp(style.scale, 0.5f, 2.0f) : 1.0f;
            const float view_w = st_.view[1], view_h = st_.view[2];
            sky.scale = s * zoom;
            // Centres the view in the widened width. For example, w 400 and view_w 320 add 40 to
            // the scaled style offset.
            sky.x_offset = style.offset_x * zoom + (w - view_w) / 2.0f;
            // On the right side, the picture is moved so its scaled 240 columns end at the view's
            // right edge.
            if (right) sky.x_offset += view_w - 240.0f * sky.scale;
            sky.y_offset = style.offset_y * zoom + (h - view_h) / 2.0f;
        }
        // Only a widened text box leaves room at its side.
        if (!st_.dialogue_placed) sky.inset = 0;
        st_.sky = sky;
        if (st_.panel)
            set_second_region(kRegionMenu, find_map_table(bus_).value_or(Rect{0, 160, 240, 160}));
    }

    // The open menu's kind and the rows of the window sprites.
    void finish() {
        const game::MenuWindow& open = probes_.open_menu;
        // Set even without a UI layer.
        st_.menu_kind = open.found() ? open.kind : 0;
        if (!ui()) return;
        empty_plane(st_.overlay_plane);
        if (const auto rows = window_sprite_rows()) take_in(st_.sprite_rows, *rows);
    }

    core::Bus& bus_;
    ScreenState& st_;
    const GameProbes& probes_;
    const GameGates gates_;

    // The status slot from the previous frame, saved by `reset` for `status_box`.
    std::optional<Rect> previous_status_slot_;
    Rect previous_status_rect_{};
    // These members start at their defaults with each `FrameSetup`, so they carry nothing between
    // frames.
    qorv_sprites::SceneWindow class1_{};
    bool battle_flag_ = false;
    game::MenuWindow candidate_{};
    game::MenuWindow off65_{};
    game::MenuWindow on_map_{};
    game::MenuWindow chosen_{};
};

}  // namespace

// Gathers every game probe the analysis reads from a read-only bus.
GameProbes probe_game(const core::Bus& bus) {
    GameProbes p;
    p.world_menu = game::world_menu_open(bus);
    p.battle = game::scan_battle_windows(bus);
    p.command_menu = game::detect_command_menu(bus);
    p.off_scene65 = game::find_menu_window_off_scene65(bus);
    p.on_map = game::find_menu_window_on_map(bus);
    p.map_menu = game::find_map_menu_window(bus);
    p.open_menu = game::find_menu_window(bus);
    p.shop = game::find_shop_list(bus);
    p.action_pending = game::battle_action_pending(bus);
    return p;
}

// Builds a fresh analysis for each call, so the per-frame members start empty.
void frame_setup(core::Bus& bus, const GameProbes& probes) {
    FrameSetup(bus, probes).run();
}

// Probes the game and runs the analysis in one step.
void frame_setup(core::Bus& bus) {
    frame_setup(bus, probe_game(bus));
}

}  // namespace zolvak::ppu
