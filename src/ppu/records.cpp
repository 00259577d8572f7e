// Construction of the picture unit's records held in the Bus.
#include <cstdio>
#include <string>

#include "common/env.hpp"
#include "ppu/ppu.hpp"
#include "ppu/sprite_patch.hpp"
#include "ppu/stage.hpp"

namespace zolvak::ppu {

std::atomic<u64> WIDE_X{0};
std::atomic<u64> WIDE_Y{0};
std::atomic<bool> PARALLEL_ZOOM{true};
std::atomic<bool> REPORT_WINDOW{false};

namespace {

// The game-specific modules act only on the two supported releases. Their
// recognition is not wired in yet, so every image is treated as unknown and
// the modules stay inert.
bool supported_release(std::span<const u8> /*image*/) {
    return false;
}
bool stage_code_matches(std::span<const u8> /*image*/) {
    return false;
}

}  // namespace

BgEdge bg_edge_from_text(const std::optional<std::string_view>& value) {
    if (value && *value == "clamp") return BgEdge::Clamp;
    if (value && *value == "wrap") return BgEdge::Wrap;
    return BgEdge::Transparent;
}

BgEdge bg_patch_mode(std::span<const u8> image) {
    const auto patch_bg = env::get("QORV_PATCH_BG");
    if (patch_bg && *patch_bg == "0") return BgEdge::Wrap;
    if (!supported_release(image)) return BgEdge::Wrap;
    const auto edge = env::get("QORV_BG_EDGE");
    if (!edge) return bg_edge_from_text(std::nullopt);
    return bg_edge_from_text(std::string_view(*edge));
}

StageState StageState::create(std::span<const u8> image) {
    StageState stage;
    const bool off = (env::get("QORV_PATCH_STAGE") == std::optional<std::string>("0")) ||
                     (env::get("QORV_PATCH_BG") == std::optional<std::string>("0"));
    stage.enabled = !off && stage_code_matches(image);
    return stage;
}

SpritePatch SpritePatch::create(std::span<const u8> /*image*/) {
    // Without a layout for the image both parts stay off.
    SpritePatch patch;
    patch.layout = nullptr;
    patch.layout_found = false;
    patch.spr_on = false;
    patch.vis_on = false;
    return patch;
}

}  // namespace zolvak::ppu

namespace zolvak::ppu {

namespace {
const env::OnceSwitch kStageLog{"QORV_STAGE_LOG", env::Rule::IsOne};

std::string some_or_none(bool present, u64 value) {
    return present ? "Some(" + std::to_string(value) + ")" : std::string("None");
}
}  // namespace

void MapPlanes::begin_frame(const std::optional<BattleSurface>& surface, u64 frame_width,
                            u64 frame_height, u64 frame) {
    // Pair and scroll changes are not surface changes; only the scene counts.
    const bool changed = last_surface.has_value() != surface.has_value() ||
                         (surface && last_surface && surface->scene != last_surface->scene);
    if (changed) {
        ++epoch;
        if (kStageLog.on()) {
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

}  // namespace zolvak::ppu
