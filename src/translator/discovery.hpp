#pragma once
// Code discovery: which guest code the translator turns into C.
//
// Contract: `discover_code` starts at the cartridge entry (0x08000000, ARM)
// and at the caller's seed entries, decodes straight-line runs ("blocks") with
// the decoder of src/arm, and follows every target known without running the
// game: direct branches, Thumb BL pairs, code pointers in literal pools, and
// the fall-through after a block. Register-indirect targets are not followed.
// Code in RAM is entered only from a seed naming it exactly; once entered,
// RAM blocks follow their own targets.
//
// An entry key is a guest address with bit 0 set for Thumb code. The result
// lists blocks in ascending key order, at most one per key; blocks may overlap
// and are never split or merged. The `CodeImage` only borrows the guest bytes
// for the duration of a build. Pure computation, any thread.
//
// Discovery stops early where its blocks overlap far beyond what code does:
// zero-filled or random bytes entered at every address (as the profile run
// of an empty or random file, or an in-function seeding over data, would
// enter them) decode the same long stretches once per entry, which would
// take gigabytes and an endless compile for nothing that is code. It then
// answers with the blocks found so far; the rest runs on the interpreter.
#include <cstddef>
#include <span>
#include <vector>

#include "arm/insn.hpp"
#include "common/types.hpp"
#include "core/game_hooks.hpp"
#include "core/memory_map.hpp"
#include "translator/process.hpp"

namespace zolvak::translator {

// The guest bytes the analyser may read. An empty span means the region is
// absent (no profile run, no BIOS image).
struct CodeImage {
    std::span<const u8> rom{};    // the cartridge image, at 0x08000000
    std::span<const u8> ewram{};  // 256 KiB from the profile run, at 0x02000000
    std::span<const u8> iwram{};  // 32 KiB from the profile run, at 0x03000000
    std::span<const u8> bios{};   // 16 KiB, at 0x00000000
    // The ranges whose code asks the game's hooks (empty: no game).
    core::GameCodeTables game{};

    // The bytes of the region holding `addr` from its offset on, or an empty
    // span when the address is not readable. Only top byte 0x08 maps the ROM;
    // work RAM is read through its mirrors (a block keeps the address it was
    // entered at, which is what the dispatcher looks up); BIOS addresses stop
    // at 0x3FFF.
    std::span<const u8> bytes_at(u32 addr) const noexcept;
    bool readable(u32 addr) const noexcept { return !bytes_at(addr).empty(); }
    // Both the first and the fourth byte are readable (also for Thumb).
    bool decodable(u32 addr) const noexcept { return readable(addr) && readable(addr + 3); }

    // Little-endian reads. The caller has checked `decodable`; a read outside
    // the region is an internal error that stops the process.
    u16 read16(u32 addr) const;
    u32 read32(u32 addr) const;
};

inline constexpr u32 kCartridgeEntry = core::kCartBase;
inline constexpr u32 kRomBlockLimit = 4096;  // instructions, BIOS and ROM blocks
inline constexpr u32 kRamBlockLimit = 512;   // instructions, EWRAM and IWRAM blocks
// The overlap bound: once more than kOverlapFloor instructions are decoded,
// at most kOverlapLimit decoded instructions per distinct code address.
// Real code stays near one (a branch into a block's middle adds a short
// overlap; in-function seeding adds a basic block's length at most).
inline constexpr std::size_t kOverlapFloor = std::size_t{1} << 18;
inline constexpr std::size_t kOverlapLimit = 32;

struct CodeBlock {
    std::vector<arm::DecodedInsn> insns;  // in address order, never empty
    u32 start = 0;                        // address of the first instruction
    bool thumb = false;

    u32 entry_key() const noexcept { return start | (thumb ? 1u : 0u); }
    u32 insn_size() const noexcept { return thumb ? 2u : 4u; }
    // Address after the last instruction.
    u32 end() const noexcept { return insns.back().addr + insn_size(); }
    u32 byte_length() const noexcept { return end() - start; }
};

using CodeMap = std::vector<CodeBlock>;

// How an instruction shapes its block.
struct InsnFlow {
    bool ends_block;
    bool falls_through;
};
InsnFlow insn_flow(const arm::DecodedInsn& insn) noexcept;

// Neither BIOS nor cartridge code (top bytes 0x00 and 0x08).
constexpr bool is_ram_code(u32 addr) noexcept {
    const u32 top = core::top_byte(addr);
    return top != core::kTopBios && top != core::kTopCart;
}

// Where discovery stopped early (see above): the instructions decoded and
// the distinct code addresses they cover.
struct DiscoveryStop {
    std::size_t decoded = 0;
    std::size_t covered = 0;
};

// Never fails: unreadable seeds and targets are dropped silently. When the
// overlap bound ends the work early, `bound` (if given) says where. Once
// `stop` asks, the work ends where it is (the map is then incomplete).
CodeMap discover_code(const CodeImage& image, std::span<const u32> seeds,
                      DiscoveryStop* bound = nullptr, StopFn stop = nullptr);

}  // namespace zolvak::translator
