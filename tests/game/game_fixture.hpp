#pragma once
// A machine on a synthetic cartridge image of either supported release: a
// 4 MiB image holding the code words the game modules check at their
// offsets, identified through a table made for it (its digest is taken after
// the last word is placed), so that the modules act on it as on the real
// cartridge.
#include <memory>
#include <vector>

#include "core/identity.hpp"
#include "core/machine.hpp"
#include "game/picture/identity_fixture.hpp"
#include "game/qorv_battle_mouse.hpp"
#include "game/qorv_console_hooks.hpp"
#include "game/qorv_movement.hpp"
#include "game/qorv_state.hpp"

namespace zolvak::game::testing {

inline constexpr std::size_t kReleaseImageSize = 4u << 20;

struct CodeWord {
    u64 offset;
    u64 value;
    u32 width;  // bytes
};

// The code words of each release that the modules here test.
inline const std::vector<CodeWord>& release_code_words(core::ImageRelease release) {
    static const std::vector<CodeWord> a = {
        {0x136084, 0xB4C04646464FB5F0, 8}, {0x13608C, 0x1C0FB082, 4}, {0x136A78, 0x70083001, 4},
        {0x89072, 0x70304028, 4},          {0x12AC2E, 0x70203001, 4}, {0x12AAB4, 0x083A8320, 4},
    };
    static const std::vector<CodeWord> b = {
        {0x125D04, 0x8001210130961C20, 8}, {0x960D2, 0x1C07880130DC4640, 8},
        {0x96298, 0x080987F6, 4},          {0x13A734, 0x70083001, 4},
        {0x8BE72, 0x70304028, 4},          {0x13DD74, 0x4645464E4657B5F0, 8},
        {0x12E81A, 0x70203001, 4},         {0x12E6A0, 0x083AD2FE, 4},
        {0x11BF8, 0x70014051, 4},          {0x13FFCA, 0x68397085, 4},
    };
    return release == core::ImageRelease::A ? a : b;
}

// Code words compared by the battle mouse and the screen detectors, per
// release. A halfword sequence is written as its little-endian bytes.
inline std::vector<CodeWord> halves(u64 offset, std::initializer_list<u16> values) {
    std::vector<CodeWord> words;
    for (const u16 v : values) words.push_back({offset, v, 2}), offset += 2;
    return words;
}
inline std::vector<CodeWord> bytes_at(u64 offset, std::initializer_list<u8> values) {
    std::vector<CodeWord> words;
    for (const u8 v : values) words.push_back({offset, v, 1}), ++offset;
    return words;
}

struct MouseCodeGroup {
    const char* name;
    std::vector<CodeWord> words;
};

inline std::vector<MouseCodeGroup> mouse_code_groups(core::ImageRelease release) {
    const bool a = release == core::ImageRelease::A;
    auto pick = [a](u64 in_a, u64 in_b) { return a ? in_a : in_b; };
    const u64 s1 = pick(0x6EFA8, 0x71490), s2 = pick(0x6EB48, 0x71030);
    const u64 w1 = pick(0x37428, 0x38994), l1 = pick(0x28708, 0x29944), l2 = pick(0x287A0, 0x299DC);
    const u64 handler = pick(0x17E80, 0x18FC4);
    std::vector<MouseCodeGroup> groups = {
        {"battle",
         {{pick(0x24AD8, 0x25CEC), 0x4657B5F0, 4}, {pick(0x25132, 0x26346), 0x89889900, 4}}},
        {"shop",
         {{s1, 0x1C02B500, 4},
          {s1 + 4, 0x0C090409, 4},
          {s1 + 8, 0xD0092910, 4},
          {s1 + 0x30, 0x1C107010, 4},
          {s2, 0xB087B5F0, 4},
          {s2 + 4, 0x4F111C06, 4},
          {s2 + 8, 0x4A116839, 4}}},
        {"world",
         {{w1, 0x4A16B5F0, 4},
          {w1 + 4, 0x26F08810, 4},
          {w1 + 8, 0x49154006, 4},
          {pick(0x375CE, 0x38B3A), 0x80E0, 2},
          {pick(0x376A2, 0x38C0E), 0x8120, 2}}},
        {"list",
         {{l1, 0x1C05B570, 4},
          {l1 + 4, 0x0C090409, 4},
          {l1 + 8, 0x36581C2E, 4},
          {l2, 0x0E210624, 4},
          {l2 + 4, 0x1C30, 2},
          {handler, 0xB087B570, 4},
          {handler + 4, 0x1C231C04, 4},
          {handler + 8, 0x20047C26, 4}}},
        {"dialog", halves(0x1194C, {0xB530, 0x4803, 0x6803, 0x1C05})},
        {"dialog", halves(0x11AA4, {0x4813, 0x8840, 0x682B, 0x8C1A, 0x4002, 0x2A00})},
        {"dialog", halves(0x11B28, {0x4807, 0x682A, 0x8841, 0x8C10, 0x4008})},
        {"yes_no", halves(0x11B66, {0x4A09, 0x8851, 0x2001, 0x4008, 0x2800})},
        {"yes_no",
         halves(0x13214, {0x780A, 0x3102, 0x7809, 0x310B, 0x4351, 0x8EA2, 0x1889, 0x8EE2})},
        {"menu_object",
         bytes_at(pick(0x58D40, 0x5AEE4), {0xF0, 0xB5, static_cast<u8>(a ? 0x83 : 0x85), 0xB0, 0x0E,
                                           0x1C, 0x00, 0x06, 0x05, 0x0E, 0x31, 0x78})},
        {"menu_object", bytes_at(pick(0x5C594, 0x5E7B4), {0xF0, 0xB5, 0x57, 0x46, 0x4E, 0x46, 0x45,
                                                          0x46, 0xE0, 0xB4, 0x8E, 0xB0})},
        {"menu_object_alt", a ? bytes_at(0x59454, {0xF0, 0xB5, 0x4F, 0x46, 0x46, 0x46, 0xC0, 0xB4,
                                                   0x84, 0xB0, 0x0F, 0x1C})
                              : bytes_at(0x5B624, {0xF0, 0xB5, 0x57, 0x46, 0x4E, 0x46, 0x45, 0x46,
                                                   0xE0, 0xB4, 0x86, 0xB0})},
        {"choice", halves(pick(0x29350, 0x2A58C), {0xB5F0, 0x1C04, 0x1C26, 0x3658})},
        {"window_table",
         {{pick(0x38028, 0x397EC), 0x1C0E4684B087B5F0, 8},
          {pick(0x38030, 0x397F4), 0x7C311C34, 4}}},
    };
    if (!a)
        groups.push_back({"party_list", {{0x91B4, 0x4645464E4657B5F0, 8}, {0x91BC, 0xB4E0, 2}}});
    return groups;
}

inline void put_le(std::vector<u8>& image, u64 offset, u64 value, u32 width) {
    for (u32 i = 0; i < width; ++i) image[offset + i] = static_cast<u8>(value >> (8 * i));
}

// A machine whose bus took `release` from the injected table. With
// `words` false the image carries the release's digest but not its code
// words, as a changed build of the game would.
class ReleaseMachine {
public:
    explicit ReleaseMachine(core::ImageRelease release, bool words = true) {
        std::vector<u8> image =
            game::testing::synthetic_image(0x51 + static_cast<u32>(release), kReleaseImageSize);
        if (words) {
            for (const CodeWord& w : release_code_words(release))
                put_le(image, w.offset, w.value, w.width);
            if (release != core::ImageRelease::Unsupported) {
                for (const MouseCodeGroup& g : mouse_code_groups(release))
                    for (const CodeWord& w : g.words) put_le(image, w.offset, w.value, w.width);
            }
        }
        machine = core::Machine::create(std::move(image));
        if (release != core::ImageRelease::Unsupported) ids_.recognise(machine->bus.rom, release);
        const auto identity = core::ImageIdentity::of(machine->bus.rom, ids_.table);
        core::Bus& b = machine->bus;
        game::qorv_state(b).release = identity.release;
        // The modules that the bus built from the shipped table (which knows
        // no image here) are built again as for the recognised image.
        game::qorv_state(b).movement = MovementPatch::create(identity);
        game::qorv_state(b).battle_mouse = BattleMouse::create(b.rom, identity.release);
        b.game_hooks = qorv_game_hooks();
    }

