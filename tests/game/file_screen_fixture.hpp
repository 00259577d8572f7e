#pragma once
// A machine recognised as the second supported release (the one whose file
// screens the game's file-screen code drives) through an identity table made
// for its image, and helpers that put the game's file screens into guest
// memory.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/file.hpp"
#include "core/bytes.hpp"
#include "core/identity.hpp"
#include "core/machine.hpp"
#include "core/memory_map.hpp"
#include "game/picture/identity_fixture.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_file_screens.hpp"
#include "game/qorv_movement.hpp"
#include "game/qorv_state.hpp"
#include "support/fixtures.hpp"

namespace zolvak::game::testing {

// The selector record the helpers put into EWRAM.
inline constexpr u32 kSelector = 0x02010000;

// The file_screens.gba fixture's routines count their calls here, and read
// two switches beside the count: hang (never return) and refuse (leave the
// state byte as it was).
inline constexpr u32 kFixtureLog = 0x02030000;
inline constexpr u32 kHangSwitch = kFixtureLog + 3;
inline constexpr u32 kRefuseSwitch = kFixtureLog + 4;

// A machine for `image` whose game modules see the second supported release
// (or none, with `recognised` false).
inline std::unique_ptr<core::Machine> release_b_machine(std::vector<u8> image,
                                                        bool recognised = true) {
    SyntheticIdentity identity;
    if (recognised) identity.recognise(image, core::ImageRelease::B);
    auto machine = core::Machine::create(std::move(image));
    qorv_state(machine->bus).movement =
        MovementPatch::create(core::ImageIdentity::of(machine->bus.rom, identity.table));
    // A recognised image is drawn by the game's picture rules, as when the
    // game attaches.
    if (recognised) machine->bus.game_hooks.picture = zolvak::testing::picture_hooks();
    return machine;
}

inline std::vector<u8> fixture_image(const std::string& name) {
    auto bytes = read_file(std::string(ZOLVAK_ROM_DIR) + "/" + name);
    EXPECT_TRUE(bytes.ok()) << bytes.error_text();
    return bytes ? std::move(*bytes) : std::vector<u8>{};
}

// A header of the game's own save file, in the form it keeps in memory and
// in the cartridge save: magic, name, level and play time.
inline std::vector<u8> game_header(std::string_view name, u8 level, u16 hours, u8 minutes,
                                   u8 file_number = 0) {
    std::vector<u8> h(kGameHeaderSize, 0);
    std::copy_n("QORVX000", 8, h.begin());
    h[16] = file_number;
    for (std::size_t i = 0; i < name.size() && i < 20; ++i) {
        const char c = name[i];
        h[26 + i] = c >= 'A' && c <= 'Z'   ? static_cast<u8>(0xB0 + (c - 'A'))
                    : c >= 'a' && c <= 'z' ? static_cast<u8>(0xCA + (c - 'a'))
                    : c >= '0' && c <= '9' ? static_cast<u8>(0xA0 + (c - '0'))
                                           : u8{0x9F};
    }
    h[46] = level;
    const u16 time = static_cast<u16>((hours & 0x3FF) | (minutes << 10));
    h[48] = static_cast<u8>(time);
    h[49] = static_cast<u8>(time >> 8);
    return h;
}

// The machine and the helpers that show a file screen on it.
class FileScreenMachine : public ::testing::Test {
public:
    explicit FileScreenMachine(std::vector<u8> image)
        : machine(release_b_machine(std::move(image))) {}

    core::Bus& bus() { return machine->bus; }

    void iwram32(u32 address, u32 value) {
        for (u32 i = 0; i < 4; ++i) {
            bus().iwram[address - core::kIwramBase + i] = static_cast<u8>(value >> (8 * i));
        }
    }
    u32 iwram32(u32 address) { return core::load_le32(bus().iwram, address - core::kIwramBase); }
    u8& ewram8(u32 address) { return bus().ewram[address - core::kEwramBase]; }
    u8& state_byte() { return bus().iwram[kScreenStateByte - core::kIwramBase]; }

    // How often the fixture's routines ran.
    u8 calls() { return ewram8(kFixtureLog); }
    // What `run` printed on standard error.
    static std::string captured(const std::function<void()>& run) {
        ::testing::internal::CaptureStderr();
        run();
        return ::testing::internal::GetCapturedStderr();
    }

    // The game shows `routine` with its selector record at `selector`.
    void show(u32 routine, u8 state, u32 selector = kSelector) {
        iwram32(kScreenRoutineWord, routine);
        state_byte() = state;
        iwram32(kFileSelectorWord, selector);
    }
    void put_header(u64 file, const std::vector<u8>& header) {
        std::copy(header.begin(), header.end(),
                  bus().ewram.begin() + (kSelector - core::kEwramBase) + kSelectorHeaders +
                      kGameHeaderSize * file);
    }

    std::unique_ptr<core::Machine> machine;
};

}  // namespace zolvak::game::testing
