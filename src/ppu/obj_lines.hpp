#pragma once
// Which OAM entries have a row on each line, at their console position: the
// object renderer's vertical test for the 128 entries, worked out once for
// every line a sprite can reach (the visible 160 and the margin rows) and
// kept while OAM stays as it was. The set of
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
    // An entry's y lies in [-96, 160) (8 bits, wrapped below 160) and its
    // box is at most 128 rows high: no entry has a row outside these lines.
    static constexpr s32 kFirstLine = -96;
    static constexpr s32 kEndLine = 160 + 128;

    // The entries with a row on `line` at their console position; hidden
    // entries and the unused shape have none, double-size affine sprites
    // twice their height.
    const OamSet& entries(std::span<const u8> oam, s32 line);

private:
    void build(std::span<const u8> oam);

    bool built_ = false;
    std::array<u8, core::kOamSize> copy_{};
    std::array<OamSet, kEndLine - kFirstLine> lines_{};
};

}  // namespace zolvak::ppu
