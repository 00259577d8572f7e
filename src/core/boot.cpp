/*
 * Builds a machine from a cartridge image. With a BIOS span it uses the constructor that loads
 * that BIOS, otherwise the software-BIOS one, and then it sets the interface-layer flag in the
 * picture unit's line state.
 */
#include "core/boot.hpp"

#include <utility>

namespace zolvak::core {

std::unique_ptr<Machine> boot_machine(std::vector<u8> image,
                                      std::optional<std::span<const u8>> bios,
                                      const BootOptions& options) {
    const GameHooks no_game{};
    // With no game given, a default-constructed GameHooks stands in, which is the empty table.
    const GameHooks& game = options.game ? *options.game : no_game;
    auto machine =
        bios ? Machine::create_with_bios(std::move(image), *bios, game, options.image_sha256,
                                         options.switches)
             : Machine::create(std::move(image), game, options.image_sha256, options.switches);
    machine->bus.line.ui_layer = options.ui_layer ? 1 : 0;
    return machine;
}

}  // namespace zolvak::core