    core::Bus& bus() { return machine->bus; }
    // The identity as the machine's modules see it, from the injected table.
    core::ImageIdentity identity() const {
        return core::ImageIdentity::of(machine->bus.rom, ids_.table);
    }
    std::unique_ptr<core::Machine> machine;

private:
    game::testing::SyntheticIdentity ids_;
};

// A machine of `release` (one per release, kept for the whole test
// program) with zeroed EWRAM, IWRAM, I/O, VRAM and OAM, a new screen
// record, frame 0 and a new battle mouse switched on.
inline core::Machine& detector_machine(core::ImageRelease release) {
    static ReleaseMachine a(core::ImageRelease::A), b(core::ImageRelease::B);
    core::Machine& machine = *(release == core::ImageRelease::A ? a : b).machine;
    core::Bus& bus = machine.bus;
    bus.ewram.fill(0);
    bus.iwram.fill(0);
    bus.io.fill(0);
    bus.vram.fill(0);
    bus.oam.fill(0);
    bus.line = ppu::LineState{};
    game::screen_classes(bus) = game::ScreenClasses{};
    bus.frame_count = 0;
    game::qorv_state(bus).battle_mouse = BattleMouse::create(bus.rom, release);
    game::qorv_state(bus).battle_mouse.active = true;
    return machine;
}

// The bus of `detector_machine`.
inline core::Bus& detector_bus(core::ImageRelease release) {
    return detector_machine(release).bus;
}

}  // namespace zolvak::game::testing
