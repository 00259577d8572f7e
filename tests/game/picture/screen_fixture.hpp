#pragma once
// A machine that the screen detectors accept: a synthetic cartridge image
// recognised as the second supported release by an identity table made for
// it, with the game-feature gates, the BG patch mode and the interface layer
// set from that identity, and the widening on. Helpers set up guest memory
// the way the game leaves it on its screens.
#include <vector>

#include "core/identity.hpp"
#include "game/qorv_console_hooks.hpp"
#include "game/qorv_layers.hpp"
#include "game/qorv_movement.hpp"
#include "game/qorv_stage_state.hpp"
#include "game/qorv_state.hpp"
#include "identity_fixture.hpp"
#include "ppu/ppu_fixture.hpp"
#include "screen_print.hpp"

namespace zolvak::game::testing {
using ppu::testing::PpuTest;

// One synthetic image recognised as the second supported release with
// matching stage code.
struct SecondRelease {
    std::vector<u8> image = synthetic_image(0x51C0);
    SyntheticIdentity identity;

    SecondRelease() { identity.recognise(image, core::ImageRelease::B); }
};

inline const SecondRelease& second_release() {
    static const SecondRelease release;
    return release;
}

class ScreenTest : public PpuTest {
protected:
    void SetUp() override {
        PpuTest::SetUp();
        const SecondRelease& release = second_release();
        bus_ = std::make_unique<core::Bus>(release.image);
        // The machine's game modules as they are built for a recognised image.
        const auto identity = core::ImageIdentity::of(release.image, release.identity.table);
        game::qorv_state(*bus_).movement = game::MovementPatch::create(identity);
        game::qorv_state(*bus_).bg_edge = bg_patch_mode(identity);
        bus_->game_hooks = zolvak::game::qorv_game_hooks();
        ASSERT_EQ(game::qorv_state(*bus_).movement.enabled, 1);
        ASSERT_EQ(game::qorv_state(*bus_).movement.release_b, 1);
        bus_->line.ui_layer = 1;
        hide_all_sprites();
        set_wide_x(40);
        set_wide_y(20);
    }

    // Drops one or both game-feature gates.
    void pass_gates(bool first, bool second) {
        if (!first) game::qorv_state(*bus_).movement.enabled = 0;
        if (!second) game::qorv_state(*bus_).movement.release_b = 0;
    }

    // The game modules as they are built when the same image is recognised
    // as `release` (or as no release), with the game's switches as given (a player's
    // QORV_PATCH_MOVEMENT=0 turns the first gate off).
    void identify_as(core::ImageRelease release, const GameSwitches& switches = {}) {
        const std::vector<u8>& image = second_release().image;
        SyntheticIdentity identity;
        if (release != core::ImageRelease::Unsupported) identity.recognise(image, release);
        const auto id = core::ImageIdentity::of(image, identity.table);
        game::qorv_state(*bus_).movement = game::MovementPatch::create(id, switches);
        game::qorv_state(*bus_).bg_edge = bg_patch_mode(id, switches);
    }

    void map_entry(u32 base, u32 row, u32 col, u16 entry) {
        vram16(base + 64 * row + 2 * col, entry);
    }

    // The battle map on BG0/BG1 with the window layout on BG2/BG3 and the
    // game's scene value.
    void battle_map(u16 scene) {
        io(0x00, 0x0F00);
        io(0x08, game::kBattleMapLayerA);
        io(0x0A, game::kBattleMapLayerB);
        io(0x0C, 0x0B08);
        io(0x0E, 0x0A08);
        ew16(0x7F10, scene);
    }

    game::ScreenClasses& screen() { return game::screen_classes(*bus_); }
    ppu::LineState& line() { return bus_->line; }
};

}  // namespace zolvak::game::testing
