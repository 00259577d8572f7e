/*
 * Chooses the sound-driver shadow for a machine's bus, installs it and returns a one-line report
 * of the choice. A package pin is tried first. arm_pinned installs the named shadow, reports why
 * it did not, or returns nothing for an unknown name. Only then does arm_detected classify the
 * image with SoundEngine::detect. Each install hands the bus a new shadow built with the machine's
 * sound switches, and the bus's hooks are armed afterwards whether or not a shadow was installed.
 */
#include "sound/arming.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "core/machine.hpp"
#include "sound/engine.hpp"
#include "sound/shadow.hpp"

namespace zolvak::sound {
namespace {

// True when the code occurs anywhere in the image, at any offset.
bool holds(std::span<const u8> image, std::span<const u8> code) {
    return image.size() >= code.size() && find_bytes(image, code).has_value();
}

// Each shadow traces as the machine's switches say.
void install_mp2k(core::Bus& bus, std::span<const Mp2kSite> sites) {
    bus.attach_shadow(Mp2kHle::create(sites, bus.switches.sound));
}

// later_lineage marks a GAX image without the first lineage's code. Pinned arming sets it from
// that code alone, even when the banner has no version text.
void install_gax(core::Bus& bus, bool later_lineage) {
    auto gax = std::make_unique<GaxHle>(bus.switches.sound);
    gax->later_lineage = later_lineage;
    bus.attach_shadow(std::move(gax));
}

void install_rdrv(core::Bus& bus) {
    bus.attach_shadow(std::make_unique<RdrvHle>(bus.switches.sound));
}

// Only an unknown pin yields no report and falls through to detection. "off" and the degraded
// cases return a report without installing anything, so detection is skipped for them too.
std::optional<std::string> arm_pinned(core::Bus& bus, std::string_view pin) {
    const std::span<const u8> image = bus.rom;
    if (pin == "off") return "engine HLE pinned off by package";
    if (pin == "m4a") {
        const std::vector<Mp2kSite> sites = scan_mp2k_sites(image);
        if (sites.empty()) {
            return "DEGRADED: package pins engine-hle = m4a but no driver signature found — "
                   "per-channel enhancement active";
        }
        install_mp2k(bus, sites);
        return "M4A/MP2K — HLE shadow armed (pinned by package)";
    }
    if (pin == "gax") {
        install_gax(bus, !holds(image, kGaxV1Code));
        return "GAX — HLE shadow armed (pinned by package)";
    }
    if (pin == "rdrv") {
        if (!holds(image, kRdrvMixerCode)) {
            return "DEGRADED: package pins engine-hle = rdrv but no driver found — per-channel "
                   "enhancement active";
        }
        install_rdrv(bus);
        return "in-house (R) — HLE shadow armed (pinned by package)";
    }
    fmt::print(stderr, "DEGRADED: unknown engine-hle pin {} — auto-detecting\n", pin);
    return std::nullopt;
}

std::string arm_detected(core::Bus& bus) {
    const std::span<const u8> image = bus.rom;
    const SoundEngine engine = SoundEngine::detect(image);
    switch (engine.kind) {
        case EngineKind::Mp2k:
            install_mp2k(bus, engine.sites);
            return fmt::format("M4A/MP2K — HLE shadow armed (SoundMainRAM {})",
                               fmt::join(format_hook_addresses(engine.sites), "/"));
        case EngineKind::Gax:
            // The first-lineage code decides before any version check. Without it, a shadow is
            // armed only when the banner carried version text, so a bannerless early GAX gets
            // none.
            if (holds(image, kGaxV1Code)) {
                install_gax(bus, false);
                return "GAX v1 lineage — HLE shadow armed (state block located at runtime)";
            }
            if (!engine.gax_version) {
                return "GAX (early, unrecognized revision) — per-channel enhancement active";
            }
            install_gax(bus, true);
            return fmt::format("GAX {} — HLE shadow armed (work block located at runtime)",
                               *engine.gax_version);
        case EngineKind::InHouse:
            if (!holds(image, kRdrvMixerCode)) {
                return "in-house (R, unrecognized revision) — per-channel enhancement active";
            }
            install_rdrv(bus);
            return "in-house (R) — HLE shadow armed (mixer blob located at runtime)";
        case EngineKind::Krawall:
        case EngineKind::MusyX:
        case EngineKind::Unknown:
            break;
    }
    return fmt::format("{} — per-channel enhancement active (engine HLE not yet available)",
                       engine.describe());
}

}  // namespace

std::string arm_engine_hle(core::Machine& machine, std::optional<std::string_view> pin) {
    std::optional<std::string> report;
    if (pin) report = arm_pinned(machine.bus, *pin);
    if (!report) report = arm_detected(machine.bus);
    // The step and the dispatcher look at the pins only once armed.
    machine.bus.arm_hooks();
    return std::move(*report);
}

std::vector<std::string> format_hook_addresses(std::span<const Mp2kSite> sites) {
    std::vector<std::string> out;
    out.reserve(sites.size());
    for (const Mp2kSite& site : sites)
        out.push_back(fmt::format("{:#010x}", site.sound_main_ram & ~1u));
    return out;
}

}  // namespace zolvak::sound
