/*
 * Answers the picture unit's switch queries: the asset-cache switch from the bus, announced once
 * per process, and whether more than one processor is available, worked out on first use.
 */
#include "ppu/switches.hpp"

#include <atomic>
#include <cstdio>

#include "common/env.hpp"
#include "core/bus.hpp"

namespace zolvak::ppu {

namespace {

std::atomic<bool> g_asset_cache_announced{false};

}  // namespace

bool asset_cache_on(const core::Bus& bus) {
    if (!bus.switches.render.asset_cache) return false;
    // Only the thread whose exchange flips the flag prints; later calls stop at the relaxed load.
    if (!g_asset_cache_announced.load(std::memory_order_relaxed) &&
        !g_asset_cache_announced.exchange(true, std::memory_order_acq_rel)) {
        std::fputs("video: VRAM asset cache enabled (8x8 -> 16x16, RAM, no interpolation)\n",
                   stderr);
    }
    return true;
}

bool multi_core() {
    static const bool value = env::available_processors() > 1;
    return value;
}

}  // namespace zolvak::ppu
