/*
 * Reads the headless commands' environment switches, prints their diagnostic reports on standard
 * error, and builds the boot options handed to core::boot_machine. A switch that is unset, not
 * valid UTF-8 or not a decimal reads as none. The report printers only read the table or bus they
 * are given.
 */
#include "app/headless.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/env.hpp"
#include "common/switches.hpp"
#include "common/text.hpp"
#include "core/bus.hpp"
#include "game/qorv_console_hooks.hpp"
#include "session/switches.hpp"
#include "sound/shadow.hpp"

namespace zolvak::app {
namespace {

// Limits only the printed rows; the total still sums every PC.
constexpr size_t kCostReportRows = 40;

}  // namespace

std::optional<std::string> text_switch(const char* name) {
    auto value = env::get(name);
    // Invalid UTF-8 is reported as unset instead of being passed on.
    if (value && !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

std::optional<u64> frame_switch(const char* name) {
    const auto value = env::get(name);
    return value ? env::parse_decimal_u64(*value) : std::nullopt;
}

void print_cost_report(const CostTable& cost) {
    // The unordered map cannot be sorted, so it is copied into a vector. stable_sort then keeps
    // PCs of equal cost in the map's iteration order.
    std::vector<std::pair<u32, u64>> rows(cost.begin(), cost.end());
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    // The total covers every row, not just the 40 printed.
    u64 total = 0;
    for (const auto& row : rows) total += row.second;
    fmt::print(stderr, "COST total={} cycles over traced frames; top PCs:\n", total);
    // The min handles tables with fewer than 40 rows.
    for (size_t i = 0; i < std::min(rows.size(), kCostReportRows); ++i) {
        fmt::print(stderr, "  COST {:08x} {}\n", rows[i].first, rows[i].second);
    }
}

namespace {

// The monitor's part of a statistics line: "corr=... proven=...".
std::string monitor_fields(const sound::ShadowMonitor& m) {
    return fmt::format("corr={:.3f} ratio={:.2f} gain={:.2f}", m.corr, m.ratio, m.gain);
}

std::string pause_suffix(const sound::ShadowMonitor& m) {
    // Empty while the monitor is not paused, so the line then ends without the tab.
    return m.pause_reason ? fmt::format("\t PAUSED: {}", *m.pause_reason) : std::string();
}

// Shared by the GAX and in-house shadows, which expose the same fields; MP2K gets its own line
// because it also prints its mode.
template <class Shadow>
void print_shadow_line(const char* name, const Shadow& s) {
    const sound::ShadowMonitor& m = s.monitor;
    fmt::print(stderr,
               "{}: hooks={} stale={} bad_waves={} {} pauses={} proven={} engaged={} "
               "active={}{}\n",
               name, s.hooks, s.stale, s.bad_waves, monitor_fields(m), m.pauses, m.proven,
               s.engaged, s.active, pause_suffix(m));
}

}  // namespace

// A shadow is printed only when the bus returns a non-null pointer for it.
void print_shadow_statistics(const core::Bus& bus) {
    if (const sound::Mp2kHle* s = bus.mp2k_hle()) {
        const sound::ShadowMonitor& m = s->monitor;
        fmt::print(stderr,
                   "mp2k: hooks={} stale={} bad_waves={} {} mode={} pauses={} proven={} "
                   "engaged={} active={}{}\n",
                   s->hooks, s->stale, s->bad_waves, monitor_fields(m), s->mode, m.pauses, m.proven,
                   s->engaged, s->active, pause_suffix(m));
    }
    if (const sound::GaxHle* s = bus.gax_hle()) print_shadow_line("gax", *s);
    if (const sound::RdrvHle* s = bus.rdrv_hle()) print_shadow_line("rdrv", *s);
}

// The third field, which boot_for_profile fills with the image's SHA-256, is left empty here.
core::BootOptions command_boot_options() {
    return core::BootOptions{
        &game::qorv_game_hooks(), interface_layer_switch(), {}, session::console_switches()};
}

// Same option layout as command_boot_options, but with the caller's hooks, switches and image
// hash; the image and hash are moved in.
std::unique_ptr<core::Machine> boot_for_profile(std::vector<u8> image,
                                                std::optional<std::span<const u8>> bios,
                                                const core::GameHooks& game,
                                                const core::Switches& switches,
                                                std::string image_sha256) {
    return core::boot_machine(
        std::move(image), bios,
        core::BootOptions{&game, interface_layer_switch(), std::move(image_sha256), switches});
}

}  // namespace zolvak::app
