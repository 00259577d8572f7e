// Construction of the picture unit's records held in the Bus.
#include <cstdio>
#include <string>

#include "common/env.hpp"
#include "core/identity.hpp"
#include "ppu/ppu.hpp"
#include "ppu/sprite_patch.hpp"
#include "ppu/stage.hpp"
#include "ppu/switches.hpp"

namespace zolvak::ppu {

std::atomic<u64> WIDE_X{0};
std::atomic<u64> WIDE_Y{0};
std::atomic<bool> PARALLEL_ZOOM{true};
std::atomic<bool> REPORT_WINDOW{false};

namespace {

bool switch_is_zero(const char* name) {
    const auto value = env::get(name);
    return value && *value == "0";
}

std::string some_or_none(bool present, u64 value) {
    return present ? "Some(" + std::to_string(value) + ")" : std::string("None");
}

}  // namespace

BgEdge bg_edge_from_text(const std::optional<std::string_view>& value) {
    if (value && *value == "clamp") return BgEdge::Clamp;
    if (value && *value == "wrap") return BgEdge::Wrap;
    return BgEdge::Transparent;
}

BgEdge bg_patch_mode(std::span<const u8> image) {
    if (switch_is_zero("QORV_PATCH_BG")) return BgEdge::Wrap;
    if (core::image_release(image) == core::ImageRelease::Unsupported) return BgEdge::Wrap;
    const auto edge = env::get("QORV_BG_EDGE");
    if (!edge) return bg_edge_from_text(std::nullopt);
    return bg_edge_from_text(std::string_view(*edge));
}

StageState StageState::create(std::span<const u8> image) {
    StageState stage;
    const bool off = switch_is_zero("QORV_PATCH_STAGE") || switch_is_zero("QORV_PATCH_BG");
    stage.enabled = !off && core::stage_code_matches(image);
    return stage;
}

SpritePatch SpritePatch::create(std::span<const u8> image) {
    // Without a layout for the image both parts stay off. The switches are
    // read at every construction.
    SpritePatch patch;
    patch.layout = core::find_patch_layout(image);
    patch.layout_found = patch.layout.has_value();
    patch.spr_on = patch.layout_found && env::not_zero("QORV_PATCH_SPR");
    patch.vis_on = patch.layout_found && env::not_zero("QORV_PATCH_VIS");
    return patch;
}

void MapPlanes::begin_frame(const std::optional<BattleSurface>& surface, u64 frame_width,
                            u64 frame_height, u64 frame) {
    // Pair and scroll changes are not surface changes; only the scene counts.
    const bool changed = last_surface.has_value() != surface.has_value() ||
                         (surface && last_surface && surface->scene != last_surface->scene);
    if (changed) {
        ++epoch;
        if (stage_log_on()) {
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
