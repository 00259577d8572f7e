#pragma once
// Synthetic machines of the two supported releases for the sprite patch:
// an image whose checked ranges hold known bytes, an identity table made
// from it, and the game's IWRAM copies of its sprite routines. Guest
// helpers write the game's sprite frame data and routine arguments.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "core/bus.hpp"
#include "core/identity.hpp"
#include "core/machine.hpp"
#include "core/oam.hpp"
#include "game/qorv_console_hooks.hpp"
#include "game/qorv_sprite_patch.hpp"
#include "game/qorv_state.hpp"
#include "identity_fixture.hpp"
#include "ppu/ppu.hpp"
#include "scoped_env.hpp"

namespace zolvak::game::testing {

inline constexpr u32 kCartBase = 0x08000000;
inline constexpr u32 kSizeTableIwram = 0x03006D28;
inline constexpr u32 kSizeTableRomA = 0x08149510;
inline constexpr u32 kThumbNop = 0x46C0;  // mov r8, r8

// The console's object sizes as the game's 48-byte table holds them.
inline std::array<u8, 48> size_table_bytes() {
    std::array<u8, 48> out{};
    for (u32 shape = 0; shape < 3; ++shape) {
        for (u32 size = 0; size < 4; ++size) {
            const auto& d = core::kObjSizes[shape][size];
            const u32 at = (shape * 4 + size) * 4;
            out[at] = d[0];
            out[at + 2] = d[1];
        }
    }
    return out;
}

// One release's image, identity table and the patch made from them.
class SyntheticRelease {
public:
    explicit SyntheticRelease(core::ImageRelease release) : release_(release) {
        const game::PatchLayout& l = layout();
        const u64 size = std::max<u64>(l.code_a_rom_end, l.data_c_rom + 48) + 0x1000;
        image_.assign(size, 0);
        // The routines start with a harmless Thumb instruction; the rest of
        // every block is zero (movs r0, r0).
        put16(l.routine_a - kCartBase, kThumbNop);
        put16(l.routine_b - kCartBase, kThumbNop);
        put16(l.code_a_rom, kThumbNop);
        put16(l.code_b_rom, kThumbNop);
        const auto table = size_table_bytes();
        std::copy(table.begin(), table.end(), image_.begin() + static_cast<long>(l.data_c_rom));
        if (release == core::ImageRelease::A) {
            std::copy(table.begin(), table.end(),
                      image_.begin() + static_cast<long>(kSizeTableRomA - kCartBase));
        }
        identity_.recognise(image_, release);
        core::ReleaseDigests& d = identity_.table.releases[static_cast<std::size_t>(release)];
        d.routine_a = digest(l.routine_a - kCartBase, l.routine_a_end - l.routine_a);
        d.routine_b = digest(l.routine_b - kCartBase, game::kRoutineBSize);
        d.data_c = digest(l.data_c_rom, game::kDataBlockCSize);
        identity_.table.code_block_a = digest(l.code_a_rom, game::kCodeBlockASize);
        identity_.table.code_block_b = digest(l.code_b_rom, game::kCodeBlockBSize);
    }
    SyntheticRelease(const SyntheticRelease&) = delete;

    const game::PatchLayout& layout() const {
        return game::kPatchLayouts[static_cast<std::size_t>(release_)];
    }
    const std::vector<u8>& image() const { return image_; }
    const core::IdentityTable& table() const { return identity_.table; }

    // A machine running this image with the game's switches, its sprite
    // patch built through the identity gate with this table, and the game's
    // IWRAM copies installed.
    std::unique_ptr<core::Machine> machine(const game::GameSwitches& switches = {}) const {
        auto m = core::Machine::create({});
        m->bus.rom = image_;
        game::qorv_state(m->bus).switches = switches;
        game::qorv_state(m->bus).sprite_patch =
            SpritePatch::create(m->bus.rom, identity_.table, switches);
        m->bus.game_hooks = zolvak::game::qorv_game_hooks();
        m->bus.arm_hooks();  // the patch's hooks were off for the empty image
        install_iwram_code(*m);
        return m;
    }

