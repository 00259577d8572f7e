#pragma once
// Booting a machine from an image, for the commands, the play session and
// the profile run alike. Main thread, before frames run.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/types.hpp"
#include "core/game_hooks.hpp"
#include "core/machine.hpp"
#include "core/switches.hpp"

namespace zolvak::core {

// What a command decided before booting: the game it hands the machine
// (consulted when it accepts the image) and whether the picture unit draws
// the interface layer, and the console's switches. The commands read their
// switches; a boot reads none.
struct BootOptions {
    const GameHooks* game = nullptr;  // nothing: no game
    bool ui_layer = true;
    // The image's SHA-256 when the caller took it already: the machine
    // then never hashes the image again.
    std::string image_sha256{};
    Switches switches{};
};

// A machine ready to run: with a BIOS image the real BIOS boots from its
// reset vector, without one the BIOS services run in software from
// 0x08000000.
std::unique_ptr<Machine> boot_machine(std::vector<u8> image,
                                      std::optional<std::span<const u8>> bios,
                                      const BootOptions& options);

}  // namespace zolvak::core
