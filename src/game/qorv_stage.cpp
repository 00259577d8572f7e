// Battle map capture from the game's map DMA transfers, and the zoom
// camera's stretch of the backdrop layers.
#include "game/qorv_stage.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "game/qorv_bus_view.hpp"
#include "ppu/numeric.hpp"
#include "ppu/switches.hpp"

namespace zolvak::game {

namespace {

// The game's map descriptor in EWRAM (offsets from 0x02000000). While the
// battle map is up it describes a 512 x 256-pixel window copied to the two
// map areas.
constexpr u32 kDescWidth = 0x7F48;   // u16, 512
constexpr u32 kDescHeight = 0x7F4A;  // u16, 256
constexpr u32 kDescDestB = 0x7F54;   // u32, layer B's area
constexpr u32 kDescDestA = 0x7F58;   // u32, layer A's area
constexpr u32 kMapOriginX = 0x7F68;  // u16, pixels
constexpr u32 kMapOriginY = 0x7F6A;  // u16, pixels
constexpr u16 kDescWidthValue = 512;
constexpr u16 kDescHeightValue = 256;

constexpr u32 kMapTiles = 64;                         // the full map is 64 x 64 entries
constexpr u32 kMapBytes = kMapTiles * kMapTiles * 2;  // 8,192
constexpr u32 kWindowRows = 32;
constexpr u32 kWindowCols = 64;
constexpr u32 kBlockCols = 32;  // one 2 KB screen block is 32 x 32 entries
constexpr u32 kBlockBytes = 0x800;
constexpr u32 kEwramEnd = core::kEwramBase + static_cast<u32>(core::kEwramSize);
constexpr u32 kMaxMapBase = kEwramEnd - kMapBytes;  // the last 8 KiB of EWRAM

constexpr u32 kMaxMapUnits = 32;
constexpr u16 kAddressModeBits = 0x01E0;  // DMAxCNT_H bits 5-8: both addresses increment when 0

std::string some_or_none(bool present, u64 value) {
    return present ? "Some(" + std::to_string(value) + ")" : std::string("None");
}

bool overlaps(u64 start, u64 end, u32 area) {
    return start < static_cast<u64>(area) + kStageAreaSize && end > area;
}

// Whether the whole 32 x 64 VRAM window of an area equals the map window at
// `origin`; entries beyond the map's edges must be 0.
bool window_matches(u32 area, u32 base, ppu::TileOrigin origin, std::span<const u8> ewram,
                    std::span<const u8> vram) {
    const u32 map = base - core::kEwramBase;
    const u32 window = area - core::kVramBase;
    for (u32 i = 0; i < kWindowRows; ++i) {
        for (u32 j = 0; j < kWindowCols; ++j) {
            const u64 row = static_cast<u64>(origin.y) + i;
            const u64 col = static_cast<u64>(origin.x) + j;
            const u16 expected =
                row < kMapTiles && col < kMapTiles
                    ? ppu::le16(ewram, map + static_cast<u32>(row * kMapTiles + col) * 2)
                    : 0;
            const u32 at =
                window + (j >= kBlockCols ? kBlockBytes : 0) + 64 * i + 2 * (j % kBlockCols);
            if (ppu::le16(vram, at) != expected) return false;
        }
    }
    return true;
}

}  // namespace

BgEdge bg_edge_from_text(const std::optional<std::string_view>& value) {
    if (value && *value == "clamp") return BgEdge::Clamp;
    if (value && *value == "wrap") return BgEdge::Wrap;
    return BgEdge::Transparent;
}

BgEdge bg_patch_mode(std::span<const u8> image, const core::IdentityTable& table,
                     const GameSwitches& switches) {
    return bg_patch_mode(core::ImageIdentity::of(image, table), switches);
}

BgEdge bg_patch_mode(const core::ImageIdentity& identity, const GameSwitches& switches) {
    if (!switches.patch_bg) return BgEdge::Wrap;
    if (identity.release == core::ImageRelease::Unsupported) return BgEdge::Wrap;
    const std::optional<std::string>& edge = switches.bg_edge;
    if (!edge) return bg_edge_from_text(std::nullopt);
    return bg_edge_from_text(std::string_view(*edge));
}

StageState StageState::create(std::span<const u8> image, const core::IdentityTable& table,
                              const GameSwitches& switches) {
    return create(core::ImageIdentity::of(image, table), switches);
}

StageState StageState::create(const core::ImageIdentity& identity, const GameSwitches& switches) {
    StageState stage;
    const bool off = !switches.patch_stage || !switches.patch_bg;
    stage.enabled = !off && core::stage_code_matches(identity);
    return stage;
}

void MapPlanes::begin_frame(const std::optional<ppu::MapSurface>& surface, u64 frame_width,
                            u64 frame_height, u64 frame, bool log) {
    // Pair and scroll changes are not surface changes; only the scene counts.
    const bool changed = last_surface.has_value() != surface.has_value() ||
                         (surface && last_surface && surface->scene != last_surface->scene);
    if (changed) {
        ++epoch;
        if (log) {
            std::fprintf(stderr, "QORV_STAGE frame=%llu epoch=%llu id=%s bg=%s\n",
                         static_cast<unsigned long long>(frame),
                         static_cast<unsigned long long>(epoch),
                         some_or_none(surface.has_value(), surface ? surface->scene : 0).c_str(),
                         some_or_none(surface.has_value(), surface ? surface->pair : 0).c_str());
        }
    }
    last_surface = surface;
    width = frame_width;
    height = frame_height;
}

void capture_from_dma(StageState& stage, u32 src, u32 dst, u32 units, u32 unit_size, u16 control,
                      std::span<const u8> ewram, std::span<const u8> vram) {
    if (!stage.enabled) return;

    // Any write into a map area invalidates it until the next verified copy.
    const u64 end =
        std::min<u64>(static_cast<u64>(dst) + static_cast<u64>(units) * unit_size, 0xFFFFFFFFull);
    if (overlaps(dst, end, kStageAreaA)) stage.captured_a = false;
    if (overlaps(dst, end, kStageAreaB)) stage.captured_b = false;

    if (unit_size != 2 || units == 0 || units > kMaxMapUnits || (control & kAddressModeBits) != 0)
        return;
    if (ppu::le16(ewram, kDescWidth) != kDescWidthValue ||
        ppu::le16(ewram, kDescHeight) != kDescHeightValue ||
        ppu::le32(ewram, kDescDestB) != kStageAreaB ||
        ppu::le32(ewram, kDescDestA) != kStageAreaA || (src & 1) != 0) {
        return;
    }

    const bool layer_a = dst >= kStageAreaA && dst < kStageAreaA + kStageAreaSize;
    const bool layer_b = dst >= kStageAreaB && dst < kStageAreaB + kStageAreaSize;
    if (!layer_a && !layer_b) return;

    // The entry the transfer starts at, and from it the full map's base.
    const ppu::TileOrigin origin{static_cast<u32>(ppu::le16(ewram, kMapOriginX) >> 3),
                                 static_cast<u32>(ppu::le16(ewram, kMapOriginY) >> 3)};
    const s64 row = (dst >> 6) & 0x1F;
    const s64 col = ((dst >> 1) & 0x1F) + kBlockCols * ((dst >> 11) & 1);
    const s64 index = (row + origin.y) * kMapTiles + (col + origin.x);
    const s64 base = static_cast<s64>(src) - 2 * index;
    if (base < core::kEwramBase || base > kMaxMapBase) return;

    const u32 map_base = static_cast<u32>(base);
    const u32 area = layer_a ? kStageAreaA : kStageAreaB;
    const bool matched = window_matches(area, map_base, origin, ewram, vram);
    if (layer_a) {
        stage.source_a = map_base;
        stage.origin_a = origin;
        stage.captured_a = matched;
    } else {
        stage.source_b = map_base;
        stage.origin_b = origin;
        stage.captured_b = matched;
    }
}

ppu::SkyLayer sky_layout(bool side, u64 width, u64 wide_y, const DialogueStyle& style) {
    const float f = static_cast<float>(2 * wide_y + 160) / 160.0f;
    ppu::SkyLayer sky;
    sky.scale = std::isfinite(style.scale) ? std::clamp(style.scale, 0.5f, 3.0f) * f : f;
    sky.x_offset = style.offset_x * f;
    if (side) sky.x_offset += static_cast<float>(width) - 240.0f * sky.scale;
    sky.y_offset = style.offset_y * f;
    // A NaN length stays NaN through the clamp and rounds to 0.
    sky.inset = ppu::round_i32((std::clamp(style.length, 1.0f, 2.0f) - 1.0f) * 120.0f);
    sky.wide_y = static_cast<s32>(wide_y);
    sky.side = side;
    return sky;
}

}  // namespace zolvak::game
