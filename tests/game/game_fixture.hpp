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
#include "ppu/identity_fixture.hpp"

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
            ppu::testing::synthetic_image(0x51 + static_cast<u32>(release), kReleaseImageSize);
        if (words) {
            for (const CodeWord& w : release_code_words(release))
                put_le(image, w.offset, w.value, w.width);
        }
        machine = core::Machine::create(std::move(image));
        if (release != core::ImageRelease::Unsupported) ids_.recognise(machine->bus.rom, release);
        machine->bus.release = core::ImageIdentity::of(machine->bus.rom, ids_.table).release;
    }

    core::Bus& bus() { return machine->bus; }
    // The identity as the machine's modules see it, from the injected table.
    core::ImageIdentity identity() const {
        return core::ImageIdentity::of(machine->bus.rom, ids_.table);
    }
    std::unique_ptr<core::Machine> machine;

private:
    ppu::testing::SyntheticIdentity ids_;
};

}  // namespace zolvak::game::testing
