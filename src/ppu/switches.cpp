#include "ppu/switches.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "common/env.hpp"
#include "core/trace.hpp"
#include "ppu/zoom_pool.hpp"

namespace zolvak::ppu {

namespace {

const env::OnceSwitch kAssetCache{"QORV_ASSET_CACHE", env::Rule::IsOne};
const env::OnceSwitch kPatchStats{"QORV_PATCH_STATS", env::Rule::NotZero};
const env::OnceSwitch kPatchZoomSpr{"QORV_PATCH_ZOOM_SPR", env::Rule::NotZero};
const env::OnceSwitch kStageLog{"QORV_STAGE_LOG", env::Rule::IsOne};
const env::OnceSwitch kDialogueLayout{"QORV_DIALOGUE_LAYOUT", env::Rule::NotZero};

// A text-valued switch kept per environment generation, so that tests that
// change the environment see the new value.
struct WideDebugCache {
    std::mutex mutex;
    std::atomic<u64> read_gen{0};  // generation + 1 once read
    std::atomic<u8> bits{0};
};
WideDebugCache g_wide_debug;

std::atomic<u64> g_asset_cache_announced{0};  // generation + 1 once announced

}  // namespace

WideDebug wide_debug() {
    const u64 gen = env::generation();
    if (g_wide_debug.read_gen.load(std::memory_order_acquire) != gen + 1) {
        std::lock_guard lock(g_wide_debug.mutex);
        if (g_wide_debug.read_gen.load(std::memory_order_acquire) != gen + 1) {
            const auto value = env::get("QORV_WIDE_DEBUG");
            u8 bits = 0;
            if (value == std::optional<std::string>("nospr")) bits = 1;
            if (value == std::optional<std::string>("nobg")) bits = 2;
            if (value == std::optional<std::string>("none")) bits = 3;
            g_wide_debug.bits.store(bits, std::memory_order_relaxed);
            g_wide_debug.read_gen.store(gen + 1, std::memory_order_release);
        }
    }
    const u8 bits = g_wide_debug.bits.load(std::memory_order_relaxed);
    return WideDebug{(bits & 1) != 0, (bits & 2) != 0};
}

bool oam_log_on() {
    return core::trace::oam_log();
}
u64 oam_log_from() {
    return core::trace::oam_log_from();
}
bool oam_log_active(u64 frame) {
    return oam_log_on() && frame >= oam_log_from();
}

bool asset_cache_on() {
    if (!kAssetCache.on()) return false;
    const u64 gen = env::generation();
    u64 seen = g_asset_cache_announced.load(std::memory_order_acquire);
    if (seen != gen + 1 &&
        g_asset_cache_announced.compare_exchange_strong(seen, gen + 1, std::memory_order_acq_rel)) {
        std::fputs("video: VRAM asset cache enabled (8x8 -> 16x16, RAM, no interpolation)\n",
                   stderr);
    }
    return true;
}

bool patch_stats_on() {
    return kPatchStats.on();
}
bool patch_zoom_spr_on() {
    return kPatchZoomSpr.on();
}
bool stage_log_on() {
    return kStageLog.on();
}
bool dialogue_layout_on() {
    return kDialogueLayout.on();
}

bool multi_core() {
    static const bool value = env::available_processors() > 1;
    return value;
}

}  // namespace zolvak::ppu
