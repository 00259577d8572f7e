#pragma once
// A machine that the screen detectors accept: a synthetic cartridge image
// recognised as the second supported release by an identity table made for
// it, with the game-feature gates, the BG patch mode and the interface layer
// set from that identity, and the widening on. Helpers set up guest memory
// the way the game leaves it on its screens.
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "common/digest.hpp"
#include "core/identity.hpp"
#include "game/qorv_movement.hpp"
#include "ppu/layers.hpp"
#include "ppu/stage.hpp"
#include "ppu_fixture.hpp"
#include "screen_print.hpp"

namespace zolvak::ppu::testing {

// Digests under which one synthetic image is the second supported release
// with matching stage code; owns the texts the table views.
class SecondReleaseIdentity {
public:
    static constexpr std::size_t kImageSize = 0x20000;  // holds the stage code range

    SecondReleaseIdentity() : image_(kImageSize) {
        std::mt19937 random(0x51C0);
        for (u8& byte : image_) byte = static_cast<u8>(random());
        table_.releases[0].image = keep(std::string(64, '0'));
        table_.releases[1].image = keep(sha256_hex(image_));
        table_.releases[1].stage_code = keep(sha256_hex(
            std::span<const u8>(image_).subspan(core::kStageCodeOffset, core::kStageCodeSize)));
    }
    SecondReleaseIdentity(const SecondReleaseIdentity&) = delete;

    const std::vector<u8>& image() const { return image_; }
    const core::IdentityTable& table() const { return table_; }

private:
    std::string_view keep(std::string text) {
        texts_.push_back(std::move(text));
        return texts_.back();
    }
    std::vector<u8> image_;
    std::deque<std::string> texts_;  // a deque never moves its elements
    core::IdentityTable table_{};
};

inline const SecondReleaseIdentity& second_release() {
    static const SecondReleaseIdentity identity;
    return identity;
}

class ScreenTest : public PpuTest {
protected:
    void SetUp() override {
        PpuTest::SetUp();
        const auto& id = second_release();
        bus_ = std::make_unique<core::Bus>(id.image());
        // The machine's game modules as they are built for a recognised image.
        const auto identity = core::ImageIdentity::of(id.image(), id.table());
        bus_->movement = game::MovementPatch::create(identity);
        bus_->bg_edge = bg_patch_mode(identity);
        ASSERT_EQ(bus_->movement.enabled, 1);
        ASSERT_EQ(bus_->movement.release_b, 1);
        bus_->screen.ui_layer = 1;
        hide_all_sprites();
        WIDE_X = 40;
        WIDE_Y = 20;
    }

    // Drops one or both game-feature gates.
    void pass_gates(bool first, bool second) {
        if (!first) bus_->movement.enabled = 0;
        if (!second) bus_->movement.release_b = 0;
    }

    void ew16(u32 offset, u16 value) {
        bus_->ewram[offset] = static_cast<u8>(value);
        bus_->ewram[offset + 1] = static_cast<u8>(value >> 8);
    }
    void ew32(u32 offset, u32 value) {
        ew16(offset, static_cast<u16>(value));
        ew16(offset + 2, static_cast<u16>(value >> 16));
    }
    void map_entry(u32 base, u32 row, u32 col, u16 entry) {
        vram16(base + 64 * row + 2 * col, entry);
    }

    // The battle map on BG0/BG1 with the window layout on BG2/BG3 and the
    // game's scene value.
    void battle_map(u16 scene) {
        io(0x00, 0x0F00);
        io(0x08, kStageLayerA);
        io(0x0A, kStageLayerB);
        io(0x0C, 0x0B08);
        io(0x0E, 0x0A08);
        ew16(0x7F10, scene);
    }

    ScreenState& screen() { return bus_->screen; }
};

}  // namespace zolvak::ppu::testing
