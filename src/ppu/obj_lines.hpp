#pragma once
// Which OAM entries have a row on each visible line, at their console
// position: the object renderer's vertical test for the 128 entries, worked
// out once for all 160 lines and kept while OAM stays as it was. The set of
// a line is a pure function of OAM's bytes, so a guest write to OAM between
// lines (a DMA in HBlank, a CPU store) is seen at the next line: the index
// compares OAM with the copy it was built from before answering. One index
// per thread; internal to src/ppu.
#include <array>
#include <span>

#include "common/types.hpp"
#include "core/memory_map.hpp"
#include "core/oam.hpp"

namespace zolvak::ppu {

// A set of OAM entries, bit i of word i / 64 for entry i.
struct OamSet {
    std::array<u64, 2> words{};

    void add(u32 i) { words[i >> 6] |= u64{1} << (i & 63); }
    bool has(u32 i) const { return (words[i >> 6] >> (i & 63)) & 1; }
    static OamSet all() { return OamSet{{~u64{0}, ~u64{0}}}; }
};

class ObjLineIndex {
public:
    static constexpr s32 kLines = 160;

    // The entries with a row on `line` (0-159) at their console position;
    // hidden entries and the unused shape have none, double-size affine
    // sprites twice their height.
    const OamSet& entries(std::span<const u8> oam, s32 line);

    // The same test for one entry, for lines outside the visible 160.
    static bool crosses(std::span<const u8> oam, u32 index, s32 line);

private:
    void build(std::span<const u8> oam);

    bool built_ = false;
    std::array<u8, core::kOamSize> copy_{};
    std::array<OamSet, kLines> lines_{};
};

}  // namespace zolvak::ppu
