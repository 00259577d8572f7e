// The helpers of fixtures.hpp that bring the game: the test executables of
// the console alone link fixtures.cpp without this file.
#include <utility>

#include "common/switches.hpp"
#include "core/boot.hpp"
#include "game/qorv_console_hooks.hpp"
#include "game/qorv_picture_hooks.hpp"
#include "support/fixtures.hpp"

namespace zolvak::testing {

std::unique_ptr<core::Machine> play_machine(std::vector<u8> image) {
    return core::boot_machine(
        std::move(image), std::nullopt,
        core::BootOptions{&game::qorv_game_hooks(), interface_layer_switch()});
}

const ppu::PictureHooks* picture_hooks() {
    return &ppu::kQorvPictureHooks;
}

}  // namespace zolvak::testing