    // What the game copies into IWRAM at start-up.
    void install_iwram_code(core::Machine& m) const {
        const game::PatchLayout& l = layout();
        copy_to_iwram(m, l.code_a_iwram, l.code_a_rom, game::kCodeBlockASize);
        copy_to_iwram(m, l.code_b_iwram, l.code_b_rom, game::kCodeBlockBSize);
        copy_to_iwram(m, kSizeTableIwram, l.data_c_rom, game::kDataBlockCSize);
    }

    static const SyntheticRelease& get(core::ImageRelease release) {
        static const SyntheticRelease a(core::ImageRelease::A);
        static const SyntheticRelease b(core::ImageRelease::B);
        return release == core::ImageRelease::A ? a : b;
    }

private:
    void put16(u64 at, u16 v) {
        image_[at] = static_cast<u8>(v);
        image_[at + 1] = static_cast<u8>(v >> 8);
    }
    std::string_view digest(u64 at, u64 n) {
        return identity_.digest(std::span<const u8>(image_).subspan(at, n));
    }
    void copy_to_iwram(core::Machine& m, u32 address, u64 rom_at, u64 n) const {
        std::copy_n(image_.begin() + static_cast<long>(rom_at), n,
                    m.bus.iwram.begin() + (address - 0x03000000));
    }

    core::ImageRelease release_;
    std::vector<u8> image_;
    SyntheticIdentity identity_;
};

// One part of the game's sprite frame data.
struct FramePart {
    s32 dx = 0;
    s32 dy = 0;
    u8 shape = 0;
    u8 size = 0;
    u16 tile = 0;       // bytes 4-5: tile offset, priority (bits 10-11), palette (12-15)
    u8 attr0_bits = 0;  // extra bits of byte 1 (bits 0-5)
    u8 attr1_bits = 0;  // extra bits of byte 3 (bits 1-5)
};

// Guest writes through the bus (EWRAM, IWRAM; the cartridge copy directly).
inline void poke8(core::Bus& bus, u32 address, u8 v) {
    if ((address >> 24) >= 0x08) {
        bus.rom[address - kCartBase] = v;
    } else {
        bus.write8(address, v);
    }
}
inline void poke16(core::Bus& bus, u32 address, u16 v) {
    poke8(bus, address, static_cast<u8>(v));
    poke8(bus, address + 1, static_cast<u8>(v >> 8));
}
inline void poke32(core::Bus& bus, u32 address, u32 v) {
    poke16(bus, address, static_cast<u16>(v));
    poke16(bus, address + 2, static_cast<u16>(v >> 16));
}

// The count (or `count_word` when given) and the parts at `address`.
inline void write_frame(core::Bus& bus, u32 address, const std::vector<FramePart>& parts,
                        std::optional<u16> count_word = std::nullopt) {
    poke16(bus, address, count_word.value_or(static_cast<u16>(parts.size())));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const FramePart& p = parts[i];
        const u32 at = address + 2 + static_cast<u32>(i) * 6;
        const u32 dx = static_cast<u32>(p.dx) & 0x1FF;
        poke8(bus, at, static_cast<u8>(p.dy));
        poke8(bus, at + 1, static_cast<u8>(p.shape << 6 | p.attr0_bits));
        poke8(bus, at + 2, static_cast<u8>(dx));
        poke8(bus, at + 3, static_cast<u8>(p.size << 6 | p.attr1_bits | (dx >> 8)));
        poke16(bus, at + 4, p.tile);
    }
}

inline void write_words(core::Bus& bus, u32 address, const std::vector<u32>& words) {
    for (std::size_t i = 0; i < words.size(); ++i)
        poke32(bus, address + 4 * static_cast<u32>(i), words[i]);
}

// The CPU in Thumb state at `pc` with r0-r3 and the stack pointer.
inline void enter_thumb(core::Machine& m, u32 pc, std::array<u32, 4> r, u32 sp) {
    m.cpu.cpsr |= core::kThumbBit;
    for (u32 i = 0; i < 4; ++i) m.cpu.regs[i] = r[i];
    m.cpu.regs[core::kRegSp] = sp;
    m.cpu.regs[core::kRegLr] = 0x08000101;
    m.cpu.regs[core::kRegPc] = pc;
}

}  // namespace zolvak::game::testing
