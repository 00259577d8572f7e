#pragma once
// Pieces shared by the headless run commands (frames, runc): their switch
// readers, the per-PC cycle cost report and the sound-driver shadow lines.
#include <optional>
#include <string>
#include <unordered_map>

#include "common/types.hpp"
#include "core/boot.hpp"

namespace zolvak::core {
class Bus;
}

namespace zolvak::app {

// A switch read as text: unset, or set to something that is not valid UTF-8,
// is none.
std::optional<std::string> text_switch(const char* name);
// A frame-valued switch: a strict unsigned decimal (optional "+"), else none.
std::optional<u64> frame_switch(const char* name);

// Cycles charged to each PC a step or block began at.
using CostTable = std::unordered_map<u32, u64>;

// On standard error: "COST total=..." and the 40 costliest PCs, costliest
// first, PCs of equal cost in the table's order.
void print_cost_report(const CostTable& cost);

// On standard error: one statistics line for each sound-driver shadow the
// bus holds, in the order MP2K, GAX, in-house ("mp2k: hooks=...").
void print_shadow_statistics(const core::Bus& bus);

// How the headless commands boot: with the game's hooks, the interface
// layer as QORV_UI_LAYER says and the console's switches, read when the
// command asks.
core::BootOptions command_boot_options();
// `core::boot_machine` with the interface layer switch and the command's
// switches, for the
// translator's profile run (its `MachineFactory`).
std::unique_ptr<core::Machine> boot_for_profile(std::vector<u8> image,
                                                std::optional<std::span<const u8>> bios,
                                                const core::GameHooks& game,
                                                const core::Switches& switches,
                                                std::string image_sha256);

}  // namespace zolvak::app
